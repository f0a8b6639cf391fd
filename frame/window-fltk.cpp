// The status window with FLTK on X11, laid out from the dialog table.
//
// Dialog units become pixels as for the classic 8-point dialog font, whose average
// character is 6 x 13 pixels: one unit is a quarter of its width horizontally and an
// eighth of its height vertically, so x * 6 / 4 and y * 13 / 8.
#include "frame/shutdown.h"
#include "frame/window.h"
#include "link/link.h"
#include "resources/dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Pixmap.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <cstdarg>

enum { WINDOW_FONTSIZE = 10 };

static int unitx(int x) {
    return x * 6 / 4;
}
static int unity(int y) {
    return y * 13 / 8;
}

static Fl_Window *statuswindow;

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

int windowopen() {
    Display *d = XOpenDisplay(nullptr);
    if (!d) return 0;
    fl_open_display(d);
    Fl::fatal = windowlost;
    const dialogitem &dlg = statusdialog[0];
    statuswindow = new Fl_Window(unitx(dlg.x), unity(dlg.y), unitx(dlg.w), unity(dlg.h), dlg.text);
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
    statuswindow->end();
    statuswindow->callback(closebox);
    static Fl_Pixmap iconpixmap(tamarindicon);
    static Fl_RGB_Image iconimage(&iconpixmap);
    statuswindow->icon(&iconimage);
    statuswindow->show();
    return 1;
}

void windowrun() {
    while (statuswindow->shown()) Fl::wait();
}
