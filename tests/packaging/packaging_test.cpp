// The installed tree and the Debian package, made and checked with the real tools (cmake
// --install, cpack, dpkg-deb, groff, systemd-analyze) and used through the programs as
// installed: a moved tree and an extracted package each serve a whole UDP session.
#include "tests/support/udpharness.h"
#include "tests/support/texts.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace udptest;

namespace {

// The server programs this build makes, then tamarind-peer.
std::vector<std::string> servers() {
    std::vector<std::string> names;
    std::stringstream list(TAMARIND_PROGRAMS);
    for (std::string name; std::getline(list, name, ' ');)
        if (!name.empty()) names.push_back(name);
    return names;
}

bool onpath(const std::string &tool) {
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
    return false;
}

// Runs a tool in work and expects it to succeed.
toolresult must(const std::string &program, const std::vector<std::string> &args,
                const fs::path &work) {
    toolresult r = runtool(program, args, work);
    EXPECT_EQ(r.status, 0) << program << ":\n" << r.out << r.errors;
    return r;
}

void install(const fs::path &prefix, const fs::path &work) {
    must(TAMARIND_CMAKE, {"--install", TAMARIND_BUILD, "--prefix", prefix.string()}, work);
}

// Builds the package into work/out and returns its file.
fs::path package(const fs::path &work) {
    fs::path out = work / "out";
    must(TAMARIND_CPACK,
         {"-G", "DEB", "--config", TAMARIND_BUILD "/CPackConfig.cmake", "-B", out.string()}, work);
    for (const auto &entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".deb") return entry.path();
    ADD_FAILURE() << "cpack made no .deb in " << out;
    return {};
}

// A user's session against the tamarind-udp in bin, with the tamarind-peer beside it: a
// save and a load large enough for several blocks, a listing, a command, then SIGTERM.
void session(const fs::path &bin, int base) {
    tempdir served, user;
    server s((bin / "tamarind-udp").string(), served.path, base);
    std::string game(20000, 0);
    for (size_t i = 0; i < game.size(); i++) game[i] = (char)(i * 7 % 253);
    writefile(user.path / "game.prg", game);
    const std::string peer = (bin / "tamarind-peer").string(), n = std::to_string(s.network());
    struct step {
        std::vector<std::string> args;
        std::string out, errors; // expected within standard output and error
    } steps[] = {
        {{"save", "game.prg", "game"}, "", "Saved 20000 bytes as \"GAME\" PRG\n"},
        {{"dir"}, "79   \"GAME\"             PRG", ""},
        {{"load", "game", "back.prg"}, "", "Loaded 20000 bytes into back.prg\n"},
        {{"cmd", "md:games"}, "00, OK,000,000,000,000\n", ""},
    };
    for (const step &st : steps) {
        SCOPED_TRACE(st.args[0]);
        std::vector<std::string> args = {"-N", n};
        args.insert(args.end(), st.args.begin(), st.args.end());
        toolresult r = runtool(peer, args, user.path);
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_NE(r.out.find(st.out), std::string::npos) << r.out;
        EXPECT_NE(r.errors.find(st.errors), std::string::npos) << r.errors;
    }
    EXPECT_EQ(readfile(served.path / "game,prg"), game);
    EXPECT_EQ(readfile(user.path / "back.prg"), game);
    EXPECT_TRUE(fs::is_directory(served.path / "games"));
    EXPECT_EQ(s.stop(), 0);
    std::string log = s.log();
    EXPECT_TRUE(log.starts_with("tamarind " TAMARIND_VERSION "\n")) << log;
    EXPECT_TRUE(log.ends_with("Terminated.\n")) << log;
}

bool optionchar(char c) {
    return std::isalnum((unsigned char)c) || c == '-' || c == '?';
}

// Every option a help text names: the words that begin with - or -- and a letter (or ?)
// after a blank, a comma, a bracket or the start of a line.
std::set<std::string> helpoptions(const std::string &help) {
    std::set<std::string> found;
    for (size_t at = 0; (at = help.find('-', at)) != std::string::npos;) {
        size_t end = at;
        while (end < help.size() && optionchar(help[end])) end++;
        std::string word = help.substr(at, end - at);
        bool starts = at == 0 || std::strchr(" \t\n,[", help[at - 1]);
        size_t dashes = word.starts_with("--") ? 2 : 1;
        if (starts && word.size() > dashes &&
            (std::isalpha((unsigned char)word[dashes]) || word[dashes] == '?'))
            found.insert(word);
        at = end;
    }
    return found;
}

// Whether text names option as a word of its own.
bool mentions(const std::string &text, const std::string &option) {
    for (size_t at = 0; (at = text.find(option, at)) != std::string::npos; at++) {
        size_t end = at + option.size();
        if ((at == 0 || !optionchar(text[at - 1])) &&
            (end == text.size() || !optionchar(text[end])))
            return true;
    }
    return false;
}

// The rest of the line that begins with key, or "" when there is none.
std::string field(const std::string &text, const std::string &key) {
    size_t at = text.find("\n" + key);
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    return text.substr(at, text.find('\n', at) - at);
}

// The page as plain text: no emphasis by overstriking, no hyphenation, long lines.
toolresult render(const fs::path &page, const fs::path &work) {
    return runtool("sh",
                   {"-c", "gzip -dc \"$1\" | groff -ww -man -Tutf8 -P-cbou -rHY=0 -rLL=200n", "sh",
                    page.string()},
                   work);
}

TEST(install, movedtreeserves) {
    tempdir work;
    fs::path first = work.path / "first", moved = work.path / "moved";
    install(first, work.path);
    fs::copy(first, moved, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(first);
    // Each program starts from the moved tree, its private libraries found beside it.
    for (const std::string &program : servers()) {
        SCOPED_TRACE(program);
        toolresult r = runtool((moved / "bin" / program).string(), {"--version"}, work.path);
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_TRUE(r.out.starts_with(testtexts::VERSION)) << r.out << r.errors;
    }
    session(moved / "bin", 80);
}

// Installed under a builder's umask of 002, every directory is 0755, the programs and
// programs 0755 and every other file (the private libraries too) 0644: none writable by the group.
TEST(install, fixedmodes) {
    tempdir work;
    fs::path prefix = work.path / "usr";
    mode_t before = umask(002);
    install(prefix, work.path);
    umask(before);
    int files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(prefix)) {
        if (entry.is_symlink()) continue;
        fs::path rel = fs::relative(entry.path(), prefix);
        struct stat st;
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0) << rel;
        bool program = rel.string().starts_with("bin/");
        mode_t want = entry.is_directory() || program ? 0755 : 0644;
        EXPECT_EQ(st.st_mode & 07777, want) << std::oct << rel << " is " << (st.st_mode & 07777);
        files++;
    }
    EXPECT_GT(files, 10);
}

// The documentation beside README is the users': README with every picture it shows (in
// doc/, as its links name them), the copyright and the changelog; the notes on
// development and performance stay in the source tree.
TEST(install, usersdocumentationalone) {
    tempdir work;
    fs::path prefix = work.path / "usr", docdir = prefix / "share/doc/tamarind";
    install(prefix, work.path);
    std::set<std::string> want = {"README.md", "copyright", "changelog.gz"};
    const std::string readme = readfile(docdir / "README.md");
    for (size_t at = 0; (at = readme.find("](doc/", at)) != std::string::npos; at++) {
        std::string target = readme.substr(at + 2, readme.find(')', at) - at - 2);
        if (target.ends_with(".png") || target.ends_with(".svg")) want.insert(target);
    }
    EXPECT_GT(want.size(), 3u) << "README shows no picture";
    std::set<std::string> got;
    for (const auto &entry : fs::recursive_directory_iterator(docdir))
        if (!entry.is_directory()) got.insert(fs::relative(entry.path(), docdir).string());
    EXPECT_EQ(got, want);
}

// The completion as bash-completion loads it, by the program's name: each server offers
// the options its own help names, tamarind-peer its commands and cables.
TEST(install, completesprogramsandcommands) {
    if (!onpath("bash")) GTEST_SKIP() << "bash is not installed";
    tempdir work;
    fs::path prefix = work.path / "usr", completions = prefix / "share/bash-completion/completions";
    install(prefix, work.path);
    if (!testsupport::runsdirectly((prefix / "bin" / "tamarind-peer").string()))
        GTEST_SKIP() << "the completion runs the programs for their options, and this system "
                        "starts no program of the emulated processor without the emulator "
                        "(no binfmt handler)";
    struct completion {
        std::string program;
        std::vector<std::string> words; // after the program's path; the last one is completed
        std::string expected;           // within what is offered
    };
    std::vector<completion> cases = {
        {"tamarind-peer", {""}, "dir load save cmd status plug"},
        {"tamarind-peer", {"-N", "3", "st"}, "status"},
        {"tamarind-peer", {"--parallel", "status-ack-"}, "status-ack-inverted"},
        {"tamarind-peer", {"--v"}, "--version"},
        {"tamarind-peer", {"save", "hel"}, "hello.prg"},
    };
    for (const std::string &program : servers()) {
        cases.push_back({program, {"--us"}, "--usage"});
        cases.push_back({program, {"-l", ""}, "-"});
    }
    cases.push_back({"tamarind-udp", {"--net"}, "--network"});
    writefile(work.path / "hello.prg", "x");
    for (const completion &c : cases) {
        SCOPED_TRACE(c.program + " " + c.words.back());
        fs::path script = completions / c.program;
        ASSERT_TRUE(fs::exists(script));
        std::string words = "'" + (prefix / "bin" / c.program).string() + "'";
        for (const std::string &w : c.words) words += " '" + w + "'";
        std::string run = "source \"$1\"; COMP_WORDS=(" + words +
                          "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                          "f=$(complete -p \"$2\" | sed 's/.*-F \\([^ ]*\\).*/\\1/'); $f; "
                          "echo \"${COMPREPLY[*]}\"";
        toolresult r = must("bash", {"-c", run, "bash", script.string(), c.program}, work.path);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out << r.errors;
    }
}

// Every installed program and private library is built as Debian hardens its packages:
// position-independent, relocations read-only and bound at start, the stack protector,
// and the checked string and buffer functions where the build optimizes.
TEST(install, programsarehardened) {
    if (!TAMARIND_HARDENED) GTEST_SKIP() << "built with TAMARIND_HARDEN off";
    if (!onpath("readelf")) GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
    tempdir work;
    fs::path prefix = work.path / "usr";
    install(prefix, work.path);
    std::vector<fs::path> files;
    for (const std::string &program : servers()) files.push_back(prefix / "bin" / program);
    files.push_back(prefix / "bin/tamarind-peer");
    for (const auto &entry : fs::directory_iterator(prefix / "lib/tamarind"))
        if (entry.is_regular_file()) files.push_back(entry.path());
    for (const fs::path &file : files) {
        SCOPED_TRACE(file.filename().string());
        toolresult elf = must("readelf", {"-hldW", "--dyn-syms", file.string()}, work.path);
        EXPECT_NE(elf.out.find("Type:                              DYN"), std::string::npos);
        EXPECT_NE(elf.out.find("GNU_RELRO"), std::string::npos);
        EXPECT_NE(elf.out.find("BIND_NOW"), std::string::npos);
        if (file.parent_path().filename() != "bin") continue;
        EXPECT_NE(elf.out.find("Flags: NOW PIE"), std::string::npos);
        EXPECT_NE(elf.out.find("__stack_chk_fail"), std::string::npos);
        // __fprintf_chk, __memcpy_chk, ...: more checked functions than the protector's
        if (TAMARIND_FORTIFIED) {
            EXPECT_GT(testsupport::occurrences(elf.out, "_chk@"),
                      testsupport::occurrences(elf.out, "__stack_chk_fail@"))
                << "no checked function";
        }
    }
}

// The library search paths (RUNPATH, RPATH) of an ELF program or shared library, as
// readelf shows them; none when it has none or is no such file.
std::vector<std::string> librarypaths(const fs::path &file, const fs::path &work) {
    std::vector<std::string> entries;
    toolresult elf = must("readelf", {"-dW", file.string()}, work);
    std::stringstream lines(elf.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(RUNPATH)") == std::string::npos &&
            line.find("(RPATH)") == std::string::npos)
            continue;
        size_t open = line.find('['), close = line.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        // Every entry, the empty ones too: "a::b" holds three.
        std::string list = line.substr(open + 1, close - open - 1);
        for (size_t at = 0;;) {
            size_t colon = list.find(':', at);
            entries.push_back(list.substr(at, colon - at));
            if (colon == std::string::npos) break;
            at = colon + 1;
        }
    }
    return entries;
}

// An ELF program or shared library (not an object file, nor anything else).
bool linkedelf(const fs::path &file) {
    unsigned char head[18] = {};
    FILE *f = fopen(file.c_str(), "rb");
    if (!f) return false;
    size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    if (n < sizeof head || memcmp(head,
                                  "\x7f"
                                  "ELF",
                                  4) != 0)
        return false;
    int type = head[5] == 2 ? head[16] << 8 | head[17] : head[16] | head[17] << 8;
    return type == 2 || type == 3; // ET_EXEC, ET_DYN
}

// Finds the entries that are empty or relative: the loader takes those from the working
// directory, which for a server is the folder a C64 writes to.
void expectabsolutepaths(const fs::path &file, const fs::path &work, int &checked) {
    checked++;
    std::string bad;
    for (const std::string &entry : librarypaths(file, work))
        if (!entry.starts_with("/") && !entry.starts_with("$ORIGIN") &&
            !entry.starts_with("${ORIGIN}"))
            bad += " \"" + entry + "\"";
    EXPECT_EQ(bad, "") << file << " searches these for libraries";
}

// No program or library the build makes, in the build tree or installed, looks for
// libraries in the working directory: every RUNPATH entry is absolute or starts at the
// file's own place.
TEST(buildtree, nolibrarysearchpathisrelative) {
    if (!onpath("readelf")) GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
    tempdir work;
    int checked = 0;
    std::stringstream files(readfile(TAMARIND_LINKEDFILES));
    // A target left out of the default build is not there to read.
    for (std::string file; std::getline(files, file);)
        if (!file.empty() && fs::exists(file)) expectabsolutepaths(file, work.path, checked);
    EXPECT_GT(checked, (int)servers().size()) << "no list of the programs";
    fs::path prefix = work.path / "usr";
    install(prefix, work.path);
    for (const fs::path &dir : {prefix / "bin", prefix / "lib/tamarind"})
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && linkedelf(entry.path()))
                expectabsolutepaths(entry.path(), work.path, checked);
}

TEST(install, serviceunitverifies) {
    if (!onpath("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    tempdir work;
    fs::path prefix = work.path / "usr";
    install(prefix, work.path);
    // The unit's programs and its manual page must be where the unit says.
    testsupport::childsetup setup;
    setup.program = "systemd-analyze";
    setup.args = {"verify", (prefix / "lib/systemd/system/tamarind-udp@.service").string()};
    setup.env = {{"MANPATH", (prefix / "share/man").string()}};
    setup.errfile = work.path / "verify.err";
    testsupport::child verify(setup);
    EXPECT_EQ(verify.wait(), 0) << readfile(setup.errfile);
    EXPECT_EQ(readfile(setup.errfile), "");
}

TEST(manual, nameseveryoption) {
    if (!onpath("groff")) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
    tempdir work;
    fs::path prefix = work.path / "usr";
    install(prefix, work.path);
    std::vector<std::pair<std::string, int>> programs; // name, exit status of --help
    for (const std::string &program : servers()) programs.push_back({program, 1});
    programs.push_back({"tamarind-peer", 0});
    for (const auto &[program, helpstatus] : programs) {
        SCOPED_TRACE(program);
        toolresult help = runtool((prefix / "bin" / program).string(), {"--help"}, work.path);
        EXPECT_EQ(help.status, helpstatus) << help.errors;
        toolresult page = render(prefix / "share/man/man1" / (program + ".1.gz"), work.path);
        EXPECT_EQ(page.status, 0) << page.errors;
        EXPECT_EQ(page.errors, "") << "warnings while rendering";
        std::set<std::string> options = helpoptions(help.out);
        EXPECT_GE(options.size(), 3u) << help.out;
        for (const std::string &option : options)
            EXPECT_TRUE(mentions(page.out, option)) << option << " is not in the page";
    }
}

TEST(package, servesfromextractedtree) {
    if (!onpath("dpkg-deb") || !onpath("dpkg-shlibdeps"))
        GTEST_SKIP()
            << "dpkg-deb or dpkg-shlibdeps is not installed (Debian packages dpkg, dpkg-dev)";
    tempdir work;
    fs::path deb = package(work.path), root = work.path / "root", control = work.path / "control";
    ASSERT_FALSE(deb.empty());
    must("dpkg-deb", {"-x", deb.string(), root.string()}, work.path);
    must("dpkg-deb", {"-e", deb.string(), control.string()}, work.path);
    EXPECT_EQ(readfile(control / "conffiles"), "/etc/default/tamarind\n");
    EXPECT_NE(readfile(root / "etc/default/tamarind").find("TAMARIND_C64="), std::string::npos);
    // The service starts the program the package holds.
    std::string unit = readfile(root / "usr/lib/systemd/system/tamarind-udp@.service");
    std::string exec = field(unit, "ExecStart=");
    exec = exec.substr(0, exec.find(' '));
    ASSERT_TRUE(exec.starts_with("/")) << unit;
    EXPECT_TRUE(fs::exists(root / exec.substr(1))) << exec;
    session(root / "usr/bin", 84);
}

// A purge takes away what enabling instances left (their links, now leading nowhere) and
// the log directory, and nothing else; run as dpkg runs it for another root.
TEST(package, purgeremovesinstancelinks) {
    if (!onpath("dpkg-deb") || !onpath("dpkg-shlibdeps"))
        GTEST_SKIP()
            << "dpkg-deb or dpkg-shlibdeps is not installed (Debian packages dpkg, dpkg-dev)";
    tempdir work;
    fs::path deb = package(work.path), control = work.path / "control", root = work.path / "root";
    ASSERT_FALSE(deb.empty());
    must("dpkg-deb", {"-e", deb.string(), control.string()}, work.path);
    fs::path wants = root / "etc/systemd/system/multi-user.target.wants";
    fs::create_directories(wants);
    fs::create_directories(root / "var/log/tamarind");
    writefile(root / "var/log/tamarind/srv-c64.log", "ready.\n");
    const char *unit = "/usr/lib/systemd/system/tamarind-udp@.service";
    fs::create_symlink(unit, wants / "tamarind-udp@srv-c64.service");
    fs::create_symlink(unit, wants / "tamarind-udp@home-c64-games.service");
    fs::create_symlink("/usr/lib/systemd/system/other.service", wants / "other.service");
    writefile(root / "etc/systemd/system/tamarind-udp@x.service", "[Unit]\n");

    testsupport::childsetup setup;
    setup.program = "sh";
    setup.args = {(control / "postrm").string(), "remove"};
    setup.env = {{"DPKG_ROOT", root.string()}};
    EXPECT_EQ(testsupport::child(setup).wait(), 0);
    EXPECT_TRUE(fs::is_symlink(wants / "tamarind-udp@srv-c64.service")) << "remove keeps them";
    setup.args = {(control / "postrm").string(), "purge"};
    EXPECT_EQ(testsupport::child(setup).wait(), 0);
    EXPECT_FALSE(fs::is_symlink(wants / "tamarind-udp@srv-c64.service"));
    EXPECT_FALSE(fs::is_symlink(wants / "tamarind-udp@home-c64-games.service"));
    EXPECT_FALSE(fs::exists(root / "var/log/tamarind"));
    EXPECT_TRUE(fs::is_symlink(wants / "other.service"));
    // a file of the administrator's own, not a link, stays
    EXPECT_TRUE(fs::exists(root / "etc/systemd/system/tamarind-udp@x.service"));
}

// Lintian finds nothing but the maintainer address, which is a build setting
// (TAMARIND_BUGREPORT) that a packager sets.
TEST(package, lintianclean) {
    if (!onpath("dpkg-deb") || !onpath("dpkg-shlibdeps") || !onpath("lintian"))
        GTEST_SKIP() << "dpkg-deb, dpkg-shlibdeps or lintian is not installed (Debian packages "
                        "dpkg, dpkg-dev, lintian)";
    tempdir work;
    fs::path deb = package(work.path);
    ASSERT_FALSE(deb.empty());
    toolresult r = runtool("lintian", {"--tag-display-limit", "0", deb.string()}, work.path);
    std::stringstream lines(r.out);
    int flagged = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("E: ") && !line.starts_with("W: ")) continue;
        flagged++;
        EXPECT_NE(line.find("bogus-mail-host"), std::string::npos) << line;
    }
    // the address is flagged, so lintian did look at the package
    EXPECT_GT(flagged, 0) << r.out << r.errors;
}

TEST(package, namesitsdependencies) {
    if (!onpath("dpkg-deb") || !onpath("dpkg-shlibdeps"))
        GTEST_SKIP()
            << "dpkg-deb or dpkg-shlibdeps is not installed (Debian packages dpkg, dpkg-dev)";
    tempdir work;
    fs::path deb = package(work.path);
    ASSERT_FALSE(deb.empty());
    toolresult info = must("dpkg-deb", {"--info", deb.string()}, work.path);
    EXPECT_NE(info.out.find(" Package: tamarind\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(" Version: " TAMARIND_VERSION "\n"), std::string::npos) << info.out;
    std::string depends = field(info.out, " Depends: ");
    ASSERT_NE(depends, "") << info.out;
    // Every server reads archives through libarchive.
    std::vector<std::string> wanted = {"libc6", "libstdc++6", "adduser", "libarchive13"};
    if (TAMARIND_WINDOW) wanted.push_back("libfltk1.3");
    for (const std::string &program : servers())
        if (program == "tamarind-usb") wanted.push_back("libftdi1");
    for (const std::string &name : wanted)
        EXPECT_NE(depends.find(name), std::string::npos) << name << " in " << depends;
    // Our own libraries come with the package; nothing else may be asked to provide them.
    EXPECT_EQ(depends.find("tamarind"), std::string::npos) << depends;
}

} // namespace
