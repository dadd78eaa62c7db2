// mobi2html: convert MOBI books to HTML through the library's C interface.
// It is a host like any other: it uses the public header alone.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"

#ifndef MOBI2HTML_VERSION
#define MOBI2HTML_VERSION "unknown"
#endif

namespace {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char* InitMessage(int rc) {
    switch (rc) {
        case MOBI_OK: return "opened";
        case MOBI_ERR_OPEN: return "cannot open the book for reading";
        case MOBI_ERR_STATE: return "cannot set up the converter";
        case MOBI_ERR_NOT_MOBI: return "not a MOBI book: type and creator are not BOOKMOBI";
        case MOBI_ERR_INTERNAL: return "internal failure: out of memory or a matching limit was hit";
        default: return "cannot open the book";
    }
}

const char* ConvertMessage(int rc) {
    switch (rc) {
        case MOBI_OK: return "converted";
        case MOBI_ERR_OPEN: return "cannot write the HTML file, or cannot read it back";
        case MOBI_ERR_SHORT_WRITE: return "a write of the HTML file came out short";
        case MOBI_ERR_STATE: return "no open book (call order)";
        case MOBI_ERR_NO_FOLDER: return "the output folder does not exist";
        case MOBI_ERR_ENCODING: return "unsupported text encoding: neither Windows-1252 nor UTF-8";
        case MOBI_ERR_COMPRESSION: return "unsupported compression: not none, PalmDOC or HUFF/CDIC";
        case MOBI_ERR_RECORD_SIZE: return "broken book: the text record size is 0";
        case MOBI_ERR_HUFFMAN: return "broken book: unusable HUFF/CDIC records";
        case MOBI_ERR_INTERNAL: return "internal failure: out of memory or a matching limit was hit";
        case MOBI_ERR_ENCRYPTED: return "the book is encrypted";
        default: return "conversion failed";
    }
}

// Code points of the Windows-1252 bytes 0x80..0x9F. The five bytes the code
// page leaves undefined map to the C1 controls of the same value.
const unsigned short kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
size_t Utf8SequenceAt(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t len;
    unsigned cp;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return 0;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Book bytes (title, author) and file names as UTF-8: well-formed UTF-8
// sequences are kept, every other byte is read as Windows-1252.
std::string DecodeText(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t len = Utf8SequenceAt(bytes, i);
        if (len > 0) {
            out.append(bytes, i, len);
            i += len;
            continue;
        }
        const unsigned char b = static_cast<unsigned char>(bytes[i++]);
        AppendUtf8(out, b < 0xA0 ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

// A JSON string of UTF-8 text. Controls (C0, DEL, C1) and the two line
// separators that break JavaScript parsers are escaped; the rest is kept.
std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    char buf[8];
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        const unsigned char next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            snprintf(buf, sizeof buf, "\\u%04x", next);
            out += buf;
            ++i;
        } else if (c == 0xE2 && next == 0x80 && i + 2 < utf8.size() &&
                   (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
            out += utf8[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// UTF-8 text for a one-line summary: controls become '?'.
std::string OneLine(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) {
            out += '?';
        } else if (c == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Text for a summary line: one line, without surrounding spaces.
std::string Shown(const std::string& bytes) {
    const std::string line = OneLine(DecodeText(bytes));
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "dir/Book.mobi" gives "Book": the file name without its last extension.
std::string Stem(const std::string& path) {
    std::string name = BaseName(path);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

// The picture folder the library writes beside an HTML file: the HTML
// file's name up to its last '.', then "_files".
std::string PictureFolder(const std::string& html) {
    const size_t slash = html.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : html.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? html : html.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return dir + name + "_files";
}

// Regular files in a folder; 0 when there is no such folder.
long CountFiles(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    long count = 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat st;
        const std::string path = folder + "/" + entry->d_name;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++count;
    }
    closedir(dir);
    return count;
}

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

// Does the file at path hold a MOBI book (type and creator at offset 60)?
bool IsMobiFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char header[68];
    const bool mobi = fread(header, 1, sizeof header, f) == sizeof header &&
                      memcmp(header + 60, "BOOKMOBI", 8) == 0;
    fclose(f);
    return mobi;
}

struct Outcome {
    std::string book;
    std::string output;
    int rc = 0;
    std::string message;
    bool hasTitle = false, hasAuthor = false, hasCover = false;
    std::string title, author, cover;  // book bytes as the library gives them
    long pictures = 0;
};

// Takes a string from the library into `to`; false for null.
bool Take(char* text, std::string& to) {
    if (text == nullptr) return false;
    to = text;
    free(text);
    return true;
}

Outcome Convert(MobiService* svc, const std::string& book, const std::string& output) {
    Outcome o;
    o.book = book;
    o.output = output;
    o.rc = svc->Init(svc->data, book.c_str());
    if (o.rc != MOBI_OK) {
        o.message = InitMessage(o.rc);
    } else {
        o.rc = svc->MobiToHtml(svc->data, output.c_str());
        o.message = ConvertMessage(o.rc);
        // A failed conversion may have read the metadata and written some
        // pictures before it stopped: report what there is.
        o.hasTitle = Take(svc->GetTitle(svc->data), o.title);
        o.hasAuthor = Take(svc->GetAuthor(svc->data), o.author);
        o.hasCover = Take(svc->GetCoverImageName(svc->data), o.cover);
        o.pictures = CountFiles(PictureFolder(output));
    }
    svc->ClearUp(svc->data);
    return o;
}

std::string JsonOrNull(bool has, const std::string& bytes) {
    return has ? JsonString(DecodeText(bytes)) : "null";
}

void PrintJson(const Outcome& o) {
    printf("{\"path\":%s,\"result\":%d,\"message\":%s,\"title\":%s,\"author\":%s,"
           "\"cover\":%s,\"pictures\":%ld,\"output\":%s}\n",
           JsonString(DecodeText(o.book)).c_str(), o.rc, JsonString(o.message).c_str(),
           JsonOrNull(o.hasTitle, o.title).c_str(), JsonOrNull(o.hasAuthor, o.author).c_str(),
           JsonOrNull(o.hasCover, o.cover).c_str(), o.pictures,
           JsonString(DecodeText(o.output)).c_str());
    fflush(stdout);
}

// One line per book: on stdout for a converted book, on stderr otherwise.
void PrintSummary(const Outcome& o) {
    const std::string book = OneLine(DecodeText(o.book));
    if (o.rc != MOBI_OK) {
        fflush(stdout);
        fprintf(stderr, "mobi2html: %s: %s (code %d)\n", book.c_str(), o.message.c_str(), o.rc);
        return;
    }
    std::string line = book + " -> " + OneLine(DecodeText(o.output)) + ": ";
    line += o.hasTitle ? "\"" + Shown(o.title) + "\"" : "untitled";
    if (o.hasAuthor && !Shown(o.author).empty()) line += " by " + Shown(o.author);
    line += ", " + std::to_string(o.pictures) + (o.pictures == 1 ? " picture" : " pictures");
    line += o.hasCover ? ", cover " + OneLine(DecodeText(o.cover)) : ", no cover";
    printf("%s\n", line.c_str());
    fflush(stdout);
}

void Usage(FILE* to) {
    fprintf(to,
            "Usage: mobi2html [--json] BOOK [OUT.html]\n"
            "       mobi2html [--json] -o OUTDIR BOOK...\n"
            "Convert MOBI e-books into UTF-8 HTML files, each with a folder of its\n"
            "pictures (NAME_files/) beside it.\n"
            "\n"
            "With one BOOK, OUT.html defaults to the book's name with .html in the\n"
            "current folder; its folder must exist. With -o, every BOOK becomes\n"
            "OUTDIR/NAME.html (OUTDIR is created when missing), and a final line\n"
            "counts the converted books.\n"
            "\n"
            "  -o, --output-dir OUTDIR  convert every BOOK into OUTDIR\n"
            "      --json               print one JSON object per book and nothing else\n"
            "  -h, --help               show this help\n"
            "  -V, --version            show the version and the library's notice\n"
            "\n"
            "Exit status: 0 when every book was converted, 1 when any failed,\n"
            "2 for a usage error.\n");
}

int UsageError(const char* what, const char* arg = nullptr) {
    if (arg != nullptr) {
        fprintf(stderr, "mobi2html: %s: %s\n", what, arg);
    } else {
        fprintf(stderr, "mobi2html: %s\n", what);
    }
    fprintf(stderr, "Try 'mobi2html --help' for more information.\n");
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    bool batch = false;
    std::string outDir;
    std::vector<std::string> args;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!options || a.empty() || a[0] != '-') {
            args.push_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "-h" || a == "--help") {
            Usage(stdout);
            return kExitOk;
        } else if (a == "-V" || a == "--version") {
            char* notice = GetMobiCopyright();
            printf("mobi2html %s\n%s\n", MOBI2HTML_VERSION, notice != nullptr ? notice : "");
            free(notice);
            return kExitOk;
        } else if (a == "--json") {
            json = true;
        } else if (a == "-o" || a == "--output-dir") {
            if (i + 1 >= argc) return UsageError("option needs a folder", a.c_str());
            outDir = argv[++i];
            batch = true;
        } else if (a.compare(0, 13, "--output-dir=") == 0) {
            outDir = a.substr(13);
            batch = true;
        } else if (a.compare(0, 2, "-o") == 0) {
            outDir = a.substr(2);
            batch = true;
        } else {
            return UsageError("unknown option", a.c_str());
        }
    }
    if (batch && outDir.empty()) return UsageError("the output folder is empty");
    if (args.empty()) return UsageError("no book given");

    // (book, output) pairs.
    std::vector<std::pair<std::string, std::string>> jobs;
    if (batch) {
        if (!MakeFolders(outDir)) {
            fprintf(stderr, "mobi2html: cannot create %s: %s\n", outDir.c_str(), strerror(errno));
            return kExitFailed;
        }
        // Books of the same name from different folders get NAME-2.html etc.
        std::set<std::string> taken;
        const std::string dir = outDir.back() == '/' ? outDir : outDir + "/";
        for (const std::string& book : args) {
            const std::string stem = Stem(book);
            std::string name = stem;
            for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n);
            jobs.emplace_back(book, dir + name + ".html");
        }
    } else {
        if (args.size() > 2) return UsageError("too many arguments; use -o OUTDIR to convert several books");
        const std::string out = args.size() == 2 ? args[1] : Stem(args[0]) + ".html";
        // "mobi2html a.mobi b.mobi" means two books, not b.mobi as output.
        if (IsMobiFile(out)) {
            fprintf(stderr, "mobi2html: %s: is a MOBI book, not overwritten; use -o OUTDIR to convert several books\n",
                    out.c_str());
            return kExitUsage;
        }
        jobs.emplace_back(args[0], out);
    }

    MobiService* svc = CreateMobiService();
    if (svc == nullptr) {
        fprintf(stderr, "mobi2html: out of memory\n");
        return kExitFailed;
    }
    size_t converted = 0;
    for (const auto& job : jobs) {
        const Outcome o = Convert(svc, job.first, job.second);
        if (o.rc == MOBI_OK) ++converted;
        if (json) {
            PrintJson(o);
        } else {
            PrintSummary(o);
        }
    }
    FreeMobiService(svc);
    if (batch && !json) {
        printf("%zu of %zu %s converted", converted, jobs.size(), jobs.size() == 1 ? "book" : "books");
        if (converted < jobs.size()) printf(", %zu failed", jobs.size() - converted);
        printf("\n");
    }
    return converted == jobs.size() ? kExitOk : kExitFailed;
}
