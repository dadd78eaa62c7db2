/*
 * Builds Palm database books in memory as byte strings, and supplies the file and folder helpers
 * around them. BuildBook puts the output of BuildRecord0 ahead of the other records and hands them
 * all to BuildPdb, which writes the header, the offset table and then the data. PlainTextBook
 * fills in a Record0 and takes the same path. Optional fields replace computed values as they
 * stand, so a book can carry counts, lengths and offsets that contradict its contents.
 */
#include "support/book_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testbook {

std::string Be16(uint16_t v) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(v >> 8);
    s[1] = static_cast<char>(v);
    return s;
}

std::string Be32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
    return s;
}

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

namespace {

// Overwrites bytes in place and never grows the buffer: a field that does not fit whole is left
// out. This is how a short mobiHeaderLength loses its later fields. With 232 the buffer has 248
// bytes and the four bytes at 244 just fit; with 228 it has 244 and they are dropped.
void Put(std::string& buf, size_t at, const std::string& bytes) {
    if (at + bytes.size() <= buf.size()) buf.replace(at, bytes.size(), bytes);
}

}  // namespace

std::string BuildRecord0(const Record0& r0) {
    std::string exth;
    // A stored count alone is enough to write a block, even one that holds no records.
    if (!r0.exth.empty() || r0.exthCount) {
        std::string body;
        for (const ExthRecord& rec : r0.exth) {
            body += Be32(rec.type);
            body += Be32(rec.length ? *rec.length : static_cast<uint32_t>(8 + rec.data.size()));
            body += rec.data;
        }
        exth = r0.exthMagic.substr(0, 4);
        exth.resize(4, '\0');
        // The stored length covers the 12 header bytes and the records, but not the padding added
        // below. One record with 5 bytes of data gives 12 + 13 = 25, while the block itself grows
        // to 28 bytes.
        exth += Be32(static_cast<uint32_t>(12 + body.size()));
        exth += Be32(r0.exthCount ? *r0.exthCount : static_cast<uint32_t>(r0.exth.size()));
        exth += body;
        while (exth.size() % 4 != 0) exth.push_back('\0');
    }

    std::string rec(16 + r0.mobiHeaderLength, '\0');
    Put(rec, 0, Be16(r0.compression));
    Put(rec, 4, Be32(r0.textLength));
    Put(rec, 8, Be16(r0.textRecordCount));
    Put(rec, 10, Be16(r0.textRecordSize));
    Put(rec, 12, Be16(r0.encryption));
    Put(rec, 16, "MOBI");
    Put(rec, 20, Be32(r0.mobiHeaderLength));
    Put(rec, 24, Be32(r0.mobiType));
    Put(rec, 28, Be32(r0.textEncoding));
    // The title is stored right after the EXTH block, so its place is known only once that block
    // is built and padded. With a header length of 232 and no block it is 248.
    const uint32_t titleAt = static_cast<uint32_t>(rec.size() + exth.size());
    Put(rec, 84, Be32(r0.fullNameOffset ? *r0.fullNameOffset : titleAt));
    Put(rec, 88, Be32(r0.fullNameLength ? *r0.fullNameLength : static_cast<uint32_t>(r0.title.size())));
    Put(rec, 108, Be32(r0.firstImageIndex));
    Put(rec, 112, Be32(r0.firstHuffRecord));
    Put(rec, 116, Be32(r0.huffRecordCount));
    Put(rec, 128, Be32(r0.exthFlags ? *r0.exthFlags : (exth.empty() ? 0u : 0x40u)));
    Put(rec, 240, Be32(r0.extraFlags));
    if (r0.ncxIndex) Put(rec, 244, Be32(*r0.ncxIndex));

    rec += exth;
    rec += r0.title;
    rec.append(2, '\0');
    while (rec.size() % 4 != 0) rec.push_back('\0');
    return rec;
}

std::string BuildPdb(const std::vector<std::string>& records, const PdbOptions& options) {
    const size_t n = records.size();
    std::string out(78, '\0');
    Put(out, 0, options.name.substr(0, 31));
    Put(out, 60, options.typeCreator.substr(0, 8));
    Put(out, 76, Be16(options.recordCount ? *options.recordCount : static_cast<uint16_t>(n)));

    // The data starts after the 78-byte header, 8 bytes for each table entry and a gap of two
    // bytes: 78 + 24 + 2 = 104 for three records.
    uint32_t at = static_cast<uint32_t>(78 + 8 * n + 2);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t offset = options.offsets && i < options.offsets->size() ? (*options.offsets)[i] : at;
        out += Be32(offset);
        out += Be32(static_cast<uint32_t>(2 * i) & 0x00FFFFFFu);  // attributes 0, unique ID
        at += static_cast<uint32_t>(records[i].size());
    }
    // Offsets beyond the number of records still get table entries, each moving the data 8 bytes
    // further back. The count in the header does not follow them; it stays at n unless recordCount
    // is set.
    if (options.offsets) {
        for (size_t i = n; i < options.offsets->size(); ++i) out += Be32((*options.offsets)[i]) + Be32(0);
    }
    out.append(2, '\0');
    for (const std::string& r : records) out += r;
    return out;
}

std::string BuildBook(const Record0& r0, const std::vector<std::string>& records, const PdbOptions& options) {
    std::vector<std::string> all;
    all.reserve(records.size() + 1);
    all.push_back(BuildRecord0(r0));
    all.insert(all.end(), records.begin(), records.end());
    return BuildPdb(all, options);
}

std::vector<std::string> SplitText(const std::string& text, size_t size) {
    std::vector<std::string> out;
    // The size must not be 0, or the loop would never advance. A text of 10000 bytes cut at 4096
    // gives records of 4096, 4096 and 1808 bytes; an empty text gives none.
    for (size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
    return out;
}

std::string PlainTextBook(const std::string& text, uint32_t encoding, const std::vector<std::string>& after) {
    Record0 r0;
    r0.compression = 1;
    r0.textEncoding = encoding;
    std::vector<std::string> records = SplitText(text);
    r0.textRecordCount = static_cast<uint16_t>(records.size());
    r0.textLength = static_cast<uint32_t>(text.size());
    // Record 0 takes the first index, so three text records put the first one after them at 4.
    // This has to be worked out before `after` is added to the list.
    if (!after.empty()) r0.firstImageIndex = static_cast<uint32_t>(records.size() + 1);
    records.insert(records.end(), after.begin(), after.end());
    return BuildBook(r0, records);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/mobihtml-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // zero byte.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // FTW_DEPTH visits a folder's contents before the folder, which remove() needs because it
    // cannot delete a folder that still holds something. FTW_PHYS does not follow symbolic links,
    // so a link is removed and its target is left alone.
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string Filler(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // The multiplier is odd, so seeds that differ start from different 32-bit states. The same
    // seed gives the same bytes on every run.
    uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

std::string BooksDir() { return MOBIHTML_BOOKS_DIR; }
std::string Kf8BooksDir() { return MOBIHTML_KF8_BOOKS_DIR; }

std::string BenchDir() {
    struct stat st;
    const char* dir = MOBIHTML_BENCH_DIR;
    // A path that exists but is not a folder also gives the empty string, which MobiBookNames
    // takes as no books.
    return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) ? std::string(dir) : std::string();
}

std::vector<std::string> MobiBookNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The size test leaves out a file called just ".mobi".
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".mobi") == 0) names.push_back(name);
    }
    closedir(d);
    // readdir promises no order, so sorting is what keeps the list the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> MobiBookPaths(const std::string& dir) {
    std::vector<std::string> paths = MobiBookNames(dir);
    for (std::string& p : paths) p = dir + "/" + p;
    return paths;
}

}  // namespace testbook
