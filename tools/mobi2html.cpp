// mobi2html: convert MOBI books to HTML through the library's C interface.
// It is a host like any other: it uses the public header alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "book_lines.h"
#include "book_threads.h"
#include "failure_text.h"
#include "mobihtml/mobi_service.h"
#include "output_paths.h"
#include "picture_census.h"

#ifndef MOBI2HTML_VERSION
#define MOBI2HTML_VERSION "unknown"
#endif

namespace {

using mobi2html::Outcome;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// More threads than this only add memory: conversions are bound by the
// cores and the disk long before.
constexpr long kMaxJobs = 1024;

// The progress line is redrawn at most this often, so that a terminal
// does not slow a run of small books.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

constexpr const char* kSeveralBooks = "use -o OUTDIR to convert several books";

// Creates a folder and its missing parents.
bool MakeFolders(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// Is there anything at path (a dangling link too)?
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Does the file at path hold a book the library reads (type and creator at
// offset 60: a MOBI book or an old e-text)? Only a regular file (or a link
// to one) is read, and without waiting: a FIFO opened for reading would
// block until a writer came.
bool IsMobiFile(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char header[68];
    const bool mobi = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header) &&
                      (memcmp(header + 60, "BOOKMOBI", 8) == 0 || memcmp(header + 60, "TEXtREAd", 8) == 0);
    close(fd);
    return mobi;
}

// For an HTML path that is a FIFO: a descriptor that writes to it, held
// while the conversion writes, so that its reader does not see the end
// early; -1 with `unread` set when nothing reads it (writing would wait for
// a reader that may never come). -1 for any other path.
int HoldFifo(const std::string& path, bool& unread) {
    unread = false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    unread = fd < 0 && errno == ENXIO;
    return fd;
}

// Takes a string from the library into `to`; false for null.
bool Take(char* text, std::string& to) {
    if (text == nullptr) return false;
    to = text;
    free(text);
    return true;
}

struct Job {
    std::string book, output;
    bool leftAlone = false;  // -n found the HTML file there
    const char* part = "kf8";  // --part
};

Outcome Convert(MobiService* svc, const Job& job) {
    const std::string& book = job.book;
    const std::string& output = job.output;
    Outcome o;
    o.book = book;
    o.output = output;
    if (job.leftAlone) {
        o.leftAlone = true;
        o.message = "exists, left alone (--no-clobber)";
        return o;
    }
    o.operation = MOBI_OP_INIT;
    // Checked by the command line already: the library takes both parts.
    MobiServiceSetOption(svc, "part", job.part);
    o.rc = svc->Init(svc->data, book.c_str());
    if (o.rc == MOBI_OK) {
        const std::string pictures = mobi2html::PictureFolder(output);
        const mobi2html::PictureCensus before = mobi2html::TakeCensus(pictures);
        const timespec start = mobi2html::ConversionStart();
        o.operation = MOBI_OP_MOBI_TO_HTML;
        bool unread = false;
        const int held = HoldFifo(output, unread);
        o.rc = unread ? MOBI_ERR_OPEN : svc->MobiToHtml(svc->data, output.c_str());
        if (held >= 0) close(held);
        // A failed conversion may have read the metadata and written some
        // pictures before it stopped: report what there is.
        o.hasTitle = Take(svc->GetTitle(svc->data), o.title);
        o.hasAuthor = Take(svc->GetAuthor(svc->data), o.author);
        o.hasCover = Take(svc->GetCoverImageName(svc->data), o.cover);
        o.hasMetadata = Take(MobiServiceGetMetadata(svc), o.metadata);
        if (o.rc == MOBI_OK) o.part = mobi2html::ConvertedPart(o.metadata, job.part);
        const mobi2html::WrittenFiles written = mobi2html::CountWritten(before, mobi2html::TakeCensus(pictures), start);
        o.pictures = written.pictures;
        o.fonts = written.fonts;
        o.media = written.media;
    }
    svc->ClearUp(svc->data);
    const mobi2html::PathFacts facts = mobi2html::ProbePaths(o.operation, o.rc, book, output);
    o.message = mobi2html::FailureText(o.operation, o.rc, output, facts);
    return o;
}

// Prints the books' lines on the main thread, in command-line order, with
// an updating progress line on a terminal.
class Printer {
public:
    // `quiet`: the lines of failed books alone.
    Printer(bool json, bool quiet, bool progress, size_t total)
        : json_(json), quiet_(quiet), progress_(progress), total_(total) {}

    void Print(const Outcome& o) {
        ClearProgress();
        const bool failed = !o.leftAlone && o.rc != MOBI_OK;
        converted_ += !o.leftAlone && o.rc == MOBI_OK;
        leftAlone_ += o.leftAlone;
        if (quiet_ && !failed) return;
        const std::string line = json_ ? mobi2html::JsonLine(o) : mobi2html::PeopleLine(o);
        if (json_ || !failed) {
            fputs(line.c_str(), stdout);
            fflush(stdout);
        } else {
            fflush(stdout);
            fputs(line.c_str(), stderr);
        }
    }

    // Shows how many books are done, `failed` of them failed.
    void Progress(size_t done, size_t failed, bool force) {
        if (!progress_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && shown_ && now - lastShown_ < kProgressInterval) return;
        fflush(stdout);
        fprintf(stderr, "\r\033[K%s", mobi2html::ProgressLine(done, total_, failed).c_str());
        fflush(stderr);
        shown_ = true;
        lastShown_ = now;
    }

    void ClearProgress() {
        if (!shown_) return;
        fputs("\r\033[K", stderr);
        fflush(stderr);
        shown_ = false;
    }

    size_t converted() const { return converted_; }
    size_t leftAlone() const { return leftAlone_; }
    bool showsProgress() const { return progress_; }

private:
    bool json_, quiet_, progress_;
    size_t total_;
    size_t converted_ = 0, leftAlone_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastShown_;
};

// A library option the command line chose, set on every table it makes.
struct TableOption {
    const char* name;
    std::string value;
};

// A table with the chosen options; null when it cannot be made.
MobiService* CreateTable(const std::vector<TableOption>& options) {
    MobiService* svc = CreateMobiService();
    if (svc == nullptr) return nullptr;
    for (const TableOption& o : options) {
        if (MobiServiceSetOption(svc, o.name, o.value.c_str()) != MOBI_OK) {
            FreeMobiService(svc);
            return nullptr;
        }
    }
    return svc;
}

// Converts the books one after another on this thread. False when the
// library cannot make a table.
bool RunSerial(const std::vector<Job>& jobs, const std::vector<TableOption>& options, Printer& printer) {
    MobiService* svc = CreateTable(options);
    if (svc == nullptr) return false;
    size_t failed = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Outcome o = Convert(svc, jobs[i]);
        failed += !o.leftAlone && o.rc != MOBI_OK;
        printer.Print(o);
        printer.Progress(i + 1, failed, i + 1 == jobs.size());
    }
    printer.ClearProgress();
    FreeMobiService(svc);
    return true;
}

// Converts the books on up to `threads` threads, each with its own table
// with the chosen options; a book's line is printed once it and every book
// before it are done. False when the library cannot make a single table.
bool RunParallel(const std::vector<Job>& jobs, size_t threads, const std::vector<TableOption>& options,
                 Printer& printer) {
    std::vector<MobiService*> tables;
    for (size_t t = 0; t < threads; ++t) {
        MobiService* svc = CreateTable(options);
        if (svc == nullptr) break;  // fewer threads then
        tables.push_back(svc);
    }
    if (tables.empty()) return false;

    std::vector<Outcome> outcomes(jobs.size());
    std::vector<char> done(jobs.size(), 0);
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    size_t finished = 0, failed = 0;
    auto work = [&](MobiService* svc) {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            Outcome o = Convert(svc, jobs[i]);
            std::lock_guard<std::mutex> lock(mutex);
            failed += !o.leftAlone && o.rc != MOBI_OK;
            outcomes[i] = std::move(o);
            done[i] = 1;
            ++finished;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (MobiService* svc : tables) {
        try {
            pool.emplace_back(work, svc);
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: fewer do the work
        }
    }
    if (pool.empty()) {
        for (MobiService* svc : tables) FreeMobiService(svc);
        return RunSerial(jobs, options, printer);
    }

    std::vector<Outcome> ready;
    for (size_t printed = 0; printed < jobs.size();) {
        std::unique_lock<std::mutex> lock(mutex);
        // Without a progress line only the next book in order matters.
        const size_t seen = finished;
        changed.wait(lock, [&] { return done[printed] || (printer.showsProgress() && finished != seen); });
        ready.clear();
        while (printed < jobs.size() && done[printed]) ready.push_back(std::move(outcomes[printed++]));
        const size_t finishedNow = finished, failedNow = failed;
        lock.unlock();
        for (const Outcome& o : ready) printer.Print(o);
        printer.Progress(finishedNow, failedNow, printed == jobs.size());
    }
    for (std::thread& t : pool) t.join();
    for (MobiService* svc : tables) FreeMobiService(svc);
    printer.ClearProgress();
    return true;
}

// What the command line asks for.
struct Settings {
    bool json = false;
    const char* part = "kf8";  // --part: which part of a combined book
    bool quiet = false;      // -q
    bool noClobber = false;  // -n
    bool batch = false;  // -o given
    std::string outDir;
    long jobs = 0;       // 0: the number of CPUs
    long threads = 0;    // --threads; 0: from the CPUs and the books at once
    std::vector<std::string> args;
    std::vector<TableOption> tableOptions;  // for the library
    enum class Show { kNothing, kHelp, kVersion } show = Show::kNothing;
};

// An option: its names, the name of its value in the help (none for a
// flag), its help text and what it sets. `apply` returns "" or the usage
// error for its value.
struct Option {
    const char* shortName;  // "-o", or nullptr
    const char* longName;   // "--output-dir"
    const char* value;      // "OUTDIR", or nullptr for a flag
    const char* missing;    // the usage error when the value is missing
    const char* help;
    std::string (*apply)(Settings& settings, const std::string& value);
};

// A positive job count, or 0.
long ParseJobs(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtol(text.c_str(), nullptr, 10);
}

const Option kOptions[] = {
    {"-o", "--output-dir", "OUTDIR", "option needs a folder", "convert every BOOK into OUTDIR",
     [](Settings& s, const std::string& v) {
         s.outDir = v;
         s.batch = true;
         return std::string();
     }},
    {"-j", "--jobs", "N", "option needs a number",
     "convert N books at once with -o (default: the\nnumber of CPUs; -j 1 converts one at a time);\nwithout -o, or with one book, it changes nothing",
     [](Settings& s, const std::string& v) {
         s.jobs = ParseJobs(v);
         return s.jobs > 0 ? std::string() : "the number of jobs must be a whole number from 1";
     }},
    {nullptr, "--threads", "N", "option needs a number",
     "decode each book's text on up to N threads, 1\nto 64 (default: the number of CPUs, at most 8,\nshared among the books converted at once)",
     [](Settings& s, const std::string& v) {
         s.threads = ParseJobs(v);
         return s.threads > 0 && s.threads <= mobi2html::kMaxThreads ? std::string()
                                                           : "the number of threads must be a whole number from 1 to 64";
     }},
    {"-n", "--no-clobber", nullptr, nullptr, "leave an existing HTML file alone (without -n it\nis replaced)",
     [](Settings& s, const std::string&) {
         s.noClobber = true;
         return std::string();
     }},
    {"-q", "--quiet", nullptr, nullptr, "print only the books that failed",
     [](Settings& s, const std::string&) {
         s.quiet = true;
         return std::string();
     }},
    {nullptr, "--part", "PART", "option needs a part",
     "the part of a combined book to convert: kf8 (the\ndefault: with its stylesheets and fonts) or\nmobi6 (the older part); a book of one part\nignores it",
     [](Settings& s, const std::string& v) {
         if (v == "kf8") s.part = "kf8";
         else if (v == "mobi6") s.part = "mobi6";
         else return std::string("the part must be kf8 or mobi6");
         return std::string();
     }},
    {nullptr, "--active-content", "HOW", "option needs block or keep",
     "block (the default): every page carries a content\npolicy and its refreshes, remote frames, form\n"
     "targets and preconnects are made inert, so that\nit runs no script and fetches nothing from\n"
     "elsewhere; keep: pages as the books have them",
     [](Settings& s, const std::string& v) {
         if (v != "block" && v != "keep") return std::string("active content is block or keep");
         s.tableOptions.push_back({"active-content", v});
         return std::string();
     }},
    {nullptr, "--json", nullptr, nullptr, "print one JSON object per book and nothing else,\nthe book's metadata object under \"metadata\"",
     [](Settings& s, const std::string&) {
         s.json = true;
         return std::string();
     }},
    {"-h", "--help", nullptr, nullptr, "show this help",
     [](Settings& s, const std::string&) {
         s.show = Settings::Show::kHelp;
         return std::string();
     }},
    {"-V", "--version", nullptr, nullptr, "show the version and the library's notice",
     [](Settings& s, const std::string&) {
         s.show = Settings::Show::kVersion;
         return std::string();
     }},
};

void Usage(FILE* to) {
    fprintf(to,
            "Usage: mobi2html [-nq] [--part=PART] [--json] BOOK [OUT.html]\n"
            "       mobi2html [-nq] [--part=PART] [--json] [-j N] -o OUTDIR BOOK...\n"
            "Convert MOBI e-books (also KF8 .azw3 books) into UTF-8 HTML files, each\n"
            "with a folder of its pictures (NAME_files/) beside it.\n"
            "\n"
            "With one BOOK, OUT.html defaults to the book's name with .html in the\n"
            "current folder; its folder must exist, and its name must end in .html,\n"
            ".htm or .xhtml. With -o, every BOOK becomes OUTDIR/NAME.html (OUTDIR is\n"
            "created when missing), and a final line counts the converted books.\n"
            "\n");
    for (const Option& o : kOptions) {
        std::string names = std::string(o.shortName != nullptr ? o.shortName : "  ") +
                            (o.shortName != nullptr ? ", " : "  ") + o.longName;
        if (o.value != nullptr) names += std::string(" ") + o.value;
        // Help lines after the first are indented under the first.
        std::string help = o.help;
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(27, ' '));
        fprintf(to, "  %-24s %s\n", names.c_str(), help.c_str());
    }
    fprintf(to,
            "\n"
            "Exit status: 0 when every book was converted (or left alone by -n),\n"
            "1 when any failed, 2 for a usage error.\n");
}

int UsageError(const char* what, const std::string& arg = "") {
    if (!arg.empty()) {
        fprintf(stderr, "mobi2html: %s: %s\n", what, arg.c_str());
    } else {
        fprintf(stderr, "mobi2html: %s\n", what);
    }
    fprintf(stderr, "Try 'mobi2html --help' for more information.\n");
    return kExitUsage;
}

// A path the command refuses to write over, with the advice on -o when
// more than one path was given.
int Refuse(const std::string& path, const std::string& why, bool severalPaths) {
    fprintf(stderr, "mobi2html: %s: %s%s%s\n", path.c_str(), why.c_str(), severalPaths ? "; " : "",
            severalPaths ? kSeveralBooks : "");
    return kExitUsage;
}

// Reads the command line into `settings`: an option's value follows it as
// the next argument, after '=' (long names) or joined to it (short names);
// "--" ends the options. Returns -1 to go on, or the exit status of a usage
// error, the help or the version.
int ParseCommandLine(int argc, char** argv, Settings& settings) {
    bool options = true;
    for (int i = 1; i < argc && settings.show == Settings::Show::kNothing; ++i) {
        const std::string a = argv[i];
        if (!options || a.empty() || a[0] != '-') {
            settings.args.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        const Option* option = nullptr;
        std::string value;
        bool hasValue = false;
        for (const Option& o : kOptions) {
            const std::string longName = o.longName;
            if (a == longName || (o.shortName != nullptr && a == o.shortName)) {
                option = &o;
            } else if (o.value != nullptr && a.compare(0, longName.size() + 1, longName + "=") == 0) {
                option = &o;
                value = a.substr(longName.size() + 1);
                hasValue = true;
            } else if (o.value != nullptr && o.shortName != nullptr && a.size() > 2 && a.compare(0, 2, o.shortName) == 0 &&
                       a[1] != '-') {
                option = &o;
                value = a.substr(2);
                hasValue = true;
            }
            if (option != nullptr) break;
        }
        if (option == nullptr) return UsageError("unknown option", a);
        if (option->value != nullptr && !hasValue) {
            if (i + 1 >= argc) return UsageError(option->missing, a);
            value = argv[++i];
        }
        const std::string error = option->apply(settings, value);
        if (!error.empty()) return UsageError(error.c_str(), value);
    }
    if (settings.show == Settings::Show::kHelp) {
        Usage(stdout);
        return kExitOk;
    }
    if (settings.show == Settings::Show::kVersion) {
        char* notice = GetMobiCopyright();
        printf("mobi2html %s\n%s\n", MOBI2HTML_VERSION, notice != nullptr ? notice : "");
        free(notice);
        return kExitOk;
    }
    if (settings.batch && settings.outDir.empty()) return UsageError("the output folder is empty");
    if (settings.args.empty()) return UsageError("no book given");
    if (!settings.batch && settings.args.size() > 2)
        return UsageError("too many arguments; use -o OUTDIR to convert several books");
    if (settings.jobs == 0) settings.jobs = mobi2html::UsableCpus();
    return -1;
}

// Every book failed with `rc` before any was converted: one line for
// people, or every book's JSON object.
int FailEveryBook(const std::vector<Job>& jobs, int rc, const std::string& why, bool json) {
    if (!json) {
        fprintf(stderr, "mobi2html: %s\n", why.c_str());
        return kExitFailed;
    }
    for (const Job& job : jobs) {
        Outcome o;
        o.book = job.book;
        o.output = job.output;
        o.rc = rc;
        o.message = why;
        fputs(mobi2html::JsonLine(o).c_str(), stdout);
    }
    return kExitFailed;
}

// The books and their HTML files. Returns -1 to go on, or the exit status
// when the output cannot be had: nothing is written before the output is
// known to be an HTML file ("mobi2html a.mobi b.epub" is two books by
// mistake), and a batch's folder is made first.
int PlanJobs(const Settings& settings, std::vector<Job>& jobs) {
    const std::vector<std::string>& args = settings.args;
    if (settings.batch) {
        const std::vector<std::string> outputs = mobi2html::BatchOutputs(settings.outDir, args);
        for (size_t i = 0; i < args.size(); ++i) jobs.push_back({args[i], outputs[i]});
        if (!MakeFolders(settings.outDir)) {
            const std::string why = std::string("cannot create ") + settings.outDir + ": " + strerror(errno);
            return FailEveryBook(jobs, MOBI_ERR_NO_FOLDER, why, settings.json);
        }
        for (Job& job : jobs) {
            job.leftAlone = settings.noClobber && Exists(job.output);
            job.part = settings.part;
        }
        return -1;
    }
    const bool severalPaths = args.size() == 2;
    const std::string out = severalPaths ? args[1] : mobi2html::Stem(args[0]) + ".html";
    if (IsFolder(out)) return Refuse(out, "is a folder, not an HTML file", severalPaths);
    if (!mobi2html::IsHtmlName(out))
        return Refuse(out, "not an HTML file name (.html, .htm or .xhtml), not overwritten", severalPaths);
    if (IsMobiFile(out)) return Refuse(out, "is a MOBI book, not overwritten", severalPaths);
    jobs.push_back({args[0], out, settings.noClobber && Exists(out), settings.part});
    return -1;
}

// Converts the books, printing each one's line in command-line order.
// False when the library cannot make a single operation table.
bool ConvertBooks(const std::vector<Job>& jobs, const Settings& settings, Printer& printer) {
    const size_t threads = std::min<size_t>(static_cast<size_t>(std::min(settings.jobs, kMaxJobs)), jobs.size());
    const long bookThreads = mobi2html::BookThreads(settings.threads, mobi2html::UsableCpus(), static_cast<long>(threads));
    // Each table decodes a book's text on up to bookThreads threads.
    std::vector<TableOption> options = settings.tableOptions;
    options.push_back({"threads", std::to_string(bookThreads)});
    return threads > 1 ? RunParallel(jobs, threads, options, printer) : RunSerial(jobs, options, printer);
}

// The batch's closing line; the exit status.
int Report(const std::vector<Job>& jobs, const Settings& settings, const Printer& printer) {
    const size_t converted = printer.converted(), leftAlone = printer.leftAlone();
    const size_t failed = jobs.size() - converted - leftAlone;
    if (settings.batch && !settings.json && !(settings.quiet && failed == 0)) {
        printf("%zu of %zu %s converted", converted, jobs.size(), jobs.size() == 1 ? "book" : "books");
        if (leftAlone > 0) printf(", %zu left alone", leftAlone);
        if (failed > 0) printf(", %zu failed", failed);
        printf("\n");
    }
    return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (const int exit = ParseCommandLine(argc, argv, settings); exit >= 0) return exit;
    std::vector<Job> jobs;
    if (const int exit = PlanJobs(settings, jobs); exit >= 0) return exit;
    const bool progress =
        settings.batch && !settings.json && !settings.quiet && jobs.size() > 1 && isatty(STDERR_FILENO);
    Printer printer(settings.json, settings.quiet, progress, jobs.size());
    if (!ConvertBooks(jobs, settings, printer)) {
        // Not a single operation table: nothing was converted or printed.
        return FailEveryBook(jobs, MOBI_ERR_INTERNAL, "internal failure: out of memory for the converter",
                             settings.json);
    }
    return Report(jobs, settings, printer);
}
