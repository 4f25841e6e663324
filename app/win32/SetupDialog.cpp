#include "app/win32/SetupDialog.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/win32/DialogPlacement.h"
#include "app/win32/ResourceIds.h"
#include "app/win32/SetupControls.h"
#include "capture/CaptureControl.h"
#include "capture/Reconnection.h"
#include "core/BaseFolder.h"
#include "core/RecorderState.h"
#include "core/SettingRanges.h"
#include "dsp/ThresholdLevel.h"
#include "platform/MeterTarget.h"
#include "platform/StatusTarget.h"
#include "platform/WaveInput.h"
#include "platform/win32/WideText.h"

namespace {

// Posted to the dialog when the meter or the lamp saw the device opened or
// closed by someone other than the Device button.
constexpr UINT WM_SETUP_DEVICE_CHANGED = WM_APP + 0x130;
// Posted on a change of DPI, to size the lamp again once the system has
// scaled the dialog's controls.
constexpr UINT WM_SETUP_FIT_LAMP = WM_APP + 0x131;

// The lamp as it is drawn at 100, 150 and 200 %: its side in pixels and what
// its bitmaps' numbers add to the lamp's own.
struct DrawnLamp {
    int sidePixels;
    int resourceOffset;
};
constexpr std::array<DrawnLamp, 3> DRAWN_LAMPS { {
    { 48, 0 },
    { 72, IDB_LAMP_72_PIXELS },
    { 96, IDB_LAMP_96_PIXELS },
} };
// A drawn lamp's frame is a 24th of its side.
constexpr int LAMP_SIDES_PER_FRAME = 24;

// The lamp for a box boxPixels wide, square, at the box's corner.
struct LampSize {
    int resourceOffset = 0;
    int sidePixels = 0;
    bool stretched = false;
    bool operator==(const LampSize&) const = default;
};

// The drawn lamp nearest to the box's width, the larger of two as near. Off
// the box by less than its frame it keeps its own size: stretched by a pixel
// or two it would only come out with one side of the frame thicker than the
// other. Otherwise it is stretched to the box.
LampSize LampSizeFor(int boxPixels)
{
    const auto distance
        = [boxPixels](const DrawnLamp& lamp) { return std::abs(lamp.sidePixels - boxPixels); };
    const DrawnLamp* nearest = &DRAWN_LAMPS.front();
    for (const DrawnLamp& lamp : DRAWN_LAMPS)
        if (distance(lamp) <= distance(*nearest))
            nearest = &lamp;
    if (distance(*nearest) * LAMP_SIDES_PER_FRAME < nearest->sidePixels)
        return { nearest->resourceOffset, nearest->sidePixels, false };
    return { nearest->resourceOffset, boxPixels, true };
}

int ClientWidthOf(HWND window)
{
    RECT client {};
    GetClientRect(window, &client);
    return client.right;
}

// Runs after the meter or the lamp has shown something.
using ShownCallback = std::function<void()>;

// The input meter as the detectors and CloseCapture see it.
class ProgressBarMeter final : public MeterTarget {
public:
    ProgressBarMeter(HWND bar, ShownCallback shown)
        : bar(bar)
        , shown(std::move(shown))
    {
    }
    void SetMeterPosition(std::int32_t position) override;

private:
    HWND bar;
    ShownCallback shown;
};

// The status lamp as the tray window and RefreshControls see it. It loads each
// picture once at the lamp's size and keeps it until the size changes or the
// dialog ends, since a picture control never frees the bitmaps it is given.
// The picture control takes the size of each bitmap it is given.
class PictureStatusLamp final : public StatusTarget {
public:
    PictureStatusLamp(HWND picture, ShownCallback shown)
        : picture(picture)
        , shown(std::move(shown))
    {
    }
    ~PictureStatusLamp() override;
    PictureStatusLamp(const PictureStatusLamp&) = delete;
    PictureStatusLamp& operator=(const PictureStatusLamp&) = delete;
    void SetStatusBitmap(const StatusBitmap& bitmap) override;
    // Sizes the lamp for a box boxPixels wide (LampSizeFor); the lamp shown
    // is shown again at that size, and the bitmaps of the old size are freed.
    void FitTo(int boxPixels);

private:
    struct Loaded {
        int resourceId = 0;
        HBITMAP bitmap = nullptr;
    };
    using LoadedBitmaps = std::array<Loaded, 3>;
    static void Free(const LoadedBitmaps& bitmaps);
    HBITMAP BitmapOf(int resourceId);
    void Show(int resourceId);

    HWND picture;
    ShownCallback shown;
    LampSize size;
    LoadedBitmaps loaded {};
    int shownId = 0; // the lamp's number of the bitmap shown, 0 before the first
};

class SetupDialog {
public:
    explicit SetupDialog(bool modal)
        : modal(modal)
    {
    }

    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Initialise(HWND window);
    void OnCommand(int controlId, int notification);
    void OnLimitScrolled(int request);
    void AddLimitTip();
    void ShowLimitLevel();
    void OnFolderChanged();
    void OnPathClicked();
    void OnDeviceButtonClicked();
    void OnDestroy();
    void ShowProgramIcon();
    void Withdraw();

    void FillDeviceList();
    bool ReadDeviceSelection();
    void RefreshControls();
    void NoticeDeviceChange();
    void ShowFolder(const std::string& folder);
    void KeepFolderAbsolute();
    [[nodiscard]] int SelectedEntry(int listId) const;
    void End();

    HWND Control(int controlId) const { return GetDlgItem(dialog, controlId); }

    const bool modal;
    HWND dialog = nullptr;
    std::int32_t selectedDevice = WAVE_MAPPER;
    bool showsArmed = false; // what RefreshControls last showed
    bool showingFolder = false; // the folder field is being set, not typed into
    bool deviceChangeNoticed = false; // WM_SETUP_DEVICE_CHANGED is on its way
    bool published = false; // the recorder's state names this dialog's meter and lamp
    HWND limitTip = nullptr; // owned by the dialog, so it goes with it
    std::unique_ptr<ProgressBarMeter> meter;
    std::unique_ptr<PictureStatusLamp> lamp;
};

void ProgressBarMeter::SetMeterPosition(std::int32_t position)
{
    const std::int32_t clamped = std::clamp(position, std::int32_t { 0 }, METER_TOP);
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(clamped), 0);
    shown();
}

PictureStatusLamp::~PictureStatusLamp()
{
    Free(loaded);
}

void PictureStatusLamp::Free(const LoadedBitmaps& bitmaps)
{
    for (const Loaded& entry : bitmaps)
        if (entry.bitmap)
            DeleteObject(entry.bitmap);
}

HBITMAP PictureStatusLamp::BitmapOf(int resourceId)
{
    for (Loaded& entry : loaded) {
        if (entry.resourceId == resourceId)
            return entry.bitmap;
        if (entry.resourceId == 0) {
            // Width and height 0 load the bitmap at its own size.
            const int side = size.stretched ? size.sidePixels : 0;
            entry.resourceId = resourceId;
            entry.bitmap = static_cast<HBITMAP>(
                LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceId + size.resourceOffset),
                    IMAGE_BITMAP, side, side, LR_DEFAULTCOLOR));
            return entry.bitmap;
        }
    }
    return nullptr;
}

void PictureStatusLamp::Show(int resourceId)
{
    if (HBITMAP picked = BitmapOf(resourceId)) {
        SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picked));
        shownId = resourceId;
    }
}

void PictureStatusLamp::SetStatusBitmap(const StatusBitmap& bitmap)
{
    Show(bitmap.resourceId);
    shown();
}

void PictureStatusLamp::FitTo(int boxPixels)
{
    const LampSize fitted = LampSizeFor(boxPixels);
    if (fitted == size)
        return;
    // The control lets go of the old bitmap only when it is given the new one.
    const LoadedBitmaps previous = std::exchange(loaded, {});
    size = fitted;
    if (shownId != 0)
        Show(shownId);
    Free(previous);
}

std::wstring WindowText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// On a system without the dialog font a stand-in takes its place, which may
// run a few pixels wider than the font the template was drawn in. A label
// would then break its text onto a line it has no room for; it grows to the
// right into its gap instead, keeping its place.
void WidenLabelsToTheirText(HWND dialog)
{
    HDC context = GetDC(dialog);
    HGDIOBJ previousFont
        = SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
        std::array<wchar_t, 16> className {};
        GetClassNameW(control, className.data(), static_cast<int>(className.size()));
        const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
        if (lstrcmpiW(className.data(), L"Static") != 0 || (style & SS_TYPEMASK) != SS_LEFT)
            continue;
        const std::wstring text = WindowText(control);
        SIZE needed {};
        GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &needed);
        RECT place {};
        GetWindowRect(control, &place);
        if (needed.cx > place.right - place.left)
            SetWindowPos(control, nullptr, 0, 0, needed.cx, place.bottom - place.top,
                SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SelectObject(context, previousFont);
    ReleaseDC(dialog, context);
}

INT_PTR CALLBACK SetupDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* setup = reinterpret_cast<SetupDialog*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, reinterpret_cast<LONG_PTR>(setup));
        setup->Initialise(window);
        return TRUE;
    }
    auto* setup = reinterpret_cast<SetupDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!setup)
        return FALSE;
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        // A modeless dialog's object lives as long as its window; the modal
        // one belongs to RunSetupDialog.
        if (!setup->modal)
            delete setup;
        return FALSE;
    }
    return setup->Handle(message, wParam, lParam);
}

INT_PTR SetupDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_HSCROLL:
        if (reinterpret_cast<HWND>(lParam) == Control(IDC_SETUP_LIMIT))
            OnLimitScrolled(LOWORD(wParam));
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == IDC_SETUP_LIMIT && header->code == NM_RELEASEDCAPTURE) {
            recorder.settings.limit
                = static_cast<std::int32_t>(SendMessageW(header->hwndFrom, TBM_GETPOS, 0, 0));
            SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    }
    case WM_SETUP_DEVICE_CHANGED:
        deviceChangeNoticed = false;
        if ((recorder.state.armed == 1) == showsArmed)
            return TRUE;
        // Only a lost input coming back opens the device behind the dialog,
        // found by name under a number that may have moved with the list.
        if (recorder.state.armed == 1)
            FillDeviceList();
        RefreshControls();
        return TRUE;
    case WM_HELP:
        // F1 opens no help, and is not passed on to the owner either.
        return TRUE;
    case WM_DPICHANGED: {
        // Moved to a monitor of another DPI: the system scales the dialog's
        // font and controls after this returns (so it is not taken), the
        // lamp is sized again after that from the size its box came to.
        const auto* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(dialog, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
            suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        PostMessageW(dialog, WM_SETUP_FIT_LAMP, 0, 0);
        return FALSE;
    }
    case WM_SETUP_FIT_LAMP:
        if (lamp)
            lamp->FitTo(ClientWidthOf(Control(IDC_SETUP_LAMP)));
        return TRUE;
    case WM_DESTROY:
        OnDestroy();
        return FALSE;
    default:
        return FALSE;
    }
}

void SetupDialog::Initialise(HWND window)
{
    dialog = window;
    const RecorderSettings& settings = recorder.settings;
    RecorderState& state = recorder.state;
    WidenLabelsToTheirText(dialog);
    ShowProgramIcon();
    PlaceDialog(dialog);

    for (int seconds = PRE_SECONDS_RANGE.minimum; seconds <= PRE_SECONDS_RANGE.maximum; ++seconds)
        SendDlgItemMessageW(dialog, IDC_SETUP_PRE_REC, CB_ADDSTRING, 0,
            reinterpret_cast<LPARAM>(std::to_wstring(seconds).c_str()));
    for (int seconds = POST_SECONDS_RANGE.minimum; seconds <= POST_SECONDS_RANGE.maximum; ++seconds)
        SendDlgItemMessageW(dialog, IDC_SETUP_POST_REC, CB_ADDSTRING, 0,
            reinterpret_cast<LPARAM>(std::to_wstring(seconds).c_str()));

    state.setupOpen = true;
    FillDeviceList();
    meter = std::make_unique<ProgressBarMeter>(Control(IDC_SETUP_METER), [this] { NoticeDeviceChange(); });
    lamp = std::make_unique<PictureStatusLamp>(Control(IDC_SETUP_LAMP), [this] { NoticeDeviceChange(); });
    // The template gives the picture no bitmap, so it still has the box's
    // size, in dialog units of the dialog's font at the monitor's DPI.
    lamp->FitTo(ClientWidthOf(Control(IDC_SETUP_LAMP)));
    state.meterTarget = meter.get();
    state.statusTarget = lamp.get();
    published = true;
    RefreshControls();

    HWND slider = Control(IDC_SETUP_LIMIT);
    SendMessageW(slider, TBM_SETRANGEMIN, FALSE, LIMIT_RANGE.minimum);
    SendMessageW(slider, TBM_SETRANGEMAX, FALSE, LIMIT_RANGE.maximum);
    SendMessageW(slider, TBM_SETPOS, TRUE, settings.limit);
    AddLimitTip();
    SendDlgItemMessageW(dialog, IDC_SETUP_METER, PBM_SETRANGE, 0, MAKELPARAM(0, METER_TOP));

    SendDlgItemMessageW(dialog, IDC_SETUP_PRE_REC, CB_SETCURSEL,
        static_cast<WPARAM>(settings.preSeconds - PRE_SECONDS_RANGE.minimum), 0);
    SendDlgItemMessageW(dialog, IDC_SETUP_POST_REC, CB_SETCURSEL,
        static_cast<WPARAM>(settings.postSeconds - POST_SECONDS_RANGE.minimum), 0);
    CheckDlgButton(dialog, IDC_SETUP_FILTER, settings.filterOn != 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, IDC_SETUP_HIGH_QUALITY, settings.highQuality != 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckRadioButton(dialog, IDC_SETUP_PEAK, IDC_SETUP_SIGNAL_TO_NOISE,
        settings.mode == Peak ? IDC_SETUP_PEAK : IDC_SETUP_SIGNAL_TO_NOISE);
    // The field shows the folder without writing it back: a round trip
    // through UTF-16 would change bytes that are not valid UTF-8.
    ShowFolder(settings.baseFolder);
}

void SetupDialog::OnCommand(int controlId, int notification)
{
    RecorderSettings& settings = recorder.settings;
    switch (controlId) {
    case IDC_SETUP_DEVICE_LIST:
        if (notification == CBN_SELCHANGE) {
            static_cast<void>(ReadDeviceSelection());
            settings.deviceId = selectedDevice;
            // The user chose: a lost input is no longer awaited.
            StopAwaitingInput();
        }
        break;
    case IDC_SETUP_FILTER:
        if (notification == BN_CLICKED)
            settings.filterOn = IsDlgButtonChecked(dialog, IDC_SETUP_FILTER) == BST_CHECKED ? 1 : 0;
        break;
    case IDC_SETUP_HIGH_QUALITY:
        if (notification == BN_CLICKED)
            settings.highQuality = IsDlgButtonChecked(dialog, IDC_SETUP_HIGH_QUALITY) == BST_CHECKED ? 1 : 0;
        break;
    case IDC_SETUP_PEAK:
    case IDC_SETUP_SIGNAL_TO_NOISE:
        if (notification == BN_CLICKED) {
            settings.mode
                = IsDlgButtonChecked(dialog, IDC_SETUP_SIGNAL_TO_NOISE) == BST_CHECKED ? SignalToNoise : Peak;
            ShowLimitLevel();
        }
        break;
    case IDC_SETUP_POST_REC:
        // Only a chosen entry counts; text typed into the list's field is
        // never taken as a choice.
        if (notification == CBN_SELCHANGE) {
            if (const int entry = SelectedEntry(IDC_SETUP_POST_REC); entry >= 0)
                settings.postSeconds = POST_SECONDS_RANGE.minimum + entry;
        }
        break;
    case IDC_SETUP_PRE_REC:
        if (notification == CBN_SELCHANGE) {
            if (const int entry = SelectedEntry(IDC_SETUP_PRE_REC); entry >= 0)
                settings.preSeconds = PRE_SECONDS_RANGE.minimum + entry;
        }
        break;
    case IDC_SETUP_FOLDER:
        if (notification == EN_CHANGE)
            OnFolderChanged();
        break;
    case IDC_SETUP_PATH:
        if (notification == BN_CLICKED)
            OnPathClicked();
        break;
    case IDC_SETUP_DEVICE_BUTTON:
        if (notification == BN_CLICKED)
            OnDeviceButtonClicked();
        break;
    // "OK", and the dialog's own OK (Enter outside a push button) and cancel
    // (Escape, the close box): every change is already in force.
    case IDC_SETUP_OK:
    case IDOK:
    case IDCANCEL:
        if (notification == BN_CLICKED)
            End();
        break;
    default:
        break;
    }
}

void SetupDialog::OnLimitScrolled(int request)
{
    // Keys, the wheel and clicks on the track move the slider without a drag;
    // the level shown is then the level in force. A drag is taken on release.
    if (request != TB_THUMBTRACK)
        recorder.settings.limit
            = static_cast<std::int32_t>(SendDlgItemMessageW(dialog, IDC_SETUP_LIMIT, TBM_GETPOS, 0, 0));
    ShowLimitLevel();
}

// A tip of its own for the slider (the template's trackbar has none):
// "Limit 50 (−6.0 dBFS)", kept up to date as it moves and as the mode changes.
void SetupDialog::AddLimitTip()
{
    limitTip
        = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, dialog, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!limitTip)
        return;
    TTTOOLINFOW tool {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = dialog;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(IDC_SETUP_LIMIT));
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(limitTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ShowLimitLevel();
}

void SetupDialog::ShowLimitLevel()
{
    if (!limitTip)
        return;
    HWND slider = Control(IDC_SETUP_LIMIT);
    const auto position = static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0));
    std::wstring text = WideFromUtf8(LimitLevelText(position, recorder.settings.mode));
    TTTOOLINFOW tool {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = dialog;
    tool.uId = reinterpret_cast<UINT_PTR>(slider);
    tool.lpszText = text.data();
    SendMessageW(limitTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void SetupDialog::OnFolderChanged()
{
    if (showingFolder)
        return;
    recorder.settings.baseFolder = Utf8FromWide(WindowText(Control(IDC_SETUP_FOLDER)));
}

void SetupDialog::ShowFolder(const std::string& folder)
{
    showingFolder = true;
    SetDlgItemTextW(dialog, IDC_SETUP_FOLDER, WideFromUtf8(folder).c_str());
    showingFolder = false;
}

void SetupDialog::OnPathClicked()
{
    std::wstring displayName(MAX_PATH, L'\0');
    BROWSEINFOW browse {};
    browse.hwndOwner = dialog;
    browse.pszDisplayName = displayName.data();
    browse.lpszTitle = L"";
    browse.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    if (!chosen)
        return;
    std::wstring path(MAX_PATH, L'\0');
    const bool hasPath = SHGetPathFromIDListW(chosen, path.data());
    ILFree(chosen);
    if (!hasPath)
        return;
    path.resize(path.find(L'\0'));
    // The field's change notification writes the folder.
    SetDlgItemTextW(dialog, IDC_SETUP_FOLDER, path.c_str());
}

// "C:\..." or "\\server\..."; "C:folder" and "\folder" still depend on the
// current folder of a drive.
bool IsFullyQualified(const std::string& folder)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (folder.size() >= 3 && folder[1] == ':' && separator(folder[2]))
        return true;
    return folder.size() >= 2 && separator(folder[0]) && separator(folder[1]);
}

void SetupDialog::KeepFolderAbsolute()
{
    // Each recording enters its day folder, so a relative base folder would
    // afterwards be read from inside the last day folder. The folder just
    // entered is the same folder, told absolutely.
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0)
        return;
    std::wstring absolute(length, L'\0');
    absolute.resize(GetCurrentDirectoryW(length, absolute.data()));
    recorder.settings.baseFolder = Utf8FromWide(absolute);
    ShowFolder(recorder.settings.baseFolder);
}

void SetupDialog::OnDeviceButtonClicked()
{
    // The user decided from the press on: a try under a box of the folder
    // would open the device that the press then closes.
    StopAwaitingInput();
    if (!EnterBaseFolder())
        return;
    if (!IsFullyQualified(recorder.settings.baseFolder))
        KeepFolderAbsolute();
    if (ToggleCapture())
        RefreshControls();
}

void SetupDialog::ShowProgramIcon()
{
    // A dialog class has no icon: without these its taskbar entry and caption
    // would show the generic window's.
    const HINSTANCE program = GetModuleHandleW(nullptr);
    const auto bigIcon = LoadIconW(program, MAKEINTRESOURCEW(IDI_APPLICATION_ICON));
    const auto smallIcon = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(IDI_APPLICATION_ICON),
        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
}

// The dialog leaves the recorder's state when it ends, not when its window
// goes: a modal dialog ended under a loop nested above its own (About opened
// over it) keeps its window until that loop returns, and the tray may open
// another Setup meanwhile, whose meter and lamp must stay.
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

void SetupDialog::OnDestroy()
{
    Withdraw();
    // The controls are destroyed after this, the dialog's own memory with
    // its window (WM_NCDESTROY); the pictures go now with the lamp, which no
    // one can reach any more.
    SendDlgItemMessageW(dialog, IDC_SETUP_LAMP, STM_SETIMAGE, IMAGE_BITMAP, 0);
    lamp.reset();
    meter.reset();
}

// Whatever happens to the device while the dialog is open shows on the meter
// (CloseCapture puts it to 0) or the lamp (the tray window's block step). A
// device closed behind the dialog's back (lost, or closed after a failed file
// inside the gate) would leave the controls showing "Close", one opened again
// by a reconnect "Open"; the dialog refreshes them once the call that changed
// it has returned.
void SetupDialog::NoticeDeviceChange()
{
    if (deviceChangeNoticed || (recorder.state.armed == 1) == showsArmed)
        return;
    deviceChangeNoticed = PostMessageW(dialog, WM_SETUP_DEVICE_CHANGED, 0, 0) != FALSE;
}

void SetupDialog::FillDeviceList()
{
    HWND list = Control(IDC_SETUP_DEVICE_LIST);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    const auto addEntry = [list](const std::wstring& name, std::int32_t device) {
        const LRESULT entry = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(entry), static_cast<LPARAM>(device));
    };
    addEntry(L"WAVE MAPPER", WAVE_MAPPER);
    WaveInput& input = ActiveWaveInput();
    const std::uint32_t deviceCount = input.GetDeviceCount();
    if (deviceCount == 0)
        return;
    for (std::uint32_t device = 0; device < deviceCount; ++device) {
        std::string name;
        // The entry stays even without a name, so that entry i + 1 is always device i.
        const std::wstring shown = input.GetDeviceName(device, name) == WAVE_OK
            ? WideFromUtf8(name)
            : L"Device " + std::to_wstring(device);
        addEntry(shown, static_cast<std::int32_t>(device));
    }
    const std::int32_t deviceId = recorder.settings.deviceId;
    const std::int64_t entry = static_cast<std::int64_t>(deviceId) + 1;
    if (deviceId == WAVE_MAPPER) {
        SendMessageW(list, CB_SETCURSEL, 0, 0);
        selectedDevice = WAVE_MAPPER;
    } else if (entry > 0 && entry <= std::int64_t { deviceCount }) {
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
        selectedDevice
            = static_cast<std::int32_t>(SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(entry), 0));
    } else {
        SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        selectedDevice = WAVE_MAPPER;
    }
}

bool SetupDialog::ReadDeviceSelection()
{
    const int entry = SelectedEntry(IDC_SETUP_DEVICE_LIST);
    if (entry < 0)
        return false;
    selectedDevice = static_cast<std::int32_t>(
        SendDlgItemMessageW(dialog, IDC_SETUP_DEVICE_LIST, CB_GETITEMDATA, static_cast<WPARAM>(entry), 0));
    return true;
}

int SetupDialog::SelectedEntry(int listId) const
{
    const LRESULT entry = SendDlgItemMessageW(dialog, listId, CB_GETCURSEL, 0, 0);
    return entry == CB_ERR ? -1 : static_cast<int>(entry);
}

void SetupDialog::RefreshControls()
{
    const RecorderSettings& settings = recorder.settings;
    const RecorderState& state = recorder.state;
    const bool armed = state.armed == 1;
    const auto enable
        = [this, armed](int controlId) { EnableWindow(Control(controlId), armed ? FALSE : TRUE); };
    const auto selectWhileArmed = [this, armed](int listId, std::int64_t entry) {
        if (!armed)
            return;
        const LRESULT count = SendDlgItemMessageW(dialog, listId, CB_GETCOUNT, 0, 0);
        const WPARAM shown
            = entry >= 0 && entry < count ? static_cast<WPARAM>(entry) : static_cast<WPARAM>(-1);
        SendDlgItemMessageW(dialog, listId, CB_SETCURSEL, shown, 0);
    };

    enable(IDC_SETUP_FOLDER);
    enable(IDC_SETUP_POST_REC);
    selectWhileArmed(
        IDC_SETUP_POST_REC, static_cast<std::int64_t>(settings.postSeconds) - POST_SECONDS_RANGE.minimum);
    enable(IDC_SETUP_PRE_REC);
    selectWhileArmed(
        IDC_SETUP_PRE_REC, static_cast<std::int64_t>(settings.preSeconds) - PRE_SECONDS_RANGE.minimum);
    enable(IDC_SETUP_DEVICE_LIST);
    selectWhileArmed(IDC_SETUP_DEVICE_LIST, static_cast<std::int64_t>(settings.deviceId) + 1);
    enable(IDC_SETUP_FILTER);
    enable(IDC_SETUP_HIGH_QUALITY);
    enable(IDC_SETUP_PATH);
    SetDlgItemTextW(dialog, IDC_SETUP_DEVICE_BUTTON, armed ? L"Close" : L"Open");
    showsArmed = armed;

    // The state's number is its lamp's index.
    lamp->SetStatusBitmap(state.statusBitmaps[static_cast<std::size_t>(CurrentDeviceState())]);
}

void SetupDialog::End()
{
    Withdraw();
    if (modal)
        EndDialog(dialog, 0);
    else
        DestroyWindow(dialog);
}

void InitialiseControlClasses()
{
    const INITCOMMONCONTROLSEX classes { sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_PROGRESS_CLASS };
    InitCommonControlsEx(&classes);
}

}

void RunSetupDialog(HWND owner)
{
    InitialiseControlClasses();
    SetupDialog setup(true);
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SETUP), owner, SetupDialog::Procedure,
        reinterpret_cast<LPARAM>(&setup));
}

HWND CreateSetupDialog(HWND owner)
{
    InitialiseControlClasses();
    auto* setup = new SetupDialog(false);
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SETUP), owner,
        SetupDialog::Procedure, reinterpret_cast<LPARAM>(setup));
    // Without a window the object was never handed over.
    if (!dialog)
        delete setup;
    return dialog;
}
