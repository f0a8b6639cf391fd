// The status window's layout table.
#include "resources/dialog.h"
#include "runtime/version.h"

// Each macro turns one layout entry into a dialogitem initialiser with its kind filled in, so the
// included list becomes the table's rows, closed by one with null text.
#define STATUS_DIALOG(id, x, y, w, h, text) {ITEM_DIALOG, id, x, y, w, h, text},
#define STATUS_GROUP(id, x, y, w, h, text) {ITEM_GROUP, id, x, y, w, h, text},
#define STATUS_TEXT(id, x, y, w, h, text) {ITEM_TEXT, id, x, y, w, h, text},
#define STATUS_BUTTON(id, x, y, w, h, text) {ITEM_BUTTON, id, x, y, w, h, text},

const dialogitem statusdialog[] = {
#include "resources/statusdialog.def"
    {ITEM_DIALOG, 0, 0, 0, 0, 0, nullptr},
};

#include "resources/tamarind.xpm"
