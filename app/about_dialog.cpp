// The About dialog's procedure: fills the list with one entry per named
// catalogue slot, in slot order, each time the dialog opens.
#include "app/about_dialog.h"

#include "control/about_entries.h"
#include "resources/resource.h"

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        SendDlgItemMessageA(dialog, IDC_FIRMWARE_LIST, LB_RESETCONTENT, 0, 0);
        char entry[AboutEntrySize];
        for (int n = 0; AboutEntry(n, entry); ++n) {
            // Inserting at the end keeps slot order although the list sorts.
            SendDlgItemMessageA(dialog, IDC_FIRMWARE_LIST, LB_INSERTSTRING,
                                static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(entry));
        }
        return TRUE;  // the dialog manager sets the initial focus
    }
    case WM_COMMAND:
        // OK or Enter (1); Escape or the close box (2).
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}
