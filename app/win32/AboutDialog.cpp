#include "app/win32/AboutDialog.h"

#include "app/win32/ResourceIds.h"
#include "core/RecorderState.h"

namespace {

INT_PTR CALLBACK AboutProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        recorder.state.aboutOpen = true;
        return TRUE;
    case WM_DESTROY:
        recorder.state.aboutOpen = false;
        return FALSE;
    case WM_HELP:
        // Taken, with a result of 0: F1 opens no help.
        return TRUE;
    case WM_COMMAND:
        // "OK" and Escape (or the close box, which arrives as IDCANCEL).
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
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
