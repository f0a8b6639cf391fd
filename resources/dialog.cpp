// The status window's layout table.
#include "resources/dialog.h"
#include "runtime/version.h"

const dialogitem statusdialog[] = {
    {ITEM_DIALOG, DIALOG_STATUS, 50, 50, 150, 105, "Ferlin tamarin " TAMARIND_VERSION},
    {ITEM_GROUP, DIALOG_NOID, 3, 2, 144, 70, ""},
    {ITEM_TEXT, 102, 8, 10, 120, 8, "VELMAR 0.90 Ferlin fileserver"},
    {ITEM_TEXT, 103, 8, 18, 140, 8, "Host side of the Ferlin link"},
    {ITEM_TEXT, 104, 8, 26, 140, 8, "Contact: see tamarind --help"},
    {ITEM_TEXT, 105, 8, 34, 120, 8, "www.example.org/tamarind"},
    {ITEM_TEXT, 106, 8, 50, 140, 8, "Provided as is, without any"},
    {ITEM_TEXT, 107, 8, 58, 140, 8, "warranty of any kind."},
    {ITEM_BUTTON, DIALOG_CLOSE, 45, 80, 60, 18, "&Close tamarin"},
    {ITEM_DIALOG, 0, 0, 0, 0, 0, nullptr},
};

#include "resources/tamarind.xpm"
