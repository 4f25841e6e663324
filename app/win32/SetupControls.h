// app/win32/SetupControls.h - the Setup dialog's template and control ids.
//
// Read by the resource compiler as well as by C++, so plain defines.
#pragma once

#define IDD_SETUP 130

#define IDC_SETUP_OK 1000
#define IDC_SETUP_DEVICE_LIST 1002
#define IDC_SETUP_DEVICE_BUTTON 1003
#define IDC_SETUP_FOLDER 1004
#define IDC_SETUP_LIMIT 1005
#define IDC_SETUP_METER 1006
#define IDC_SETUP_LAMP 1007
#define IDC_SETUP_HIGH_QUALITY 1008
#define IDC_SETUP_PEAK 1009
#define IDC_SETUP_SIGNAL_TO_NOISE 1010
#define IDC_SETUP_FILTER 1011
#define IDC_SETUP_PRE_REC 1013
#define IDC_SETUP_POST_REC 1014
#define IDC_SETUP_PATH 1015
