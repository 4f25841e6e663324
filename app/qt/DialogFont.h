// app/qt/DialogFont.h - the font every dialog template of the recorder names.
//
// The templates ask for 9-point "ＭＳ Ｐゴシック". No font here answers to that
// name, so it is mapped to a metric-compatible proportional Japanese gothic
// (IPAPGothic, else VL PGothic, else Noto Sans CJK JP) before it is first used.
// Without any of them the system's sans-serif stands in, often wider, and the
// dialogs make room for their texts in it (MakeRoomForTexts in DialogUnits.h).
#pragma once

#include <QFont>

inline constexpr int DIALOG_FONT_POINTS = 9;

// The template font, with its substitutes installed (once per process).
[[nodiscard]] QFont DialogFont();
