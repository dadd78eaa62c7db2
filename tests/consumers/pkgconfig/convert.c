/* A host built with `pkg-config --cflags --libs mobihtml` against the
 * installed library: converts BOOK into OUTDIR/book.html.
 * Usage: convert BOOK OUTDIR; exit status 0 only when the conversion worked. */
#include <stdio.h>
#include <stdlib.h>

#include <mobihtml/mobi_service.h>

int main(int argc, char** argv) {
    char html[4096];
    MobiService* svc;
    char* title;
    int rc;

    if (argc != 3) {
        fprintf(stderr, "usage: convert BOOK OUTDIR\n");
        return 2;
    }
    snprintf(html, sizeof html, "%s/book.html", argv[2]);
    svc = CreateMobiService();
    if (svc == NULL) return 1;
    rc = svc->Init(svc->data, argv[1]);
    if (rc == MOBI_OK) rc = svc->MobiToHtml(svc->data, html);
    title = rc == MOBI_OK ? svc->GetTitle(svc->data) : NULL;
    if (rc == MOBI_OK) printf("pkg-config consumer: %s: \"%s\"\n", html, title != NULL ? title : "");
    free(title);
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    if (rc != MOBI_OK) {
        fprintf(stderr, "pkg-config consumer: %s: result code %d\n", argv[1], rc);
        return 1;
    }
    return 0;
}
