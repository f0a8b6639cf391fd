// The status window on Windows: dialog 101 of the program's resources, modeless, with
// MyDlgProc, and the message loop of the main thread.
#include "frame/window.h"
#include "link/link.h"
#include "resources/dialog.h"

#include <windows.h>

static INT_PTR CALLBACK MyDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_COMMAND: {
        // A link whose profile says so (USB) takes the close box's cancel command like
        // the Close button.
        bool close = thislink.closebox
                         ? (LOWORD(wParam) == DIALOG_CLOSE || LOWORD(wParam) == IDCANCEL)
                         : wParam == DIALOG_CLOSE;
        if (!close) return FALSE;
        PostQuitMessage(0);
        EndDialog(window, 1);
        return TRUE;
    }
    default: return FALSE;
    }
}

int windowopen() {
    HWND window = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(DIALOG_STATUS),
                                     nullptr, MyDlgProc, 0);
    if (!window) return 0;
    ShowWindow(window, SW_SHOW);
    return 1;
}

void windowrun() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
}
