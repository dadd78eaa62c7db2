// A C++ host built with find_package(mobihtml) against the installed
// library: converts BOOK into OUTDIR/book.html.
// Usage: convert BOOK OUTDIR; exit status 0 only when the conversion worked.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <mobihtml/mobi_service.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: convert BOOK OUTDIR\n");
        return 2;
    }
    const std::string html = std::string(argv[2]) + "/book.html";
    std::unique_ptr<MobiService, void (*)(MobiService*)> svc(CreateMobiService(), FreeMobiService);
    if (!svc) return 1;
    int rc = svc->Init(svc->data, argv[1]);
    if (rc == MOBI_OK) rc = svc->MobiToHtml(svc->data, html.c_str());
    if (rc == MOBI_OK) {
        char* cover = svc->GetCoverImageName(svc->data);
        std::printf("CMake consumer: %s: cover %s\n", html.c_str(), cover != nullptr ? cover : "(none)");
        std::free(cover);
    }
    svc->ClearUp(svc->data);
    if (rc != MOBI_OK) {
        std::fprintf(stderr, "CMake consumer: %s: result code %d\n", argv[1], rc);
        return 1;
    }
    return 0;
}
