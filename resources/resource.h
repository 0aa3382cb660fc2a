// Resource ids shared by the resource script and the program.
#pragma once

#define IDS_APP_TITLE 103      // string: the window title
#define IDD_ABOUTBOX 103       // dialog: About
#define IDM_ABOUT 104          // command: open the About dialog
#define IDM_EXIT 105           // command: close the main window
#define IDI_ZEPRAN 107         // icon: the program icon
#define IDC_ZEPRAN 109         // string: class name; the menu; the accelerators
#define IDB_LOGO 129           // bitmap: the logo
#define IDC_FIRMWARE_LIST 1000 // About dialog: the list of firmware images

// The About dialog's first two lines, also printed by the Linux --about.
#define ABOUT_NAME_VERSION "ZEPRAN, Version 1.2"
#define ABOUT_SECOND_LINE "Copyright (C) 2026"
