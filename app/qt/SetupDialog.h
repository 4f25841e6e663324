// app/qt/SetupDialog.h - the Setup dialog: every setting, the meter, the lamp, Open/Close.
//
// Laid out from its dialog template (271 x 210 units in the dialog font), with
// room made for texts that a wider stand-in font needs (MakeRoomForTexts), as
// a top-level window with a taskbar entry of its own. It has no apply step:
// each control writes its one setting into recorder.settings the moment the
// user changes it, so the dialog may be closed any way at all. From its
// construction until it ends it publishes its meter and lamp as
// recorder.state.meterTarget and .statusTarget and sets .setupOpen; when it
// ends (or is destroyed first) it takes all three back, so one ended under a
// loop nested above its own no longer counts as open.
//
// Controls bound to settings that must not change under an open device
// (folder, "Path", the three lists, "Filter", "High Quality") are disabled
// while armed; the mode buttons and the Limit slider stay live. A device
// closed behind the dialog's back (lost, or closed after a failed file)
// refreshes them as soon as the meter shows it. Choosing a device or pressing
// the Device button ends the waiting for a lost input (Reconnection.h): the
// user decided.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

#include "app/qt/LabelStatusLamp.h"
#include "app/qt/ProgressBarMeter.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;

class SetupDialog final : public QDialog {
    Q_OBJECT

public:
    // Builds the controls and shows the current settings in them.
    explicit SetupDialog(QWidget* parent = nullptr);
    ~SetupDialog() override;

    // Device list: "WAVE MAPPER" (item data WAVE_MAPPER) and then device i as
    // entry i + 1 with item data i; selects the entry of deviceId, or none
    // when there is no device or deviceId names one that is gone.
    void FillDeviceList();
    // selectedDevice = the item data of the chosen entry; false, with
    // selectedDevice unchanged, when none is chosen.
    bool ReadDeviceSelection();
    // Enabled states, the lists re-selected while armed, the Device button's
    // caption and the lamp, all from recorder.state.
    void RefreshControls();

    // The awaited input came back behind the dialog's back, perhaps under
    // another number: the list is read again, then RefreshControls.
    void ShowDeviceOpenedAgain();

    [[nodiscard]] std::int32_t selectedDeviceId() const { return selectedDevice; }

signals:
    // RefreshControls put recorder.state.statusBitmaps[lampIndex] on the lamp.
    void statusLampSet(int lampIndex);

protected:
    // Enter presses the push button that has the focus; anywhere else it ends
    // the dialog, as Escape does, and neither touches a setting.
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    void BuildControls();
    void ShowSettings();
    void ConnectHandlers();

    void OnDeviceChosen();
    void OnFilterClicked();
    void OnHighQualityClicked();
    void OnModeClicked(int modeChoice);
    void OnLimitReleased();
    void OnLimitValueChanged(int position);
    void OnPostRecChosen(int index);
    void OnPreRecChosen(int index);
    void OnFolderChanged(const QString& text);
    void OnPathClicked();
    void OnDeviceButtonClicked();
    void KeepFolderAbsolute();
    void NoticeDeviceChange();
    void Withdraw();

    QCheckBox* highQualityBox = nullptr;
    QLabel* statusLamp = nullptr;
    QCheckBox* filterBox = nullptr;
    QPushButton* pathButton = nullptr;
    QPushButton* deviceButton = nullptr;
    QComboBox* preRecList = nullptr;
    QComboBox* postRecList = nullptr;
    QSlider* limitSlider = nullptr;
    QProgressBar* inputMeter = nullptr;
    QComboBox* deviceList = nullptr;
    QLineEdit* folderField = nullptr;
    QPushButton* okButton = nullptr;
    QButtonGroup* modeGroup = nullptr;

    std::int32_t selectedDevice = -1;
    bool showsArmed = false; // what RefreshControls last showed
    bool deviceChangeNoticed = false; // a refresh is queued
    bool published = false; // the recorder's state names this dialog's meter and lamp
    std::unique_ptr<ProgressBarMeter> meter;
    std::unique_ptr<LabelStatusLamp> lamp;
};
