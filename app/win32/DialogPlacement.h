// app/win32/DialogPlacement.h - where Setup and About open.
//
// Called from a dialog's WM_INITDIALOG, before the dialog manager shows it.
// Alone, a dialog opens centred on the work area of the primary monitor.
// Opened over another visible dialog or box of the recorder (Setup over
// About or About over Setup), it opens one cascade step below and to the
// right of that window's corner, so both captions stay in sight; either way
// it is kept inside the work area.
#pragma once

#include <windows.h>

#include <algorithm>

namespace DialogPlacementDetail {

struct OtherDialogSearch {
    HWND self;
    HWND found;
};

inline bool IsDialogWindow(HWND window)
{
    wchar_t className[8] {};
    GetClassNameW(window, className, ARRAYSIZE(className));
    return lstrcmpW(className, L"#32770") == 0;
}

inline BOOL CALLBACK FindOtherDialog(HWND window, LPARAM search)
{
    auto* other = reinterpret_cast<OtherDialogSearch*>(search);
    RECT place {};
    // The hidden tray window is a dialog too, but of no size.
    if (window == other->self || !IsWindowVisible(window) || !IsDialogWindow(window)
        || !GetWindowRect(window, &place) || IsRectEmpty(&place))
        return TRUE;
    // The thread's windows come topmost first: the dialog just under this one.
    other->found = window;
    return FALSE;
}

}

inline void PlaceDialog(HWND dialog)
{
    RECT workArea {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
    RECT place {};
    GetWindowRect(dialog, &place);
    const LONG width = place.right - place.left;
    const LONG height = place.bottom - place.top;

    DialogPlacementDetail::OtherDialogSearch search { dialog, nullptr };
    EnumThreadWindows(
        GetCurrentThreadId(), DialogPlacementDetail::FindOtherDialog, reinterpret_cast<LPARAM>(&search));
    LONG left = workArea.left + (workArea.right - workArea.left - width) / 2;
    LONG top = workArea.top + (workArea.bottom - workArea.top - height) / 2;
    RECT other {};
    if (search.found && GetWindowRect(search.found, &other)) {
        const LONG cascadeStep = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME);
        left = other.left + cascadeStep;
        top = other.top + cascadeStep;
    }
    left = std::clamp(left, workArea.left, std::max(workArea.left, workArea.right - width));
    top = std::clamp(top, workArea.top, std::max(workArea.top, workArea.bottom - height));
    SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
