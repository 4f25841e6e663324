#include "app/qt/SetupDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolTip>
#include <algorithm>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "app/qt/DialogFont.h"
#include "app/qt/DialogGroupBox.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/RecorderResources.h"
#include "capture/CaptureControl.h"
#include "capture/Reconnection.h"
#include "core/BaseFolder.h"
#include "core/RecorderState.h"
#include "core/SettingRanges.h"
#include "dsp/ThresholdLevel.h"
#include "platform/WaveInput.h"

namespace {

// "Limit 50 (−6.0 dBFS)" for the slider's position in the current mode, as
// its tip and as the name a screen reader says; shown at once while dragged.
void ShowLimitLevel(QSlider& slider)
{
    const QString text = QString::fromStdString(LimitLevelText(slider.value(), recorder.settings.mode));
    slider.setToolTip(text);
    slider.setAccessibleName(text);
    if (slider.isSliderDown())
        QToolTip::showText(slider.mapToGlobal(QPoint(0, -slider.height())), text, &slider);
}

// The platform's trackbar pages by a fifth of its range.
constexpr int LIMIT_PAGE_STEP = (LIMIT_RANGE.maximum - LIMIT_RANGE.minimum) / 5;
// A template gives a drop-down list's height with its list dropped. The
// closed field is 13 units high, 13/8 of the font's line, as the platform's
// lists make it from their font; the rest is the list.
constexpr int COMBO_FIELD_UNITS = 13;
constexpr int LAMP_INDEX_RECORDING = static_cast<int>(DeviceState::Recording);
constexpr int LAMP_INDEX_ARMED = static_cast<int>(DeviceState::Armed);
constexpr int LAMP_INDEX_CLOSED = static_cast<int>(DeviceState::Closed);

template <typename Widget> Widget* Named(Widget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A drop-down list with an editable field, as the template's lists are: what
// is typed there is only text, never a choice of an entry.
QComboBox* MakeDropDownList(
    QWidget* parent, const DialogUnits& units, int x, int y, int width, int droppedHeight)
{
    auto* list = new QComboBox(parent);
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    list->setCompleter(nullptr);
    // Qt would pick the entry that matches the typed text when the field loses
    // the focus; here typing never chooses, only the list does.
    QObject::disconnect(list->lineEdit(), &QLineEdit::editingFinished, list, nullptr);
    list->setGeometry(units.rect(x, y, width, COMBO_FIELD_UNITS));
    const int listPixels = units.y(droppedHeight - COMBO_FIELD_UNITS);
    list->setMaxVisibleItems(std::max(1, listPixels / list->fontMetrics().height()));
    return list;
}

QLabel* MakeLabel(
    QWidget* parent, const DialogUnits& units, const char* text, int x, int y, int width, int height)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(units.rect(x, y, width, height));
    return label;
}

QGroupBox* MakeGroupBox(
    QWidget* parent, const DialogUnits& units, const char* title, int x, int y, int width, int height)
{
    auto* box = new DialogGroupBox(QString::fromLatin1(title), parent);
    box->setGeometry(units.rect(x, y, width, height));
    // Frames lie under the controls they surround, whatever the creation order.
    box->lower();
    return box;
}

// The dialog has no default push button. Qt would make its first push button
// the default at once, and show it so, unless none takes the default itself;
// Enter is routed by the dialog instead (keyPressEvent).
QPushButton* MakePushButton(QWidget* parent, const char* text)
{
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setAutoDefault(false);
    return button;
}

bool IsPlainEnter(const QKeyEvent& event)
{
    const bool enterKey = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    const bool plain = event.modifiers() == Qt::NoModifier
        || (event.modifiers() == Qt::KeypadModifier && event.key() == Qt::Key_Enter);
    return enterKey && plain;
}

}

SetupDialog::SetupDialog(QWidget* parent)
    : QDialog(parent)
{
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("Setup"));
    // A window of its own, with its own taskbar entry: a parentless dialog is
    // marked as transient for the whole program, and window managers list no
    // transient window. Caption, system menu and close box, as in the template.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
    // Modal to its parent only, and it has none: the tray icon, its menu and
    // the other dialog stay usable while it runs, as the commands' guards expect.
    setWindowModality(Qt::WindowModal);
    setWindowIcon(ApplicationIcon());
    BuildControls();
    ShowSettings();
    ConnectHandlers();
}

SetupDialog::~SetupDialog()
{
    Withdraw();
}

void SetupDialog::done(int result)
{
    Withdraw();
    QDialog::done(result);
}

// The dialog leaves the recorder's state when it ends, not when it is
// destroyed: an exec() ended under a loop nested above its own (About opened
// over it) returns only once that loop has, and the tray may open another
// Setup meanwhile, whose meter and lamp must stay.
void SetupDialog::Withdraw()
{
    if (!published)
        return;
    published = false;
    RecorderState& state = recorder.state;
    state.meterTarget = nullptr;
    state.statusTarget = nullptr;
    state.setupOpen = false;
}

void SetupDialog::BuildControls()
{
    const DialogUnits units(font());

    // In template order, which is also the tab order.
    auto* peakButton = Named(new QRadioButton(QStringLiteral("Peak"), this), "peak");
    peakButton->setGeometry(units.rect(21, 21, 30, 10));
    peakButton->setFocusPolicy(Qt::ClickFocus);
    auto* signalToNoiseButton = Named(new QRadioButton(QStringLiteral("S/N"), this), "signalToNoise");
    signalToNoiseButton->setGeometry(units.rect(21, 35, 28, 10));
    signalToNoiseButton->setFocusPolicy(Qt::ClickFocus);
    modeGroup = new QButtonGroup(this);
    modeGroup->addButton(peakButton, Peak);
    modeGroup->addButton(signalToNoiseButton, SignalToNoise);

    limitSlider = Named(new QSlider(Qt::Horizontal, this), "limit");
    limitSlider->setGeometry(units.rect(90, 35, 130, 15));
    limitSlider->setTickPosition(QSlider::NoTicks);
    limitSlider->setPageStep(LIMIT_PAGE_STEP);

    preRecList = Named(MakeDropDownList(this, units, 50, 80, 24, 71), "preRec");
    for (int seconds = PRE_SECONDS_RANGE.minimum; seconds <= PRE_SECONDS_RANGE.maximum; ++seconds)
        preRecList->addItem(QString::number(seconds));
    postRecList = Named(MakeDropDownList(this, units, 115, 80, 24, 71), "postRec");
    for (int seconds = POST_SECONDS_RANGE.minimum; seconds <= POST_SECONDS_RANGE.maximum; ++seconds)
        postRecList->addItem(QString::number(seconds));

    filterBox = Named(new QCheckBox(QStringLiteral("Filter"), this), "filter");
    filterBox->setGeometry(units.rect(160, 80, 31, 10));

    folderField = Named(new QLineEdit(this), "folder");
    folderField->setGeometry(units.rect(15, 100, 175, 15));
    pathButton = Named(MakePushButton(this, "Path"), "path");
    pathButton->setGeometry(units.rect(200, 100, 50, 14));

    deviceList = Named(MakeDropDownList(this, units, 15, 151, 175, 90), "deviceList");
    deviceButton = Named(MakePushButton(this, "Device"), "device");
    deviceButton->setGeometry(units.rect(200, 150, 50, 14));
    okButton = Named(MakePushButton(this, "OK"), "ok");
    okButton->setGeometry(units.rect(110, 185, 50, 14));

    inputMeter = Named(new QProgressBar(this), "meter");
    inputMeter->setGeometry(units.rect(95, 15, 120, 14));
    inputMeter->setTextVisible(false);
    inputMeter->setValue(0);

    Named(MakeGroupBox(this, units, "Mode", 10, 5, 50, 50), "modeGroup");
    Named(MakeLabel(this, units, "Input", 75, 20, 15, 8), "inputLabel");
    Named(MakeLabel(this, units, "Limit", 75, 40, 15, 8), "limitLabel");
    Named(MakeGroupBox(this, units, "Gate", 65, 5, 195, 50), "gateGroup");
    Named(MakeLabel(this, units, "Pre Rec", 20, 81, 24, 8), "preRecLabel");
    Named(MakeLabel(this, units, "Post Rec", 85, 81, 28, 8), "postRecLabel");
    Named(MakeGroupBox(this, units, "File", 10, 65, 250, 60), "fileGroup");
    Named(MakeGroupBox(this, units, "Device", 10, 135, 250, 40), "deviceGroup");

    statusLamp = Named(new QLabel(this), "lamp");
    // A bitmap picture takes its bitmap's size at the template's corner.
    const QPixmap greenLamp(QString::fromLatin1(STATUS_BITMAP_GREEN.resourcePath));
    statusLamp->setPixmap(greenLamp);
    statusLamp->setGeometry(QRect(units.rect(225, 15, 0, 0).topLeft(), greenLamp.size()));

    highQualityBox = Named(new QCheckBox(QStringLiteral("High Quality"), this), "highQuality");
    highQualityBox->setGeometry(units.rect(205, 80, 52, 10));

    setFixedSize(units.size(271, 210));
    // A stand-in font may run wider than the one the template was drawn in.
    MakeRoomForTexts(*this);
}

void SetupDialog::ShowSettings()
{
    const RecorderSettings& settings = recorder.settings;
    RecorderState& state = recorder.state;

    state.setupOpen = true;
    FillDeviceList();
    meter = std::make_unique<ProgressBarMeter>(*inputMeter, [this] { NoticeDeviceChange(); });
    lamp = std::make_unique<LabelStatusLamp>(*statusLamp);
    state.meterTarget = meter.get();
    state.statusTarget = lamp.get();
    published = true;
    RefreshControls();

    limitSlider->setRange(LIMIT_RANGE.minimum, LIMIT_RANGE.maximum);
    limitSlider->setValue(settings.limit);
    ShowLimitLevel(*limitSlider);
    preRecList->setCurrentIndex(settings.preSeconds);
    postRecList->setCurrentIndex(settings.postSeconds - 1);
    filterBox->setChecked(settings.filterOn != 0);
    highQualityBox->setChecked(settings.highQuality != 0);
    if (QAbstractButton* modeButton = modeGroup->button(settings.mode))
        modeButton->setChecked(true);
    // The field shows the folder without writing it back: its bytes need not
    // be valid UTF-8, and a round trip through the text would change them.
    const QSignalBlocker quiet(folderField);
    folderField->setText(QString::fromStdString(settings.baseFolder));
}

void SetupDialog::ConnectHandlers()
{
    connect(deviceList, &QComboBox::activated, this, &SetupDialog::OnDeviceChosen);
    connect(filterBox, &QCheckBox::clicked, this, &SetupDialog::OnFilterClicked);
    connect(highQualityBox, &QCheckBox::clicked, this, &SetupDialog::OnHighQualityClicked);
    connect(modeGroup, &QButtonGroup::idClicked, this, &SetupDialog::OnModeClicked);
    connect(limitSlider, &QSlider::sliderReleased, this, &SetupDialog::OnLimitReleased);
    connect(limitSlider, &QSlider::valueChanged, this, &SetupDialog::OnLimitValueChanged);
    connect(postRecList, &QComboBox::activated, this, &SetupDialog::OnPostRecChosen);
    connect(preRecList, &QComboBox::activated, this, &SetupDialog::OnPreRecChosen);
    connect(folderField, &QLineEdit::textChanged, this, &SetupDialog::OnFolderChanged);
    connect(pathButton, &QPushButton::clicked, this, &SetupDialog::OnPathClicked);
    connect(okButton, &QPushButton::clicked, this, [this] { done(0); });
    connect(deviceButton, &QPushButton::clicked, this, &SetupDialog::OnDeviceButtonClicked);
}

void SetupDialog::FillDeviceList()
{
    deviceList->clear();
    deviceList->addItem(QStringLiteral("WAVE MAPPER"), WAVE_MAPPER);
    WaveInput& input = ActiveWaveInput();
    const std::uint32_t deviceCount = input.GetDeviceCount();
    if (deviceCount == 0) {
        deviceList->setCurrentIndex(-1);
        return;
    }
    for (std::uint32_t device = 0; device < deviceCount; ++device) {
        std::string name;
        // The entry stays even without a name, so that entry i + 1 is always device i.
        const QString shown = input.GetDeviceName(device, name) == WAVE_OK
            ? QString::fromStdString(name)
            : QStringLiteral("Device %1").arg(device);
        deviceList->addItem(shown, static_cast<int>(device));
    }
    const std::int32_t deviceId = recorder.settings.deviceId;
    const std::int64_t entry = static_cast<std::int64_t>(deviceId) + 1;
    if (deviceId == WAVE_MAPPER) {
        deviceList->setCurrentIndex(0);
        selectedDevice = WAVE_MAPPER;
    } else if (entry > 0 && entry < deviceList->count()) {
        deviceList->setCurrentIndex(static_cast<int>(entry));
        selectedDevice = deviceList->itemData(static_cast<int>(entry)).toInt();
    } else {
        deviceList->setCurrentIndex(-1);
        selectedDevice = WAVE_MAPPER;
    }
}

bool SetupDialog::ReadDeviceSelection()
{
    const int entry = deviceList->currentIndex();
    if (entry < 0)
        return false;
    selectedDevice = deviceList->itemData(entry).toInt();
    return true;
}

void SetupDialog::RefreshControls()
{
    const RecorderSettings& settings = recorder.settings;
    const RecorderState& state = recorder.state;
    const bool armed = state.armed == 1;
    const auto selectWhileArmed = [armed](QComboBox* list, std::int64_t entry) {
        if (armed)
            list->setCurrentIndex(entry >= 0 && entry < list->count() ? static_cast<int>(entry) : -1);
    };

    folderField->setEnabled(!armed);
    postRecList->setEnabled(!armed);
    selectWhileArmed(postRecList, static_cast<std::int64_t>(settings.postSeconds) - 1);
    preRecList->setEnabled(!armed);
    selectWhileArmed(preRecList, settings.preSeconds);
    deviceList->setEnabled(!armed);
    selectWhileArmed(deviceList, static_cast<std::int64_t>(settings.deviceId) + 1);
    filterBox->setEnabled(!armed);
    highQualityBox->setEnabled(!armed);
    pathButton->setEnabled(!armed);
    deviceButton->setText(armed ? QStringLiteral("Close") : QStringLiteral("Open"));
    showsArmed = armed;

    int lampIndex = LAMP_INDEX_CLOSED;
    if (armed)
        lampIndex = state.recording == 1 ? LAMP_INDEX_RECORDING : LAMP_INDEX_ARMED;
    lamp->SetStatusBitmap(state.statusBitmaps[static_cast<std::size_t>(lampIndex)]);
    emit statusLampSet(lampIndex);
}

void SetupDialog::ShowDeviceOpenedAgain()
{
    FillDeviceList();
    RefreshControls();
}

// CloseCapture puts the meter to 0 whoever calls it. A device closed behind
// the dialog's back (lost, or closed after a failed file inside the gate)
// would leave the controls showing "Close"; the dialog refreshes them once the
// call that closed it has returned.
void SetupDialog::NoticeDeviceChange()
{
    if (deviceChangeNoticed || (recorder.state.armed == 1) == showsArmed)
        return;
    deviceChangeNoticed = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            deviceChangeNoticed = false;
            if ((recorder.state.armed == 1) != showsArmed)
                RefreshControls();
        },
        Qt::QueuedConnection);
}

void SetupDialog::keyPressEvent(QKeyEvent* event)
{
    if (IsPlainEnter(*event)) {
        // A push button with the focus takes Enter as its own click.
        if (auto* focusedButton = qobject_cast<QPushButton*>(focusWidget()))
            focusedButton->click();
        else
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SetupDialog::OnDeviceChosen()
{
    static_cast<void>(ReadDeviceSelection());
    recorder.settings.deviceId = selectedDevice;
    StopAwaitingInput();
}

void SetupDialog::OnFilterClicked()
{
    recorder.settings.filterOn = filterBox->isChecked() ? 1 : 0;
}

void SetupDialog::OnHighQualityClicked()
{
    recorder.settings.highQuality = highQualityBox->isChecked() ? 1 : 0;
}

void SetupDialog::OnModeClicked(int modeChoice)
{
    recorder.settings.mode = modeChoice;
    ShowLimitLevel(*limitSlider);
}

void SetupDialog::OnLimitReleased()
{
    recorder.settings.limit = limitSlider->value();
}

void SetupDialog::OnLimitValueChanged(int position)
{
    // Keys, the wheel and clicks on the track move the slider without a drag;
    // the level shown is then the level in force. A drag is taken on release.
    if (!limitSlider->isSliderDown())
        recorder.settings.limit = position;
    ShowLimitLevel(*limitSlider);
}

void SetupDialog::OnPostRecChosen(int index)
{
    recorder.settings.postSeconds = index + 1;
}

void SetupDialog::OnPreRecChosen(int index)
{
    recorder.settings.preSeconds = index;
}

void SetupDialog::OnFolderChanged(const QString& text)
{
    recorder.settings.baseFolder = text.toStdString();
}

void SetupDialog::OnPathClicked()
{
    const QString folder
        = QFileDialog::getExistingDirectory(this, QString(), QString(), QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        folderField->setText(folder);
}

void SetupDialog::KeepFolderAbsolute()
{
    // Each recording enters its day folder, so a relative base folder would
    // afterwards be read from inside the last day folder. The directory just
    // entered is the same folder, told absolutely.
    std::string absolute(PATH_MAX, '\0');
    if (!::getcwd(absolute.data(), absolute.size()))
        return;
    absolute.resize(std::strlen(absolute.c_str()));
    recorder.settings.baseFolder = absolute;
    const QSignalBlocker quiet(folderField);
    folderField->setText(QString::fromStdString(absolute));
}

void SetupDialog::OnDeviceButtonClicked()
{
    // The user decided from the press on: a try under a box of the folder
    // would open the device that the press then closes.
    StopAwaitingInput();
    if (!EnterBaseFolder())
        return;
    if (recorder.settings.baseFolder.front() != '/')
        KeepFolderAbsolute();
    if (ToggleCapture())
        RefreshControls();
}
