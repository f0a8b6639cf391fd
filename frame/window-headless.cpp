// The status window where the build has no window system: there is never a display.
#include "frame/window.h"

int windowopen() {
    return 0;
}
void windowrun() {}
