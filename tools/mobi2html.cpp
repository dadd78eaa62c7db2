// mobi2html: convert MOBI books to HTML through the library's C interface.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mobihtml/mobi_service.h"

namespace {

const char kVersion[] = "1.0.0";

const char* InitMessage(int rc) {
    switch (rc) {
        case MOBI_ERR_OPEN: return "cannot open the book for reading";
        case MOBI_ERR_STATE: return "cannot set up the converter";
        case MOBI_ERR_NOT_MOBI: return "not a MOBI book: type and creator are not BOOKMOBI";
        case MOBI_ERR_INTERNAL: return "internal failure: out of memory or a matching limit was hit";
        default: return "cannot open the book";
    }
}

const char* ConvertMessage(int rc) {
    switch (rc) {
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

// "dir/Book.mobi" gives "Book.html" in the current folder.
std::string DefaultOutput(const std::string& book) {
    std::string name = book;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + ".html";
}

void Usage(FILE* to) {
    fprintf(to,
            "Usage: mobi2html BOOK [OUT.html]\n"
            "Convert a MOBI e-book into one UTF-8 HTML file and a folder of pictures\n"
            "(OUT_files/) beside it. OUT.html defaults to the book's name with .html\n"
            "in the current folder; its folder must exist.\n"
            "\n"
            "  --help     show this help\n"
            "  --version  show the version and the library's notice\n");
}

std::string OrNone(char* text) {
    std::string s = text != nullptr ? text : "(none)";
    free(text);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
        Usage(stdout);
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
        char* notice = GetMobiCopyright();
        printf("mobi2html %s\n%s\n", kVersion, notice != nullptr ? notice : "");
        free(notice);
        return 0;
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        Usage(stderr);
        return 2;
    }
    const std::string book = argv[1];
    const std::string out = argc == 3 ? argv[2] : DefaultOutput(book);

    MobiService* svc = CreateMobiService();
    if (svc == nullptr) {
        fprintf(stderr, "mobi2html: %s: out of memory\n", book.c_str());
        return 1;
    }
    int rc = svc->Init(svc->data, book.c_str());
    if (rc != MOBI_OK) {
        fprintf(stderr, "mobi2html: %s: %s (code %d)\n", book.c_str(), InitMessage(rc), rc);
    } else {
        rc = svc->MobiToHtml(svc->data, out.c_str());
        if (rc != MOBI_OK) {
            fprintf(stderr, "mobi2html: %s: %s (code %d)\n", book.c_str(), ConvertMessage(rc), rc);
        } else {
            printf("%s -> %s\n", book.c_str(), out.c_str());
            printf("title:  %s\n", OrNone(svc->GetTitle(svc->data)).c_str());
            printf("author: %s\n", OrNone(svc->GetAuthor(svc->data)).c_str());
            printf("cover:  %s\n", OrNone(svc->GetCoverImageName(svc->data)).c_str());
        }
    }
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    return rc == MOBI_OK ? 0 : 1;
}
