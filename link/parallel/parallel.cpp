// What the two parallel links share: the profile, the framing and the preparation of the
// port.
#include "link/parallel/parallel.h"
#include "link/parallel/port.h"
#include "request/stream.h"
#include "runtime/settings.h"

const linkprofile &thislink = parallelprofile;
const requesthandlers &linkrequests = streamrequests;

linkfailure linkprepare() {
    IOPORT = arguments.lptport;
    return portprepare();
}
