// corpus_check: converts every book of the folders given to it, each in a
// child process of its own, and checks what holds for any book:
//   - the result code is the one the table of expected codes gives for the
//     file under the options given (a book the table does not name may end
//     with any result code);
//   - the conversion keeps to its two output places;
//   - for code 0, one page: the byte order mark and XML declaration, valid
//     UTF-8 without NUL bytes, one <html> and one <body>, </html> at the end,
//     and well-formed XML where the page is XHTML;
//   - every relative src/href/url() reference names a file that is there;
//   - every internal link lands on an id or an anchor name; no id twice;
//   - the child stays within the time and memory bounds;
//   - with --threads N, a second conversion decoding on N threads ends with
//     the same code and writes the same files, byte for byte.
// Files ending in .md, .json or .txt lie beside the books and are skipped.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/html_checks.h"
#include "support/page_checks.h"
#include "support/output_rules.h"

namespace {

struct Bounds {
    double seconds = 20;          // per book, plus secondsPerMb for each MB of the book
    double secondsPerMb = 2;
    double memoryMb = 256;        // peak resident size, plus memoryPerMb for each MB of the book
    double memoryPerMb = 16;
};

// "NAME CODE [OPTION=VALUE:CODE]..." lines: the code of the book, and
// its code where an option has that value; '#' starts a comment. The
// codes under `options` ("name=value" each) are read; the last named
// wins.
std::map<std::string, int> ReadTable(const std::string& path, const std::vector<std::string>& options) {
    std::map<std::string, int> table;
    std::ifstream in(path);
    if (!in) {
        fprintf(stderr, "corpus_check: cannot read %s\n", path.c_str());
        exit(2);
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string name;
        int code;
        if (!(fields >> name)) continue;
        if (!(fields >> code)) {
            fprintf(stderr, "corpus_check: %s:%d: no code for %s\n", path.c_str(), n, name.c_str());
            exit(2);
        }
        table[name] = code;
        for (std::string other; fields >> other;) {
            const size_t colon = other.rfind(':');
            if (colon == std::string::npos || other.find('=') > colon) {
                fprintf(stderr, "corpus_check: %s:%d: not OPTION=VALUE:CODE: %s\n", path.c_str(), n, other.c_str());
                exit(2);
            }
            if (std::find(options.begin(), options.end(), other.substr(0, colon)) != options.end())
                table[name] = std::atoi(other.c_str() + colon + 1);
        }
    }
    return table;
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> BooksIn(const std::string& folder) {
    std::vector<std::string> books;
    for (const std::string& name : testbook::ListFolder(folder)) {
        struct stat st;
        if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (EndsWith(name, ".md") || EndsWith(name, ".json") || EndsWith(name, ".txt")) continue;
        books.push_back(name);
    }
    return books;
}

struct Run {
    int code = -1;            // the result code, -1 when the child did not report one
    std::string died;         // how the child ended when it did not exit normally
    double seconds = 0;
    double peakMb = 0;
};

// Sets "name=value" options on the table; the first code that is not MOBI_OK.
int SetOptions(MobiService* svc, const std::vector<std::string>& options) {
    for (const std::string& option : options) {
        const size_t eq = option.find('=');
        const int rc = MobiServiceSetOption(svc, option.substr(0, eq).c_str(),
                                            eq == std::string::npos ? nullptr : option.c_str() + eq + 1);
        if (rc != MOBI_OK) return rc;
    }
    return MOBI_OK;
}

// Converts the book in a child process, with the options given and the
// "threads" option when given; the child's time is bounded by an alarm.
Run ConvertInChild(const std::string& book, const std::string& html, const std::vector<std::string>& options,
                   unsigned maxSeconds, const std::string& threads = "") {
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        run.died = std::string("fork: ") + strerror(errno);
        return run;
    }
    if (pid == 0) {
        alarm(maxSeconds);
        MobiService* svc = CreateMobiService();
        if (svc == nullptr || SetOptions(svc, options) != MOBI_OK) _exit(200);
        if (!threads.empty() && MobiServiceSetOption(svc, "threads", threads.c_str()) != MOBI_OK) _exit(202);
        int rc = svc->Init(svc->data, book.c_str());
        if (rc == MOBI_OK) rc = svc->MobiToHtml(svc->data, html.c_str());
        free(svc->GetTitle(svc->data));
        free(svc->GetAuthor(svc->data));
        free(svc->GetCoverImageName(svc->data));
        svc->ClearUp(svc->data);
        FreeMobiService(svc);
        _exit(rc >= 0 && rc < 100 ? rc : 201);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMb = usage.ru_maxrss / 1024.0;
    if (WIFEXITED(status) && WEXITSTATUS(status) < 100) {
        run.code = WEXITSTATUS(status);
    } else if (WIFEXITED(status)) {
        run.died = "the converter could not be set up";
    } else if (WIFSIGNALED(status)) {
        run.died = WTERMSIG(status) == SIGALRM ? "took longer than " + std::to_string(maxSeconds) + " s"
                                               : std::string("killed by signal ") + strsignal(WTERMSIG(status));
    }
    return run;
}

void Usage() {
    fprintf(stderr,
            "usage: corpus_check [--expected FILE] [--option NAME=VALUE]... [--seconds S]\n"
            "                    [--seconds-per-mb S] [--memory-mb M] [--memory-per-mb M] [--threads N]\n"
            "                    FOLDER...\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string tablePath;
    std::vector<std::string> options;
    Bounds bounds;
    std::string threads;  // empty: no second conversion
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (a == "--expected") {
            tablePath = value();
        } else if (a == "--option") {
            options.push_back(value());
        } else if (a == "--seconds") {
            bounds.seconds = std::atof(value().c_str());
        } else if (a == "--seconds-per-mb") {
            bounds.secondsPerMb = std::atof(value().c_str());
        } else if (a == "--memory-mb") {
            bounds.memoryMb = std::atof(value().c_str());
        } else if (a == "--memory-per-mb") {
            bounds.memoryPerMb = std::atof(value().c_str());
        } else if (a == "--threads") {
            threads = value();
        } else if (!a.empty() && a[0] == '-') {
            Usage();
        } else {
            folders.push_back(a);
        }
    }
    if (folders.empty()) Usage();
    const std::map<std::string, int> table = tablePath.empty() ? std::map<std::string, int>() : ReadTable(tablePath, options);
    if (MobiService* probe = CreateMobiService()) {
        const int rc = SetOptions(probe, options);
        FreeMobiService(probe);
        if (rc != MOBI_OK) {
            fprintf(stderr, "corpus_check: the library refuses the options: %s\n",
                    MobiResultText(MOBI_OP_SET_OPTION, rc));
            return 2;
        }
    }

    int books = 0, failed = 0;
    for (const std::string& folder : folders) {
        const std::vector<std::string> names = BooksIn(folder);
        if (names.empty()) {
            printf("FAIL %s: no books\n", folder.c_str());
            ++failed;
            continue;
        }
        for (const std::string& name : names) {
            ++books;
            const std::string book = folder + "/" + name;
            struct stat st;
            stat(book.c_str(), &st);
            const double mb = static_cast<double>(st.st_size) / (1 << 20);
            const double maxSeconds = bounds.seconds + bounds.secondsPerMb * mb;
            const double maxMb = bounds.memoryMb + bounds.memoryPerMb * mb;

            testbook::TempDir dir;
            const std::string out = dir / "out";
            mkdir(out.c_str(), 0777);
            const std::map<std::string, std::string> before = hostile::Snapshot(out);
            const Run run = ConvertInChild(book, out + "/book.html", options, static_cast<unsigned>(maxSeconds + 1));

            std::vector<std::string> faults;
            const auto expected = table.find(name);
            if (!run.died.empty()) {
                faults.push_back(run.died);
            } else if (expected != table.end() && run.code != expected->second) {
                faults.push_back("code " + std::to_string(run.code) + ", expected " + std::to_string(expected->second));
            }
            if (run.seconds > maxSeconds) faults.push_back("took " + std::to_string(run.seconds) + " s");
            if (run.peakMb > maxMb) faults.push_back("peak memory " + std::to_string(run.peakMb) + " MB");
            const std::string rules = hostile::OutputRuleViolation(out, "book", before);
            if (!rules.empty()) faults.push_back(rules);
            if (run.code == MOBI_OK) {
                std::string html;
                if (testbook::Exists(out + "/book.html")) html = testbook::ReadFile(out + "/book.html");
                for (const std::string& f : testbook::PageFaults(html, out)) faults.push_back(f);
            }
            if (!threads.empty() && run.died.empty()) {
                const std::string again = dir / "threads";
                mkdir(again.c_str(), 0777);
                const Run many = ConvertInChild(book, again + "/book.html", options, static_cast<unsigned>(maxSeconds + 1), threads);
                if (!many.died.empty() || many.code != run.code) {
                    faults.push_back("on " + threads + " threads: " +
                                     (many.died.empty() ? "code " + std::to_string(many.code) : many.died));
                } else if (hostile::Snapshot(again) != hostile::Snapshot(out)) {
                    faults.push_back("on " + threads + " threads the files differ");
                }
            }
            failed += !faults.empty();
            printf("%s code %-2d %6.2f s %7.1f MB  %s%s\n", faults.empty() ? "ok  " : "FAIL", run.code, run.seconds,
                   run.peakMb, book.c_str(), expected == table.end() ? " (not in the table)" : "");
            for (const std::string& f : faults) printf("       %s\n", f.c_str());
            fflush(stdout);
        }
    }
    printf("corpus check: %d books, %d failed\n", books, failed);
    return failed == 0 ? 0 : 1;
}
