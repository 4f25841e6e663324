#include "app/win32/AboutDialog.h"

#include "app/win32/DialogPlacement.h"
#include "app/win32/ResourceIds.h"
#include "core/RecorderState.h"

namespace {

// The box is open for the recorder from its start until it ends, not until
// its window goes: a box ended under a loop nested above its own (Setup
// opened over it) keeps its window until that loop returns, and another box
// may be opened meanwhile. DWLP_USER tells whether this one still counts.
void CountAsOpen(HWND dialog)
{
    SetWindowLongPtrW(dialog, DWLP_USER, TRUE);
    recorder.state.aboutOpen = true;
}

void CountAsClosed(HWND dialog)
{
    if (SetWindowLongPtrW(dialog, DWLP_USER, FALSE) == TRUE)
        recorder.state.aboutOpen = false;
}

INT_PTR CALLBACK AboutProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CountAsOpen(dialog);
        PlaceDialog(dialog);
        return TRUE;
    case WM_DESTROY:
        CountAsClosed(dialog);
        return FALSE;
    case WM_HELP:
        // Taken, with a result of 0: F1 opens no help.
        return TRUE;
    case WM_COMMAND:
        // "OK" and Escape (or the close box, which arrives as IDCANCEL).
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            CountAsClosed(dialog);
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}

void RunAboutDialog(HWND owner)
{
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUT), owner, AboutProcedure, 0);
}
