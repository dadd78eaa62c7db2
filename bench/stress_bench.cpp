// Hostile books: every case is converted in a fresh child process, whose
// wall time and peak resident memory (VmHWM) are reported per case.
// Aim: any input up to 16 MB converts, or is refused with a code, in under
// 2 s and under 256 MB.
//
//   stress_bench [FILTER]      run the cases whose name contains FILTER
//   stress_bench --one BOOK OUT  (internal) convert BOOK into OUT/book.html
//
// Families of cases (truncations, every offset of a list) print one row
// with their slowest time, largest memory and the codes seen.
// A plain program: it does not use Google Benchmark.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/hostile_books.h"
#include "support/huff_writer.h"
#include "support/kf8_writer.h"
#include "support/textread_writer.h"

namespace {

using hostile::BookRecipe;
using testbook::Be16;
using testbook::Be32;

constexpr double kTimeAim = 2.0;        // seconds
// In KB, the unit of both VmHWM and ru_maxrss: 256 * 1024 = 262144 KB, or 256 MB.
constexpr long kMemoryAimKb = 256 * 1024;
// Thirty times the time aim, so a case that is merely slow still finishes and reports how slow it
// was.
constexpr unsigned kChildTimeout = 60;  // seconds before a case counts as hung

// ---------------------------------------------------------------- child

// Peak resident memory of this process image. ru_maxrss would also count
// what the forking parent had resident before the exec.
long PeakRssKb() {
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    // Stays -1 when no VmHWM line turns up. Family takes the maximum with a value that starts at
    // 0, so a missing reading leaves a row's figure alone.
    long kb = -1;
    while (fgets(line, sizeof line, f) != nullptr) {
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    }
    fclose(f);
    return kb;
}

// The child's half of Convert, reached through "--one" in a process of its own. It returns 0 even
// when the book is refused: the refusal travels in the printed report, and the exit status only
// matters to Convert when no report arrives.
int RunOne(const char* book, const char* outDir) {
    // Keep a runaway case from taking the machine with it.
    struct rlimit as = {3ul << 30, 3ul << 30};
    // Bounds address space, not resident memory, so it sits far above the 256 MB aim. Past 3 GiB
    // an allocation fails inside the child instead of pushing the machine into swap.
    setrlimit(RLIMIT_AS, &as);
    struct rlimit fsize = {1ul << 30, 1ul << 30};
    // A write that would take a file past 1 GiB raises SIGXFSZ, whose default action ends the
    // child. Convert then shows the case as killed by that signal.
    setrlimit(RLIMIT_FSIZE, &fsize);
    // No handler is installed, so SIGALRM ends the process after this many seconds of wall time.
    // Convert recognises that signal and reports the case as hung.
    alarm(kChildTimeout);

    // The clock spans the service's whole life, from creation through conversion and the getters
    // to its release, and leaves out the exec and the making of the book.
    const auto t0 = std::chrono::steady_clock::now();
    MobiService* svc = CreateMobiService();
    int rc = svc->Init(svc->data, book);
    // Kept beside the code because the same number can come from either call; CodeOf uses it to
    // tell "Init 4" from "4".
    int stage = 0;  // 0: Init failed, 1: MobiToHtml ran
    if (rc == MOBI_OK) {
        stage = 1;
        rc = svc->MobiToHtml(svc->data, (std::string(outDir) + "/book.html").c_str());
        // The getters run after a successful Init whatever MobiToHtml returned, so a book that
        // fails half way exercises them too. The caller owns the returned strings and releases
        // them with free.
        free(svc->GetTitle(svc->data));
        free(svc->GetAuthor(svc->data));
        free(svc->GetCoverImageName(svc->data));
    }
    // Runs after a failed Init as well, and has to come before FreeMobiService because it still
    // needs svc->data.
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Four fields in the order that Convert's sscanf reads them, so the two formats have to change
    // together. The memory figure is a high-water mark, so reading it after the service was
    // released still gives the peak.
    printf("%d %d %.6f %ld\n", stage, rc, secs, PeakRssKb());
    return 0;
}

// ---------------------------------------------------------------- parent

struct Result {
    bool ok = false;        // the child reported
    std::string failure;    // otherwise: how it ended
    // Stage and code mean something only when ok is set; CodeOf looks at failure first.
    int stage = 0;
    int rc = 0;
    double secs = 0;
    // The child's own VmHWM in KB, or the kernel's ru_maxrss for a child that ended without a
    // report.
    long maxRssKb = 0;
};

// Path of the running program, which Convert executes again for each input. main sets it before
// Cases runs.
std::string g_self;
// Scratch directory made by main. It holds the current book.mobi and the out directory, both
// reused by each conversion, so conversions must run one at a time.
std::string g_work;

// Empties a directory but leaves the directory itself, so callers that want it gone call rmdir
// afterwards. A directory that cannot be opened, such as one not made yet, is passed over.
void RemoveTree(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Following these two entries would recurse forever or climb into the parent directory and
        // delete there.
        if (name == "." || name == "..") continue;
        const std::string p = dir + "/" + name;
        struct stat st;
        // lstat does not follow symbolic links, so a link to a directory is unlinked like a file
        // and its target is left untouched.
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            RemoveTree(p);
            rmdir(p.c_str());
        } else {
            unlink(p.c_str());
        }
    }
    closedir(d);
}

// Runs one input from bytes to Result: writes the book, starts this same program with "--one",
// collects its report through a pipe, then turns the exit status and the report into a code or a
// failure text.
Result Convert(const std::string& bytes) {
    const std::string book = g_work + "/book.mobi";
    const std::string out = g_work + "/out";
    // Clears the output of the previous input, so files do not pile up over a family. The
    // directory itself survives RemoveTree, so from the second input on mkdir finds it there and
    // its error does not matter.
    RemoveTree(out);
    mkdir(out.c_str(), 0777);
    testbook::WriteFile(book, bytes);

    int fds[2];
    if (pipe(fds) != 0) return {false, "pipe failed"};
    // Leaves no pending output for the fork to copy. On the first case main's heading line may
    // still be in the buffer when stdout is not a terminal.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the write end of the pipe, so the printf in RunOne
        // reaches the parent. Both original descriptors can then be closed, as descriptor 1 keeps
        // the pipe open.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        // Starting a new process image resets VmHWM, so the memory of the parent, which may hold a
        // large input, is not charged to the case. The cast gives the variadic call the null char
        // pointer that ends its argument list.
        execl(g_self.c_str(), g_self.c_str(), "--one", book.c_str(), out.c_str(), static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers
        // inherited from the parent, and the status shows up in the table as "no report (exit
        // 127)".
        _exit(127);
    }
    // While the parent held a write end of its own, the read loop below would never see the end of
    // the pipe and would block for good.
    close(fds[1]);
    std::string report;
    char buf[256];
    // Reads until the child's end is closed, and does so before waiting, so a child with much to
    // print cannot stall on a full pipe while the parent waits for it to exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    // Waits for this one child and fetches the resource usage of that child alone; getrusage would
    // mix in the earlier children.
    wait4(pid, &status, 0, &ru);

    Result r;
    r.maxRssKb = ru.ru_maxrss;  // an upper bound, used when the child did not report
    // Tested before the report is parsed, because WEXITSTATUS has a meaning only for a process
    // that exited by itself.
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        r.failure = sig == SIGALRM ? "HUNG (>" + std::to_string(kChildTimeout) + " s)"
                                   : std::string("KILLED by ") + strsignal(sig);
        return r;
    }
    // All four fields are required. "1 0 0.123456 20480" reads as stage 1, code 0, 0.123456 s and
    // 20 MB, and the last field replaces the ru_maxrss bound set above. Anything else printed on
    // the child's standard output ahead of the report would spoil the match.
    if (sscanf(report.c_str(), "%d %d %lf %ld", &r.stage, &r.rc, &r.secs, &r.maxRssKb) != 4) {
        r.failure = "no report (exit " + std::to_string(WEXITSTATUS(status)) + ")";
        return r;
    }
    r.ok = true;
    return r;
}

// One line of the table, merged from the runs of a family: sizes, times and memory are maxima,
// which may come from different runs.
struct Row {
    std::string name;
    size_t inputBytes = 0;
    size_t runs = 0;
    // A set, so a code seen in many runs is listed once. The order is that of text, not of
    // numbers, so "12" comes before "4".
    std::set<std::string> codes;
    double maxSecs = 0;
    long maxRssKb = 0;
    // Set when a child ended without a report. It needs a flag of its own because such a run
    // leaves secs at 0 and would otherwise look fast.
    bool failed = false;
    size_t unexpected = 0;  // runs whose code is not the one the input calls for
};

// Gives the text shown in the table: "Init 4" when Init returned 4, "12" when MobiToHtml returned
// 12, or the failure text. ExpectCutCode has to use the same spelling, because Family compares the
// two as strings.
std::string CodeOf(const Result& r) {
    if (!r.ok) return r.failure;
    return (r.stage == 0 ? "Init " : "") + std::to_string(r.rc);
}

// Kept after printing so that main can count the rows over the aim.
std::vector<Row> g_rows;
std::string g_filter;

// A case-sensitive search for the filter anywhere in the name; an empty filter accepts every case.
bool Wanted(const std::string& name) { return g_filter.empty() || name.find(g_filter) != std::string::npos; }

void PrintRow(const Row& row) {
    std::string codes;
    for (const std::string& c : row.codes) codes += (codes.empty() ? "" : ",") + c;
    // Unexpected codes are left out here because they get a note of their own on the line. main
    // counts both kinds as over.
    const bool over = row.failed || row.maxSecs >= kTimeAim || row.maxRssKb >= kMemoryAimKb;
    // The note about unexpected runs is built in a temporary string whose c_str() is used inside
    // the call. That holds because temporaries live until the end of the full expression; moved to
    // a pointer variable, the text would be gone.
    printf("%-58s %10zu %5zu  %-18s %9.3f %9.1f %s%s\n", row.name.c_str(), row.inputBytes, row.runs, codes.c_str(),
           row.maxSecs, row.maxRssKb / 1024.0, over ? " <-- over the aim" : "",
           row.unexpected > 0 ? (" <-- " + std::to_string(row.unexpected) + " runs with another code than expected").c_str()
                              : "");
    // Shows each row as soon as it is done, even when the output goes to a file, and leaves the
    // buffer empty for the next fork.
    fflush(stdout);
}

// One row for a family of inputs made on demand (inputs can be large).
// `expect`, when given, names the code an input calls for ("" for none).
void Family(const std::string& name, size_t count, const std::function<std::string(size_t)>& make,
            const std::function<std::string(const std::string&)>& expect = nullptr) {
    // Tested before make is called, so a skipped family costs nothing. A count of 0 is how a
    // family is left out when its sample file is missing.
    if (!Wanted(name) || count == 0) return;
    Row row;
    row.name = name;
    for (size_t i = 0; i < count; ++i) {
        // Lives for one pass of the loop, so the parent holds one made input of the family at a
        // time.
        const std::string bytes = make(i);
        row.inputBytes = std::max(row.inputBytes, bytes.size());
        const Result r = Convert(bytes);
        ++row.runs;
        row.codes.insert(CodeOf(r));
        const std::string expected = expect ? expect(bytes) : std::string();
        // A child that crashed or hung has its failure text as its code, so it counts as
        // unexpected too wherever a code was called for.
        if (!expected.empty() && CodeOf(r) != expected) ++row.unexpected;
        row.maxSecs = std::max(row.maxSecs, r.secs);
        row.maxRssKb = std::max(row.maxRssKb, r.maxRssKb);
        // A refusal with a code is not a failure; only a child that did not report is.
        if (!r.ok) row.failed = true;
    }
    PrintRow(row);
    g_rows.push_back(row);
}

// A family with one member, whose index is ignored. Capturing make by reference is enough because
// Family calls it before returning.
void Case(const std::string& name, const std::function<std::string()>& make) {
    Family(name, 1, [&make](size_t) { return make(); });
}

// ---------------------------------------------------------------- books

uint32_t Get32(const std::string& b, size_t at) {
    // A read that would pass the end gives 0, so a caller cannot tell a missing field from a zero
    // one. The bytes are read big-endian, through unsigned char, as a signed 0xFF would otherwise
    // spread ones over the higher bits.
    if (at + 4 > b.size()) return 0;
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}
// Overwrites in place and never changes the length of the book. A patch that does not fit
// completely is dropped as a whole, without a sign, so the offset passed in has to be right for
// the case to test what its name says.
void Put(std::string& b, size_t at, const std::string& bytes) {
    if (at + bytes.size() <= b.size()) b.replace(at, bytes.size(), bytes);
}
size_t RecordCount(const std::string& b) {
    // The count is the big-endian pair at bytes 76 and 77, the last two of the 78-byte header:
    // 0x01 0x02 means 258 records. A shorter string counts as having none.
    return b.size() < 78 ? 0 : (static_cast<unsigned char>(b[76]) << 8) | static_cast<unsigned char>(b[77]);
}
// Entries of the record list are 8 bytes long and start with the offset: entry 3 is at 78 + 24 =
// 102. An entry beyond the string reads as 0.
uint32_t RecordOffset(const std::string& b, size_t k) { return Get32(b, 78 + 8 * k); }
void SetRecordOffset(std::string& b, size_t k, uint32_t v) { Put(b, 78 + 8 * k, Be32(v)); }

// Returns exactly `bytes` bytes, cutting the last copy where needed: Repeat("<b>", 4) is "<b><".
// The unit must not be empty, or the loop would not end.
std::string Repeat(const std::string& unit, size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) s += unit;
    s.resize(bytes);
    return s;
}

// The code a book cut short calls for, read from its own Palm header: one
// that ends before its type and creator is no MOBI book (Init 4); one whose
// record list does not fit, or that names a record starting past its end,
// is cut (12). "" when the bytes do not show a cut (the last record's end
// cannot be told).
std::string ExpectCutCode(const std::string& b) {
    if (b.size() < 68) return "Init 4";
    const size_t n = RecordCount(b);
    // With 8 records the list ends at 78 + 64 = 142, so 141 bytes are a cut. Lengths from 68 to 77
    // land here too: RecordCount gives 0 for them and the bare 78 is the limit.
    if (b.size() < 78 + 8 * n) return std::to_string(MOBI_ERR_TRUNCATED);
    for (size_t k = 0; k < n; ++k) {
        // An offset equal to the size is no proof of a cut, since an empty last record may start
        // right at the end.
        if (RecordOffset(b, k) > b.size()) return std::to_string(MOBI_ERR_TRUNCATED);
    }
    return "";
}

// The ordinary book that the truncation and offset cases break: PalmDOC
// text with links and pictures, EXTH author and cover.
std::string BaseBook() {
    std::string text = "<html><body><p><a filepos=0000000040>start</a></p>";
    while (text.size() < 20000) {
        text += "<p>Some text with <a filepos=0000000100>a link</a> and <img recindex=\"00001\"> and "
                "<img recindex=\"00002\"></p>";
    }
    text += "</body></html>";
    BookRecipe recipe;
    recipe.text = text;
    recipe.compression = 2;
    // Three pictures, of which the text names the first two by recindex; the third is present
    // without a link to it.
    recipe.pictures = {hostile::TinyJpeg(), hostile::TinyPng(), hostile::TinyGif()};
    recipe.tail = {"FLIS", "FCIS"};
    recipe.coverOffset = 0;
    recipe.author = "Doe, John";
    return hostile::MakeBook(recipe);
}

std::string HuffBaseBook() {
    BookRecipe recipe;
    // The paragraph is 56 bytes, so 12000 bytes hold 214 of them and then "<p>Huffman coded": the
    // text ends inside an open paragraph.
    recipe.text = Repeat("<p>Huffman coded text <a filepos=0000000010>link</a></p>", 12000);
    recipe.compression = 17480;
    recipe.extraFlags = 3;
    recipe.pictures = {hostile::TinyJpeg()};
    recipe.coverOffset = 0;
    return hostile::MakeBook(recipe);
}

// Field offsets of record 0 that a reader looks at, and of the EXTH block.
const size_t kRecord0Fields[] = {0, 2, 4, 8, 10, 12, 16, 20, 24, 28, 84, 88, 108, 112, 116, 128, 240, 242, 244};

// Compression stays at the recipe's default. The encoding is a Windows code page number: 65001 is
// UTF-8, and the cp1252 cases pass 1252.
std::string PlainBook(const std::string& text, size_t recordSize = 4096, uint32_t encoding = 65001) {
    BookRecipe recipe;
    recipe.text = text;
    recipe.recordSize = recordSize;
    recipe.encoding = encoding;
    return hostile::MakeBook(recipe);
}

// A HUFF/CDIC book with the given HUFF record and dictionary, and one text
// record holding `codes`.
std::string HuffBook(const std::string& huff, const std::vector<std::string>& cdics, const std::string& textRecord,
                     size_t textRecords = 1, uint16_t recordSize = 4096) {
    testbook::Record0 r0;
    r0.compression = 17480;
    r0.textRecordCount = static_cast<uint16_t>(textRecords);
    r0.textRecordSize = recordSize;
    // Text records take numbers 1 to textRecords, so the HUFF record follows at textRecords + 1
    // and the dictionaries come right after it. With 255 text records and one dictionary, HUFF is
    // record 256 and the CDIC record is 257.
    r0.firstHuffRecord = static_cast<uint32_t>(textRecords + 1);
    r0.huffRecordCount = static_cast<uint32_t>(1 + cdics.size());
    std::vector<std::string> records;
    records.reserve(textRecords + cdics.size() + 2);
    for (size_t i = 0; i < textRecords; ++i) records.push_back(textRecord);
    records.push_back(huff);
    for (const std::string& c : cdics) records.push_back(c);
    // A record ends where the next one starts, so this closing record gives the last dictionary
    // its end.
    records.push_back("end");
    return testbook::BuildBook(r0, records);
}

// Phrases 0..k-1 are each made of `fan` codes of the next phrase (the last
// refers back to the first), so every level multiplies the work by fan.
std::string MutualPhrasesBook(unsigned phrases, unsigned fan, bool selfOnly) {
    hostile::HuffDictionary dict;
    dict.codeBits = 8;
    dict.cdicBits = 8;
    for (unsigned i = 0; i < phrases; ++i) {
        // With 4 phrases the chain is 0, 1, 2, 3 and back to 0; with selfOnly each phrase names
        // itself. Either way no phrase ever reaches literal text.
        const uint32_t next = selfOnly ? i : (i + 1) % phrases;
        // The false marks the phrase as made of codes that must be expanded again, where literal
        // phrases elsewhere pass true. With a fan of 4, one code turns into 4, then 16, then 64,
        // without an end.
        dict.phrases.push_back({hostile::EncodeCodes(std::vector<uint32_t>(fan, next), 8), false, {}});
    }
    return HuffBook(hostile::HuffRecord(8), hostile::CdicRecords(dict),
                    hostile::EncodeCodes(std::vector<uint32_t>(64, 0), 8));
}

// ---------------------------------------------------------------- newer format

std::string FontOf(size_t size) {
    // The explicit length is needed because the string starts with a zero byte; built from the
    // pointer alone it would be empty. The rest is zero filling up to the wanted size.
    std::string f("\x00\x01\x00\x00", 4);
    f.resize(size, '\0');
    return f;
}

// A book in the newer format: one part holding `body`, a stylesheet flow
// naming the resources in `named` (numbers from 1), then the resources.
std::string Kf8StressBook(const std::string& body, const std::vector<std::string>& resources,
                          const std::vector<size_t>& named, uint16_t compression = 2) {
    testbook::Kf8Book book;
    book.compression = compression;
    const std::string sk = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>S</title>"
                           "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>"
                           "</head><body>\n</body></html>";
    // The body goes in right before the line break ahead of the closing body tag, that is,
    // directly after the opening one.
    book.parts.push_back({sk, {{sk.find("\n</body>"), body}}});
    std::string css = "p { margin: 0 }\n";
    // One rule per named resource. A resource missing from `named` is still stored in the book,
    // but no rule refers to it. Four base-32 digits reach 1048575, well above the 3000 resources
    // used below.
    for (size_t n : named) css += "@font-face { src: url(kindle:embed:" + testbook::Base32(n, 4) + ") }\n";
    book.flows = {css};
    book.resources = resources;
    return testbook::BuildKf8File(testbook::LayoutKf8(book));
}

std::vector<size_t> OneTo(size_t n) {
    std::vector<size_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = i + 1;
    return v;
}

// `count` HUFF/CDIC text records of 64 codes of one 1024-byte phrase: each
// expands to a whole record of `recordSize` bytes from 64 bytes.
std::string ExpandingHuffBook(size_t count, uint16_t recordSize) {
    hostile::HuffDictionary dict;
    // A literal phrase: 64 codes of it make 65536 bytes, one more than the record size of 65535
    // that the callers pass.
    dict.phrases.push_back({std::string(1024, 'x'), true, {}});
    return HuffBook(hostile::HuffRecord(8), hostile::CdicRecords(dict),
                    hostile::EncodeCodes(std::vector<uint32_t>(64, 0), 8), count, recordSize);
}

// A PalmDOC record of 13 KB that expands to 64 KB: back-references of 10
// bytes at distance 1, 2 bytes in, 10 out.
std::string ExpandingPalmDocRecord() {
    // The literal byte has to come first, since a back-reference at distance 1 copies the byte
    // just before it.
    std::string rec = "a";
    // Bits 3 to 13 hold the distance and the low three bits the length minus 3, so 0x800F means
    // distance 1, length 10. The 6600 pairs take 13200 bytes and give 66000, which with the first
    // byte makes 66001.
    for (int i = 0; i < 6600; ++i) rec += Be16(0x8000 | (1 << 3) | 7);
    return rec;
}

// 65535 records of which 65534 text records (of record size 65535) all
// start at record 1's bytes, `text`, alternately claiming `claimed` bytes
// and (by a descending offset) almost 4 GB.
std::string SharedTextRecordsBook(uint16_t compression, const std::string& text, uint32_t claimed) {
    testbook::Record0 rec0;
    rec0.compression = compression;
    rec0.textRecordSize = 65535;
    rec0.textRecordCount = 65534;
    const std::string r0bytes = testbook::BuildRecord0(rec0);
    // Record 0 starts after the header, the list and 2 bytes of padding, at 78 + 524280 + 2 =
    // 524360, and the shared text follows directly behind it.
    const uint32_t textAt = static_cast<uint32_t>(78 + 8 * 65535 + 2 + r0bytes.size());
    std::vector<uint32_t> offsets(65535);
    offsets[0] = 78 + 8 * 65535 + 2;
    // An odd record runs up to its even successor and so has `claimed` bytes. An even one is
    // followed by a lower offset, and the difference taken in 32 bits wraps: with 65535 claimed it
    // is 4294901761.
    for (size_t k = 1; k < 65535; ++k) offsets[k] = k % 2 ? textAt : textAt + claimed;
    testbook::PdbOptions opt;
    opt.offsets = offsets;
    // Only records 0 and 1 have contents. The offsets given in the options make the others point
    // into record 1, which keeps the file small despite its 65535 records.
    std::vector<std::string> records(65535);
    records[0] = r0bytes;
    records[1] = text;
    return testbook::BuildPdb(records, opt);
}

// ---------------------------------------------------------------- record lengths

// `count` text records whose offsets decrease (each record's successor
// starts before it) in a file of about `fileBytes`: all text records hold the
// same bytes, stored back to back; record k is listed at the place of record
// count + 1 - k. PalmDOC records are literals; HUFF/CDIC records are coded
// with the byte dictionary, whose group follows the text records.
std::string DescendingTextBook(size_t count, uint16_t compression, size_t fileBytes, bool zigzag = false) {
    const size_t huffRecords = compression == 17480 ? 2 : 0;
    const size_t total = 1 + count + huffRecords + 1;
    const size_t listBytes = 78 + 8 * total + 2;
    // What the record list leaves of the file is shared out evenly, with at least 1 byte per
    // record. For 65533 PalmDOC records in 721 KB that is (738304 - 524360) / 65533, or 3 bytes
    // each.
    const size_t per = std::max<size_t>(1, (fileBytes > listBytes ? fileBytes - listBytes : 0) / count);
    std::string text = Repeat("<p>Overlapping text records.</p>", per);
    std::string record = compression == 17480 ? hostile::HuffEncodeBytes(text) : text;

    testbook::Record0 rec0;
    rec0.compression = compression;
    rec0.textRecordCount = static_cast<uint16_t>(count);
    // Every slot starts as the text record; record 0, the Huffman pair and the closing record are
    // put over it below.
    std::vector<std::string> records(total, record);
    if (compression == 17480) {
        rec0.firstHuffRecord = static_cast<uint32_t>(count + 1);
        rec0.huffRecordCount = 2;
        records[count + 1] = hostile::HuffRecord(8);
        records[count + 2] = hostile::CdicRecords(hostile::ByteDictionary(8, 8))[0];
    }
    records[0] = testbook::BuildRecord0(rec0);
    records[total - 1] = "end";

    std::vector<uint32_t> offsets(total);
    uint32_t at = static_cast<uint32_t>(listBytes);
    for (size_t k = 0; k < total; ++k) {
        offsets[k] = at;
        at += static_cast<uint32_t>(records[k].size());
    }
    const uint32_t textAt = offsets[1];
    // With 3 records, record 1 lists the third place, record 2 the second and record 3 the first.
    // The record after the text keeps its natural offset, so the last text record spans the whole
    // text. The step is the stored size, which may differ from `per` once the text is coded.
    for (size_t k = 1; k <= count; ++k) offsets[k] = textAt + static_cast<uint32_t>((count - k) * record.size());
    // Zigzag: odd records list the start of the text, even ones its end, so
    // every odd record runs over the whole text and every even one is empty.
    const uint32_t textEnd = textAt + static_cast<uint32_t>(count * record.size());
    if (zigzag) {
        // With 100 records in 16 MB each record stores 167763 bytes, so the 50 odd ones claim
        // 16776300 bytes each, about 839 MB together.
        for (size_t k = 1; k <= count; ++k) offsets[k] = k % 2 ? textAt : textEnd;
    }
    testbook::PdbOptions options;
    options.offsets = offsets;
    return testbook::BuildPdb(records, options);
}

void RecordLengthRows() {
    struct Shape {
        const char* kind;
        uint16_t compression;
        size_t count;
        size_t seenBytes[2];  // the sizes the slow conversions were seen at
    };
    // The counts 65533 and 65531 are the largest that fit: with record 0, the closing record and,
    // for HUFF/CDIC, the two dictionary records, they reach 65535, the most a 16-bit count can
    // state.
    const Shape shapes[] = {{"PalmDOC", 2, 10000, {721u << 10, 2816u << 10}},
                            {"PalmDOC", 2, 65533, {721u << 10, 2816u << 10}},
                            {"HUFF/CDIC", 17480, 10000, {660u << 10, 1679u << 10}},
                            {"HUFF/CDIC", 17480, 65531, {660u << 10, 1679u << 10}}};
    for (const Shape& shape : shapes) {
        for (size_t bytes : {shape.seenBytes[0], shape.seenBytes[1], size_t{16} << 20}) {
            const std::string name = std::to_string(shape.count) + " " + shape.kind +
                                     " text records, offsets decreasing, " + std::to_string(bytes >> 10) + " KB";
            Case(name, [&] { return DescendingTextBook(shape.count, shape.compression, bytes); });
        }
    }
    for (size_t count : {100, 1000, 10000, 65533}) {
        Case(std::to_string(count) + " PalmDOC text records, offsets zigzag over 16 MB", [&] {
            return DescendingTextBook(count, 2, size_t{16} << 20, true);
        });
    }
}

void Cases() {
    // Made once and shared by the cases that follow, which patch copies and leave this one as it
    // is. It is built even when the filter skips all of them.
    const std::string base = BaseBook();
    const size_t n = RecordCount(base);
    const uint32_t r0 = RecordOffset(base, 0);

    // ---- truncation
    Family("truncated: inside the Palm database header (every field)", 20, [&](size_t i) {
        static const size_t cuts[] = {0, 1, 31, 32, 33, 34, 52, 60, 62, 64, 66, 68, 72, 76, 77, 78, 80, 82, 86, 90};
        return base.substr(0, cuts[i]);
    }, ExpectCutCode);
    // Each entry is cut twice: after its 4 offset bytes and after only 3 of them. The result is
    // always shorter than 78 + 8 * n, so a truncation code is expected every time.
    Family("truncated: inside the record list (every entry)", 2 * n,
           [&](size_t i) { return base.substr(0, 78 + 8 * (i / 2) + (i % 2 ? 3 : 4)); }, ExpectCutCode);
    Family("truncated: inside record 0 (every header field)", std::size(kRecord0Fields) + 6, [&](size_t i) {
        // The cut keeps just the first byte of the field.
        if (i < std::size(kRecord0Fields)) return base.substr(0, r0 + kRecord0Fields[i] + 1);
        const size_t exth = r0 + 16 + 232;  // the EXTH block and its records
        // The six further inputs end 2 bytes into each of the first six 4-byte words of the EXTH
        // block.
        return base.substr(0, exth + 4 * (i - std::size(kRecord0Fields)) + 2);
    }, ExpectCutCode);
    Family("truncated: inside every record (first byte, middle)", 2 * n, [&](size_t i) {
        const size_t k = i / 2;
        const uint32_t at = RecordOffset(base, k);
        const uint32_t end = k + 1 < n ? RecordOffset(base, k + 1) : static_cast<uint32_t>(base.size());
        // Odd inputs keep one byte of the record, even ones its first half. For the last record no
        // listed offset lies past the cut, so ExpectCutCode names no code and the run is only
        // timed.
        return base.substr(0, i % 2 ? at + 1 : at + (end - at) / 2);
    }, ExpectCutCode);
    const std::string huffBase = HuffBaseBook();
    const size_t hn = RecordCount(huffBase);
    Family("truncated: HUFF/CDIC book inside every record", hn, [&](size_t k) {
        const uint32_t at = RecordOffset(huffBase, k);
        const uint32_t end = k + 1 < hn ? RecordOffset(huffBase, k + 1) : static_cast<uint32_t>(huffBase.size());
        return huffBase.substr(0, at + (end - at) / 2);
    }, ExpectCutCode);
    const std::string sample = testbook::ReadFile(testbook::BooksDir() + "/compiler-huffcdic.mobi");
    const size_t sn = RecordCount(sample);
    Family("truncated: sample HUFF/CDIC book inside every record", sample.empty() ? 0 : sn, [&](size_t k) {
        const uint32_t at = RecordOffset(sample, k);
        const uint32_t end = k + 1 < sn ? RecordOffset(sample, k + 1) : static_cast<uint32_t>(sample.size());
        return sample.substr(0, at + (end - at) / 2);
    }, ExpectCutCode);
    Family("header fields of record 0 each set to 0xFF..", std::size(kRecord0Fields), [&](size_t i) {
        std::string b = base;
        // Always four bytes, so for a two-byte field the neighbour is overwritten as well: at
        // offset 0 it covers the fields at 0 and 2.
        Put(b, r0 + kRecord0Fields[i], std::string(4, '\xFF'));
        return b;
    });

    // ---- record offsets
    Case("record offsets descending", [&] {
        std::string b = base;
        // Reads the offsets from the untouched base; taken from the copy, the second half of the
        // loop would pick up entries already overwritten.
        for (size_t k = 0; k < n; ++k) SetRecordOffset(b, k, RecordOffset(base, n - 1 - k));
        return b;
    });
    Case("record offsets descending, record 0 kept first", [&] {
        std::string b = base;
        for (size_t k = 1; k < n; ++k) SetRecordOffset(b, k, RecordOffset(base, n - k));
        return b;
    });
    Case("record offsets all past the end of the file", [&] {
        std::string b = base;
        // Record 0 lands exactly on the end of the file and each later one 1000 bytes further out.
        for (size_t k = 0; k < n; ++k) SetRecordOffset(b, k, static_cast<uint32_t>(b.size() + 1000 * k));
        return b;
    });
    Case("record offsets past the end, record 0 kept", [&] {
        std::string b = base;
        for (size_t k = 1; k < n; ++k) SetRecordOffset(b, k, 0xFFFFFF00u + static_cast<uint32_t>(k));
        return b;
    });
    Family("one record offset set to 0xFFFFFFFF (each record)", n, [&](size_t k) {
        std::string b = base;
        SetRecordOffset(b, k, 0xFFFFFFFFu);
        return b;
    });
    Case("all record offsets equal", [&] {
        std::string b = base;
        // From record 1 on, each record but the last becomes empty, and the last spans everything
        // up to the end of the file.
        for (size_t k = 1; k < n; ++k) SetRecordOffset(b, k, RecordOffset(base, 1));
        return b;
    });

    // ---- counts and sizes
    Case("65535 records announced, 10 present", [&] {
        std::string b = base;
        // Only the count changes. A list of 65535 entries would take 524280 bytes, so a reader
        // that trusted the count would take record contents for list entries.
        Put(b, 76, Be16(65535));
        return b;
    });
    Case("65535 records announced, file ends after the header", [&] {
        std::string b = base.substr(0, 78);
        Put(b, 76, Be16(65535));
        return b;
    });
    Case("65535 real records of 8 bytes, 65534 text records", [&] {
        testbook::Record0 rec0;
        rec0.textRecordCount = 65534;
        std::vector<std::string> records(65534, "<p>x</p>");
        return testbook::BuildBook(rec0, records);
    });
    Case("text record count 65535 in a 3-record book", [&] {
        std::string b = base;
        Put(b, r0 + 8, Be16(65535));
        return b;
    });
    Case("text record size 65535, PalmDOC records", [&] {
        BookRecipe recipe;
        recipe.text = Repeat("<p>Text of a big record size.</p>", 16 << 20);
        recipe.compression = 2;
        recipe.recordSize = 65535;
        return hostile::MakeBook(recipe);
    });
    Case("text record size 65535, 255 records each expanding to 64 KB", [&] {
        testbook::Record0 rec0;
        rec0.compression = 2;
        rec0.textRecordSize = 65535;
        rec0.textRecordCount = 255;
        // Each record decodes to 66001 bytes against a stated size of 65535, so a file of about
        // 3.4 MB stands for some 16 MB of text.
        return testbook::BuildBook(rec0, std::vector<std::string>(255, ExpandingPalmDocRecord()));
    });
    Case("65535 text records of 65535 bytes over overlapping offsets", [&] {
        // The text is twice the claimed length, so there are 65535 real bytes behind both starting
        // points that the records use.
        return SharedTextRecordsBook(1, Repeat("<p>overlap</p>", 2 * 65535), 65535);
    });
    Case("65535 PalmDOC records sharing one 13 KB record that expands to 64 KB", [&] {
        const std::string rec = ExpandingPalmDocRecord();
        return SharedTextRecordsBook(2, rec + rec, static_cast<uint32_t>(rec.size()));
    });

    Case("65530 HUFF/CDIC records of one code, each a 32 KB phrase", [&] {
        hostile::HuffDictionary dict;
        // 32767 bytes is the most the 15-bit length of a phrase can state. One code per record
        // over 65530 records would come to 2147221510 bytes, close to 2 GB from 64 KB of codes.
        dict.phrases.push_back({Repeat("<p>phrase</p>", 32767), true, {}});
        dict.phrases.push_back({"x", true, {}});
        return HuffBook(hostile::HuffRecord(8), hostile::CdicRecords(dict),
                        hostile::EncodeCodes({0}, 8), 65530, 65535);
    });
    Case("PalmDOC text of 2 million distinct filepos links", [&] {
        std::string text;
        text.reserve(48u << 20);
        for (size_t i = 0; i < 2000000; ++i) {
            char link[48];
            // A link is 27 bytes while its target moves by 23, so the targets are all different,
            // fall at changing places within the links and stay inside the 54 million bytes of
            // text.
            snprintf(link, sizeof link, "<a filepos=%010zu>x</a>", i * 23);
            text += link;
        }
        BookRecipe recipe;
        recipe.text = text;
        recipe.compression = 2;
        return hostile::MakeBook(recipe);
    });

    // ---- EXTH, title, author
    auto exthBook = [](const std::function<void(testbook::Record0&)>& edit) {
        // The small book the cases below damage: record 1 is the text, record 2 the picture, which
        // is why firstImageIndex is 2, and record 3 closes the file.
        testbook::Record0 rec0;
        rec0.textRecordCount = 1;
        rec0.firstImageIndex = 2;
        // Type 100 is the author and 201 the cover's offset among the pictures. The third member
        // replaces the stated length of a record when given; left empty, the length is the true
        // one.
        rec0.exth = {{100, "Doe, John", {}}, {201, Be32(0), {}}};
        // Runs after the defaults are in place, so a case can change or replace any of them.
        edit(rec0);
        return testbook::BuildBook(rec0, {"<p>text</p>", hostile::TinyJpeg(), "end"});
    };
    Case("EXTH record count 2^32-1", [&] { return exthBook([](testbook::Record0& r) { r.exthCount = 0xFFFFFFFFu; }); });
    Case("EXTH count 2^32-1, 100000 empty records in record 0", [&] {
        return exthBook([](testbook::Record0& r) {
            // A stated length of 0 would keep a reader that steps by it on the same record for all
            // the announced 2^32-1 records.
            r.exth.assign(100000, {300, "", 0u});
            r.exthCount = 0xFFFFFFFFu;
        });
    });
    Case("EXTH record length 2^32-1", [&] {
        return exthBook([](testbook::Record0& r) { r.exth.insert(r.exth.begin(), {100, "x", 0xFFFFFFFFu}); });
    });
    Case("title length 2^32-1", [&] { return exthBook([](testbook::Record0& r) { r.fullNameLength = 0xFFFFFFFFu; }); });
    Case("title length 2^32-8, offset 2^32-16", [&] {
        return exthBook([](testbook::Record0& r) {
            // Added in 32 bits, offset and length wrap to 0xFFFFFFE8, so the end of the title
            // would seem to lie before its start.
            r.fullNameLength = 0xFFFFFFF8u;
            r.fullNameOffset = 0xFFFFFFF0u;
        });
    });
    Case("author length 2^32-1", [&] {
        return exthBook([](testbook::Record0& r) { r.exth.insert(r.exth.begin(), {100, "Doe, John", 0xFFFFFFFFu}); });
    });
    Case("author length 2^32-8", [&] {
        // Adding 8, the size of an EXTH record's own type and length fields, wraps this length to
        // 0.
        return exthBook([](testbook::Record0& r) { r.exth.insert(r.exth.begin(), {100, "Doe, John", 0xFFFFFFF8u}); });
    });
    Case("cover offset 2^32-2 (record number wraps)", [&] {
        // The cover's record is firstImageIndex plus this offset: 2 + 0xFFFFFFFE is 0 in 32 bits,
        // which is record 0 and no picture.
        return exthBook([](testbook::Record0& r) { r.exth = {{201, Be32(0xFFFFFFFEu), {}}}; });
    });

    // ---- pictures
    Case("picture record claiming 4 GB (next offset lower)", [&] {
        // The empty edit keeps the default records. With record 3 starting one byte before record
        // 2, the picture's length, taken as a 32-bit difference, becomes 2^32 - 1.
        std::string b = exthBook([](testbook::Record0&) {});
        // Record 2 is the picture; make record 3 start before it.
        SetRecordOffset(b, 3, RecordOffset(b, 2) - 1);
        return b;
    });
    Case("last record at offset 0x0FFFFFF0", [&] {
        std::string b = exthBook([](testbook::Record0&) {});
        // The picture in record 2 now seems to reach to this offset, nearly 256 MB into a very
        // short file.
        SetRecordOffset(b, 3, 0x0FFFFFF0u);
        return b;
    });
    Case("16 MB picture record, first image index 1", [&] {
        testbook::Record0 rec0;
        rec0.firstImageIndex = 1;
        return testbook::BuildBook(rec0, {hostile::TinyJpeg() + std::string(16 << 20, 'j'), "end"});
    });
    Case("65534 picture records", [&] {
        testbook::Record0 rec0;
        rec0.firstImageIndex = 1;
        std::vector<std::string> records(65534, hostile::TinyGif());
        return testbook::BuildBook(rec0, records);
    });

    // ---- the picture walk: records judged by their first bytes
    Case("65534 records that hold no picture, 256 bytes each", [&] {
        testbook::Record0 rec0;
        rec0.firstImageIndex = 1;
        std::vector<std::string> records;
        records.reserve(65534);
        // Four bytes of mark and 252 of filler; together the records come to 16776704 bytes, just
        // under 16 MB.
        for (size_t i = 0; i < 65534; ++i) records.push_back((i % 2 ? "SRCS" : "RESC") + std::string(252, 's'));
        return testbook::BuildBook(rec0, records);
    });
    Case("16 MB source record between two pictures, cover after it", [&] {
        testbook::Record0 rec0;
        rec0.firstImageIndex = 1;
        // Offsets count records from the first image index, so 2 means record 3, the GIF, and the
        // source record in between uses up number 1.
        rec0.exth = {{201, Be32(2), {}}};
        return testbook::BuildBook(rec0, {hostile::TinyJpeg(), "SRCS" + std::string(16 << 20, 's'), hostile::TinyGif(),
                                          "FLIS", "FCIS"});
    });

    // ---- Huffman tables and dictionaries
    const std::vector<std::string> byteCdics = hostile::CdicRecords(hostile::ByteDictionary(8, 8));
    // Valid codes for the byte dictionary above. The cases below pair them with broken tables or
    // dictionaries, so that each run has one thing wrong.
    const std::string someCodes = hostile::HuffEncodeBytes(Repeat("<p>abc</p>", 4000));
    Case("Huffman cache entries all 0 (code length 0)", [&] {
        std::array<uint32_t, 256> cache{};
        std::array<uint32_t, 64> base{};
        return HuffBook(hostile::HuffRecordFromTables(cache, base), byteCdics, someCodes);
    });
    Case("Huffman terminal entries of length 0", [&] {
        std::array<uint32_t, 256> cache{};
        // An entry holds the code length in its low bits, 0x80 as the terminal mark and the
        // largest code above that. With length 0 a decoder that moves on by the stated length
        // would never advance.
        cache.fill(0x80u | (255u << 8));
        std::array<uint32_t, 64> base{};
        return HuffBook(hostile::HuffRecordFromTables(cache, base), byteCdics, someCodes);
    });
    Case("Huffman length walk past 32 bits", [&] {
        std::array<uint32_t, 256> cache{};
        // Length 1 without the terminal mark, so the real length has to be searched for in the
        // base table, which is filled to keep that search from ending.
        cache.fill(1);
        std::array<uint32_t, 64> base{};
        base.fill(0xFFFFFFFFu);
        return HuffBook(hostile::HuffRecordFromTables(cache, base), byteCdics, someCodes);
    });
    Case("Huffman phrase index past the dictionary", [&] {
        std::array<uint32_t, 256> cache{};
        // Terminal entries of length 8 with the highest value 24 bits can hold, so the phrase
        // numbers worked out from them lie far beyond the dictionary.
        cache.fill(8u | 0x80u | (0xFFFFFFu << 8));
        std::array<uint32_t, 64> base{};
        return HuffBook(hostile::HuffRecordFromTables(cache, base), byteCdics, someCodes);
    });
    Case("Huffman table offsets past the end", [&] {
        std::string huff = hostile::HuffRecord(8);
        Put(huff, 16, Be32(0xFFFFFFF0u));
        Put(huff, 20, Be32(0x7FFFFFFFu));
        return HuffBook(huff, byteCdics, someCodes);
    });
    Case("CDIC phrase offsets and lengths past the record", [&] {
        hostile::HuffDictionary dict = hostile::ByteDictionary(8, 8);
        // The header becomes 0xFFFF: the literal bit together with the greatest length, 32767, for
        // each phrase, however short it is.
        for (size_t i = 0; i < dict.phrases.size(); ++i) dict.phrases[i].header = static_cast<uint16_t>(0x8000 | 0x7FFF);
        std::vector<std::string> cdics = hostile::CdicRecords(dict);
        // The phrase offsets are 16-bit values that start right after the 16-byte CDIC header; the
        // first 64 now point far past the record.
        for (size_t k = 0; k < 64; ++k) Put(cdics[0], 16 + 2 * k, Be16(0xFFFF));
        return HuffBook(hostile::HuffRecord(8), cdics, someCodes);
    });
    Case("CDIC bits 32", [&] {
        std::vector<std::string> cdics = byteCdics;
        // The bit count gives the number of phrases per record as a power of two, and shifting a
        // 32-bit value by 32 is undefined in C++.
        Put(cdics[0], 12, Be32(32));
        std::string b = HuffBook(hostile::HuffRecord(8), cdics, someCodes);
        return b;
    });
    Case("CDIC bits 0", [&] {
        std::vector<std::string> cdics = byteCdics;
        Put(cdics[0], 12, Be32(0));
        return HuffBook(hostile::HuffRecord(8), cdics, someCodes);
    });
    // A fan of 1 recurses without growing, so it tests depth alone; the cases after it multiply
    // the work at each level as well.
    Case("Huffman phrase that refers to itself", [&] { return MutualPhrasesBook(1, 1, true); });
    Case("Huffman phrase made of 8 codes of itself", [&] { return MutualPhrasesBook(1, 8, true); });
    Case("Huffman phrases referring to each other, fan-out 2", [&] { return MutualPhrasesBook(2, 2, false); });
    Case("Huffman phrases referring to each other, fan-out 4", [&] { return MutualPhrasesBook(4, 4, false); });
    Case("Huffman phrases referring to each other, 255 records", [&] {
        // Phrase 0 is two codes of phrase 1 and phrase 1 two codes of phrase 0, the same pair as
        // in the fan-out 2 case, here behind 255 text records instead of one.
        hostile::HuffDictionary dict;
        for (unsigned i = 0; i < 2; ++i)
            dict.phrases.push_back({hostile::EncodeCodes(std::vector<uint32_t>(2, 1 - i), 8), false, {}});
        return HuffBook(hostile::HuffRecord(8), hostile::CdicRecords(dict),
                        hostile::EncodeCodes(std::vector<uint32_t>(64, 0), 8), 255);
    });

    // ---- text that invites backtracking
    const size_t big = 16u << 20;
    Case("16 MB text: one '<' and no '>'", [&] { return PlainBook("<" + std::string(big - 1, 'a')); });
    // Holds about 1.68 million attributes after a single unclosed tag. Searching from each of them
    // to the end of the text would make the time grow with the square of the size.
    Case("16 MB text: one '<', then filepos=1 throughout", [&] { return PlainBook("<" + Repeat("filepos=1 ", big - 1)); });
    Case("16 MB text: one '<', then recindex=1 throughout", [&] { return PlainBook("<" + Repeat("recindex=1 ", big - 1)); });
    Case("16 MB text: '<img ', then recindex=1 throughout", [&] { return PlainBook("<img " + Repeat("recindex=1 ", big - 5)); });
    Case("16 MB text: '< image ' and no '>'", [&] { return PlainBook("< image " + std::string(big - 8, 'a')); });
    Case("16 MB text, record size 65535: one '<', filepos=1 throughout", [&] {
        return PlainBook("<" + Repeat("filepos=1 ", big - 1), 65535);
    });
    Case("16 MB text, record size 65535: every record opens a tag", [&] {
        // The repeated unit is 65535 bytes, the same as the record size, so every record begins
        // with '<'.
        return PlainBook(Repeat("<" + Repeat("filepos=1 ", 65534), big), 65535);
    });
    Case("16 MB text, cp1252: one '<', filepos=1 throughout", [&] {
        // The byte 0xE9 is a letter in cp1252 but not valid UTF-8 by itself, and it takes two
        // bytes there, so converted text grows and positions shift.
        return PlainBook("<" + Repeat("filepos=1 \xE9", big - 1), 4096, 1252);
    });
    Case("16 MB text, cp1252: no '</' at all", [&] { return PlainBook(Repeat("caf\xE9 ", big), 4096, 1252); });
    Case("16 MB text, cp1252: '</' throughout", [&] { return PlainBook(Repeat("</", big), 4096, 1252); });
    Case("16 MB text: <a filepos=1> throughout", [&] { return PlainBook(Repeat("<a filepos=1>", big)); });
    Case("16 MB text: <img recindex=1> throughout", [&] { return PlainBook(Repeat("<img recindex=1>", big)); });
    Case("16 MB text: < image > throughout", [&] { return PlainBook(Repeat("< image >", big)); });
    Case("100000 filepos anchors", [&] {
        std::string text;
        for (size_t i = 0; i < 100000; ++i) {
            char link[40];
            // A link is exactly 27 bytes, so each target is the start of a link, and link i points
            // at itself.
            snprintf(link, sizeof link, "<a filepos=%010zu>x</a>", i * 27);
            text += link;
        }
        return PlainBook(text);
    });
    Case("1000000 filepos anchors (16 MB)", [&] {
        std::string text;
        // The 40 bytes of headroom cover a whole link buffer, so the text stays below 16 MB.
        for (size_t i = 0; text.size() + 40 < big; ++i) {
            char link[40];
            snprintf(link, sizeof link, "<a filepos=%010zu>x</a>", (i * 27) % big);
            text += link;
        }
        return PlainBook(text);
    });

    // ---- old e-texts of plain text: the page of paragraphs
    Case("16 MB plain e-text of one line", [&] {
        return testbook::TextReadBook(Repeat("caf\xE9 & <b> ", big), testbook::TextReadOptions());
    });
    Case("plain e-text of a million blank lines", [&] {
        return testbook::TextReadBook(Repeat(" \t\r\n", 4000000), testbook::TextReadOptions());
    });

    // ---- the newer format: fonts that amplify, documents of many tags
    {
        const std::string bigFont = testbook::BuildFontRecord(FontOf(64u << 20), true, "");
        const std::string statesBig = [] {
            std::string r = testbook::BuildFontRecord(FontOf(8), true, "");
            // Bytes 4 to 7 state the unpacked size. The record now promises 64 MiB while the font
            // inside it is 8 bytes long.
            r.replace(4, 4, Be32(64u << 20));
            return r;
        }();
        Case("KF8: 40 FONT records of 64 MiB, named by nothing", [&] {
            return Kf8StressBook("<p>x</p>", std::vector<std::string>(40, bigFont), {});
        });
        // Unpacked and held together, the fonts would take 40 * 64 = 2560 MiB, ten times the
        // memory aim.
        Case("KF8: 40 FONT records of 64 MiB, all named", [&] {
            return Kf8StressBook("<p>x</p>", std::vector<std::string>(40, bigFont), OneTo(40));
        });
        Case("KF8: 300 named FONT records of 32 bytes stating 64 MiB", [&] {
            return Kf8StressBook("<p>x</p>", std::vector<std::string>(300, statesBig), OneTo(300));
        });
        Case("KF8: 3000 named FONT records of 32 bytes stating 64 MiB", [&] {
            return Kf8StressBook("<p>x</p>", std::vector<std::string>(3000, statesBig), OneTo(3000));
        });
    }
    Case("KF8: 30 MiB of <b> in one part", [&] { return Kf8StressBook(Repeat("<b>", 30u << 20), {}, {}); });
    Case("KF8: 30 MiB of <p aid=\"N\"> in one part", [&] {
        std::string body;
        for (size_t i = 0; body.size() < (30u << 20); ++i) body += "<p aid=\"" + std::to_string(i) + "\">w</p>";
        return Kf8StressBook(body, {}, {});
    });
    Case("KF8: 30 MiB of kindle:pos links to one another", [&] {
        std::string body;
        for (size_t i = 0; body.size() < (30u << 20); ++i) {
            // 7919 has no common factor with the modulus, so the targets are all different and
            // jump about the part instead of rising with the links.
            body += "<a href=\"" + testbook::Kf8PosUrl(0, (i * 7919) % (30u << 20)) + "\">L</a>";
        }
        return Kf8StressBook(body, {}, {});
    });
    Case("KF8: 30 MiB of <p id=\"same\"> (every id renamed)", [&] {
        return Kf8StressBook(Repeat("<p id=\"same\">w</p>", 30u << 20), {}, {});
    });
    // Searches that must stop where their construct ends, not at the
    // part's end: short runs of text between kept tags, style attributes
    // without url(), titles left open.
    Case("KF8: 30 MiB of <span class=\"c\">w</span>", [&] {
        return Kf8StressBook(Repeat("<span class=\"c\">w</span>", 30u << 20), {}, {});
    });
    Case("KF8: 30 MiB of <p style=\"x\">", [&] {
        return Kf8StressBook(Repeat("<p style=\"x\">w</p>", 30u << 20), {}, {});
    });
    Case("KF8: 30 MiB of <title> left open", [&] { return Kf8StressBook(Repeat("<title>w", 30u << 20), {}, {}); });
    Case("KF8: 16 MiB of text in 4 KB paragraphs", [&] {
        return Kf8StressBook(Repeat("<p>" + Repeat("word ", 4096) + "</p>\n", 16u << 20), {}, {});
    });
    // 4200 * 65535 is 275247000 bytes of text from 268800 bytes of codes. The next case comes to
    // 249033000, so the two stand on either side of the text limit.
    Case("HUFF/CDIC: 4200 records of 64 bytes, each a whole record of 65535 (past the text limit)", [&] {
        return ExpandingHuffBook(4200, 65535);
    });
    Case("HUFF/CDIC: 3800 records of 64 bytes, each a whole record of 65535 (under the text limit)", [&] {
        return ExpandingHuffBook(3800, 65535);
    });

    // ---- record lengths from decreasing offsets
    RecordLengthRows();

    // ---- ordinary large books, for reference
    const std::string benchDir = testbook::BenchDir();
    if (!benchDir.empty()) {
        DIR* d = opendir(benchDir.c_str());
        std::vector<std::string> names;
        for (dirent* e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
            const std::string name = e->d_name;
            // Longer than 5 characters, so a file called just ".mobi" is left out.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".mobi") == 0) names.push_back(name);
        }
        if (d != nullptr) closedir(d);
        // readdir returns names in no fixed order; sorting keeps the rows comparable between runs.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // The file is read only when its row is wanted, and one at a time.
            Case("reference: " + name, [&] { return testbook::ReadFile(benchDir + "/" + name); });
        }
    }

    // ---- many CDIC entries at decreasing offsets: every entry's slots
    // reach to the end of the dictionary (entries x size slots, were they
    // all indexed); text records of 32-bit codes of phrases all over the
    // group. A database holds at most 65535 records: with record 0, two text
    // records, the HUFF record and the one after the group, 65530 entries.
    Case("HUFF/CDIC: 32769 CDIC entries, decreasing offsets, cdicBits 17 (565 KB)", [&] {
        return testbook::ManyCdicBook(32769, 17, 240 * 1024, 16);
    });
    Case("HUFF/CDIC: 65530 CDIC entries, decreasing offsets, cdicBits 17 (1 MB)", [&] {
        return testbook::ManyCdicBook(65530, 17, 480 * 1024, 2);
    });
    Case("HUFF/CDIC: 32769 CDIC entries, decreasing offsets, cdicBits 17 (16 MB)", [&] {
        // Takes 1 MB off the 16, which leaves room for the record list: 65535 entries of 8 bytes
        // are 524280 bytes.
        return testbook::ManyCdicBook(32769, 17, (16u << 20) - 1024 * 1024, 200);
    });
    Case("HUFF/CDIC: 65530 CDIC entries, decreasing offsets, cdicBits 17 (16 MB)", [&] {
        return testbook::ManyCdicBook(65530, 17, (16u << 20) - 1024 * 1024, 2);
    });
    Case("HUFF/CDIC: 32769 CDIC entries, decreasing offsets, cdicBits 12 (16 MB)", [&] {
        return testbook::ManyCdicBook(32769, 12, (16u << 20) - 1024 * 1024, 200);
    });
    // Slot ranges small against the dictionary: the phrase index table is kept.
    Case("HUFF/CDIC: 32769 CDIC entries, decreasing offsets, cdicBits 6 (16 MB)", [&] {
        // Here the slots number 32769 * 64 = 2097216, against more than four thousand million with
        // 17 bits.
        return testbook::ManyCdicBook(32769, 6, (16u << 20) - 1024 * 1024, 200);
    });
    Case("HUFF/CDIC: 8192 CDIC entries, decreasing offsets, cdicBits 4 (16 MB)", [&] {
        return testbook::ManyCdicBook(8192, 4, (16u << 20) - 1024 * 1024, 200);
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the argument check below, which would turn the child away for having more
    // than one argument.
    if (argc == 4 && strcmp(argv[1], "--one") == 0) return RunOne(argv[2], argv[3]);
    if (argc > 2) {
        fprintf(stderr, "usage: %s [FILTER]\n", argv[0]);
        return 2;
    }
    if (argc == 2) g_filter = argv[1];

    char self[4096];
    // The link gives the full path of the program, whereas argv[0] may be relative or found
    // through PATH. readlink adds no terminator, so one byte is kept free for it.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return 2;
    self[len] = '\0';
    g_self = self;
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/mobihtml-stress-XXXXXX";
    // Replaces the X's in the string itself, so the pattern must be writable, and creates a
    // directory no other run is using.
    if (mkdtemp(&pattern[0]) == nullptr) return 2;
    g_work = pattern;

    printf("%-58s %10s %5s  %-18s %9s %9s\n", "input", "bytes", "runs", "result code", "max s", "max MB");
    Cases();
    RemoveTree(g_work);
    rmdir(g_work.c_str());

    size_t over = 0;
    for (const Row& row : g_rows) {
        // Unlike the mark in PrintRow, this also counts rows with unexpected codes, so the exit
        // status is 1 for a wrong code even when time and memory are within the aim. A filter that
        // matches nothing leaves 0 of 0 rows and status 0.
        if (row.failed || row.maxSecs >= kTimeAim || row.maxRssKb >= kMemoryAimKb || row.unexpected > 0) ++over;
    }
    printf("\n%zu of %zu rows over the aim (%.0f s, %ld MB)\n", over, g_rows.size(), kTimeAim, kMemoryAimKb / 1024);
    return over == 0 ? 0 : 1;
}
