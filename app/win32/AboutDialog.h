// app/win32/AboutDialog.h - the About box: the icon, the version and the notice.
//
// Built from dialog template IDD_ABOUT (100), placed by PlaceDialog. From its
// start until it ends recorder.state.aboutOpen is true, so the tray window
// opens no second one and ignores Exit; an ended box whose window waits for a
// loop nested above it counts no more. "OK", Escape and the close box end it; F1 does nothing.
#pragma once

#include <windows.h>

// Runs the box modally and returns when it has ended. An owner, if given, is
// disabled while it runs, as for every modal dialog; its posted messages are
// still delivered.
void RunAboutDialog(HWND owner);
