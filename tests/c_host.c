/* A plain C host: the public header must compile as C and the calling order
 * must work through the shared library alone.
 * Usage: c_host BOOK OUTDIR */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mobihtml/mobi_service.h"

/* Gives back 1 so that a check in main can name itself and end the program with a failing status
   in one statement; nothing is released on that path. */
static int fail(const char* what) {
    fprintf(stderr, "c_host: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    char out[4096];
    char* notice;
    MobiService* svc;
    char *title, *author, *cover;
    int rc;

    if (argc != 3) return fail("usage: c_host BOOK OUTDIR");
    notice = GetMobiCopyright();
    /* The notice has to be a single non-empty line; the caller owns it and frees it. */
    if (notice == NULL || notice[0] == '\0' || strchr(notice, '\n') != NULL) return fail("notice");
    free(notice);

    svc = CreateMobiService();
    if (svc == NULL || svc->data == NULL) return fail("CreateMobiService");
    /* Before Init the calls must fail through their results, MobiToHtml with a nonzero code and
       GetTitle with NULL, and ClearUp must be accepted. */
    if (svc->MobiToHtml(svc->data, "x.html") == 0) return fail("MobiToHtml before Init");
    if (svc->GetTitle(svc->data) != NULL) return fail("GetTitle before Init");
    svc->ClearUp(svc->data);

    /* The 1.1 call through the library's exported pointer. */
    if (MobiServiceSetOption(svc, "part", "mobi6") != MOBI_OK) return fail("SetOption part=mobi6");
    /* The refused calls leave the table usable: the conversion below runs on the same one. */
    if (MobiServiceSetOption(svc, "no-such-option", "1") != MOBI_ERR_UNKNOWN_OPTION) return fail("SetOption unknown name");
    if (MobiServiceSetOption(svc, "part", "mobi") != MOBI_ERR_OPTION_VALUE) return fail("SetOption unknown value");
    if (MobiServiceSetOption(NULL, "part", "mobi6") != MOBI_ERR_STATE) return fail("SetOption without a table");
    if (MobiServiceGetMetadata(svc) != NULL) return fail("GetMetadata before Init");

    rc = svc->Init(svc->data, argv[1]);
    if (rc != MOBI_OK) {
        fprintf(stderr, "c_host: Init gave %d\n", rc);
        return 1;
    }
    snprintf(out, sizeof out, "%s/c_host_book.html", argv[2]);
    rc = svc->MobiToHtml(svc->data, out);
    if (rc != MOBI_OK) {
        fprintf(stderr, "c_host: MobiToHtml gave %d\n", rc);
        return 1;
    }
    title = svc->GetTitle(svc->data);
    author = svc->GetAuthor(svc->data);
    cover = svc->GetCoverImageName(svc->data);
    /* The three texts belong to this program, which frees them below. */
    if (title == NULL || author == NULL || cover == NULL) return fail("getters after conversion");
    printf("title: %s\nauthor: %s\ncover: %s\n", title, author, cover);
    {
        char* metadata = MobiServiceGetMetadata(svc);
        /* The key has to be there after a conversion, so BOOK must be a book with a cover. */
        if (metadata == NULL || strstr(metadata, "\"cover\":") == NULL) return fail("GetMetadata after conversion");
        free(metadata);
    }
    free(title);
    free(author);
    free(cover);
    svc->ClearUp(svc->data);
    /* The second ClearUp and the NULL below check that a host may clean up more than once. */
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    FreeMobiService(NULL);
    return 0;
}
