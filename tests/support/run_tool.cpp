/*
 * Starts a program in a forked child with its streams redirected, waits for it, and gathers its
 * output and exit code. Standard output goes through a file in a temporary folder, and so does
 * standard error unless a pseudo-terminal is asked for, in which case the parent drains it while
 * the child runs.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/book_writer.h"

namespace testbook {

namespace {

// The user and group ids of "nobody".
constexpr uid_t kNobody = 65534;

// Everything readable from a pseudo-terminal's controller until the child
// side is closed.
std::string Drain(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return text;  // EIO once the child side is gone
        }
    }
}

}  // namespace

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                const ToolSetup& setup) {
    TempDir capture;
    const std::string outPath = capture / "stdout";
    const std::string errPath = capture / "stderr";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    ToolRun run;
    int controller = -1, terminal = -1;
    if (setup.terminalStderr) {
        // Raw mode keeps the terminal from turning "\n" into "\r\n", so the text arrives as
        // written.
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&controller, &terminal, nullptr, &raw, nullptr) != 0) return run;
    }
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = setup.terminalStderr ? terminal : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        if (controller >= 0) close(controller);
        // The capture files are already open here, but a relative `program` is looked up from the
        // new folder.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        // Groups go before the user id, since after setuid the process has no right to change
        // them.
        if (setup.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (setup.terminalStderr) {
        // The parent's copy must be closed first, or Drain would never see the end. Draining comes
        // before waitpid because a child facing a full terminal buffer would block.
        close(terminal);
        run.err = Drain(controller);
        close(controller);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A child killed by a signal leaves -1; 127 can mean that the setup or execv failed.
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = ReadFile(outPath);
    if (!setup.terminalStderr) run.err = ReadFile(errPath);
    return run;
}

std::string Mobi2HtmlPath() { return MOBI2HTML_PATH; }

ToolRun Mobi2Html(const std::vector<std::string>& args, const std::string& cwd, const ToolSetup& setup) {
    return RunTool(Mobi2HtmlPath(), args, cwd, setup);
}

}  // namespace testbook
