/* A host that uses the 1.1 calls: prints "started" first thing in main,
 * asks for a combined book's KF8 part, converts BOOK into OUTDIR/book.html
 * and prints the metadata object. On a library older than 1.1 the loader
 * must refuse it before main runs.
 * Usage: set_option BOOK OUTDIR; exit status 0 only when all worked. */
#include <stdio.h>
#include <stdlib.h>

#include <mobihtml/mobi_service.h>

int main(int argc, char** argv) {
    char html[4096];
    MobiService* svc;
    int rc;

    printf("started\n");
    fflush(stdout);
    if (argc != 3) {
        fprintf(stderr, "usage: set_option BOOK OUTDIR\n");
        return 2;
    }
    snprintf(html, sizeof html, "%s/book.html", argv[2]);
    svc = CreateMobiService();
    if (svc == NULL) return 1;
    rc = MobiServiceSetOption(svc, "part", "kf8");
    if (rc != MOBI_OK) {
        fprintf(stderr, "set_option: %s\n", MobiResultText(MOBI_OP_SET_OPTION, rc));
        FreeMobiService(svc);
        return 1;
    }
    rc = svc->Init(svc->data, argv[1]);
    if (rc == MOBI_OK) rc = svc->MobiToHtml(svc->data, html);
    if (rc == MOBI_OK) {
        char* metadata = MobiServiceGetMetadata(svc);
        if (metadata == NULL || metadata[0] != '{') rc = MOBI_ERR_INTERNAL;
        else printf("%s\n", metadata);
        free(metadata);
    }
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    if (rc != MOBI_OK) {
        fprintf(stderr, "set_option: %s: result code %d\n", argv[1], rc);
        return 1;
    }
    return 0;
}
