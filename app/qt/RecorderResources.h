// app/qt/RecorderResources.h - the pictures compiled into the program (res/vosgrave.qrc).
//
// Icons and bitmaps keep the numbers of their resources: ":/icons/147.png" is
// tray icon 147, ":/bitmaps/135.png" lamp bitmap 135 (StatusBitmap names them).
#pragma once

#include <QIcon>
#include <QString>

inline constexpr int APPLICATION_ICON = 128;
inline constexpr int TRAY_ICON_CLOSED = 147; // blue
inline constexpr int TRAY_ICON_ARMED = 148; // green
inline constexpr int TRAY_ICON_RECORDING = 149; // red

// Registers the compiled-in resources; safe to call any number of times.
// Everything below calls it, so a user of the library never has to.
void LoadRecorderResources();

[[nodiscard]] QString IconPath(int iconNumber);
// Icon 128 at both of its sizes, 32 x 32 and 16 x 16.
[[nodiscard]] QIcon ApplicationIcon();
