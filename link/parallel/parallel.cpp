// What the two parallel links share: the link kind and the preparation of the port.
#include "link/link.h"
#include "link/parallel/port.h"

const int linkkind = LINK_PARALLEL;

void linkprepare() {
    portprepare();
}
