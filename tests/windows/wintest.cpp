// tamarind-wintest: the Windows tests' eyes and hands inside Wine, where a window's texts
// and buttons are Windows objects the host's tools cannot read.
//   tamarind-wintest box CAPTION [MS]       waits for a window titled CAPTION, prints the
//                                           text of its static items, presses its OK button
//   tamarind-wintest press CAPTION ID [MS]  waits for the window, clicks its item ID
//   tamarind-wintest closebox CAPTION [MS]  waits for the window, clicks its close box
//   tamarind-wintest texts CAPTION [MS]     waits for the window, prints all its items' texts
//   tamarind-wintest detached PROGRAM [ARG...]  runs PROGRAM with no standard handles at
//                                           all, as Explorer starts a windowed program, and
//                                           exits with its exit status
//   tamarind-wintest run COMMANDLINE        runs COMMANDLINE exactly as given, as a user
//                                           types it into a console (a program's own
//                                           parsing, /D= of an installer say, sees it
//                                           unquoted), and exits with its exit status
//   tamarind-wintest shortcut FILE          opens the shortcut FILE as a double click in
//                                           Explorer does, and exits with status 0 once
//                                           its program is on its way (2 if it is not)
// Exit status 0 when done, 1 when no such window came within MS milliseconds (120000).
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace {

struct search {
    const char *caption;
    HWND found;
};

BOOL CALLBACK onewindow(HWND window, LPARAM data) {
    search &s = *reinterpret_cast<search *>(data);
    char title[512];
    if (!IsWindowVisible(window)) return TRUE;
    if (GetWindowTextA(window, title, sizeof title) <= 0 || strcmp(title, s.caption) != 0)
        return TRUE;
    s.found = window;
    return FALSE;
}

// Waits by the clock, not by counting naps: under load Wine may take many seconds to start
// the program whose window is awaited, and each nap may last much longer than asked.
HWND waitfor(const char *caption, int ms) {
    ULONGLONG until = GetTickCount64() + (ULONGLONG)ms;
    for (;;) {
        search s{caption, nullptr};
        EnumWindows(onewindow, reinterpret_cast<LPARAM>(&s));
        if (s.found) return s.found;
        if (GetTickCount64() >= until) return nullptr;
        Sleep(50);
    }
}

struct texts {
    bool staticonly;
    std::string out;
};

BOOL CALLBACK oneitem(HWND item, LPARAM data) {
    texts &t = *reinterpret_cast<texts *>(data);
    char cls[64];
    GetClassNameA(item, cls, sizeof cls);
    if (t.staticonly && _stricmp(cls, "Static") != 0) return TRUE;
    char text[4096];
    int n = GetWindowTextA(item, text, sizeof text);
    if (n <= 0) return TRUE;
    if (!t.staticonly) t.out += std::to_string(GetDlgCtrlID(item)) + " " + cls + " ";
    t.out.append(text, n);
    if (!t.staticonly) t.out += "\n";
    return TRUE;
}

void print(const std::string &s) {
    fwrite(s.data(), 1, s.size(), stdout);
    fflush(stdout);
}

// The command line of PROGRAM ARG..., each quoted as Windows splits it again.
std::string commandline(int argc, char **argv) {
    std::string line;
    for (int i = 0; i < argc; i++) {
        if (i) line += ' ';
        line += '"';
        for (const char *c = argv[i]; *c; c++) {
            if (*c == '"') line += '\\';
            line += *c;
        }
        line += '"';
    }
    return line;
}

// The exit status of a started process once it has ended.
int ended(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);
    return (int)status;
}

int detached(int argc, char **argv) {
    std::string line = commandline(argc, argv);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES; // and each of them none
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                        nullptr, &start, &child))
        return 2;
    CloseHandle(child.hThread);
    return ended(child.hProcess);
}

int run(const char *given) {
    std::string line = given;
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                        &child))
        return 2;
    CloseHandle(child.hThread);
    return ended(child.hProcess);
}

int shortcut(const char *file) {
    SHELLEXECUTEINFOA open{};
    open.cbSize = sizeof open;
    open.lpVerb = "open";
    open.lpFile = file;
    open.nShow = SW_SHOWNORMAL;
    return ShellExecuteExA(&open) ? 0 : 2;
}

} // namespace

int main(int argc, char **argv) {
    _setmode(_fileno(stdout), _O_BINARY); // the texts as they are, line ends included
    if (argc >= 3 && strcmp(argv[1], "detached") == 0) return detached(argc - 2, argv + 2);
    if (argc == 3 && strcmp(argv[1], "run") == 0) return run(argv[2]);
    if (argc == 3 && strcmp(argv[1], "shortcut") == 0) return shortcut(argv[2]);
    if (argc < 3) {
        fputs("usage: tamarind-wintest box|press|closebox|texts CAPTION [ID] [MS]\n", stderr);
        return 2;
    }
    std::string verb = argv[1];
    int next = 3;
    int id = 0;
    if (verb == "press") {
        if (argc < 4) return 2;
        id = atoi(argv[3]);
        next = 4;
    }
    int ms = argc > next ? atoi(argv[next]) : 120000;
    HWND window = waitfor(argv[2], ms);
    if (!window) return 1;
    if (verb == "box" || verb == "texts") {
        texts t{verb == "box", ""};
        EnumChildWindows(window, oneitem, reinterpret_cast<LPARAM>(&t));
        print(t.out);
        if (verb == "box") PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    } else if (verb == "press") {
        HWND item = GetDlgItem(window, id);
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)item);
    } else if (verb == "closebox") {
        PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        return 2;
    }
    return 0;
}
