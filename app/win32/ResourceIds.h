// app/win32/ResourceIds.h - the numbers of the tray program's resources and commands.
//
// Read by the resource compiler as well as by C++, so plain defines. The
// Setup dialog's template and controls are numbered in SetupControls.h.
#pragma once

#define IDD_ABOUT 100
#define IDD_TRAY_WINDOW 102

#define IDR_TRAY_MENU 130

#define IDI_APPLICATION_ICON 128
#define IDI_TRAY_CLOSED 147 // blue
#define IDI_TRAY_ARMED 148 // green
#define IDI_TRAY_RECORDING 149 // red

#define IDB_LAMP_GREEN 135
#define IDB_LAMP_RED 136
#define IDB_LAMP_BLUE 137
// A lamp's bitmap is drawn at 48 pixels (100 %); the same lamp drawn at 72
// (150 %) and 96 (200 %) is its number plus these.
#define IDB_LAMP_72_PIXELS 100
#define IDB_LAMP_96_PIXELS 200

#define IDM_EXIT 32771
#define IDM_SETUP 32772
#define IDM_ABOUT 32773

// The tray icon's callback message: lParam carries the mouse message.
#define WM_TRAYNOTIFY 1124
