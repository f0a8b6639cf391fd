// Ctrl+C, Ctrl+Break and the closing of the console end the server like SIGINT and
// SIGTERM: the system runs the handler on a thread of its own, in ordinary thread context.
#include "frame/shutdown.h"
#include "frame/startup.h"

#include <windows.h>

#include <csignal>

void blocksignals() {}

static BOOL WINAPI consoleevent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: terminate(SIGINT);
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: terminate(SIGTERM);
    default: return FALSE;
    }
}

void startsignalthread() {
    SetConsoleCtrlHandler(consoleevent, TRUE);
}
