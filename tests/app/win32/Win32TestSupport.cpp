/*
 * Drives a thread's real windows from within their own message loops, and runs a tray window
 * through a list of test steps. A Poller starts a thread timer; when a loop dispatches it, Tick
 * finds the object in a shared map by timer id and calls its step, which can look for open
 * windows, press menu keys or ask dialogs to close. RunTray combines these parts: its poller
 * starts before the tray's loop, works through the steps and finally sends Exit. Timers, window
 * searches and message queues belong to the calling thread, so a Poller must be created on the
 * thread that owns the windows.
 */
#include "tests/app/win32/Win32TestSupport.h"

#include <shellapi.h>

#include <gtest/gtest.h>
#include <map>

#include "app/win32/MessageBoxSink.h"
#include "app/win32/ResourceIds.h"
#include "capture/CaptureControl.h"
#include "core/BaseFolder.h"

namespace {

constexpr UINT POLL_MILLISECONDS = 10;
constexpr UINT RUN_TIMEOUT_MILLISECONDS = 60000;

// A timer callback receives no pointer to its object, so the timer id leads back to it here. The
// map has no lock and relies on pollers being created, ticked and destroyed on one thread.
std::map<UINT_PTR, Poller*>& Pollers()
{
    static std::map<UINT_PTR, Poller*> pollers;
    return pollers;
}

std::wstring WindowText(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, ARRAYSIZE(text));
    return text;
}

std::wstring ClassName(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, ARRAYSIZE(name));
    return name;
}

// The visible top-level windows of this thread.
std::vector<HWND> ThreadWindows()
{
    std::vector<HWND> windows;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM found) {
            if (IsWindowVisible(window))
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

std::string Utf8Of(const std::wstring& text)
{
    // Passing the size keeps the terminator out of the count: a lone L'é' measures 2 bytes and
    // gives a string of exactly 2. For empty text the call returns 0 and the result is empty.
    const int length = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// Removes a WM_QUIT that a timed-out test posted to unwind its loops, so that
// it cannot end the next test's first loop.
void DropQuitMessage()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) { }
}

}

Poller::Poller(std::function<bool()> step, UINT timeoutMs)
    : step(std::move(step))
    , deadline(GetTickCount() + timeoutMs)
{
    timer = SetTimer(nullptr, 0, POLL_MILLISECONDS, Tick);
    Pollers()[timer] = this;
}

Poller::~Poller()
{
    Stop();
}

// Tick calls this and the destructor calls it again, so a zero timer marks the work as done.
// KillTimer leaves a WM_TIMER that is already queued; erasing the map entry keeps Tick from
// following a pointer to a destroyed object.
void Poller::Stop()
{
    if (timer == 0)
        return;
    KillTimer(nullptr, timer);
    Pollers().erase(timer);
    timer = 0;
}

void CALLBACK Poller::Tick(HWND, UINT, UINT_PTR timer, DWORD)
{
    const auto found = Pollers().find(timer);
    if (found == Pollers().end())
        return;
    Poller& poller = *found->second;
    if (poller.running || poller.done)
        return;
    // The signed difference survives the tick counter's wrap. With a deadline of 0x00000010 and a
    // count of 0xFFFFFFF8 it is -24, so time remains, where a plain comparison would already
    // report a timeout.
    if (static_cast<LONG>(GetTickCount() - poller.deadline) > 0) {
        poller.expired = true;
        poller.Stop();
        CloseThreadWindows();
        // Ends every loop of the thread, the tray window's among them.
        PostQuitMessage(1);
        return;
    }
    poller.running = true;
    const bool finished = poller.step();
    poller.running = false;
    if (finished) {
        poller.done = true;
        poller.Stop();
    }
}

bool Poller::WaitUntilFinished()
{
    while (!done && !expired) {
        MSG message;
        // Zero means WM_QUIT and -1 an error. Either ends the wait early, so the result is taken
        // from done and not from the loop having ended.
        if (GetMessageW(&message, nullptr, 0, 0) <= 0)
            break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return done;
}

void DispatchPendingMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // PeekMessageW has taken the quit out of the queue, so it is posted again for the
            // enclosing loop, which would otherwise keep running.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

HWND FindThreadWindow(const wchar_t* caption)
{
    for (HWND window : ThreadWindows())
        if (WindowText(window) == caption && ClassName(window) == L"#32770")
            return window;
    return nullptr;
}

HWND FindMenuWindow()
{
    for (HWND window : ThreadWindows())
        if (ClassName(window) == L"#32768")
            return window;
    return nullptr;
}

// Tests for what can lie on top first: a message box raised over Setup is reported as the message
// box, although Setup is still visible beneath it.
OpenWindow TopOpenWindow()
{
    if (FindMenuWindow())
        return OpenWindow::Menu;
    if (FindThreadWindow(ApplicationTitle().c_str()))
        return OpenWindow::MessageBox;
    if (FindThreadWindow(L"About Vosgrave"))
        return OpenWindow::About;
    if (FindThreadWindow(L"Setup"))
        return OpenWindow::Setup;
    return OpenWindow::None;
}

const char* OpenWindowName(OpenWindow window)
{
    switch (window) {
    case OpenWindow::Setup:
        return "Setup";
    case OpenWindow::About:
        return "About";
    case OpenWindow::MessageBox:
        return "message box";
    case OpenWindow::Menu:
        return "menu";
    case OpenWindow::None:
        break;
    }
    return "nothing";
}

// WM_CLOSE is posted, not sent, so each dialog handles it in its own loop. The dialogs are still
// open when this returns, and a caller has to let messages run before it looks again.
void CloseThreadWindows()
{
    EndMenu();
    for (HWND window : ThreadWindows())
        if (ClassName(window) == L"#32770")
            PostMessageW(window, WM_CLOSE, 0, 0);
}

std::vector<std::string> OpenMenuItems()
{
    std::vector<std::string> items;
    const HWND window = FindMenuWindow();
    const auto menu = window ? reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0)) : nullptr;
    if (!menu)
        return items;
    for (int position = 0; position < GetMenuItemCount(menu); ++position) {
        wchar_t text[64] = {};
        MENUITEMINFOW item {};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_FTYPE | MIIM_STRING;
        item.dwTypeData = text;
        // The call overwrites cch with the text's length, so the structure is set up afresh for
        // each item.
        item.cch = ARRAYSIZE(text);
        GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item);
        items.push_back((item.fType & MFT_SEPARATOR) ? std::string("-") : Utf8Of(text));
    }
    return items;
}

void ChooseMenuItem(int position)
{
    const HWND window = FindMenuWindow();
    const std::vector<std::string> items = OpenMenuItems();
    // The keyboard passes over separators.
    int presses = 0;
    // Position counts separators but the key presses do not. For an item, a separator and another
    // item, position 2 gives two presses. A position past the end stops at the last item.
    for (int i = 0; i <= position && i < static_cast<int>(items.size()); ++i)
        presses += items[static_cast<std::size_t>(i)] != "-";
    for (int i = 0; i < presses; ++i)
        PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
}

bool TrayIconRegistered(HWND window)
{
    NOTIFYICONDATAW icon {};
    icon.cbSize = sizeof(icon);
    icon.hWnd = window;
    // The shell knows an icon by its window and id together, so this finds only an icon that was
    // added under id 0.
    icon.uID = 0;
    icon.uFlags = NIF_TIP;
    lstrcpynW(icon.szTip, L"Vosgrave", ARRAYSIZE(icon.szTip));
    return Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE;
}

// Wine's tray window hides when its last icon goes and shows again with the
// next, waiting each time for a window manager that is not there. An icon of
// its own for the whole test program keeps it shown.
void KeepTrayShown()
{
    static const bool added = [] {
        const HWND owner
            = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        NOTIFYICONDATAW icon {};
        icon.cbSize = sizeof(icon);
        icon.hWnd = owner;
        icon.uID = 1;
        icon.uFlags = NIF_ICON;
        icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
        return Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    }();
    static_cast<void>(added);
}

RecorderFixture::RecorderFixture(std::vector<ScriptedDevice> devices)
    : input(std::move(devices))
{
    KeepTrayShown();
    UseWaveInput(&input);
}

// The installed pointer refers to a member of this fixture, so it is withdrawn before that member
// is destroyed.
RecorderFixture::~RecorderFixture()
{
    UseWaveInput(nullptr);
}

bool RecorderFixture::RunTray(
    const std::vector<Step>& steps, TrayWindow::CaptureInitializer initializeCapture)
{
    TrayWindow tray(WaveBackend::Installed, initializeCapture);
    std::size_t stepsDone = 0;
    // Declared after the tray, so it is destroyed first and its timer cannot call a step that
    // refers to a tray already gone.
    Poller driver(
        [&] {
            if (!tray.window())
                return false;
            if (stepsDone == 0)
                recorder.settings.baseFolder = Utf8Path(folder.path());
            if (stepsDone < steps.size() && !tray.exitStepsDone()) {
                steps[stepsDone++](tray);
                return false;
            }
            if (tray.exitStepsDone())
                return true;
            // Exit waits for a test's dialogs to be closed.
            if (recorder.state.setupOpen || recorder.state.aboutOpen) {
                // The close requests are only posted, so the open flags are looked at again on the
                // next tick.
                CloseThreadWindows();
                return false;
            }
            SendMessageW(tray.window(), WM_COMMAND, IDM_EXIT, 0);
            return true;
        },
        RUN_TIMEOUT_MILLISECONDS);
    const bool exited = tray.Run();
    EXPECT_FALSE(driver.timedOut()) << "the tray window's run had to be broken off";
    DropQuitMessage();
    return exited;
}

bool RecorderFixture::OpenDevice()
{
    return EnterBaseFolder() && OpenCapture();
}

bool RecorderFixture::DeliverBlock(const std::vector<std::uint8_t>& block)
{
    if (!input.FillNext(block))
        return false;
    DispatchPendingMessages();
    return true;
}

std::filesystem::path RecorderFixture::RecordingPath() const
{
    return folder.path() / "20260105" / "093000.wav";
}
