#include "app/win32/TrayWindow.h"

#include <commctrl.h>

#include <chrono>

#include "app/win32/AboutDialog.h"
#include "app/win32/MessageBoxSink.h"
#include "app/win32/ResourceIds.h"
#include "app/win32/SetupDialog.h"
#include "capture/CaptureControl.h"
#include "capture/Reconnection.h"
#include "core/GateController.h"
#include "core/Messages.h"
#include "core/RecorderState.h"
#include "platform/MessageSink.h"
#include "platform/winmm/WinMMWaveInput.h"

namespace {

constexpr int NO_LAMP_INDEX = -1;
// Posted by RequestExitFromOutside; the window messages of the capture
// notifications sit just below it.
constexpr UINT WM_EXIT_FROM_OUTSIDE = WM_APP + 16;
constexpr UINT WM_AFTER_START = WM_APP + 17;
constexpr UINT_PTR EXIT_RETRY_TIMER = 1;
constexpr UINT EXIT_RETRY_MILLISECONDS = 10;
constexpr UINT_PTR RECONNECT_TIMER = 2;
constexpr auto RECONNECT_MILLISECONDS
    = static_cast<UINT>(std::chrono::milliseconds(RECONNECT_INTERVAL).count());
constexpr wchar_t TRAY_TIP[] = L"Vosgrave";

// Sent to every top-level window when the taskbar (re)starts; its icons are
// gone then and must be added again.
UINT TaskbarCreatedMessage()
{
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

int TrayIconOf(DeviceState state)
{
    switch (state) {
    case DeviceState::Recording:
        return IDI_TRAY_RECORDING;
    case DeviceState::Armed:
        return IDI_TRAY_ARMED;
    case DeviceState::Closed:
        break;
    }
    return IDI_TRAY_CLOSED;
}

// The tray shows small icons, at the system's small-icon size for its DPI
// (16 pixels at 100 %, 24 at 150 %); LoadIcon would hand out the large size.
// LoadIconMetric, which scales down from a larger image where the size is
// missing, comes with version 6 of the common controls; without it, the image
// of that size. The icon is the caller's to destroy.
HICON LoadTrayIcon(int iconNumber)
{
    const HINSTANCE program = GetModuleHandleW(nullptr);
    HICON icon = nullptr;
    if (SUCCEEDED(LoadIconMetric(program, MAKEINTRESOURCEW(iconNumber), LIM_SMALL, &icon)))
        return icon;
    return static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(iconNumber), IMAGE_ICON,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

BOOL CALLBACK CloseRecorderWindow(HWND window, LPARAM trayWindow)
{
    // Setup, About and message boxes all end on a close request.
    if (window != reinterpret_cast<HWND>(trayWindow) && IsWindowVisible(window))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// Closes the menu and every dialog and box of this thread. Each close only
// asks a nested loop to end; the loops return as the stack unwinds.
void CloseOpenWindows(HWND trayWindow)
{
    EndMenu();
    EnumThreadWindows(GetCurrentThreadId(), CloseRecorderWindow, reinterpret_cast<LPARAM>(trayWindow));
}

}

TrayWindow::TrayWindow(WaveBackend backend, CaptureInitializer initializeCapture)
    : backend(backend)
    , initializeCapture(initializeCapture ? initializeCapture : InitializeCapture)
    , mainIcon(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APPLICATION_ICON)))
    , exitDone(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

TrayWindow::~TrayWindow()
{
    if (initialized && !exiting) {
        // The run ended without Exit (a WM_QUIT from outside): no device may
        // go on notifying a window that is gone, and no icon may stay behind.
        exiting = true;
        ShutdownCapture();
        Shell_NotifyIconW(NIM_DELETE, &notifyIcon);
        exited = true;
    }
    if (notifications && recorder.state.trayWindow == &*notifications)
        recorder.state.trayWindow = nullptr;
    if (winmm && &ActiveWaveInput() == winmm.get())
        UseWaveInput(nullptr);
    if (notifyIcon.hIcon)
        DestroyIcon(notifyIcon.hIcon);
    CloseHandle(exitDone);
}

bool TrayWindow::Run()
{
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TRAY_WINDOW), nullptr, Procedure,
        reinterpret_cast<LPARAM>(this));
    SetMessageBoxOwner(nullptr);
    handle.store(nullptr);
    return exited && initialized;
}

void TrayWindow::RequestExitFromOutside()
{
    const HWND window = handle.load();
    if (window)
        PostMessageW(window, WM_EXIT_FROM_OUTSIDE, 0, 0);
}

bool TrayWindow::WaitForExitSteps(DWORD timeoutMilliseconds)
{
    return WaitForSingleObject(exitDone, timeoutMilliseconds) == WAIT_OBJECT_0;
}

INT_PTR CALLBACK TrayWindow::Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* tray = reinterpret_cast<TrayWindow*>(lParam);
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        tray->Initialize(dialog);
        return TRUE;
    }
    auto* tray = reinterpret_cast<TrayWindow*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    return tray ? tray->Handle(message, wParam, lParam) : FALSE;
}

void TrayWindow::Initialize(HWND dialog)
{
    handle.store(dialog);
    SetMessageBoxOwner(dialog);
    SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(mainIcon));
    // WS_EX_TOOLWINDOW alone keeps it off the taskbar.
    SetWindowLongPtrW(dialog, GWL_EXSTYLE, GetWindowLongPtrW(dialog, GWL_EXSTYLE) & ~WS_EX_APPWINDOW);
    // Shown again by the dialog manager afterwards, but at 0 x 0 nothing shows.
    SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_HIDEWINDOW);

    notifyIcon.cbSize = sizeof(notifyIcon);
    notifyIcon.hWnd = dialog;
    notifyIcon.uID = 0;
    notifyIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    notifyIcon.uCallbackMessage = WM_TRAYNOTIFY;
    lstrcpynW(notifyIcon.szTip, TRAY_TIP, ARRAYSIZE(notifyIcon.szTip));
    lastTrayIcon = IDI_TRAY_CLOSED;
    PutTrayIcon(NIM_ADD);

    LoadDefaults();
    if (backend == WaveBackend::WinMM) {
        // Its devices are opened to notify this very window.
        winmm = std::make_unique<WinMMWaveInput>(dialog);
        UseWaveInput(winmm.get());
    }
    notifications.emplace(dialog);
    recorder.state.trayWindow = &*notifications;
    if (!initializeCapture()) {
        ShowMessage(Message::MemoryAllocate);
        // The icon would otherwise stay behind in the notification area.
        Shell_NotifyIconW(NIM_DELETE, &notifyIcon);
        EndDialog(dialog, 0);
        return;
    }
    initialized = true;
    if (afterStart)
        PostMessageW(dialog, WM_AFTER_START, 0, 0);
}

INT_PTR TrayWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND dialog = handle.load();
    if (const auto notification = WaveNotificationOf(message, wParam, lParam, winmm.get())) {
        OnWaveNotification(*notification);
        return FALSE;
    }
    if (message == MM_WIM_DATA) {
        // The buffers a Close took back arrive once their device is gone and
        // carry no block any more; they still show the state it left.
        if (!exited)
            ShowDeviceState();
        return FALSE;
    }
    if (message == TaskbarCreatedMessage() && message != 0) {
        // The taskbar may come back at another DPI, so the icon is loaded
        // again for the small-icon size of the moment.
        if (initialized && !exited)
            PutTrayIcon(NIM_ADD);
        return FALSE;
    }
    switch (message) {
    case WM_TRAYNOTIFY:
        OnTrayNotify(static_cast<UINT>(LOWORD(lParam)));
        return FALSE;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam));
        return TRUE;
    case WM_HELP:
        // Taken, with a result of 0: F1 opens no help.
        return TRUE;
    case WM_PAINT:
        if (!IsIconic(dialog))
            return FALSE;
        PaintMinimised();
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(mainIcon);
    case WM_QUERYENDSESSION:
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns: the Exit steps run
        // now unless a capture sequence is waiting in a message box.
        if (wParam)
            QuitFromOutside();
        return TRUE;
    case WM_EXIT_FROM_OUTSIDE:
        QuitFromOutside();
        return TRUE;
    case WM_AFTER_START:
        if (afterStart && !exiting) {
            // A failed --open may leave its input awaited: the tries are under
            // way before its box opens.
            const MessageHold messagesAfterTheStart;
            afterStart();
            RetryWhileAwaited();
        }
        return TRUE;
    case WM_TIMER:
        if (wParam == RECONNECT_TIMER) {
            OnReconnectTimer();
            return TRUE;
        }
        if (wParam != EXIT_RETRY_TIMER)
            return FALSE;
        CloseOpenWindows(dialog);
        ExitIfQuitRequested();
        return TRUE;
    default:
        return FALSE;
    }
}

void TrayWindow::OnWaveNotification(const WaveNotification& notification)
{
    // After Exit the buffers are released; a late notification of the closed
    // device has nothing left to hand back.
    if (exited)
        return;
    // Counted while it runs: a message box inside it runs a nested loop.
    ++blockStepDepth;
    if (notification.kind == WaveNotification::Kind::BufferDone) {
        // A box of the step opens under the icon of the state it left.
        const MessageHold messagesAfterTheIcon;
        ProcessBlock(MM_WIM_DATA, notification.device, notification.header);
        ShowDeviceState();
    } else if (Reconnecting()) {
        // The loss's box opens under the icon of the closed device, with the
        // tries already under way.
        const MessageHold messagesAfterTheIcon;
        CaptureDeviceLost(notification.device);
        ShowDeviceState();
        RetryWhileAwaited();
    } else {
        CaptureDeviceLost(notification.device);
    }
    --blockStepDepth;
    ShowDeviceState();
    ExitIfQuitRequested();
}

void TrayWindow::ShowDeviceState()
{
    const DeviceState state = CurrentDeviceState();
    const int iconNumber = TrayIconOf(state);
    if (iconNumber != lastTrayIcon) {
        lastTrayIcon = iconNumber;
        PutTrayIcon(NIM_MODIFY);
        ++iconChanges;
    }

    const int lampIndex = static_cast<int>(state);
    StatusTarget* lamp = recorder.state.statusTarget;
    if (lampIndex != lastLampIndex && lamp) {
        lamp->SetStatusBitmap(recorder.state.statusBitmaps[static_cast<std::size_t>(lampIndex)]);
        lastLampIndex = lampIndex;
    }
}

void TrayWindow::RetryWhileAwaited()
{
    if (AwaitingInput())
        SetTimer(handle.load(), RECONNECT_TIMER, RECONNECT_MILLISECONDS, nullptr);
}

void TrayWindow::OnReconnectTimer()
{
    if (exiting || (AwaitingInput() && !RetryInput()))
        return;
    // Back, or no longer awaited: the user opened, closed or chose a device.
    KillTimer(handle.load(), RECONNECT_TIMER);
    ShowDeviceState();
}

void TrayWindow::OnTrayNotify(UINT mouseMessage)
{
    const HWND dialog = handle.load();
    POINT cursor {};
    GetCursorPos(&cursor);
    if (exiting)
        return;
    if (mouseMessage == WM_LBUTTONUP) {
        if (!recorder.state.setupOpen) {
            SetForegroundWindow(dialog);
            RunSetup();
        }
    } else if (mouseMessage == WM_RBUTTONUP) {
        // No guard here: the menu opens whatever is open, and its commands check.
        SetForegroundWindow(dialog);
        const HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_TRAY_MENU));
        TrackPopupMenu(GetSubMenu(menu, 0), TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, dialog, nullptr);
        // Lets the menu close properly when the user clicks elsewhere.
        PostMessageW(dialog, WM_NULL, 0, 0);
        DestroyMenu(menu);
    }
    ExitIfQuitRequested();
}

void TrayWindow::OnCommand(WORD command)
{
    const HWND dialog = handle.load();
    const RecorderState& state = recorder.state;
    switch (command) {
    case IDM_SETUP:
        if (state.setupOpen || exiting)
            return;
        SetForegroundWindow(dialog);
        RunSetup();
        break;
    case IDM_ABOUT:
        if (state.aboutOpen || exiting)
            return;
        SetForegroundWindow(dialog);
        RunAboutDialog(dialog);
        break;
    case IDM_EXIT:
        if (state.setupOpen || state.aboutOpen || exiting)
            return;
        RunExitSteps();
        return;
    case IDOK:
    case IDCANCEL:
        // Enter, Escape and close requests reach the hidden window as these;
        // only the Exit steps' own close ends the run.
        if (exited)
            EndDialog(dialog, IDCANCEL);
        return;
    default:
        return;
    }
    ExitIfQuitRequested();
}

void TrayWindow::RunSetup()
{
    // The dialog sets the lamp itself when it opens and after each Open or
    // Close; the block step must not trust what it last put there itself.
    lastLampIndex = NO_LAMP_INDEX;
    RunSetupDialog(handle.load());
}

void TrayWindow::PutTrayIcon(DWORD shellMessage)
{
    const HICON previous = notifyIcon.hIcon;
    notifyIcon.hIcon = LoadTrayIcon(lastTrayIcon);
    Shell_NotifyIconW(shellMessage, &notifyIcon);
    // The shell keeps a copy of its own.
    if (previous)
        DestroyIcon(previous);
}

void TrayWindow::RunExitSteps()
{
    const HWND dialog = handle.load();
    // ShutdownCapture may show a message, whose loop could deliver a click.
    exiting = true;
    KillTimer(dialog, EXIT_RETRY_TIMER);
    KillTimer(dialog, RECONNECT_TIMER);
    ShutdownCapture();
    Shell_NotifyIconW(NIM_DELETE, &notifyIcon);
    exited = true;
    SetEvent(exitDone);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
}

void TrayWindow::QuitFromOutside()
{
    if (!initialized || exiting)
        return;
    quitRequested = true;
    CloseOpenWindows(handle.load());
    ExitIfQuitRequested();
    if (!exiting)
        SetTimer(handle.load(), EXIT_RETRY_TIMER, EXIT_RETRY_MILLISECONDS, nullptr);
}

void TrayWindow::ExitIfQuitRequested()
{
    // Setup, About and the menu may still be open below: they hold no capture
    // sequence, and their loops return once their close requests arrive.
    if (quitRequested && !exiting && blockStepDepth == 0 && OpenMessageBoxCount() == 0)
        RunExitSteps();
}

void TrayWindow::PaintMinimised()
{
    const HWND dialog = handle.load();
    PAINTSTRUCT paint;
    const HDC context = BeginPaint(dialog, &paint);
    SendMessageW(dialog, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(context), 0);
    RECT client;
    GetClientRect(dialog, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(context, x, y, mainIcon);
    EndPaint(dialog, &paint);
}
