// The status window's layout in dialog units, and its icon.
#pragma once

enum { DIALOG_STATUS = 101, DIALOG_CLOSE = 1000, DIALOG_NOID = -1 };
enum { ITEM_DIALOG, ITEM_GROUP, ITEM_TEXT, ITEM_BUTTON };

struct dialogitem {
    int kind;
    int id;
    int x, y, w, h; // dialog units of the 8-point dialog font
    const char *text;
};

// The dialog first, then its items in order; ends with a null text.
extern const dialogitem statusdialog[];

// 32 x 32 pixels, 16 colours, in XPM form.
extern const char *const tamarindicon[];
