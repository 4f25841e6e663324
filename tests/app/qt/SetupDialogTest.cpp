// The Setup dialog on real widgets: what it shows, what each control writes,
// the meter and lamp, the Device button's checks, the device list.
#include "app/qt/SetupDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>
#include <unistd.h>

#include "capture/CaptureControl.h"
#include "core/Messages.h"
#include "platform/MeterTarget.h"
#include "tests/app/qt/UiTestSupport.h"

namespace {

// Type and name must both match, since findChild looks for a child of that class with that object
// name. A miss is recorded as a failure, yet null is still returned, so a caller that uses the
// pointer at once needs both to be right.
template <typename Widget> Widget* Control(QWidget& dialog, const char* name)
{
    auto* widget = dialog.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << "no control " << name;
    return widget;
}

// The colour in the middle of the lamp: (0,255,0), (255,0,0) or (0,0,255).
QColor LampColour(QWidget& dialog)
{
    // Reads the picture rather than any state of the dialog, so a lamp that was never redrawn is
    // noticed. The middle pixel lies in the lit part, away from the rim.
    const QPixmap lamp = Control<QLabel>(dialog, "lamp")->pixmap();
    return lamp.toImage().pixelColor(lamp.width() / 2, lamp.height() / 2);
}

// Holds the scripted recorder and at most one dialog per test. The recorder's settings and state
// are global, so tests that run several rows close the dialog and put back what they changed
// before the next row.
class SetupDialogTest : public ::testing::Test {
protected:
    // The dialog is made by each test, after it has put the settings it needs.
    SetupDialog& OpenDialog()
    {
        // The new dialog is built before the assignment destroys an old one. Callers therefore
        // reset the pointer first; otherwise two dialogs would be registered with the recorder for
        // a moment, and the old one's end could undo what the new one set.
        dialog = std::make_unique<SetupDialog>();
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return *dialog;
    }

    // Declared before the dialog, so it is destroyed after it, and a dialog still open at the end
    // of a test finds its device and folder in place.
    RecorderFixture recorderFixture;
    std::unique_ptr<SetupDialog> dialog;
};

TEST_F(SetupDialogTest, InitialisationShowsTheSettingsAndWritesNone)
{
    struct Row {
        const char* name;
        std::function<void(RecorderSettings&)> plant;
    };
    // The rows build on each other, because nothing restores the settings in between: "lowest
    // entries" still runs with S/N, the filter and the longer folder of the row before it.
    const Row rows[] = {
        { "defaults", [](RecorderSettings&) {} },
        { "every setting moved",
            [](RecorderSettings& settings) {
                settings.deviceId = 1;
                settings.mode = SignalToNoise;
                settings.filterOn = 1;
                settings.preSeconds = 5;
                settings.postSeconds = 5;
                settings.limit = 7;
                settings.highQuality = 1;
                // The non-ASCII letter makes the folder field prove its conversion: the path has
                // to come back as the same UTF-8 bytes.
                settings.baseFolder += "/Aufnahmen ü";
            } },
        { "lowest entries",
            [](RecorderSettings& settings) {
                settings.deviceId = 0;
                settings.preSeconds = 0;
                settings.postSeconds = 1;
                settings.limit = 100;
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.plant(recorder.settings);
        // Copied before the dialog exists, so a setting written while the controls are being
        // filled shows up as a difference below.
        const RecorderSettings planted = recorder.settings;
        SetupDialog& setup = OpenDialog();

        EXPECT_EQ(Control<QRadioButton>(setup, "peak")->isChecked(), planted.mode == Peak);
        EXPECT_EQ(Control<QRadioButton>(setup, "signalToNoise")->isChecked(), planted.mode == SignalToNoise);
        // A value above a slider's maximum would be cut to it, so the range is checked as well,
        // with 100 planted by the last row.
        EXPECT_EQ(Control<QSlider>(setup, "limit")->value(), planted.limit);
        EXPECT_EQ(Control<QSlider>(setup, "limit")->maximum(), 100);
        EXPECT_EQ(Control<QComboBox>(setup, "preRec")->currentText().toInt(), planted.preSeconds);
        EXPECT_EQ(Control<QComboBox>(setup, "postRec")->currentText().toInt(), planted.postSeconds);
        EXPECT_EQ(Control<QCheckBox>(setup, "filter")->isChecked(), planted.filterOn != 0);
        EXPECT_EQ(Control<QCheckBox>(setup, "highQuality")->isChecked(), planted.highQuality != 0);
        EXPECT_EQ(Control<QLineEdit>(setup, "folder")->text().toStdString(), planted.baseFolder);
        // Entry 0 is the mapper, whose id is -1, so a device's entry is its id plus one: device 1
        // is entry 2.
        EXPECT_EQ(Control<QComboBox>(setup, "deviceList")->currentIndex(), planted.deviceId + 1);
        EXPECT_EQ(Control<QPushButton>(setup, "device")->text(), "Open");
        EXPECT_EQ(Control<QProgressBar>(setup, "meter")->maximum(), METER_TOP);
        // Blue is the lamp of a closed device.
        EXPECT_EQ(LampColour(setup), QColor(0, 0, 255));
        EXPECT_TRUE(recorder.state.setupOpen);
        EXPECT_NE(recorder.state.meterTarget, nullptr);
        EXPECT_NE(recorder.state.statusTarget, nullptr);
        EXPECT_EQ(DifferingSettings(planted, recorder.settings), std::vector<std::string> {});

        // Destroying the dialog must take back its two targets. Left in place, they would point to
        // a dead object, and the next meter position would be written through them.
        dialog.reset();
        EXPECT_FALSE(recorder.state.setupOpen);
        EXPECT_EQ(recorder.state.meterTarget, nullptr);
        EXPECT_EQ(recorder.state.statusTarget, nullptr);
    }
}

// Each row works one control as a user would and compares the complete settings afterwards, so a
// control that also writes a neighbour's setting fails too.
TEST_F(SetupDialogTest, EachControlWritesItsOwnSettingAndNothingElse)
{
    struct Row {
        const char* name;
        std::function<void(SetupDialog&)> act;
        std::function<void(RecorderSettings&)> expectedChange;
    };
    // Pre Rec starts at 0 seconds, so entry 3 means 3; Post Rec starts at 1, so entry 4 means 5.
    // Starting from a Limit of 50, the arrow key adds 1, Page Down takes off 20, and one notch of
    // the wheel adds 3.
    const Row rows[] = {
        { "Filter ticked", [](SetupDialog& setup) { ClickButton(Control<QCheckBox>(setup, "filter")); },
            [](RecorderSettings& settings) { settings.filterOn = 1; } },
        { "High Quality ticked",
            [](SetupDialog& setup) { ClickButton(Control<QCheckBox>(setup, "highQuality")); },
            [](RecorderSettings& settings) { settings.highQuality = 1; } },
        { "S/N chosen",
            [](SetupDialog& setup) { ClickButton(Control<QRadioButton>(setup, "signalToNoise")); },
            [](RecorderSettings& settings) { settings.mode = SignalToNoise; } },
        { "Peak chosen again",
            [](SetupDialog& setup) {
                // Peak is already in force when the dialog opens, so S/N is chosen first; a click
                // on a checked radio button would change nothing and prove nothing.
                ClickButton(Control<QRadioButton>(setup, "signalToNoise"));
                ClickButton(Control<QRadioButton>(setup, "peak"));
            },
            [](RecorderSettings&) {} },
        { "Pre Rec entry 3 chosen",
            [](SetupDialog& setup) { ChooseListEntry(Control<QComboBox>(setup, "preRec"), 3); },
            [](RecorderSettings& settings) { settings.preSeconds = 3; } },
        { "Post Rec entry 4 chosen",
            [](SetupDialog& setup) { ChooseListEntry(Control<QComboBox>(setup, "postRec"), 4); },
            [](RecorderSettings& settings) { settings.postSeconds = 5; } },
        { "second device chosen",
            [](SetupDialog& setup) { ChooseListEntry(Control<QComboBox>(setup, "deviceList"), 2); },
            [](RecorderSettings& settings) { settings.deviceId = 1; } },
        { "folder typed",
            [](SetupDialog& setup) { TypeInto(Control<QLineEdit>(setup, "folder"), QStringLiteral("/x")); },
            [](RecorderSettings& settings) { settings.baseFolder += "/x"; } },
        { "Limit moved by a key",
            [](SetupDialog& setup) { QTest::keyClick(Control<QSlider>(setup, "limit"), Qt::Key_Right); },
            [](RecorderSettings& settings) { settings.limit = 51; } },
        { "Limit paged by a key",
            [](SetupDialog& setup) { QTest::keyClick(Control<QSlider>(setup, "limit"), Qt::Key_PageDown); },
            [](RecorderSettings& settings) { settings.limit = 30; } },
        { "Limit moved by the wheel",
            [](SetupDialog& setup) {
                QSlider* slider = Control<QSlider>(setup, "limit");
                // An angle of 120 is one notch of an ordinary wheel. The event is sent straight to
                // the slider, so the result does not depend on where the pointer is.
                QWheelEvent wheel(QPointF(slider->rect().center()),
                    QPointF(slider->mapToGlobal(slider->rect().center())), QPoint(), QPoint(0, 120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(slider, &wheel);
            },
            [](RecorderSettings& settings) { settings.limit = 53; } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // In the middle of the range, the keys and the wheel have room to move either way. It is
        // set before the dialog opens, because the slider takes its position then.
        recorder.settings.limit = 50;
        SetupDialog& setup = OpenDialog();
        // Copied once the dialog is open and before the control is worked, so the difference found
        // is the work of the control alone.
        RecorderSettings expected = recorder.settings;
        row.expectedChange(expected);
        row.act(setup);
        EXPECT_EQ(DifferingSettings(expected, recorder.settings), std::vector<std::string> {});
        dialog.reset();
        // The defaults bring their own base folder, so the fixture's folder is put back right
        // after them. The dialog is closed first and does not see the reset.
        LoadDefaults();
        recorder.settings.baseFolder = recorderFixture.folder.path().string();
    }
}

// While the mouse holds the handle, the slider's value follows it but the setting stays. The
// release is what hands the value over.
TEST_F(SetupDialogTest, LimitSliderDragIsTakenOnlyOnRelease)
{
    SetupDialog& setup = OpenDialog();
    QSlider* slider = Control<QSlider>(setup, "limit");
    // The style's option is filled by hand because the slider's own initStyleOption is protected.
    // Without range and position the style could not tell where the handle is drawn.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle
        = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);

    // The press has to hit the handle itself, since a press on the groove would page instead of
    // starting a drag.
    QTest::mousePress(slider, Qt::LeftButton, {}, handle.center());
    // Three widths to the right is well past the end, so the value stops at 100 whatever the
    // handle's size.
    QTest::mouseMove(slider, QPoint(slider->width() * 3, handle.center().y()));
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(recorder.settings.limit, 50) << "taken during the drag";
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3, handle.center().y()));
    EXPECT_EQ(recorder.settings.limit, 100) << "not taken on release";
}

TEST_F(SetupDialogTest, LimitSliderTellsItsLevelAsItMoves)
{
    // The tip and the name a screen reader says follow the slider, dragged or
    // keyed, in the mode in force.
    SetupDialog& setup = OpenDialog();
    QSlider* slider = Control<QSlider>(setup, "limit");
    // Tip and accessible name are checked together, so they cannot drift apart.
    auto expectSays = [slider](const QString& text) {
        EXPECT_EQ(slider->toolTip(), text);
        EXPECT_EQ(slider->accessibleName(), text);
    };
    // In Peak mode the level shown is 20 * log10(limit / 100): 50 gives -6.02, 30 gives -10.46 and
    // 10 gives -20. The texts use the true minus sign, U+2212, not a hyphen.
    expectSays(QString::fromUtf8("Limit 50 (\u22126.0 dBFS)"));
    QTest::keyClick(slider, Qt::Key_PageDown);
    expectSays(QString::fromUtf8("Limit 30 (\u221210.5 dBFS)"));
    // Holding the slider down and moving its position imitates a drag in progress; the text must
    // already follow before the release.
    slider->setSliderDown(true);
    slider->setSliderPosition(10);
    expectSays(QString::fromUtf8("Limit 10 (\u221220.0 dBFS)"));
    slider->setSliderDown(false);
    slider->setValue(1);
    expectSays(QString::fromUtf8("Limit 1 (\u221240.0 dBFS)"));
    // The slider does not move here. Only the mode changes, and the same Limit of 1 now reads 0.1
    // dB lower, so a change of mode has to renew the text as well.
    Control<QRadioButton>(setup, "signalToNoise")->click();
    expectSays(QString::fromUtf8("Limit 1 (\u221240.1 dBFS)"));
    // Zero has no finite level, so the text shows minus infinity instead of a number.
    slider->setValue(0);
    expectSays(QString::fromUtf8("Limit 0 (\u2212\u221e dBFS)"));
    // Just below full scale, shown as zero: no sign on it.
    slider->setValue(100);
    expectSays(QString::fromUtf8("Limit 100 (0.0 dBFS)"));
}

// The lists have an edit field, yet only choosing an entry may change a setting. The typed texts
// all match existing entries, so a list that completed or accepted typing would show up.
TEST_F(SetupDialogTest, TypingIntoAListChoosesNoEntry)
{
    const struct {
        const char* list;
        const char* typed;
    } rows[] = { { "preRec", "4" }, { "postRec", "3" }, { "deviceList", "USB Microphone" } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.list);
        SetupDialog& setup = OpenDialog();
        const RecorderSettings before = recorder.settings;
        QComboBox* list = Control<QComboBox>(setup, row.list);
        // With the old text selected, typing replaces it; otherwise the result would be a mixture
        // that matches no entry.
        list->lineEdit()->selectAll();
        TypeInto(list, QString::fromLatin1(row.typed));
        // Leaving the field is the moment at which an edit could still be accepted. The check
        // after it makes sure that the focus really left.
        QTest::keyClick(list, Qt::Key_Tab);
        EXPECT_FALSE(list->hasFocus());
        EXPECT_EQ(DifferingSettings(before, recorder.settings), std::vector<std::string> {});
        dialog.reset();
        recorder.settings = before;
    }
}

// A QProgressBar ignores a value beyond its range and keeps the one before, so a position above
// the top has to be cut to the top before it reaches the bar.
TEST_F(SetupDialogTest, MeterShowsEveryPositionUpToItsTopAndFullAbove)
{
    const struct {
        const char* name;
        std::int32_t position;
        int shown;
    } rows[] = {
        { "silence", 0, 0 },
        { "below the top", METER_TOP - 1, METER_TOP - 1 },
        { "at the top", METER_TOP, METER_TOP },
        { "above the top", METER_TOP + 1, METER_TOP },
        { "far above the top", 1 << 20, METER_TOP },
    };
    SetupDialog& setup = OpenDialog();
    QProgressBar* meter = Control<QProgressBar>(setup, "meter");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A different value first, so a row cannot pass on what the previous row left: "above the
        // top" follows "at the top" and shows the same. An ignored position would leave 1234
        // standing.
        recorder.state.meterTarget->SetMeterPosition(1234);
        // Goes through the target registered with the recorder, the way positions reach the
        // dialog, not through the widget.
        recorder.state.meterTarget->SetMeterPosition(row.position);
        EXPECT_EQ(meter->value(), row.shown);
    }
}

TEST_F(SetupDialogTest, RefreshControlsFollowsTheDeviceState)
{
    // The device's state is given as plain flags, and no device is opened. The settings are locked
    // as soon as the device is armed, recording or not.
    const struct {
        const char* name;
        std::int32_t armed;
        std::int32_t recording;
        bool settingsUnlocked;
        const char* deviceCaption;
        QColor lamp;
    } rows[] = {
        { "Closed", 0, 0, true, "Open", QColor(0, 0, 255) },
        { "Armed", 1, 0, false, "Close", QColor(0, 255, 0) },
        { "Recording", 1, 1, false, "Close", QColor(255, 0, 0) },
    };
    const char* lockedWhileArmed[]
        = { "folder", "postRec", "preRec", "deviceList", "filter", "highQuality", "path" };
    // Mode and Limit stay usable on an open device, as do the Device button that closes it and OK.
    const char* alwaysLive[] = { "peak", "signalToNoise", "limit", "meter", "device", "ok" };
    // Values whose entries differ from those left showing below: 2 seconds is Pre Rec entry 2, 4
    // seconds is Post Rec entry 3, and device 1 is list entry 2.
    recorder.settings.deviceId = 1;
    recorder.settings.preSeconds = 2;
    recorder.settings.postSeconds = 4;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetupDialog& setup = OpenDialog();
        // Entries the user left showing, which an open device puts back.
        Control<QComboBox>(setup, "preRec")->setCurrentIndex(5);
        // Setting an index from code is not a choice by the user and leaves the settings alone,
        // which is why they can still supply the right entries afterwards.
        Control<QComboBox>(setup, "postRec")->setCurrentIndex(0);
        Control<QComboBox>(setup, "deviceList")->setCurrentIndex(0);
        recorder.state.armed = row.armed;
        recorder.state.recording = row.recording;
        // Changing the flags alone redraws nothing; the dialog reads them when this is called.
        setup.RefreshControls();

        for (const char* name : lockedWhileArmed)
            EXPECT_EQ(Control<QWidget>(setup, name)->isEnabled(), row.settingsUnlocked) << name;
        for (const char* name : alwaysLive)
            EXPECT_TRUE(Control<QWidget>(setup, name)->isEnabled()) << name;
        EXPECT_EQ(Control<QPushButton>(setup, "device")->text(), row.deviceCaption);
        EXPECT_EQ(LampColour(setup), row.lamp);
        // A closed device leaves the shown entries as they are, so the return to the settings is
        // checked for the armed rows only.
        if (!row.settingsUnlocked) {
            EXPECT_EQ(Control<QComboBox>(setup, "preRec")->currentIndex(), 2);
            EXPECT_EQ(Control<QComboBox>(setup, "postRec")->currentIndex(), 3);
            EXPECT_EQ(Control<QComboBox>(setup, "deviceList")->currentIndex(), 2);
        }
        dialog.reset();
        // The flags are global and would otherwise reach the next row's dialog as it opens.
        recorder.state.armed = 0;
        recorder.state.recording = 0;
    }
}

// Gives a path of exactly totalBytes, slash included: after a prefix of 30 bytes, 240 needs 210
// letters. The total must not be smaller than the prefix, as the unsigned subtraction would wrap
// round to a huge count.
std::string FolderOfLength(const std::filesystem::path& parent, std::size_t totalBytes)
{
    const std::string prefix = parent.string() + "/";
    return prefix + std::string(totalBytes - prefix.size(), 'f');
}

TEST_F(SetupDialogTest, DeviceButtonChecksTheFolderThenOpensOrCloses)
{
    const std::filesystem::path root = recorderFixture.folder.path();
    const std::string exactly240 = FolderOfLength(root, 240);
    const std::string exactly241 = FolderOfLength(root, 241);
    // Both folders really exist, so the longer one can be refused for its length alone and not for
    // being absent.
    std::filesystem::create_directory(exactly240);
    std::filesystem::create_directory(exactly241);

    struct Row {
        const char* name;
        std::string folder;
        bool startArmed;
        std::function<void(ScriptedWaveInput&)> prepareDevice;
        std::vector<std::string> messages;
        std::int32_t armedAfter;
        const char* caption;
    };
    const auto noChange = [](ScriptedWaveInput&) {};
    // The folder is checked before the device is touched, in both directions: with a bad folder a
    // closed device stays closed and an open one stays open. 240 bytes is the longest path taken.
    const Row rows[] = {
        { "a folder of 240 bytes opens", exactly240, false, noChange, {}, 1, "Close" },
        { "a folder of 241 bytes is refused", exactly241, false, noChange,
            { "WARNING : Too Long File Path." }, 0, "Open" },
        { "a missing folder is refused", (root / "missing").string(), false, noChange,
            { "WARNING : No File Path." }, 0, "Open" },
        { "an empty folder is refused", "", false, noChange, { "WARNING : No File Path." }, 0, "Open" },
        { "a device that fails to open", root.string(), false,
            [](ScriptedWaveInput& input) { input.FailCall(ScriptedOperation::Open); },
            { "ERROR : Device Open." }, 0, "Open" },
        { "an open device closes", root.string(), true, noChange, {}, 0, "Open" },
        { "an open device whose folder is gone stays open", (root / "gone").string(), true, noChange,
            { "WARNING : No File Path." }, 1, "Close" },
        { "closing needs a short folder too", exactly241, true, noChange, { "WARNING : Too Long File Path." },
            1, "Close" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A device that starts open is opened with a good folder; the row's own folder replaces it
        // only afterwards, as though it had changed while the device was open.
        recorder.settings.baseFolder = root.string();
        if (row.startArmed) {
            ASSERT_TRUE(recorderFixture.OpenDevice());
        }
        recorder.settings.baseFolder = row.folder;
        // Comes after the opening above, so a planned failure meets the click on the button and
        // not the preparation.
        row.prepareDevice(recorderFixture.input);
        SetupDialog& setup = OpenDialog();
        // Whatever was shown during the preparation is dropped, leaving the messages of the click.
        recorderFixture.messages.shown.clear();

        QTest::mouseClick(Control<QPushButton>(setup, "device"), Qt::LeftButton);

        EXPECT_EQ(recorderFixture.messages.texts(), row.messages);
        EXPECT_EQ(recorder.state.armed, row.armedAfter);
        // The recorder's flag and the scripted device must agree; either one alone could be right
        // while the other was left behind.
        EXPECT_EQ(recorderFixture.input.IsOpen(), row.armedAfter == 1);
        EXPECT_EQ(Control<QPushButton>(setup, "device")->text(), row.caption);
        EXPECT_EQ(Control<QLineEdit>(setup, "folder")->isEnabled(), row.armedAfter == 0);
        dialog.reset();
        // Rows that end with an open device close it here, after the dialog has gone, and events
        // still waiting are delivered before the next row can be confused by them.
        if (recorder.state.armed)
            CloseCapture();
        recorderFixture.ProcessPostedEvents();
    }
}

// A relative folder would come to mean another place if the working directory changed later, so
// opening replaces it in the setting and in the field.
TEST_F(SetupDialogTest, OpeningFromARelativeFolderKeepsItAbsolute)
{
    std::filesystem::create_directory(recorderFixture.folder.path() / "takes");
    ASSERT_EQ(::chdir(recorderFixture.folder.path().c_str()), 0);
    recorder.settings.baseFolder = "takes";
    SetupDialog& setup = OpenDialog();
    QTest::mouseClick(Control<QPushButton>(setup, "device"), Qt::LeftButton);
    ASSERT_EQ(recorder.state.armed, 1);
    // The working directory is reported with links resolved, so the expected path is resolved too;
    // a temporary folder reached through a link would otherwise not compare equal.
    const std::string expected = std::filesystem::canonical(recorderFixture.folder.path() / "takes").string();
    EXPECT_EQ(recorder.settings.baseFolder, expected);
    EXPECT_EQ(Control<QLineEdit>(setup, "folder")->text().toStdString(), expected);
}

TEST_F(SetupDialogTest, DeviceListHoldsTheMapperAndEveryDevice)
{
    struct Row {
        const char* name;
        std::vector<ScriptedDevice> devices;
        std::int32_t deviceId;
        QStringList entries;
        int selectedEntry;
        std::int32_t selectedDevice;
    };
    // When there is no device, or the chosen one has gone, no entry is selected (-1) although the
    // mapper is in the list, and the dialog then reports the mapper as its device. The stored id
    // stays, so a lost device is not forgotten just by opening the dialog.
    const Row rows[] = {
        { "no device", {}, WAVE_MAPPER, { "WAVE MAPPER" }, -1, WAVE_MAPPER },
        { "devices, the mapper chosen", { { "Line In", true }, { "USB Microphone", true } }, WAVE_MAPPER,
            { "WAVE MAPPER", "Line In", "USB Microphone" }, 0, WAVE_MAPPER },
        { "devices, the second chosen", { { "Line In", true }, { "USB Microphone", true } }, 1,
            { "WAVE MAPPER", "Line In", "USB Microphone" }, 2, 1 },
        { "the chosen device has gone", { { "Line In", true } }, 1, { "WAVE MAPPER", "Line In" }, -1,
            WAVE_MAPPER },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Lives for this row only, while the recorder keeps a pointer to it. The dialog is
        // therefore closed and the fixture's input put back before the row ends.
        ScriptedWaveInput devices(row.devices);
        UseWaveInput(&devices);
        recorder.settings.deviceId = row.deviceId;
        SetupDialog& setup = OpenDialog();
        QComboBox* list = Control<QComboBox>(setup, "deviceList");
        QStringList entries;
        for (int entry = 0; entry < list->count(); ++entry) {
            entries << list->itemText(entry);
            // The entry's data carries the device id, from -1 for the mapper upwards.
            EXPECT_EQ(list->itemData(entry).toInt(), entry - 1) << "entry " << entry;
        }
        EXPECT_EQ(entries, row.entries);
        EXPECT_EQ(list->currentIndex(), row.selectedEntry);
        EXPECT_EQ(setup.selectedDeviceId(), row.selectedDevice);
        EXPECT_EQ(recorder.settings.deviceId, row.deviceId) << "the list changed the setting";

        // Choosing the last entry must work whatever was selected before. With two devices that is
        // entry 2 and id 1; with none it is entry 0, the mapper, and id -1.
        ChooseListEntry(list, list->count() - 1);
        EXPECT_EQ(recorder.settings.deviceId, list->count() - 2);
        dialog.reset();
        UseWaveInput(&recorderFixture.input);
    }
}

// The mapper is still listed without a device, so the button can be pressed; the attempt has to
// end in the same message as any other failed opening.
TEST_F(SetupDialogTest, WithNoDeviceOpenFails)
{
    ScriptedWaveInput noDevices(std::vector<ScriptedDevice> {});
    UseWaveInput(&noDevices);
    SetupDialog& setup = OpenDialog();
    QTest::mouseClick(Control<QPushButton>(setup, "device"), Qt::LeftButton);
    EXPECT_EQ(recorderFixture.messages.texts(), std::vector<std::string> { "ERROR : Device Open." });
    EXPECT_EQ(recorder.state.armed, 0);
    // The dialog goes first and the fixture's input returns before noDevices is destroyed, so no
    // pointer to it is left behind.
    dialog.reset();
    UseWaveInput(&recorderFixture.input);
}

TEST_F(SetupDialogTest, FolderPickerTakesAChosenFolderAndCancelChangesNothing)
{
    const std::filesystem::path chosen = recorderFixture.folder.path() / "picked";
    std::filesystem::create_directory(chosen);
    // The cancelled row comes first and expects the folder read here, before any dialog ran. After
    // the other row the setting would already be the chosen folder.
    const struct {
        const char* name;
        bool accept;
        std::string expectedFolder;
    } rows[] = {
        { "cancelled", false, recorder.settings.baseFolder },
        { "a folder chosen", true, chosen.string() },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetupDialog& setup = OpenDialog();
        bool sawDirectoriesOnly = false;
        // Has to be set up before the click: the click does not return until the chooser is
        // closed, so the answer must come from within the chooser's own event loop. Returning
        // false asks to be called again, until the chooser is the active modal widget.
        Poller picker([&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!files)
                return false;
            sawDirectoriesOnly = files->fileMode() == QFileDialog::Directory;
            if (row.accept) {
                // A chooser of folders takes the folder it stands in; selecting an
                // entry instead would race the chooser's own listing of the parent.
                files->setDirectory(QString::fromStdString(chosen.string()));
                // QFileDialog makes accept protected; as a slot it can still be called by its
                // name.
                QMetaObject::invokeMethod(files, "accept");
            } else {
                files->reject();
            }
            return true;
        });
        QTest::mouseClick(Control<QPushButton>(setup, "path"), Qt::LeftButton);
        // Without this a button that opens no chooser would pass the cancelled row, where the
        // folder is not expected to change.
        EXPECT_TRUE(picker.finished());
        EXPECT_TRUE(sawDirectoriesOnly);
        EXPECT_EQ(recorder.settings.baseFolder, row.expectedFolder);
        dialog.reset();
    }
}

// In a QDialog a push button becomes the default when it gets the focus unless autoDefault is
// turned off, and Enter elsewhere could then open or close the device unasked.
TEST_F(SetupDialogTest, NoButtonIsTheDefaultAndEnterPressesOnlyTheFocusedOne)
{
    SetupDialog& setup = OpenDialog();
    // Searches at any depth, and is used before and after a button had the focus, since the
    // default can move with it.
    const auto expectNoDefault = [&setup](const char* moment) {
        for (QPushButton* button : setup.findChildren<QPushButton*>())
            EXPECT_FALSE(button->isDefault())
                << button->objectName().toStdString() << " is the default " << moment;
    };
    expectNoDefault("when the dialog opens");

    QPushButton* device = Control<QPushButton>(setup, "device");
    device->setFocus();
    QTest::keyClick(device, Qt::Key_Return);
    EXPECT_EQ(recorder.state.armed, 1) << "Enter did not press the focused button";
    EXPECT_TRUE(setup.isVisible());

    // The device is open at this point, so a stray press of its button would close it; armed still
    // being 1 shows that Enter merely ended the dialog.
    QSlider* limit = Control<QSlider>(setup, "limit");
    limit->setFocus();
    expectNoDefault("once the focus has left a button");
    QTest::keyClick(limit, Qt::Key_Return);
    EXPECT_FALSE(setup.isVisible());
    EXPECT_EQ(recorder.state.armed, 1) << "Enter pressed a button without the focus";
    // The dialog is closed before the capture, so it does not have to follow the closing device.
    dialog.reset();
    CloseCapture();
    recorderFixture.ProcessPostedEvents();
}

// Changes take effect as they are made, and Escape does not take them back: the ticked filter
// survives all three ways out.
TEST_F(SetupDialogTest, EnterAndEscapeEndTheDialogAndKeepTheChanges)
{
    const struct {
        const char* name;
        const char* focus;
        // Return is the main key and Enter the one on the number pad; Qt tells them apart, so both
        // appear in the rows.
        Qt::Key key;
    } rows[] = {
        { "Escape", "limit", Qt::Key_Escape },
        { "Enter in the folder field", "folder", Qt::Key_Return },
        { "Enter in a list", "preRec", Qt::Key_Enter },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetupDialog& setup = OpenDialog();
        ClickButton(Control<QCheckBox>(setup, "filter"));
        QWidget* focus = Control<QWidget>(setup, row.focus);
        focus->setFocus();
        QTest::keyClick(focus, row.key);
        EXPECT_FALSE(setup.isVisible());
        EXPECT_EQ(recorder.settings.filterOn, 1);
        EXPECT_EQ(recorder.state.armed, 0);
        dialog.reset();
        // The next row ticks the same box again; left at 1, that click would clear it.
        recorder.settings.filterOn = 0;
    }
}

// Compares what the window asks of the system, not how a desktop then shows it.
TEST_F(SetupDialogTest, SetupIsAWindowOfItsOwnWithATaskbarEntry)
{
    SetupDialog& setup = OpenDialog();
    // A dialog or a tool window is marked as transient for the program on
    // the display, and a taskbar lists no transient window.
    EXPECT_EQ(setup.windowType(), Qt::Window);
    EXPECT_EQ(setup.parentWidget(), nullptr);
    // The native window exists once the dialog has been shown, and the next line goes through it,
    // hence the fatal check.
    ASSERT_NE(setup.windowHandle(), nullptr);
    EXPECT_EQ(setup.windowHandle()->transientParent(), nullptr);
    const struct {
        const char* name;
        Qt::WindowType hint;
        bool wanted;
    } rows[] = {
        { "caption", Qt::WindowTitleHint, true },
        { "system menu", Qt::WindowSystemMenuHint, true },
        { "close box", Qt::WindowCloseButtonHint, true },
        { "minimize box", Qt::WindowMinimizeButtonHint, false },
        { "maximize box", Qt::WindowMaximizeButtonHint, false },
        { "off the taskbar", Qt::Tool, false },
    };
    // testFlag demands all bits of the flag. Qt::Tool includes the bit of Qt::Window, so the plain
    // window type does not count as a tool window here.
    for (const auto& row : rows)
        EXPECT_EQ(setup.windowFlags().testFlag(row.hint), row.wanted) << row.name;
}

}
