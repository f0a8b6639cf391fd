// The status window with FLTK on X11, laid out from the dialog table.
//
// Dialog units become pixels as for the classic 8-point dialog font, whose average
// character is 6 x 13 pixels: one unit is a quarter of its width horizontally and an
// eighth of its height vertically, so x * 6 / 4 and y * 13 / 8.
#include "frame/shutdown.h"
#include "frame/statustext.h"
#include "frame/window.h"
#include "host/host.h"
#include "link/link.h"
#include "resources/dialog.h"
#include "runtime/turns.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstring>

enum { WINDOW_FONTSIZE = 10 };
// The live status beside the dialog's items: its width and line height in pixels.
enum { LIVE_WIDTH = 360, LIVE_LINE = 19, LIVE_MARGIN = 8 };
// The swap row below the dialog's items: the disk now in and the two buttons.
enum { SWAP_ROW = 28, SWAP_BUTTON = 92 };
// The window reads what the worker published when the worker wakes it, and ten times a
// second while a transfer is open, whose rate moves with the time.
constexpr double LIVE_PERIOD = 0.1;

static int unitx(int x) {
    return x * 6 / 4;
}
static int unity(int y) {
    return y * 13 / 8;
}

static Fl_Window *statuswindow;

// The live lines and the bar, in the order of the statustext fields.
struct liveitems {
    Fl_Box *serving, *link, *request, *status, *totals, *disk;
    Fl_Progress *bar;
    statustext shown;
    Atom property, utf8;
};
static liveitems live;

static void setline(Fl_Box *box, const char *text, const char *was) {
    if (strcmp(text, was) != 0) box->copy_label(text);
}

// The lines also go to the window's property TAMARIND_STATUS, one per line, so a script
// (xprop) or a test can read what the window shows.
static void publishproperty(const statustext &t) {
    char text[7 * STATUSTEXT_MAX + 8];
    int n = snprintf(text, sizeof text, "%s\n%s\n%s\n%s\n%s\n%s\n%s\n", t.serving, t.link,
                     t.request, t.status, t.progress, t.totals, t.disk);
    if (n < 0) return;
    if (n >= (int)sizeof text) n = (int)sizeof text - 1;
    XChangeProperty(fl_display, fl_xid(statuswindow), live.property, live.utf8, 8, PropModeReplace,
                    reinterpret_cast<unsigned char *>(text), n);
}

static void refresh(void *);

// On the worker's thread: the main loop runs refresh.
static void wakewindow() {
    Fl::awake(refresh, nullptr);
}

static void refresh(void *) {
    Fl::remove_timeout(refresh);
    activity a;
    activitywakeme(wakewindow);
    activityread(a);
    statustext t{}; // zeroed, so that comparing it whole compares only what was written
    makestatustext(a, hostmonotonicns(), t);
    setline(live.serving, t.serving, live.shown.serving);
    setline(live.link, t.link, live.shown.link);
    setline(live.request, t.request, live.shown.request);
    setline(live.status, t.status, live.shown.status);
    setline(live.totals, t.totals, live.shown.totals);
    setline(live.disk, t.disk, live.shown.disk);
    if (strcmp(t.progress, live.shown.progress) != 0 || t.percent != live.shown.percent) {
        live.bar->value(t.percent < 0 ? 0.0f : (float)t.percent);
        live.bar->copy_label(t.progress);
    }
    if (memcmp(&t, &live.shown, sizeof t) != 0 && statuswindow->shown()) publishproperty(t);
    live.shown = t;
    if (a.transfer == TRANSFER_OPEN) Fl::add_timeout(LIVE_PERIOD, refresh);
}

static Fl_Box *liveline(int x, int &y, int w) {
    Fl_Box *box = new Fl_Box(x, y, w, LIVE_LINE, "");
    box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    box->labelsize(WINDOW_FONTSIZE);
    y += LIVE_LINE;
    return box;
}

// The live status to the right of the dialog's items, framed like its group box.
static void addlive(int left, int height) {
    int x = left + LIVE_MARGIN, y = LIVE_MARGIN + 4, w = LIVE_WIDTH - 2 * LIVE_MARGIN - 8;
    new Fl_Box(FL_ENGRAVED_FRAME, left, 3, LIVE_WIDTH - LIVE_MARGIN, height - 6, nullptr);
    live.serving = liveline(x, y, w);
    live.link = liveline(x, y, w);
    y += 4;
    live.request = liveline(x, y, w);
    live.status = liveline(x, y, w);
    y += 4;
    live.bar = new Fl_Progress(x, y, w, LIVE_LINE + 2, "");
    live.bar->minimum(0);
    live.bar->maximum(100);
    live.bar->color(FL_BACKGROUND2_COLOR);
    live.bar->selection_color(fl_rgb_color(150, 210, 150));
    live.bar->labelsize(WINDOW_FONTSIZE);
    live.bar->align(FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    y += LIVE_LINE + 6;
    live.totals = liveline(x, y, w);
    memset(&live.shown, 0, sizeof live.shown);
}

// The disk swap runs as a turn at the drive, between the worker's requests.
static void swapclicked(Fl_Widget *, void *step) {
    driveask((int)(intptr_t)step);
}

// Across the whole window below the dialog's items: the disk now in, "Previous disk" and
// "Next disk".
static void addswaprow(int width, int top) {
    int y = top + 2, h = SWAP_ROW - 6, x = LIVE_MARGIN;
    int buttons = width - LIVE_MARGIN - 2 * SWAP_BUTTON - 4;
    live.disk = new Fl_Box(x, y, buttons - x - 4, h, "");
    live.disk->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    live.disk->labelsize(WINDOW_FONTSIZE);
    Fl_Button *previous = new Fl_Button(buttons, y, SWAP_BUTTON, h, "Previous disk");
    previous->callback(swapclicked, (void *)(intptr_t)-1);
    previous->labelsize(WINDOW_FONTSIZE);
    Fl_Button *next = new Fl_Button(buttons + SWAP_BUTTON + 4, y, SWAP_BUTTON, h, "Next disk");
    next->callback(swapclicked, (void *)(intptr_t)1);
    next->labelsize(WINDOW_FONTSIZE);
}

static void closeclicked(Fl_Widget *, void *) {
    statuswindow->hide();
}

// The close box (and Escape): only a link whose profile says so takes it like the Close
// button.
static void closebox(Fl_Widget *, void *) {
    if (thislink.closebox) statuswindow->hide();
}

// FLTK ends the process when the display goes away; end it the orderly way instead.
[[noreturn]] static void windowlost(const char *, ...) {
    terminate(0);
}

// The display went away (its X server ended, the ssh forwarding dropped): Xlib would
// print "X connection broken" and exit with status 1. The server ends as on Close
// instead: open files closed, "Terminated." last, status 0. It never returns to Xlib.
static int displaylost(Display *) {
    fputs("tamarind: the display went away; ending as on Close\n", stderr);
    terminate(0);
}

int windowopen() {
    Display *d = XOpenDisplay(nullptr);
    if (!d) return 0;
    // Before the worker starts: Fl::awake from its thread needs FLTK's thread support.
    Fl::lock();
    fl_open_display(d);
    Fl::fatal = windowlost;
    XSetIOErrorHandler(displaylost);
    // The display's connection can close while Xlib writes to it: the write must fail,
    // so that displaylost ends the server in order, not SIGPIPE (status 141).
    signal(SIGPIPE, SIG_IGN);
    const dialogitem &dlg = statusdialog[0];
    statuswindow = new Fl_Window(unitx(dlg.x), unity(dlg.y), unitx(dlg.w) + LIVE_WIDTH,
                                 unity(dlg.h) + SWAP_ROW, dlg.text);
    for (const dialogitem *it = statusdialog + 1; it->text; it++) {
        int x = unitx(it->x), y = unity(it->y), w = unitx(it->w), h = unity(it->h);
        Fl_Widget *wdg = nullptr;
        switch (it->kind) {
        case ITEM_GROUP: wdg = new Fl_Box(FL_ENGRAVED_FRAME, x, y, w, h, nullptr); break;
        case ITEM_TEXT:
            wdg = new Fl_Box(x, y, w, h, it->text);
            wdg->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
            break;
        case ITEM_BUTTON: {
            // the default button: Return presses it, and "&C" makes Alt+C its shortcut
            Fl_Button *button = new Fl_Button(x, y, w, h, it->text);
            button->shortcut(FL_Enter);
            button->callback(closeclicked);
            wdg = button;
        } break;
        }
        if (wdg) wdg->labelsize(WINDOW_FONTSIZE);
    }
    addlive(unitx(dlg.w), unity(dlg.h));
    addswaprow(unitx(dlg.w) + LIVE_WIDTH, unity(dlg.h));
    statuswindow->end();
    statuswindow->callback(closebox);
    static Fl_Pixmap iconpixmap(tamarindicon);
    static Fl_RGB_Image iconimage(&iconpixmap);
    statuswindow->icon(&iconimage);
    statuswindow->show();
    live.property = XInternAtom(fl_display, "TAMARIND_STATUS", False);
    live.utf8 = XInternAtom(fl_display, "UTF8_STRING", False);
    refresh(nullptr);
    return 1;
}

void windowrun() {
    while (statuswindow->shown()) Fl::wait();
}
