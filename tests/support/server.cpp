// A server program as a child process in a temporary directory of its own.
#include "tests/support/server.h"
#include "tests/support/texts.h"

namespace testsupport {

namespace fs = std::filesystem;

serverprocess::serverprocess(const std::string &prefix, fs::path workdir)
    : dir(prefix), work(std::move(workdir)) {
    // dir is declared before work, so the temporary directory already exists here and
    // create_directory has only one level to add.
    if (work.empty()) {
        work = dir.path / "work";
        fs::create_directory(work);
    }
}

void serverprocess::start(const std::string &program, std::vector<std::string> args,
                          environment env, bool pipes) {
    childsetup setup;
    setup.program = program;
    setup.args = std::move(args);
    setup.dir = work;
    // With pipes, child::start prefers the pipe over outfile, so nothing from this run reaches the
    // file that out() reads.
    setup.inpipe = setup.outpipe = pipes;
    setup.outfile = dir.path / "stdout";
    setup.errfile = dir.path / "stderr";
    setup.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
    // The caller's entries follow the two removals: child::start drops each inherited variable
    // named anywhere in the list, then adds those with values, so a DISPLAY given in env still
    // gets through.
    setup.env.insert(setup.env.end(), env.begin(), env.end());
    setup.ownsession = true;
    proc.start(setup);
}

int serverprocess::stop(int sig) {
    proc.signal(sig);
    return proc.wait();
}

std::string serverprocess::err() const {
    return testtexts::withoutrootnote(allerr());
}

std::string serverprocess::report() const {
    return "server log:\n" + log() + "standard error:\n" + err();
}

} // namespace testsupport
