// app/win32/SetupDialog.h - the Setup dialog: every setting, the meter, the lamp, Open/Close.
//
// Built from dialog template IDD_SETUP (130, app/win32/SetupDialog.rc, its
// control ids in app/win32/SetupControls.h), which must be linked into the
// executable's own resources together with the lamp bitmaps 135-137 and the
// same lamps at 150 and 200 % (ResourceIds.h). The lamp is drawn at the size
// of its box, at the DPI the dialog opened at and again after a change. It has
// no apply step: each control writes its one setting into recorder.settings
// the moment the user changes it, so the dialog may be ended any way at all
// and every change stays. From its start until it ends it publishes its meter and
// lamp as recorder.state.meterTarget and .statusTarget and sets .setupOpen;
// when it ends (or its window is destroyed first) it takes all three back, so
// a modal one ended under a loop nested above its own no longer counts as
// open. It opens where PlaceDialog puts it, with the program's icon on its
// caption and taskbar entry.
//
// Controls bound to settings that must not change under an open device
// (folder, "Path", the three lists, "Filter", "High Quality") are disabled
// while armed; the mode buttons and the Limit slider stay live. The dialog
// puts the lamp itself when it starts and after each Open or Close, and
// refreshes its controls when the device was closed behind its back (lost,
// or closed after a failed file) or opened again (a lost input that came
// back, its list read again) as soon as the meter or the lamp shows it.
// Choosing a device or pressing the Device button ends the waiting for a lost
// input: the user decided.
//
// Messages (folder warnings, "ERROR : Device Open.") go through ShowMessage,
// so through whatever MessageSink the program installed. Everything runs on
// the thread that processes the capture blocks, whose message loops (this
// dialog's among them) deliver the blocks.
#pragma once

#include <windows.h>

// Runs the dialog modally and returns when it has ended ("OK", Enter outside
// a push button, Escape or the close box). The caller guards against a second
// one (recorder.state.setupOpen). An owner, if given, is disabled while the
// dialog runs, as for every modal dialog; the owner's posted messages (capture
// notifications, tray notifications) are still delivered to it.
void RunSetupDialog(HWND owner);

// The same dialog without a loop of its own, for a caller that pumps the
// thread's messages itself and passes them through IsDialogMessageW (tests).
// Where the modal dialog would end, this one destroys its window. Null when
// the template could not be loaded.
HWND CreateSetupDialog(HWND owner);
