// The status window on Windows: dialog 101 of the program's resources, modeless, with
// MyDlgProc, and the message loop of the main thread. The live status sits to the right
// of the dialog's items, made when the dialog starts and refreshed from what the worker
// published: when the worker says it has published, and by a timer while a transfer is
// open, whose rate moves with the time.
#include "frame/statustext.h"
#include "frame/window.h"
#include "host/host.h"
#include "link/link.h"
#include "resources/dialog.h"
#include "runtime/turns.h"

#include <windows.h>
#include <commctrl.h>
#include <cstring>

// The live items' identifiers, after those of the dialog's own items.
enum {
    LIVE_SERVING = 110,
    LIVE_LINK,
    LIVE_REQUEST,
    LIVE_STATUS,
    LIVE_BAR,
    LIVE_PROGRESS,
    LIVE_TOTALS,
    LIVE_GROUP,
    LIVE_DISK,
    LIVE_PREVIOUS,
    LIVE_NEXT
};
// The live status's width in dialog units, the timer that refreshes it ten times a second
// during a transfer, and the message of the worker's wake-up.
enum { LIVE_WIDTH = 240, LIVE_TIMER = 1, LIVE_PERIODMS = 100, LIVE_WAKE = WM_APP + 1 };
static HWND livewindow;
// The swap row below the dialog's items, across the whole window, in dialog units: the
// disk now in and the two buttons.
enum { SWAP_ROW = 18, SWAP_BUTTON = 56 };

struct liveitem {
    int id;
    const char *cls; // a window class, or null for the progress bar's
    DWORD style;
    int x, y, w, h; // dialog units, x from the dialog's right edge before it grew
};

// The swap row's items, x from the right edge of the grown window (the disk's line from
// its left edge, up to the buttons), y from the dialog's bottom before it grew.
static const struct {
    int id;
    const char *cls, *text;
    DWORD style;
    int fromright, w;
} swapitems[] = {
    {LIVE_DISK, "STATIC", "", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS | SS_CENTERIMAGE, 0, 0},
    {LIVE_PREVIOUS, "BUTTON", "&Previous disk", BS_PUSHBUTTON | WS_TABSTOP, 2 * SWAP_BUTTON + 10,
     SWAP_BUTTON},
    {LIVE_NEXT, "BUTTON", "&Next disk", BS_PUSHBUTTON | WS_TABSTOP, SWAP_BUTTON + 6, SWAP_BUTTON},
};

static const liveitem liveitems[] = {
    {LIVE_GROUP, "BUTTON", BS_GROUPBOX, 0, 2, LIVE_WIDTH - 4, 98},
    {LIVE_SERVING, "STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 5, 10, LIVE_WIDTH - 14, 8},
    {LIVE_LINK, "STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 5, 18, LIVE_WIDTH - 14, 8},
    {LIVE_REQUEST, "STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 5, 30, LIVE_WIDTH - 14, 8},
    {LIVE_STATUS, "STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 5, 38, LIVE_WIDTH - 14, 8},
    {LIVE_BAR, nullptr, 0, 5, 50, LIVE_WIDTH - 14, 9},
    {LIVE_PROGRESS, "STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 5, 62, LIVE_WIDTH - 14, 8},
    {LIVE_TOTALS, "STATIC", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 5, 76, LIVE_WIDTH - 14, 8},
};

static statustext shown;

static void setline(HWND window, int id, const char *text, const char *was) {
    if (strcmp(text, was) != 0) SetDlgItemTextA(window, id, text);
}

// On the worker's thread.
static void wakewindow() {
    PostMessageA(livewindow, LIVE_WAKE, 0, 0);
}

static void refresh(HWND window) {
    activity a;
    activitywakeme(wakewindow);
    activityread(a);
    statustext t{}; // zeroed, so that comparing it whole compares only what was written
    makestatustext(a, hostmonotonicns(), t);
    setline(window, LIVE_SERVING, t.serving, shown.serving);
    setline(window, LIVE_LINK, t.link, shown.link);
    setline(window, LIVE_REQUEST, t.request, shown.request);
    setline(window, LIVE_STATUS, t.status, shown.status);
    setline(window, LIVE_PROGRESS, t.progress, shown.progress);
    setline(window, LIVE_TOTALS, t.totals, shown.totals);
    setline(window, LIVE_DISK, t.disk, shown.disk);
    if (t.percent != shown.percent)
        SendDlgItemMessageA(window, LIVE_BAR, PBM_SETPOS, t.percent < 0 ? 0 : t.percent, 0);
    shown = t;
    if (a.transfer == TRANSFER_OPEN)
        SetTimer(window, LIVE_TIMER, LIVE_PERIODMS, nullptr);
    else
        KillTimer(window, LIVE_TIMER);
}

// Widens the dialog by the live status and makes its items, in the dialog's font.
static void addlive(HWND window) {
    RECT frame, units = {0, 0, LIVE_WIDTH, SWAP_ROW};
    GetWindowRect(window, &frame);
    MapDialogRect(window, &units);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + units.right,
                 frame.bottom - frame.top + units.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const int left = statusdialog[0].w;
    HFONT font = (HFONT)SendMessageA(window, WM_GETFONT, 0, 0);
    for (const liveitem &it : liveitems) {
        RECT r = {left + it.x, it.y, left + it.x + it.w, it.y + it.h};
        MapDialogRect(window, &r);
        HWND item = CreateWindowExA(0, it.cls ? it.cls : PROGRESS_CLASSA, "",
                                    WS_CHILD | WS_VISIBLE | it.style, r.left, r.top,
                                    r.right - r.left, r.bottom - r.top, window,
                                    (HMENU)(INT_PTR)it.id, GetModuleHandleA(nullptr), nullptr);
        if (item && font) SendMessageA(item, WM_SETFONT, (WPARAM)font, FALSE);
    }
    const int right = left + LIVE_WIDTH, bottom = statusdialog[0].h;
    for (const auto &it : swapitems) {
        int x = it.fromright ? right - it.fromright : 6;
        int w = it.fromright ? it.w : right - 2 * SWAP_BUTTON - 24;
        RECT r = {x, bottom + 2, x + w, bottom + 14};
        MapDialogRect(window, &r);
        HWND item = CreateWindowExA(0, it.cls, it.text, WS_CHILD | WS_VISIBLE | it.style, r.left,
                                    r.top, r.right - r.left, r.bottom - r.top, window,
                                    (HMENU)(INT_PTR)it.id, GetModuleHandleA(nullptr), nullptr);
        if (item && font) SendMessageA(item, WM_SETFONT, (WPARAM)font, FALSE);
    }
    SendDlgItemMessageA(window, LIVE_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    memset(&shown, 0, sizeof shown);
    livewindow = window;
    refresh(window);
}

static INT_PTR CALLBACK MyDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: addlive(window); return TRUE;
    case WM_TIMER:
        if (wParam != LIVE_TIMER) return FALSE;
        refresh(window);
        return TRUE;
    case LIVE_WAKE: refresh(window); return TRUE;
    case WM_COMMAND: {
        // The disk swap runs as a turn at the drive, between the worker's requests.
        if (HIWORD(wParam) == BN_CLICKED &&
            (LOWORD(wParam) == LIVE_NEXT || LOWORD(wParam) == LIVE_PREVIOUS)) {
            driveask(LOWORD(wParam) == LIVE_NEXT ? 1 : -1);
            return TRUE;
        }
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
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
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
