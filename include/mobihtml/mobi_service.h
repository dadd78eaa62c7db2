/*
 * mobihtml: convert a MOBI e-book (Palm database "BOOKMOBI") into one UTF-8
 * HTML file with a folder of pictures beside it.
 *
 * Calling order
 *   1. svc = CreateMobiService();
 *      MobiServiceSetOption(svc, "part", "mobi6");      optional, see Options
 *   2. rc  = svc->Init(svc->data, "book.mobi");        opens the book
 *        rc != 0: go to step 5.
 *   3. rc  = svc->MobiToHtml(svc->data, "out/book.html");
 *        writes out/book.html and out/book_files/image_N.ext; the folder
 *        "out" must exist (it is never created).
 *   4. t = svc->GetTitle(svc->data);  a = svc->GetAuthor(svc->data);
 *      c = svc->GetCoverImageName(svc->data);          any number of times
 *   5. svc->ClearUp(svc->data);                        closes the book
 *   6. back to 2 for another book, or FreeMobiService(svc);
 *
 * Ownership
 *   - The table and its cell belong to the host from CreateMobiService until
 *     FreeMobiService. FreeMobiService does not close an open book: call
 *     ClearUp first.
 *   - Every char* returned (GetMobiCopyright and the three getters) is a fresh
 *     malloc block owned by the caller, released with free(). Null needs no
 *     freeing.
 *   - Title and author are the book's own bytes, zero-terminated, in the
 *     book's text encoding (Windows-1252 or UTF-8); they are not converted.
 *   - The cover name is a path relative to the HTML file's folder, such as
 *     "book_files/image_3.jpg", or "invalid.jpg" when the cover record is not
 *     a recognised picture; null when the book names no cover.
 *
 * Threads
 *   One table is used by one thread at a time; separate tables share nothing
 *   and may be used on separate threads at once. The library starts no
 *   thread unless the "threads" option asks for it (and then only inside
 *   MobiToHtml, all ended before it returns), keeps no global state and
 *   prints nothing.
 *
 * Options (since 1.1)
 *   MobiServiceSetOption(svc, name, value) sets one named option of the
 *   table. An option holds from the call on: for every later MobiToHtml of
 *   the table, across ClearUp and Init, until it is set again. Names and
 *   values are exact, case-sensitive ASCII words. An unknown name gives
 *   MOBI_ERR_UNKNOWN_OPTION, a value the option does not take
 *   MOBI_ERR_OPTION_VALUE; either leaves every option as it was.
 *
 *   name      values     default  effect
 *   "part"    "mobi6"    "mobi6"  which part of a combined book (a MOBI 6
 *             "kf8"               part, a BOUNDARY record, a KF8 part) is
 *                                 converted: "mobi6" the older part, as
 *                                 1.0 did; "kf8" the KF8 part by the KF8
 *                                 rules (one document with its stylesheets,
 *                                 fonts and resolved links), its pictures
 *                                 named as the older part's are. A book of
 *                                 one part ignores it.
 *   "threads" "1".."64"  "1"      the most threads one MobiToHtml decodes
 *                                 the book's text records on, itself among
 *                                 them: "1" starts none; more start inside
 *                                 the call and end before it returns, and
 *                                 one that cannot start leaves its share to
 *                                 the others. Every value gives the same
 *                                 output; memory grows by a fixed amount
 *                                 per thread (since 1.1)
 *   "active-content"                 whether a page is kept from acting
 *             "block"    "block"  every completed page carries, before any
 *             "keep"              of the book's markup, the content policy
 *       <meta http-equiv="Content-Security-Policy" content="default-src
 *       'none'; img-src 'self' data:; font-src 'self' data:; style-src
 *       'self' 'unsafe-inline'; media-src 'self'; base-uri 'none';
 *       form-action 'none'"/>
 *                                 (no script runs; nothing is fetched but
 *                                 the page's own pictures, fonts, styles and
 *                                 media; no <base>; no form is sent), and
 *                                 what a policy does not stop is made inert
 *                                 by writing "data-" before the attribute's
 *                                 name: a <meta> http-equiv="refresh", and
 *                                 an <iframe>/<frame> src, a <form> action
 *                                 or a <link rel=preconnect|dns-prefetch>
 *                                 href that leaves the page (a scheme or
 *                                 "//"); an inlined KF8 stylesheet cannot
 *                                 end its <style> ("</style" is written
 *                                 "<\/style", "]]>" is written "]]\>").
 *                                 Nothing else of the book changes. It does
 *                                 not stop a link the reader clicks from
 *                                 navigating, and it does not isolate the
 *                                 page: a host showing it in a frame sets
 *                                 frame-ancestors and sandbox itself.
 *                                 "keep" writes the page as the book has
 *                                 it, for a host that isolates pages itself
 *                                 (since 1.1)
 *
 * Versions
 *   The three entry points of 1.0 are unversioned symbols, so a host built
 *   against any release that calls only them runs on every release. Each
 *   call added later is a constant function pointer exported under the
 *   symbol version of its release (MOBIHTML_1.1 for the calls marked 1.1)
 *   and is called like a function. The loader binds such a data reference
 *   at start-up, so a host using a 1.1 call is refused by the loader on an
 *   older library before it runs: on 1.0, which has no symbol versions,
 *   with "undefined symbol: ..., version MOBIHTML_1.1"; on a later release
 *   without that version, with "version `MOBIHTML_1.x' not found". dlsym()
 *   of such a name gives the pointer's address, not the function's.
 *
 * Robustness
 *   Init with a null book path returns MOBI_ERR_OPEN; Init on a null cell
 *   returns MOBI_ERR_STATE. Other calls out of order (a null cell or HTML
 *   path, MobiToHtml or a getter before Init, after a failed Init or after
 *   ClearUp) return MOBI_ERR_STATE or null. No C++ exception leaves the
 *   library. MobiResultText gives each result code its one-line text.
 */
#ifndef MOBIHTML_MOBI_SERVICE_H
#define MOBIHTML_MOBI_SERVICE_H

#if defined(_WIN32)
#  define MOBIHTML_API __declspec(dllexport)
#elif defined(__GNUC__)
#  define MOBIHTML_API __attribute__((visibility("default")))
#else
#  define MOBIHTML_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of Init and MobiToHtml. The values are fixed; new codes are
 * added at the end. */
enum {
    MOBI_OK               = 0,  /* success */
    MOBI_ERR_OPEN         = 1,  /* Init: the book cannot be opened for reading;
                                   MobiToHtml: the HTML file cannot be written
                                   (a FIFO that no reader opens within about
                                   a second included), or the HTML path
                                   names the book itself */
    MOBI_ERR_SHORT_WRITE  = 2,  /* MobiToHtml: the HTML file or a picture could
                                   not be written completely */
    MOBI_ERR_STATE        = 3,  /* Init: the header or record-0 holder cannot be
                                   created; MobiToHtml: no open book in this cell
                                   (call order), or a null argument */
    MOBI_ERR_NOT_MOBI     = 4,  /* Init: type and creator are neither "BOOKMOBI" nor
                                   "TEXtREAd" (an old PalmDOC e-text), or the path
                                   names no regular file (a folder, a FIFO or a
                                   device: it is not read, nor waited on) */
    MOBI_ERR_NO_FOLDER    = 5,  /* MobiToHtml: the folder for the HTML file does not exist */
    MOBI_ERR_ENCODING     = 6,  /* MobiToHtml: text encoding is neither 1252 nor 65001 */
    MOBI_ERR_COMPRESSION  = 7,  /* MobiToHtml: compression is not 1, 2 or 17480 */
    MOBI_ERR_RECORD_SIZE  = 8,  /* MobiToHtml: the text record size is 0 */
    MOBI_ERR_HUFFMAN      = 9,  /* MobiToHtml: unusable HUFF/CDIC record group */
    MOBI_ERR_INTERNAL     = 10, /* internal failure: out of memory, or the text
                                   expands far beyond its book */
    MOBI_ERR_ENCRYPTED    = 11, /* MobiToHtml: the book is encrypted */
    MOBI_ERR_TRUNCATED    = 12, /* MobiToHtml: the book file is shorter than its
                                   record list says (cut short) */
    MOBI_ERR_BAD_INDEX    = 13, /* MobiToHtml: a newer-format (KF8) book whose
                                   skeleton or fragment index or flow table
                                   cannot be used */
    MOBI_ERR_UNKNOWN_OPTION = 14, /* MobiServiceSetOption: no option has that name (1.1) */
    MOBI_ERR_OPTION_VALUE   = 15  /* MobiServiceSetOption: a value the option does
                                     not take (1.1) */
};

/* The operations that give result codes, for MobiResultText. */
enum {
    MOBI_OP_INIT         = 0,
    MOBI_OP_MOBI_TO_HTML = 1,
    MOBI_OP_SET_OPTION   = 2   /* MobiServiceSetOption (1.1) */
};

/* The one-line text of a result code of Init (MOBI_OP_INIT), MobiToHtml
 * (MOBI_OP_MOBI_TO_HTML) or MobiServiceSetOption (MOBI_OP_SET_OPTION): codes
 * 1 and 3 mean different things for the first two. A static string; never
 * null. */
static inline const char* MobiResultText(int operation, int code) {
    if (operation == MOBI_OP_SET_OPTION) {
        switch (code) {
            case MOBI_OK: return "option set";
            case MOBI_ERR_STATE: return "no table (a null argument)";
            case MOBI_ERR_UNKNOWN_OPTION: return "unknown option name";
            case MOBI_ERR_OPTION_VALUE: return "the option does not take that value";
            default: return "unknown result code";
        }
    }
    if (code == MOBI_OK) return operation == MOBI_OP_INIT ? "opened" : "converted";
    if (operation == MOBI_OP_INIT) {
        switch (code) {
            case MOBI_ERR_OPEN: return "cannot open the book for reading";
            case MOBI_ERR_STATE: return "cannot set up the converter";
            case MOBI_ERR_NOT_MOBI: return "not a MOBI book: type and creator are neither BOOKMOBI nor TEXtREAd";
            case MOBI_ERR_INTERNAL: return "internal failure: out of memory";
            default: return "unknown result code";
        }
    }
    switch (code) {
        case MOBI_ERR_OPEN: return "cannot write the HTML file, or the HTML path names the book";
        case MOBI_ERR_SHORT_WRITE: return "the HTML file or some pictures could not be written completely";
        case MOBI_ERR_STATE: return "no open book (call order) or a null argument";
        case MOBI_ERR_NO_FOLDER: return "the output folder does not exist";
        case MOBI_ERR_ENCODING: return "unsupported text encoding: neither Windows-1252 nor UTF-8";
        case MOBI_ERR_COMPRESSION: return "unsupported compression: not none, PalmDOC or HUFF/CDIC";
        case MOBI_ERR_RECORD_SIZE: return "broken book: the text record size is 0";
        case MOBI_ERR_HUFFMAN: return "broken book: unusable HUFF/CDIC records";
        case MOBI_ERR_INTERNAL: return "internal failure: out of memory, or the text expands far beyond its book";
        case MOBI_ERR_ENCRYPTED: return "the book is encrypted";
        case MOBI_ERR_TRUNCATED: return "the book is cut short";
        case MOBI_ERR_BAD_INDEX: return "broken book: unusable KF8 index or flow table";
        default: return "unknown result code";
    }
}

typedef struct MobiData MobiData;   /* opaque handle cell */

/* The operation table: seven pointer-sized fields in this order. */
typedef struct MobiService {
    MobiData* data;                                        /* the handle cell; pass it to every operation */
    int   (*Init)(MobiData* data, const char* bookPath);   /* open a book; result code */
    void  (*ClearUp)(MobiData* data);                      /* close the book; harmless when none is open */
    int   (*MobiToHtml)(MobiData* data, const char* htmlPath); /* convert; result code */
    char* (*GetTitle)(MobiData* data);                     /* title (book bytes), or null */
    char* (*GetAuthor)(MobiData* data);                    /* author (book bytes), or null */
    char* (*GetCoverImageName)(MobiData* data);            /* cover file, relative to the HTML folder, or null */
} MobiService;

/* A new table with an empty cell; null when memory is exhausted. */
MOBIHTML_API MobiService* CreateMobiService(void);

/* A one-line notice text (malloc'd, free it); callable at any time. */
MOBIHTML_API char* GetMobiCopyright(void);

/* Frees the table and its cell; accepts null. Call ClearUp first. */
MOBIHTML_API void FreeMobiService(MobiService* service);

/* ---- 1.1: symbol version MOBIHTML_1.1 ---- */

/* Sets option `name` of the table to `value` (see Options above); may be
 * called at any time between CreateMobiService and FreeMobiService, with or
 * without an open book. MOBI_OK, MOBI_ERR_UNKNOWN_OPTION,
 * MOBI_ERR_OPTION_VALUE, or MOBI_ERR_STATE for a null table or cell; a null
 * name is an unknown name, a null value one the option does not take. */
MOBIHTML_API extern int (*const MobiServiceSetOption)(MobiService* service, const char* name,
                                                      const char* value);

/* The open book's metadata as one UTF-8 JSON object, a fresh malloc block
 * the caller frees; null when the table holds no open book (before Init,
 * after a failed Init or ClearUp) or memory ran out. Keys, each present only
 * when the book has the item, in this order:
 *   "title"        EXTH 503 when present, else record 0's full name
 *   "authors"      EXTH 100, a list, each as the book has it
 *   "publisher" (101), "description" (103), "isbn" (104)
 *   "subjects"     EXTH 105, a list
 *   "date" (106)
 *   "contributors" EXTH 108, a list
 *   "rights" (109), "source" (112), "asin" (113), "language" (524)
 *   "format"       always: "mobi6", "kf8", "hybrid" (a combined book) or
 *                  "textread" (an old PalmDOC e-text)
 *   "cover"        after a conversion, as GetCoverImageName gives it
 *   "toc"          after a conversion of a part with an NCX index: a list
 *                  of {"label", "href", "level"} in book order, "href" a
 *                  "#id" of the converted page, "level" 1 at the top; an
 *                  entry that no id of the page stands at is left out
 * A single item given more than once takes the first; lists keep the
 * book's order. A combined book converted with "part" "kf8" (before any
 * conversion: with the option set so) shows the EXTH of its KF8 part's
 * record 0 when that part has one. Windows-1252 values are converted; bytes
 * that are not UTF-8 become U+FFFD, one per maximal invalid sequence.
 * Strings are escaped as JSON requires. */
MOBIHTML_API extern char* (*const MobiServiceGetMetadata)(MobiService* service);

#ifdef __cplusplus
}
#endif

#endif /* MOBIHTML_MOBI_SERVICE_H */
