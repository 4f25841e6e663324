// The Setup dialog on real Win32 controls: what it shows, what each control
// writes, the meter and lamp, the Device button's checks, the device list,
// the folder chooser and the dialog's keys. The device is the scriptable one;
// the test stands in for the tray window, handing every notification to the
// audio path and the state to the lamp as the tray window's block step does.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/win32/SetupControls.h"
#include "app/win32/SetupDialog.h"
#include "capture/CaptureControl.h"
#include "capture/CaptureDevice.h"
#include "core/BaseFolder.h"
#include "core/GateController.h"
#include "core/RecorderState.h"
#include "platform/MeterTarget.h"
#include "platform/NotificationQueue.h"
#include "platform/scripted/ScriptedWaveInput.h"
#include "platform/win32/WideText.h"
#include "tests/app/win32/Win32TestSupport.h"
#include "tests/support/TestBlocks.h"
#include "tests/support/TestSupport.h"

namespace {

using NoChange = std::vector<std::string>;

// Asks for the length first, so a text of any length comes back whole. The extra character is room
// for the terminator, and the final resize drops it again.
std::wstring TextOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring EntryText(HWND list, int entry)
{
    // The entry must exist in the list. As in TextOf, one more character than the length is
    // reserved for the terminator and removed afterwards.
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, CB_GETLBTEXTLEN, entry, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, CB_GETLBTEXT, entry, reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// Gives -1 when no entry is selected, which is also how a list looks whose setting matches none of
// its entries.
int SelectedEntry(HWND list)
{
    return static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0));
}

struct Colour {
    // Signed, so that LampColour can return -1 for a missing picture, a value that no colour
    // channel has.
    int red, green, blue;
    bool operator==(const Colour&) const = default;
};

// Lets GoogleTest print the colours when a comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Colour& colour)
{
    return out << "(" << colour.red << "," << colour.green << "," << colour.blue << ")";
}

// The lamp's three colours as these tests use them: blue while the device is closed, green while
// it is open and waiting, red while a recording runs.
constexpr Colour BLUE { 0, 0, 255 };
constexpr Colour GREEN { 0, 255, 0 };
constexpr Colour RED { 255, 0, 0 };

// The colour in the middle of the bitmap the lamp shows.
Colour LampColour(HWND dialog)
{
    auto* bitmap = reinterpret_cast<HBITMAP>(
        SendDlgItemMessageW(dialog, IDC_SETUP_LAMP, STM_GETIMAGE, IMAGE_BITMAP, 0));
    BITMAP size {};
    // Equal to none of the three colours, so a lamp without a bitmap fails the comparison instead
    // of crashing the test.
    if (!bitmap || !GetObjectW(bitmap, sizeof size, &size))
        return { -1, -1, -1 };
    BITMAPINFO format {};
    format.bmiHeader
        = { sizeof(BITMAPINFOHEADER), size.bmWidth, size.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    std::vector<std::uint32_t> pixels(
        static_cast<std::size_t>(size.bmWidth) * static_cast<std::size_t>(size.bmHeight));
    HDC screen = GetDC(nullptr);
    // Converts to 32 bits per pixel whatever format the bitmap has, so the colour can be read from
    // one value.
    GetDIBits(screen, bitmap, 0, static_cast<UINT>(size.bmHeight), pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // Middle row times width plus middle column: for a bitmap of 48 by 48 that is 24 * 48 + 24 =
    // 1176. The rows come bottom up, which makes no difference in the middle of the lamp.
    const std::uint32_t centre
        = pixels[static_cast<std::size_t>(size.bmHeight / 2) * static_cast<std::size_t>(size.bmWidth)
            + static_cast<std::size_t>(size.bmWidth / 2)];
    // Each value is laid out as 0x00RRGGBB, so red is shifted down by 16 bits and green by 8.
    return { static_cast<int>((centre >> 16) & 0xFF), static_cast<int>((centre >> 8) & 0xFF),
        static_cast<int>(centre & 0xFF) };
}

// The first window of this thread of the given class for which wanted holds.
HWND ThreadWindowWhere(const std::wstring& windowClass, const std::function<bool(HWND)>& wanted)
{
    // The enumeration takes a plain function pointer, so the lambda below can capture nothing;
    // what it looks for and what it finds travel in this structure through the LPARAM.
    struct Search {
        const std::wstring& windowClass;
        const std::function<bool(HWND)>& wanted;
        HWND found = nullptr;
    } search { windowClass, wanted };
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(data);
            std::array<wchar_t, 64> className {};
            GetClassNameW(window, className.data(), static_cast<int>(className.size()));
            // Class and condition must both hold. The class is compared exactly, and hidden
            // windows are included, so a caller that wants visible ones has to ask for that in its
            // condition.
            if (search.windowClass == className.data() && search.wanted(window)) {
                search.found = window;
                // FALSE ends the enumeration at the first match, so found is not overwritten by a
                // later window.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The thread's visible dialog (class "#32770") other than except.
HWND OtherDialogOfThisThread(HWND except)
{
    // Null until another dialog has actually been shown, which is what lets a poller wait for one
    // by calling this again and again.
    return ThreadWindowWhere(
        L"#32770", [except](HWND window) { return window != except && IsWindowVisible(window); });
}

// The name of the folder selected in a folder chooser's tree, or empty.
std::wstring SelectedFolderName(HWND browser)
{
    // Looks at direct children of the chooser only. Without a tree, or without a selected item,
    // the result is empty and the caller can simply try again later.
    HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
    auto* item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!tree || !item)
        return {};
    std::array<wchar_t, MAX_PATH> name {};
    TVITEMW entry {};
    // Only the text is asked for; the tree copies it into the buffer given below, up to its size.
    entry.mask = TVIF_TEXT;
    entry.hItem = item;
    entry.pszText = name.data();
    entry.cchTextMax = static_cast<int>(name.size());
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&entry));
    return name.data();
}

// A top-level window that records the WM_HELP it is given; the dialog's owner.
class OwnerWindow {
public:
    OwnerWindow()
    {
        const WNDCLASSW windowClass { 0, &OwnerWindow::Procedure, 0, 0, GetModuleHandleW(nullptr), nullptr,
            nullptr, nullptr, nullptr, L"SetupDialogTestOwner" };
        RegisterClassW(&windowClass);
        handle = CreateWindowExW(0, windowClass.lpszClassName, L"owner", WS_POPUP, 0, 0, 10, 10, nullptr,
            nullptr, GetModuleHandleW(nullptr), nullptr);
        // The window gets its object only after creation, so messages sent while it is being
        // created find a null pointer. Procedure checks for that.
        SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~OwnerWindow() { DestroyWindow(handle); }
    // The window holds the address of this object, so a copy would leave it pointing to the wrong
    // one and destroy the window twice.
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    HWND handle = nullptr;
    int helpRequests = 0;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* owner = reinterpret_cast<OwnerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_HELP && owner) {
            // Counted and answered here. Default handling of WM_HELP passes it upwards, so a
            // dialog that does not keep the key to itself shows up as a count above zero.
            ++owner->helpRequests;
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

// Public, since the rows of the tables act on the fixture.
class SetupDialogTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The scriptable device goes in first, then the defaults, then the values a test needs to
        // differ from them. InitializeCapture comes last, once the device and the receiver of
        // notifications are set.
        UseWaveInput(&input);
        LoadDefaults();
        // The queue takes the tray window's place: notifications wait in it until DispatchPending
        // takes them out, so a test decides when a block is processed.
        recorder.state.trayWindow = &notifications;
        recorder.settings.baseFolder = Utf8Path(folder.path());
        ASSERT_TRUE(InitializeCapture());
    }

    void TearDown() override
    {
        // The dialog goes first, while the state it clears on closing is still in use.
        // Notifications left over from the shutdown are then handed on while the scriptable device
        // is still installed, and only after that is the device removed.
        CloseDialog();
        ShutdownCapture();
        DispatchPending();
        UseWaveInput(nullptr);
    }

    // The dialog is made by each test, after it has put the settings it needs.
    HWND OpenDialog(HWND owner = nullptr)
    {
        // Creates the dialog without its modal loop, so the test itself runs the messages through
        // Pump. Pumping once at the start lets the first focus and painting settle.
        dialog = CreateSetupDialog(owner);
        EXPECT_NE(dialog, nullptr);
        Pump();
        return dialog;
    }

    void CloseDialog()
    {
        // Many tests end the dialog themselves, by Escape or OK, so the window may be gone
        // already. Calling this twice does no harm, and TearDown relies on that.
        if (IsWindow(dialog))
            DestroyWindow(dialog);
        dialog = nullptr;
        Pump();
    }

    HWND Control(int controlId) const { return GetDlgItem(dialog, controlId); }

    // Hands every notification to the audio path and shows the state on the
    // lamp, as the tray window's block step does.
    void DispatchPending()
    {
        // Runs until the queue is empty, including notifications added while earlier ones are
        // processed. The lamp is set after each one, so it follows each change of state.
        while (const std::optional<WaveNotification> notification = notifications.TryTake()) {
            if (notification->kind == WaveNotification::Kind::BufferDone)
                ProcessBlock(MM_WIM_DATA, notification->device, notification->header);
            else
                CaptureDeviceLost(notification->device);
            // Null while no Setup dialog is open; blocks are then processed without a lamp to show
            // them.
            if (StatusTarget* lamp = recorder.state.statusTarget)
                lamp->SetStatusBitmap(
                    recorder.state.statusBitmaps[static_cast<std::size_t>(CurrentDeviceState())]);
        }
    }

    // Runs the thread's messages as the dialog's modal loop would: keys go
    // through the dialog manager first.
    void Pump()
    {
        // Drained before the messages, so the controls act on the current state, and again after
        // them, because a message such as a click on the Device button can cause new
        // notifications.
        DispatchPending();
        MSG message {};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // IsDialogMessageW dispatches what it handles, so such a message must not be
            // dispatched again. The window is tested each time round because an earlier message in
            // the same run may have destroyed it.
            if (IsWindow(dialog) && IsDialogMessageW(dialog, &message))
                continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        DispatchPending();
    }

    void Deliver(const std::vector<std::uint8_t>& block)
    {
        // Needs an open device with a buffer waiting. A failure here ends Deliver but not the test
        // that called it.
        ASSERT_TRUE(input.FillNext(block));
        Pump();
    }

    // The user's own moves: focus as by Tab, keys and typing on the focused
    // control, clicks, and entries chosen in a dropped list.
    void Focus(HWND control)
    {
        // Asks the dialog to move the focus instead of setting it directly, so the dialog manager
        // also updates which button is drawn and treated as the default. TRUE says that the first
        // parameter is a window handle.
        SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        Pump();
    }

    void PressKey(UINT key)
    {
        // Read once, before anything is processed: pressing the key may move the focus or end the
        // dialog, and the release belongs to the same window as the press.
        HWND target = GetFocus();
        PostMessageW(target, WM_KEYDOWN, key, 1);
        // Repeat count 1, with the two top bits set as for a key that was down and is now
        // released. Both messages are posted, not sent, so that they pass through the dialog
        // manager in Pump.
        PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
        Pump();
    }

    // Help is asked for by the system's own handling of a key from the
    // keyboard, which a posted key message does not pass through. The key
    // goes to the foreground window; true once its release has been taken
    // from the queue and dispatched.
    bool PressKeyOnTheKeyboard(WORD key)
    {
        // Static because the hook procedure must be a plain function without captures. Both are
        // set anew on each call, so one key press does not see the result of the last.
        static bool released = false;
        static WORD watched = 0;
        released = false;
        watched = key;
        const auto watch = [](int code, WPARAM, LPARAM lParam) -> LRESULT {
            const auto& message = *reinterpret_cast<const MSG*>(lParam);
            // HC_ACTION is the code under which the hook may look at the message; the release of
            // another key does not count.
            if (code == HC_ACTION && message.message == WM_KEYUP && message.wParam == watched)
                released = true;
            return CallNextHookEx(nullptr, code, 0, lParam);
        };
        // Installed before the key is sent, so its release cannot slip by unseen, and limited to
        // this thread.
        HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, watch, nullptr, GetCurrentThreadId());
        std::array<INPUT, 2> strokes {};
        for (INPUT& stroke : strokes) {
            stroke.type = INPUT_KEYBOARD;
            stroke.ki.wVk = key;
        }
        // The first stroke presses the key, the second releases it. Both are sent in one call, so
        // no other input can come between them.
        strokes[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(static_cast<UINT>(strokes.size()), strokes.data(), sizeof(INPUT));
        // Keyboard input arrives in its own time. A key that never comes, for instance because
        // another window is in front, ends the wait after five seconds with false.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!released && std::chrono::steady_clock::now() < deadline) {
            // Sleeps until something arrives, but at most 50 ms, so the loop neither spins nor
            // misses the deadline by much.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            Pump();
        }
        Pump();
        UnhookWindowsHookEx(hook);
        return released;
    }

    void Type(const std::wstring& text)
    {
        for (const wchar_t character : text) {
            // Sent as a character and not as a key, so the result does not depend on the keyboard
            // layout. The focus is looked up anew for each character, in case the one before moved
            // it.
            PostMessageW(GetFocus(), WM_CHAR, character, 1);
            Pump();
        }
    }

    void Click(int controlId)
    {
        // Sent, not posted: the call returns once the click has been handled. For a button that
        // opens a modal window this means after that window has closed, so whatever answers the
        // window must be set up beforehand.
        SendMessageW(Control(controlId), BM_CLICK, 0, 0);
        Pump();
    }

    // Drops the list and clicks on the entry, so the dialog is told of the choice as it would be
    // by a user. Setting the selection with CB_SETCURSEL changes what is shown but notifies
    // nobody.
    void ChooseEntry(int listId, int entry)
    {
        HWND list = Control(listId);
        Focus(list);
        SendMessageW(list, CB_SHOWDROPDOWN, TRUE, 0);
        COMBOBOXINFO parts {};
        // GetComboBoxInfo refuses a structure whose size is not filled in.
        parts.cbSize = sizeof parts;
        GetComboBoxInfo(list, &parts);
        RECT place {};
        SendMessageW(
            parts.hwndList, LB_GETITEMRECT, static_cast<WPARAM>(entry), reinterpret_cast<LPARAM>(&place));
        // The middle of the entry, in the coordinates of the dropped list, which are also those
        // its mouse messages use.
        const LPARAM point = MAKELPARAM((place.left + place.right) / 2, (place.top + place.bottom) / 2);
        PostMessageW(parts.hwndList, WM_LBUTTONDOWN, MK_LBUTTON, point);
        PostMessageW(parts.hwndList, WM_LBUTTONUP, 0, point);
        Pump();
    }

    // Builds a path of exactly totalBytes bytes by filling the last name with a letter of one
    // byte. A prefix of 30 bytes and a total of 240 give a name of 210 letters. The prefix must be
    // shorter than the total, or the subtraction would wrap around.
    static std::string FolderOfLength(const std::filesystem::path& parent, std::size_t totalBytes)
    {
        const std::string prefix = Utf8Path(parent) + "\\";
        return prefix + std::string(totalBytes - prefix.size(), 'f');
    }

    TemporaryDirectory folder;
    RecordingMessageSink messages;
    FixedLocalClock clock { { 2026, 1, 5, 9, 30, 0 } };
    // Ids 0 and 1, shown as entries 1 and 2 of the device list, since entry 0 is the mapper.
    ScriptedWaveInput input { { { "Line In", true }, { "USB Microphone", true } } };
    NotificationQueue notifications;
    // Null while no dialog is open; Pump and CloseDialog cope with a handle whose window has gone.
    HWND dialog = nullptr;
};

TEST_F(SetupDialogTest, InitialisationShowsTheSettingsAndWritesNone)
{
    struct Row {
        const char* name;
        // Changes the defaults before the dialog opens; what it leaves alone keeps its default
        // value.
        std::function<void(RecorderSettings&)> plant;
    };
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
                // The folder name carries one character of two bytes and one of three in UTF-8, so
                // a conversion through a code page would be noticed.
                settings.baseFolder += "\\Aufnahmen \xC3\xBC \xE6\x97\xA5";
            } },
        { "lowest entries",
            [](RecorderSettings& settings) {
                settings.deviceId = 0;
                settings.preSeconds = 0;
                settings.postSeconds = 1;
                settings.limit = 100;
            } },
        { "a folder whose bytes are not UTF-8",
            [](RecorderSettings& settings) { settings.baseFolder += "\\bad \xFF name"; } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.plant(recorder.settings);
        // The copy is both what the controls must show and the proof that filling them in did not
        // write a setting back.
        const RecorderSettings planted = recorder.settings;
        OpenDialog();

        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_SETUP_PEAK) == BST_CHECKED, planted.mode == Peak);
        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_SETUP_SIGNAL_TO_NOISE) == BST_CHECKED,
            planted.mode == SignalToNoise);
        EXPECT_EQ(SendMessageW(Control(IDC_SETUP_LIMIT), TBM_GETPOS, 0, 0), planted.limit);
        EXPECT_EQ(SendMessageW(Control(IDC_SETUP_LIMIT), TBM_GETRANGEMIN, 0, 0), 0);
        EXPECT_EQ(SendMessageW(Control(IDC_SETUP_LIMIT), TBM_GETRANGEMAX, 0, 0), 100);
        EXPECT_EQ(TextOf(Control(IDC_SETUP_PRE_REC)), std::to_wstring(planted.preSeconds));
        EXPECT_EQ(TextOf(Control(IDC_SETUP_POST_REC)), std::to_wstring(planted.postSeconds));
        EXPECT_EQ(IsDlgButtonChecked(dialog, IDC_SETUP_FILTER) == BST_CHECKED, planted.filterOn != 0);
        EXPECT_EQ(
            IsDlgButtonChecked(dialog, IDC_SETUP_HIGH_QUALITY) == BST_CHECKED, planted.highQuality != 0);
        EXPECT_EQ(TextOf(Control(IDC_SETUP_FOLDER)), WideFromUtf8(planted.baseFolder));
        // The mapper has id -1 and stands at entry 0, so a device stands one entry below its id
        // plus nothing else: id 1 is entry 2.
        EXPECT_EQ(SelectedEntry(Control(IDC_SETUP_DEVICE_LIST)), planted.deviceId + 1);
        EXPECT_EQ(TextOf(Control(IDC_SETUP_DEVICE_BUTTON)), L"Open");
        // With FALSE the meter returns the upper end of its range.
        EXPECT_EQ(SendMessageW(Control(IDC_SETUP_METER), PBM_GETRANGE, FALSE, 0), METER_TOP);
        EXPECT_EQ(SendMessageW(Control(IDC_SETUP_METER), PBM_GETPOS, 0, 0), 0);
        EXPECT_EQ(LampColour(dialog), BLUE);
        EXPECT_TRUE(recorder.state.setupOpen);
        EXPECT_NE(recorder.state.meterTarget, nullptr);
        EXPECT_NE(recorder.state.statusTarget, nullptr);
        EXPECT_EQ(DifferingSettings(planted, recorder.settings), NoChange {});

        CloseDialog();
        // Closing has to take back both targets, or the next block would be shown on controls that
        // no longer exist.
        EXPECT_FALSE(recorder.state.setupOpen);
        EXPECT_EQ(recorder.state.meterTarget, nullptr);
        EXPECT_EQ(recorder.state.statusTarget, nullptr);
        // The rows append to the folder and change just some settings, so each one needs fresh
        // defaults.
        LoadDefaults();
        recorder.settings.baseFolder = Utf8Path(folder.path());
    }
}

// The text of the tip the dialog keeps for the Limit slider.
std::wstring LimitTipText(HWND dialog)
{
    // The tip is a top-level window of its own, so it is found by its class and by having the
    // dialog as owner.
    HWND tip = ThreadWindowWhere(
        TOOLTIPS_CLASSW, [dialog](HWND window) { return GetWindow(window, GW_OWNER) == dialog; });
    if (!tip)
        return L"(no tip)";
    std::array<wchar_t, 80> text {};
    TTTOOLINFOW tool {};
    // The size without the structure's last member, which older and newer versions of the common
    // controls both accept.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = dialog;
    // A tip is looked up by the pair of window and id, and here the id is the slider's handle. For
    // an unknown pair the text stays empty.
    tool.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog, IDC_SETUP_LIMIT));
    tool.lpszText = text.data();
    SendMessageW(tip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
    return text.data();
}

TEST_F(SetupDialogTest, LimitSliderTipTellsItsLevelAsItMoves)
{
    OpenDialog();
    // In Peak mode the level is 20 times the decimal logarithm of Limit / 100: 50 gives -6.02, 70
    // gives -3.10 and 1 gives -40.
    EXPECT_EQ(LimitTipText(dialog), L"Limit 50 (\u22126.0 dBFS)");
    Focus(Control(IDC_SETUP_LIMIT));
    // Page Down moves the slider by 20, from 50 to 70.
    PressKey(VK_NEXT);
    EXPECT_EQ(LimitTipText(dialog), L"Limit 70 (\u22123.1 dBFS)");
    PressKey(VK_HOME);
    // The logarithm of zero has no finite value, so the text shows an infinity sign instead of a
    // number.
    EXPECT_EQ(LimitTipText(dialog), L"Limit 0 (\u2212\u221e dBFS)");
    PressKey(VK_RIGHT);
    EXPECT_EQ(LimitTipText(dialog), L"Limit 1 (\u221240.0 dBFS)");
    // The slider does not move here, so the text has to be renewed by the change of mode alone.
    Click(IDC_SETUP_SIGNAL_TO_NOISE);
    EXPECT_EQ(LimitTipText(dialog), L"Limit 1 (\u221240.1 dBFS)");
    // Just below full scale, shown as zero: no sign on it.
    Focus(Control(IDC_SETUP_LIMIT));
    PressKey(VK_END);
    EXPECT_EQ(LimitTipText(dialog), L"Limit 100 (0.0 dBFS)");
}

TEST_F(SetupDialogTest, EachControlWritesItsOwnSettingAndNothingElse)
{
    struct Row {
        const char* name;
        // The two functions of a row belong together: one acts on the dialog as a user would, the
        // other makes the expected change on a copy of the settings. A row with an empty second
        // function expects that nothing is left changed.
        std::function<void(SetupDialogTest&)> act;
        std::function<void(RecorderSettings&)> expectedChange;
    };
    // Entries are counted from zero. The Pre Rec list begins at 0 seconds, so entry 3 means 3; the
    // Post Rec list begins at 1 second, so entry 4 means 5. In the device list entry 2 is device 1
    // and entry 0 the mapper.
    const Row rows[] = {
        { "Filter ticked", [](SetupDialogTest& test) { test.Click(IDC_SETUP_FILTER); },
            [](RecorderSettings& settings) { settings.filterOn = 1; } },
        { "Filter ticked and cleared",
            [](SetupDialogTest& test) {
                test.Click(IDC_SETUP_FILTER);
                test.Click(IDC_SETUP_FILTER);
            },
            [](RecorderSettings&) {} },
        { "High Quality ticked", [](SetupDialogTest& test) { test.Click(IDC_SETUP_HIGH_QUALITY); },
            [](RecorderSettings& settings) { settings.highQuality = 1; } },
        { "S/N chosen", [](SetupDialogTest& test) { test.Click(IDC_SETUP_SIGNAL_TO_NOISE); },
            [](RecorderSettings& settings) { settings.mode = SignalToNoise; } },
        { "Peak chosen again",
            [](SetupDialogTest& test) {
                test.Click(IDC_SETUP_SIGNAL_TO_NOISE);
                test.Click(IDC_SETUP_PEAK);
            },
            [](RecorderSettings&) {} },
        { "Pre Rec entry 3 chosen", [](SetupDialogTest& test) { test.ChooseEntry(IDC_SETUP_PRE_REC, 3); },
            [](RecorderSettings& settings) { settings.preSeconds = 3; } },
        { "Post Rec entry 4 chosen", [](SetupDialogTest& test) { test.ChooseEntry(IDC_SETUP_POST_REC, 4); },
            [](RecorderSettings& settings) { settings.postSeconds = 5; } },
        { "second device chosen", [](SetupDialogTest& test) { test.ChooseEntry(IDC_SETUP_DEVICE_LIST, 2); },
            [](RecorderSettings& settings) { settings.deviceId = 1; } },
        { "the mapper chosen", [](SetupDialogTest& test) { test.ChooseEntry(IDC_SETUP_DEVICE_LIST, 0); },
            [](RecorderSettings& settings) { settings.deviceId = WAVE_MAPPER; } },
        { "folder typed",
            [](SetupDialogTest& test) {
                test.Focus(test.Control(IDC_SETUP_FOLDER));
                // Puts the caret behind the existing text, so the typed characters are added to
                // the folder and do not replace it.
                SendMessageW(test.Control(IDC_SETUP_FOLDER), EM_SETSEL, 0x7FFF, 0x7FFF);
                test.Type(L"\\x\u00FC");
            },
            [](RecorderSettings& settings) { settings.baseFolder += "\\x\xC3\xBC"; } },
        { "Limit moved by a key",
            [](SetupDialogTest& test) {
                test.Focus(test.Control(IDC_SETUP_LIMIT));
                // One arrow key is one step, from 50 to 51, while the paging keys and clicks on
                // the track move by 20.
                test.PressKey(VK_RIGHT);
            },
            [](RecorderSettings& settings) { settings.limit = 51; } },
        { "Limit paged by a key",
            [](SetupDialogTest& test) {
                test.Focus(test.Control(IDC_SETUP_LIMIT));
                test.PressKey(VK_NEXT);
            },
            [](RecorderSettings& settings) { settings.limit = 70; } },
        { "Limit sent home by a key",
            [](SetupDialogTest& test) {
                test.Focus(test.Control(IDC_SETUP_LIMIT));
                test.PressKey(VK_HOME);
            },
            [](RecorderSettings& settings) { settings.limit = 0; } },
        // The wheel reaches the dialog as the same line steps on the platform's
        // trackbar; wine's trackbar ignores the wheel, so it has no row here.
        { "Limit paged by a click on the track",
            [](SetupDialogTest& test) {
                HWND slider = test.Control(IDC_SETUP_LIMIT);
                RECT thumb {};
                SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
                // A point on the track beside the thumb, at its height. A click there pages
                // towards the pointer, from 50 to 70, and does not grip the thumb.
                const LPARAM rightOfThumb = MAKELPARAM(thumb.right + 20, (thumb.top + thumb.bottom) / 2);
                PostMessageW(slider, WM_LBUTTONDOWN, MK_LBUTTON, rightOfThumb);
                PostMessageW(slider, WM_LBUTTONUP, 0, rightOfThumb);
                test.Pump();
            },
            [](RecorderSettings& settings) { settings.limit = 70; } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        recorder.settings.limit = 50;
        OpenDialog();
        // Copied after the dialog has opened, so the comparison covers what the action did and
        // nothing else.
        RecorderSettings expected = recorder.settings;
        row.expectedChange(expected);
        row.act(*this);
        EXPECT_EQ(DifferingSettings(expected, recorder.settings), NoChange {});
        // Holds for the rows that leave the slider alone too: none of the other controls may move
        // it or bring it out of step with the setting.
        EXPECT_EQ(recorder.settings.limit, SendMessageW(Control(IDC_SETUP_LIMIT), TBM_GETPOS, 0, 0))
            << "the Limit in force is not the one shown";
        CloseDialog();
        // The next row starts from the defaults again, because its expected change is made on the
        // settings it finds.
        LoadDefaults();
        recorder.settings.baseFolder = Utf8Path(folder.path());
    }
}

TEST_F(SetupDialogTest, LimitSliderDragIsTakenOnlyOnRelease)
{
    OpenDialog();
    HWND slider = Control(IDC_SETUP_LIMIT);
    RECT thumb {};
    SendMessageW(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    RECT track {};
    GetClientRect(slider, &track);
    const int y = (thumb.top + thumb.bottom) / 2;
    const LPARAM grip = MAKELPARAM((thumb.left + thumb.right) / 2, y);
    // Well beyond the right edge, so the slider stops at its maximum whatever the width of its
    // thumb.
    const LPARAM farRight = MAKELPARAM(track.right + 50, y);

    PostMessageW(slider, WM_LBUTTONDOWN, MK_LBUTTON, grip);
    PostMessageW(slider, WM_MOUSEMOVE, MK_LBUTTON, farRight);
    Pump();
    // Shows that the drag really moved the thumb; without this the unchanged setting below would
    // prove nothing.
    EXPECT_EQ(SendMessageW(slider, TBM_GETPOS, 0, 0), 100);
    EXPECT_EQ(recorder.settings.limit, 50) << "taken during the drag";
    // The release ends the drag and is the moment at which the position becomes the setting.
    PostMessageW(slider, WM_LBUTTONUP, 0, farRight);
    Pump();
    EXPECT_EQ(recorder.settings.limit, 100) << "not taken on release";
}

TEST_F(SetupDialogTest, TypingIntoAListChoosesNoEntry)
{
    const struct {
        const char* name;
        int list;
        // Each text matches an existing entry, so a dialog that looked up typed text would change
        // its setting and fail here.
        const wchar_t* typed;
    } rows[] = {
        { "Pre Rec", IDC_SETUP_PRE_REC, L"4" },
        { "Post Rec", IDC_SETUP_POST_REC, L"3" },
        { "device list", IDC_SETUP_DEVICE_LIST, L"USB Microphone" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OpenDialog();
        const RecorderSettings before = recorder.settings;
        HWND list = Control(row.list);
        Focus(list);
        // Selects the whole text of the field, so the first typed character replaces it.
        SendMessageW(list, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
        Type(row.typed);
        // Confirms that the typing arrived before the test claims that it had no effect.
        EXPECT_EQ(TextOf(list), row.typed);
        // Leaving the field is part of the check, since a control may take over its text when it
        // loses the focus.
        PressKey(VK_TAB);
        // While a user types, the focus is in the edit field inside the list, so both the list and
        // its children have to be ruled out.
        EXPECT_FALSE(IsChild(list, GetFocus()) || GetFocus() == list) << "the focus stayed in the list";
        EXPECT_EQ(DifferingSettings(before, recorder.settings), NoChange {});
        CloseDialog();
    }
}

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
        { "below the bottom", -5, 0 },
    };
    OpenDialog();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Moves the meter off its last value first. Otherwise a row that expects 0 would pass on a
        // fresh meter even if the call did nothing.
        recorder.state.meterTarget->SetMeterPosition(1234);
        recorder.state.meterTarget->SetMeterPosition(row.position);
        // Values below zero show as 0 and values above the top as METER_TOP; between them the
        // position is shown unchanged.
        EXPECT_EQ(SendMessageW(Control(IDC_SETUP_METER), PBM_GETPOS, 0, 0), row.shown);
    }
}

TEST_F(SetupDialogTest, OpeningSetupShowsTheDeviceStateAtOnce)
{
    struct Row {
        const char* name;
        // Brings the device into the state before the dialog exists, so the dialog has to read it
        // on opening and cannot learn it from a later notification.
        std::function<void(SetupDialogTest&)> reachState;
        bool settingsUnlocked;
        const wchar_t* deviceCaption;
        Colour lamp;
    };
    const Row rows[] = {
        { "Closed", [](SetupDialogTest&) {}, true, L"Open", BLUE },
        { "Armed", [](SetupDialogTest&) { ASSERT_TRUE(OpenCapture()); }, false, L"Close", GREEN },
        { "Recording",
            [](SetupDialogTest& test) {
                ASSERT_TRUE(OpenCapture());
                // One loud block is enough to start a recording, which the next line makes sure
                // of.
                test.Deliver(LoudBlock());
                ASSERT_EQ(recorder.state.recording, 1);
            },
            false, L"Close", RED },
    };
    // What an open device depends on: folder, times, device, filter and quality. These stay locked
    // while it is armed or recording.
    const int lockedWhileArmed[] = { IDC_SETUP_FOLDER, IDC_SETUP_POST_REC, IDC_SETUP_PRE_REC,
        IDC_SETUP_DEVICE_LIST, IDC_SETUP_FILTER, IDC_SETUP_HIGH_QUALITY, IDC_SETUP_PATH };
    // The mode, the Limit and the buttons stay usable in each of the three states, so the gate can
    // be adjusted during a recording.
    const int alwaysLive[] = { IDC_SETUP_PEAK, IDC_SETUP_SIGNAL_TO_NOISE, IDC_SETUP_LIMIT, IDC_SETUP_METER,
        IDC_SETUP_DEVICE_BUTTON, IDC_SETUP_OK };
    // Chosen so that each list has to show an entry other than its first: device 1 is entry 2, 2
    // seconds before is entry 2, and 4 seconds after is entry 3.
    recorder.settings.deviceId = 1;
    recorder.settings.preSeconds = 2;
    recorder.settings.postSeconds = 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The folder is entered before the device is opened, in the same order as the Device
        // button does it.
        ASSERT_TRUE(EnterBaseFolder());
        row.reachState(*this);
        OpenDialog();
        for (const int control : lockedWhileArmed)
            EXPECT_EQ(IsWindowEnabled(Control(control)) != FALSE, row.settingsUnlocked)
                << "control " << control;
        for (const int control : alwaysLive)
            EXPECT_TRUE(IsWindowEnabled(Control(control))) << "control " << control;
        EXPECT_EQ(TextOf(Control(IDC_SETUP_DEVICE_BUTTON)), row.deviceCaption);
        EXPECT_EQ(LampColour(dialog), row.lamp);
        EXPECT_EQ(SelectedEntry(Control(IDC_SETUP_PRE_REC)), 2);
        EXPECT_EQ(SelectedEntry(Control(IDC_SETUP_POST_REC)), 3);
        EXPECT_EQ(SelectedEntry(Control(IDC_SETUP_DEVICE_LIST)), 2);
        CloseDialog();
        // Leaves the device closed for the next row, and the drain after it keeps old
        // notifications from reaching the next dialog.
        if (recorder.state.armed)
            CloseCapture();
        DispatchPending();
    }
}

TEST_F(SetupDialogTest, DeviceButtonLocksTheSettingsAndPutsBackTheListsTheUserLeftShowing)
{
    recorder.settings.deviceId = 1;
    recorder.settings.preSeconds = 2;
    recorder.settings.postSeconds = 4;
    OpenDialog();
    // Entries the user left showing, which an open device puts back.
    SendMessageW(Control(IDC_SETUP_PRE_REC), CB_SETCURSEL, 5, 0);
    // CB_SETCURSEL tells the dialog nothing, so the settings keep 2 seconds, 4 seconds and device
    // 1 while the lists show something else.
    SendMessageW(Control(IDC_SETUP_POST_REC), CB_SETCURSEL, 0, 0);
    SendMessageW(Control(IDC_SETUP_DEVICE_LIST), CB_SETCURSEL, 0, 0);

    Click(IDC_SETUP_DEVICE_BUTTON);
    ASSERT_EQ(recorder.state.armed, 1);
    // Opening the device reads the settings back into the lists, so a locked list shows what the
    // recording really uses.
    EXPECT_EQ(SelectedEntry(Control(IDC_SETUP_PRE_REC)), 2);
    EXPECT_EQ(SelectedEntry(Control(IDC_SETUP_POST_REC)), 3);
    EXPECT_EQ(SelectedEntry(Control(IDC_SETUP_DEVICE_LIST)), 2);
    EXPECT_FALSE(IsWindowEnabled(Control(IDC_SETUP_FOLDER)));
    EXPECT_EQ(TextOf(Control(IDC_SETUP_DEVICE_BUTTON)), L"Close");
    EXPECT_EQ(LampColour(dialog), GREEN);
}

TEST_F(SetupDialogTest, TheLampFollowsEveryBlockWhileSetupIsOpen)
{
    // The shortest time after the sound, so that a few quiet blocks end the recording.
    recorder.settings.postSeconds = 1;
    OpenDialog();
    Click(IDC_SETUP_DEVICE_BUTTON);
    ASSERT_EQ(recorder.state.armed, 1);
    EXPECT_EQ(LampColour(dialog), GREEN) << "after Open";
    Deliver(LoudBlock());
    EXPECT_EQ(LampColour(dialog), RED) << "on the first active block";
    // Stops as soon as the recording ends. The limit of ten keeps a gate that never closes from
    // looping for ever, and the assertion below then reports it.
    for (int block = 0; block < 10 && recorder.state.recording == 1; ++block)
        Deliver(QuietBlock());
    ASSERT_EQ(recorder.state.recording, 0);
    EXPECT_EQ(LampColour(dialog), GREEN) << "when the recording has ended";
    Click(IDC_SETUP_DEVICE_BUTTON);
    EXPECT_EQ(LampColour(dialog), BLUE) << "after Close";
    // The loud block had moved the meter, and closing must not leave the last level standing.
    EXPECT_EQ(SendMessageW(Control(IDC_SETUP_METER), PBM_GETPOS, 0, 0), 0) << "after Close";
    EXPECT_EQ(messages.texts(), NoChange {});
}

TEST_F(SetupDialogTest, ALostDeviceUnlocksTheSettingsAtOnce)
{
    OpenDialog();
    Click(IDC_SETUP_DEVICE_BUTTON);
    Deliver(LoudBlock());
    ASSERT_EQ(recorder.state.recording, 1);

    // Lost in the middle of a recording, so the notification has to end the recording as well as
    // the device.
    ASSERT_TRUE(input.LoseDevice());
    Pump();
    // Exactly one message: the loss is reported once and not again for each part that is closed.
    EXPECT_EQ(messages.texts(), std::vector<std::string> { "ERROR : Rec Process." });
    EXPECT_EQ(recorder.state.armed, 0);
    EXPECT_EQ(TextOf(Control(IDC_SETUP_DEVICE_BUTTON)), L"Open");
    EXPECT_TRUE(IsWindowEnabled(Control(IDC_SETUP_FOLDER)));
    EXPECT_TRUE(IsWindowEnabled(Control(IDC_SETUP_DEVICE_LIST)));
    EXPECT_EQ(LampColour(dialog), BLUE);

    // The button acts on the device's state. Had the loss left it marked as open, this press would
    // have closed it and armed would be 0.
    Click(IDC_SETUP_DEVICE_BUTTON);
    EXPECT_EQ(recorder.state.armed, 1) << "Open after the loss closed the device instead";
}

TEST_F(SetupDialogTest, TheUsersChoiceEndsTheWaitForALostInput)
{
    struct Row {
        const char* name;
        // What the user does while the recorder waits for the lost input to return; either choice
        // has to end that wait.
        std::function<void(SetupDialogTest&)> choose;
    };
    const Row rows[] = {
        { "another device chosen",
            [](SetupDialogTest& test) { test.ChooseEntry(IDC_SETUP_DEVICE_LIST, 1); } },
        // A try under the folder's box would open the device the press then closes.
        { "Open pressed on a folder that is refused",
            [](SetupDialogTest& test) {
                // With an empty folder the press is refused with a message, so the wait has to end
                // even though no device gets opened.
                recorder.settings.baseFolder.clear();
                test.Click(IDC_SETUP_DEVICE_BUTTON);
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ReconnectingRecorder reconnecting;
        recorder.settings.baseFolder = Utf8Path(folder.path());
        // The second device is lost, so that choosing entry 1, the first device, in the row above
        // is a real change.
        recorder.settings.deviceId = 1;
        OpenDialog();
        Click(IDC_SETUP_DEVICE_BUTTON);
        ASSERT_TRUE(input.LoseDevice());
        Pump();
        // Without this the check after the choice could pass although no wait had ever begun.
        ASSERT_TRUE(AwaitingInput());

        row.choose(*this);

        EXPECT_FALSE(AwaitingInput());
        EXPECT_EQ(recorder.state.armed, 0);
        CloseDialog();
    }
}

TEST_F(SetupDialogTest, DeviceButtonChecksTheFolderThenOpensOrCloses)
{
    const std::filesystem::path root = folder.path();
    // The two lengths on either side of the limit: 240 bytes are still accepted, 241 are not.
    const std::string exactly240 = FolderOfLength(root, 240);
    const std::string exactly241 = FolderOfLength(root, 241);
    ASSERT_TRUE(std::filesystem::create_directory(exactly240));
    // The folder that is too long exists as well, so its refusal can come from its length alone
    // and not from its absence.
    ASSERT_TRUE(std::filesystem::create_directory(exactly241));
    // Letters of no code page: only wide calls reach this folder.
    const std::filesystem::path wideNamed = root / u8"Aufnahmen \u65E5\u672C \u00FC";
    ASSERT_TRUE(std::filesystem::create_directory(wideNamed));

    struct Row {
        const char* name;
        std::string folder;
        bool startArmed;
        // Scripts the device's next failure, for the rows in which the folder is fine but opening
        // still goes wrong.
        std::function<void(ScriptedWaveInput&)> prepareDevice;
        std::vector<std::string> messages;
        std::int32_t armedAfter;
        const wchar_t* caption;
    };
    const auto noChange = [](ScriptedWaveInput&) {};
    const Row rows[] = {
        { "a folder of 240 bytes opens", exactly240, false, noChange, {}, 1, L"Close" },
        { "a folder named outside the code page opens", Utf8Path(wideNamed), false, noChange, {}, 1,
            L"Close" },
        { "a folder of 241 bytes is refused", exactly241, false, noChange,
            { "WARNING : Too Long File Path." }, 0, L"Open" },
        { "a missing folder is refused", Utf8Path(root / "missing"), false, noChange,
            { "WARNING : No File Path." }, 0, L"Open" },
        { "an empty folder is refused", "", false, noChange, { "WARNING : No File Path." }, 0, L"Open" },
        { "a device that fails to open", Utf8Path(root), false,
            [](ScriptedWaveInput& device) { device.FailCall(ScriptedOperation::Open); },
            { "ERROR : Device Open." }, 0, L"Open" },
        { "a device that refuses the format", Utf8Path(root), false,
            [](ScriptedWaveInput& device) {
                // The format query answers with an error instead of the open call, and the user
                // sees the same message for both.
                device.FailCall(ScriptedOperation::QueryFormat, 1, WAVE_BAD_FORMAT);
            },
            { "ERROR : Device Open." }, 0, L"Open" },
        { "an open device closes", Utf8Path(root), true, noChange, {}, 0, L"Open" },
        { "an open device whose folder is gone stays open", Utf8Path(root / "gone"), true, noChange,
            { "WARNING : No File Path." }, 1, L"Close" },
        { "closing needs a short folder too", exactly241, true, noChange, { "WARNING : Too Long File Path." },
            1, L"Close" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A good folder first, so the rows that start with an open device can open it; the row's
        // own folder replaces it afterwards.
        recorder.settings.baseFolder = Utf8Path(root);
        if (row.startArmed) {
            ASSERT_TRUE(EnterBaseFolder());
            ASSERT_TRUE(OpenCapture());
        }
        recorder.settings.baseFolder = row.folder;
        // Called after the device may have been opened, so the scripted failure meets the click
        // and not the preparation.
        row.prepareDevice(input);
        OpenDialog();
        // Drops what came up before the click, so the comparison sees the messages of the click
        // alone.
        messages.shown.clear();

        Click(IDC_SETUP_DEVICE_BUTTON);

        EXPECT_EQ(messages.texts(), row.messages);
        EXPECT_EQ(recorder.state.armed, row.armedAfter);
        // The recorder's own state and the device must agree; otherwise a refused press could
        // leave the device open unnoticed.
        EXPECT_EQ(input.IsOpen(), row.armedAfter == 1);
        EXPECT_EQ(TextOf(Control(IDC_SETUP_DEVICE_BUTTON)), row.caption);
        EXPECT_EQ(IsWindowEnabled(Control(IDC_SETUP_FOLDER)) != FALSE, row.armedAfter == 0);
        EXPECT_EQ(LampColour(dialog), row.armedAfter == 1 ? GREEN : BLUE);
        CloseDialog();
        // The rows in which closing is refused leave the device open, and it must not carry over
        // to the next row.
        if (recorder.state.armed)
            CloseCapture();
        DispatchPending();
    }
}

TEST_F(SetupDialogTest, OpeningFromARelativeFolderKeepsItAbsolute)
{
    std::filesystem::create_directory(folder.path() / "takes");
    // The relative name is resolved against the current directory, so that is set to the temporary
    // folder first.
    ASSERT_TRUE(SetCurrentDirectoryW(folder.path().c_str()));
    recorder.settings.baseFolder = "takes";
    OpenDialog();
    Click(IDC_SETUP_DEVICE_BUTTON);
    ASSERT_EQ(recorder.state.armed, 1);
    const std::string expected = Utf8Path(folder.path() / "takes");
    // A relative name would point elsewhere as soon as the current directory changed, so both the
    // setting and the field must hold the full path.
    EXPECT_EQ(recorder.settings.baseFolder, expected);
    EXPECT_EQ(TextOf(Control(IDC_SETUP_FOLDER)), WideFromUtf8(expected));
}

TEST_F(SetupDialogTest, DeviceListHoldsTheMapperAndEveryDevice)
{
    struct Row {
        const char* name;
        std::vector<ScriptedDevice> devices;
        std::int32_t deviceId;
        std::vector<std::wstring> entries;
        // -1 where nothing can be chosen: with no device even the mapper entry stays unselected,
        // and a stored device that is no longer present selects nothing in its place.
        int selectedEntry;
    };
    const Row rows[] = {
        { "no device", {}, WAVE_MAPPER, { L"WAVE MAPPER" }, -1 },
        { "devices, the mapper chosen", { { "Line In", true }, { "Mikrofon (USB) \xC3\xBC", true } },
            WAVE_MAPPER, { L"WAVE MAPPER", L"Line In", L"Mikrofon (USB) \u00FC" }, 0 },
        { "devices, the second chosen", { { "Line In", true }, { "USB Microphone", true } }, 1,
            { L"WAVE MAPPER", L"Line In", L"USB Microphone" }, 2 },
        { "the chosen device has gone", { { "Line In", true } }, 1, { L"WAVE MAPPER", L"Line In" }, -1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedWaveInput devices(row.devices);
        // Each row has its own set of devices, which must be in use before the dialog opens and
        // fills its list.
        UseWaveInput(&devices);
        recorder.settings.deviceId = row.deviceId;
        OpenDialog();
        HWND list = Control(IDC_SETUP_DEVICE_LIST);
        std::vector<std::wstring> entries;
        const int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
        for (int entry = 0; entry < count; ++entry) {
            entries.push_back(EntryText(list, entry));
            // The entry carries the device id as its data: -1 for the mapper at entry 0, then 0, 1
            // and so on. The selection is thus turned into an id without looking at the name.
            EXPECT_EQ(static_cast<std::int32_t>(SendMessageW(list, CB_GETITEMDATA, entry, 0)), entry - 1)
                << "entry " << entry;
        }
        EXPECT_EQ(entries, row.entries);
        EXPECT_EQ(SelectedEntry(list), row.selectedEntry);
        // Filling the list must not write the setting, not even when the stored device is missing
        // from it.
        EXPECT_EQ(recorder.settings.deviceId, row.deviceId) << "the list changed the setting";

        // Choosing the last entry gives the id two below the count. With three entries that is id
        // 1; with the mapper alone it is -1, which is the mapper itself.
        ChooseEntry(IDC_SETUP_DEVICE_LIST, count - 1);
        EXPECT_EQ(recorder.settings.deviceId, count - 2);
        CloseDialog();
        // The row's devices are destroyed at the end of the pass, so the dialog is closed and the
        // fixture's input put back before that.
        UseWaveInput(&input);
    }
}

TEST_F(SetupDialogTest, WithNoDeviceOpenFails)
{
    ScriptedWaveInput noDevices(std::vector<ScriptedDevice> {});
    UseWaveInput(&noDevices);
    recorder.settings.deviceId = WAVE_MAPPER;
    OpenDialog();
    Click(IDC_SETUP_DEVICE_BUTTON);
    EXPECT_EQ(messages.texts(), std::vector<std::string> { "ERROR : Device Open." });
    EXPECT_EQ(messages.shown.at(0).icon, MessageIcon::Error);
    EXPECT_EQ(recorder.state.armed, 0);
    EXPECT_EQ(TextOf(Control(IDC_SETUP_DEVICE_BUTTON)), L"Open");
    // The same order as for the device list: the dialog closes and the fixture's input returns
    // while noDevices still exists.
    CloseDialog();
    UseWaveInput(&input);
}

TEST_F(SetupDialogTest, FolderChooserTakesAChosenFolderAndCancelChangesNothing)
{
    const std::filesystem::path chosen = folder.path() / "picked";
    std::filesystem::create_directory(chosen);
    const struct {
        const char* name;
        // The cancelled row comes first, since it expects the folder the fixture set, and
        // accepting in the second row changes it.
        bool accept;
        std::string expectedFolder;
    } rows[] = {
        { "cancelled", false, recorder.settings.baseFolder },
        { "a folder chosen", true, Utf8Path(chosen) },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OpenDialog();
        bool browserOwnedBySetup = false;
        // Has to exist before the click, because the click does not return while the chooser is
        // open. The step runs inside the chooser's own message loop and is repeated until it
        // returns true.
        const Poller browser([&] {
            HWND browse = OtherDialogOfThisThread(dialog);
            if (!browse)
                return false;
            browserOwnedBySetup = GetWindow(browse, GW_OWNER) == dialog;
            if (row.accept) {
                // The chooser lists its folders after it shows; a folder is
                // chosen once the list holds it and its entry is selected.
                SendMessageW(browse, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(chosen.c_str()));
                // As long as the tree has not caught up, false makes the poller ask for the
                // selection again at its next step.
                if (SelectedFolderName(browse) != chosen.filename().wstring())
                    return false;
                // Posted, so the step has returned before the chooser closes.
                PostMessageW(browse, WM_COMMAND, IDOK, 0);
            } else {
                PostMessageW(browse, WM_COMMAND, IDCANCEL, 0);
            }
            return true;
        });
        Click(IDC_SETUP_PATH);
        EXPECT_TRUE(browser.finished()) << "no folder chooser opened";
        EXPECT_TRUE(browserOwnedBySetup);
        EXPECT_EQ(recorder.settings.baseFolder, row.expectedFolder);
        EXPECT_EQ(TextOf(Control(IDC_SETUP_FOLDER)), WideFromUtf8(row.expectedFolder));
        CloseDialog();
    }
}

TEST_F(SetupDialogTest, NoButtonIsTheDefaultAndEnterPressesOnlyTheFocusedOne)
{
    OpenDialog();
    const int pushButtons[] = { IDC_SETUP_PATH, IDC_SETUP_DEVICE_BUTTON, IDC_SETUP_OK };
    // Looks at two places in which a default button can be recorded: the style of each button, and
    // the id the dialog itself reports.
    const auto expectNoDefault = [&](const char* moment) {
        for (const int button : pushButtons) {
            const LONG_PTR style = GetWindowLongPtrW(Control(button), GWL_STYLE);
            EXPECT_NE(style & BS_TYPEMASK, BS_DEFPUSHBUTTON)
                << "button " << button << " is the default " << moment;
        }
        const LRESULT defaultId = SendMessageW(dialog, DM_GETDEFID, 0, 0);
        // The low word is an id only if the high word says that there is one, so it must not be
        // read without this check.
        if (HIWORD(defaultId) == DC_HASDEFID) {
            for (const int button : pushButtons)
                EXPECT_NE(LOWORD(defaultId), button) << moment;
        }
    };
    expectNoDefault("when the dialog opens");
    // The chosen mode button carries its group's tab stop, so it is the first.
    EXPECT_EQ(GetFocus(), Control(IDC_SETUP_PEAK)) << "the first control with a tab stop";

    Focus(Control(IDC_SETUP_DEVICE_BUTTON));
    PressKey(VK_RETURN);
    // The focused button is pressed although it is not the dialog's default, and the dialog stays
    // open.
    EXPECT_EQ(recorder.state.armed, 1) << "Enter did not press the focused button";
    EXPECT_TRUE(IsWindow(dialog));

    Focus(Control(IDC_SETUP_LIMIT));
    // A button is treated as the default while it has the focus; once the focus moves on, none may
    // keep that role.
    expectNoDefault("once the focus has left a button");
    PressKey(VK_RETURN);
    EXPECT_FALSE(IsWindow(dialog)) << "Enter outside a button did not end the dialog";
    // The device was opened by the first Enter. Had the second one pressed the Device button
    // again, it would be closed now.
    EXPECT_EQ(recorder.state.armed, 1) << "Enter pressed a button without the focus";
}

TEST_F(SetupDialogTest, EnterEscapeAndTheCloseBoxEndTheDialogAndKeepTheChanges)
{
    const struct {
        const char* name;
        int focus;
        // Ends the dialog in one of the ways open to a user, each starting from the focus named in
        // the row.
        std::function<void(SetupDialogTest&)> end;
    } rows[] = {
        { "Escape", IDC_SETUP_LIMIT, [](SetupDialogTest& test) { test.PressKey(VK_ESCAPE); } },
        { "Enter in the folder field", IDC_SETUP_FOLDER,
            [](SetupDialogTest& test) { test.PressKey(VK_RETURN); } },
        { "Enter in a list", IDC_SETUP_PRE_REC, [](SetupDialogTest& test) { test.PressKey(VK_RETURN); } },
        { "the close box", IDC_SETUP_LIMIT,
            [](SetupDialogTest& test) {
                // Clicking the close box reaches the window as this system command, so the
                // dialog's own way of closing is taken.
                PostMessageW(test.dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
                test.Pump();
            } },
        { "OK", IDC_SETUP_LIMIT, [](SetupDialogTest& test) { test.Click(IDC_SETUP_OK); } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OpenDialog();
        // A change made before the dialog ends, to show that each way out keeps it; Escape does
        // not take it back.
        Click(IDC_SETUP_FILTER);
        Focus(Control(row.focus));
        row.end(*this);
        EXPECT_FALSE(IsWindow(dialog)) << "the dialog is still there";
        EXPECT_FALSE(recorder.state.setupOpen);
        EXPECT_EQ(recorder.settings.filterOn, 1);
        EXPECT_EQ(recorder.state.armed, 0);
        // The window is gone, but the fixture still holds its handle; this clears it before the
        // next row.
        CloseDialog();
        // Back to off, so that the next row's click ticks the box again and does not clear it.
        recorder.settings.filterOn = 0;
    }
}

TEST_F(SetupDialogTest, TheModalRunEndsWithTheDialogAndKeepsTheDevice)
{
    ASSERT_TRUE(EnterBaseFolder());
    ASSERT_TRUE(OpenCapture());
    bool sawSetupOpen = false;
    // Plays the user while RunSetupDialog blocks: it waits for the dialog, notes what it shows,
    // and ends it with Escape. The fixture's own dialog handle is not used here.
    const Poller user([&] {
        HWND setup = FindThreadWindow(L"Setup");
        if (!setup)
            return false;
        sawSetupOpen
            = recorder.state.setupOpen && TextOf(GetDlgItem(setup, IDC_SETUP_DEVICE_BUTTON)) == L"Close";
        // Goes to the focused control, as a real key would, or to the dialog itself if nothing has
        // the focus yet.
        PostMessageW(GetFocus() ? GetFocus() : setup, WM_KEYDOWN, VK_ESCAPE, 1);
        return true;
    });
    // Returns once the dialog has ended, so the checks below see the state it left behind.
    RunSetupDialog(nullptr);
    EXPECT_TRUE(user.finished()) << "the dialog never showed";
    EXPECT_TRUE(sawSetupOpen);
    EXPECT_FALSE(recorder.state.setupOpen);
    EXPECT_EQ(recorder.state.statusTarget, nullptr);
    EXPECT_EQ(recorder.state.armed, 1) << "ending the dialog closed the device";
}

TEST_F(SetupDialogTest, F1DoesNothing)
{
    OwnerWindow owner;
    OpenDialog(owner.handle);
    const RecorderSettings before = recorder.settings;
    // Keyboard input goes to the foreground window, so without this the key could end up
    // elsewhere.
    SetForegroundWindow(dialog);
    // Two kinds of control, an edit field and a slider, since each handles keys in its own way
    // before the dialog sees them.
    for (const int control : { IDC_SETUP_FOLDER, IDC_SETUP_LIMIT }) {
        Focus(Control(control));
        // Makes sure the key went through the queue; a key that got lost would make the checks
        // below pass for nothing.
        ASSERT_TRUE(PressKeyOnTheKeyboard(VK_F1)) << "the key never arrived";
    }
    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_EQ(owner.helpRequests, 0) << "F1 was passed on to the owner";
    EXPECT_EQ(OtherDialogOfThisThread(dialog), nullptr) << "F1 opened a window";
    EXPECT_EQ(DifferingSettings(before, recorder.settings), NoChange {});
}

}
