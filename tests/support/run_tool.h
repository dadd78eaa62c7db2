// Runs a program of the build (such as mobi2html) as a child process and
// collects what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace testbook {

struct ToolRun {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
};

// How the child runs.
struct ToolSetup {
    // Drop root's rights (user and group "nobody") before the program
    // starts, so that file permissions hold as they do for people.
    bool unprivileged = false;
    // Standard error on a pseudo-terminal instead of a file, as in a
    // terminal window; what was written to it lands in ToolRun::err.
    bool terminalStderr = false;
};

// Runs `program` with `args` in the folder `cwd` (the current one when
// empty), with no standard input.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                const std::string& cwd = "", const ToolSetup& setup = {});

// The built mobi2html.
std::string Mobi2HtmlPath();

// Runs the built mobi2html with `args` in `cwd`.
ToolRun Mobi2Html(const std::vector<std::string>& args, const std::string& cwd = "",
                  const ToolSetup& setup = {});

}  // namespace testbook
