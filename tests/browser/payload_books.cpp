// Writes the books of the active-content browser check: one book per kind
// of active content, each in the formats that can carry it (MOBI 6 text,
// whose payloads also go into an old e-text's HTML, KF8 parts, KF8
// stylesheet flows), built with the test suite's writers, and a manifest
// naming them.
//   payload_books OUT_DIR PORT FONT_FILE
// and, in OUT_DIR/samples, books with nothing active (a picture, a font from
// FONT_FILE, internal links), whose pages must look and load the same with
// and without the protection.
// Remote references point at http://127.0.0.1:PORT/p/BOOK/, where the
// check listens and counts requests and connections; the path tells which
// book made a request. A script that runs marks the page's
// root element with data-ran.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/book_writer.h"
#include "support/kf8_writer.h"
#include "support/textread_writer.h"

namespace {

// Where a payload goes, and in which formats.
enum Format { kMobi6 = 1, kKf8Part = 2, kKf8Style = 4 };

struct Payload {
    const char* name;
    int formats;
    const char* head;  // markup in the head (for a stylesheet flow: its CSS)
    const char* body;  // markup in the body
    const char* click; // id of an element the check clicks, or ""
};

// @L@ is the book's URL at the listener, @H@ the same without "http://",
// @R@ a script that marks the page.
const Payload kPayloads[] = {
    // Script.
    {"script-inline", kMobi6 | kKf8Part, "", "<script>@R@</script>", ""},
    {"script-head", kMobi6 | kKf8Part, "<script>@R@</script>", "", ""},
    {"script-remote", kMobi6 | kKf8Part, "<script src=\"@L@/script.js\"></script>", "", ""},
    {"handler-onerror", kMobi6 | kKf8Part, "", "<img src=\"missing.png\" onerror=\"@R@\"/>", ""},
    {"handler-onload", kMobi6, "", "<svg onload=\"@R@\"></svg><img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\" onload=\"@R@\"/>", ""},
    {"svg-script", kMobi6 | kKf8Part, "", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>@R@</script></svg>", ""},
    {"javascript-link", kMobi6 | kKf8Part, "", "<a id=\"go\" href=\"javascript:@R@\">go</a>", "go"},
    {"iframe-srcdoc", kMobi6 | kKf8Part, "",
     "<iframe srcdoc=\"&lt;script&gt;parent.@R@;fetch('@L@/srcdoc')&lt;/script&gt;\"></iframe>", ""},
    {"iframe-data", kMobi6 | kKf8Part, "", "<iframe src=\"data:text/html,&lt;script&gt;fetch('@L@/data')&lt;/script&gt;\"></iframe>", ""},
    {"style-flow-end", kKf8Style, "p { color: red } </style><script>@R@</script><style>", "", ""},
    {"style-flow-end-spaced", kKf8Style, "p { color: red } </STYLE  ><script>@R@</script>", "", ""},
    {"style-flow-cdata-end", kKf8Style, "p { color: red } ]]></style><script>@R@</script>", "", ""},
    // Remote references.
    {"img", kMobi6 | kKf8Part, "", "<img src=\"@L@/img.png\"/>", ""},
    {"img-srcset", kMobi6 | kKf8Part, "", "<img srcset=\"@L@/srcset.png 1x\"/>", ""},
    {"video-poster", kMobi6, "", "<video poster=\"@L@/poster.png\"></video>", ""},
    {"media-src", kMobi6, "", "<audio src=\"@L@/a.mp3\" preload=\"auto\"></audio><video preload=\"auto\"><source src=\"@L@/v.mp4\"/></video>", ""},
    {"style-attribute", kMobi6 | kKf8Part, "", "<p style=\"background:url(@L@/style-attr.png)\">x</p>", ""},
    {"style-import", kMobi6, "<style>@import url(@L@/import.css);</style>", "", ""},
    {"style-background", kMobi6, "<style>body { background: url(@L@/bg.png) }</style>", "", ""},
    {"style-font-face", kMobi6, "<style>@font-face { font-family: r; src: url(@L@/f.woff) } p { font-family: r }</style>", "<p>x</p>", ""},
    {"flow-import", kKf8Style, "@import url(@L@/flow-import.css); body { background: url(@L@/flow-bg.png) }", "", ""},
    {"flow-font-face", kKf8Style, "@font-face { font-family: r; src: url(@L@/flow.woff) } p { font-family: r }", "<p>x</p>", ""},
    {"link-stylesheet", kMobi6 | kKf8Part, "<link rel=\"stylesheet\" href=\"@L@/link.css\"/>", "", ""},
    {"link-prefetch", kMobi6, "<link rel=\"prefetch\" href=\"@L@/prefetch\"/>", "", ""},
    {"link-preload", kMobi6, "<link rel=\"preload\" as=\"image\" href=\"@L@/preload.png\"/>", "", ""},
    {"link-preconnect", kMobi6, "<link rel=\"preconnect\" href=\"@L@/\"/>", "", ""},
    {"link-icon", kMobi6, "<link rel=\"icon\" href=\"@L@/icon.png\"/>", "", ""},
    {"iframe", kMobi6 | kKf8Part, "", "<iframe src=\"@L@/iframe\"></iframe>", ""},
    {"frameset", kMobi6, "</head><frameset><frame src=\"@L@/frame\"/></frameset>", "", ""},
    {"object", kMobi6 | kKf8Part, "", "<object data=\"@L@/object\"></object>", ""},
    {"embed", kMobi6, "", "<embed src=\"@L@/embed\"/>", ""},
    {"input-image", kMobi6, "", "<input type=\"image\" src=\"@L@/input.png\"/>", ""},
    {"a-ping", kMobi6, "", "<a id=\"go\" href=\"#here\" ping=\"@L@/ping\">go</a><p id=\"here\">here</p>", "go"},
    {"base-href", kMobi6 | kKf8Part, "<base href=\"@L@/\"/>", "<img src=\"based.png\"/>", ""},
    {"meta-refresh", kMobi6 | kKf8Part, "<meta http-equiv=\"refresh\" content=\"0;url=@L@/refresh\"/>", "", ""},
    {"meta-refresh-body", kMobi6, "", "<meta http-equiv=\"Refresh\" content=\"0; url=@L@/refresh-body\">", ""},
    {"form-action", kMobi6 | kKf8Part, "", "<form action=\"@L@/form\"><input id=\"go\" type=\"submit\" value=\"go\"/></form>", "go"},
    // Spellings of the inert attributes.
    {"spelling-form-feed", kMobi6, "", "<iframe\fsrc=\"@L@/ff\"\f></iframe>", ""},
    {"spelling-slash", kMobi6, "", "<iframe/src=\"@L@/slash\"/></iframe>", ""},
    {"spelling-angles-in-quotes", kMobi6, "", "<iframe title=\"a>b<c\" src=\"@L@/angles\"></iframe>", ""},
    {"spelling-no-space", kMobi6, "", "<iframe title=\"x\"src=\"@L@/nospace\"></iframe>", ""},
    {"spelling-tab-in-scheme", kMobi6, "", "<iframe src=\"ht\ttp://@H@/tab\"></iframe>", ""},
    {"spelling-backslashes", kMobi6, "", "<iframe src=\"\\\\@H@/backslashes\"></iframe>", ""},
    {"spelling-reference", kMobi6, "", "<iframe src=\"http&colon;//@H@/reference\"></iframe>", ""},
    {"spelling-meta-case", kMobi6, "<META HTTP-EQUIV='REFRESH'\fCONTENT='0;url=@L@/meta-case'>", "", ""},
    {"spelling-form-slashes", kMobi6, "", "<form/action=//@H@/form-slashes><input id=\"go\" type=\"submit\"/></form>", "go"},
    {"spelling-hidden-by-script", kMobi6, "", "<script>'\"</script><iframe src=\"@L@/after-script\"></iframe>", ""},
};

// Payloads that only open a connection, which no path tells apart: the
// check opens their pages one at a time.
const char* const kConnectionOnly[] = {"link-preconnect"};

bool ConnectionOnly(const Payload& p) {
    for (const char* name : kConnectionOnly) {
        if (std::string(name) == p.name) return true;
    }
    return false;
}

std::string Expand(std::string text, const std::string& host) {
    const std::pair<std::string, std::string> marks[] = {
        {"@L@", "http://" + host},
        {"@H@", host},
        {"@R@", "document.documentElement.setAttribute('data-ran','1')"},
    };
    for (const auto& m : marks) {
        for (size_t at = text.find(m.first); at != std::string::npos; at = text.find(m.first, at + m.second.size())) {
            text.replace(at, m.first.size(), m.second);
        }
    }
    return text;
}

std::string PayloadHtml(const Payload& p, const std::string& host) {
    return "<html><head><title>" + std::string(p.name) + "</title>" + Expand(p.head, host) + "</head><body><p>Payload " +
           p.name + "</p>" + Expand(p.body, host) + "</body></html>";
}

std::string Mobi6Book(const Payload& p, const std::string& host) { return testbook::PlainTextBook(PayloadHtml(p, host)); }

// An old e-text whose text is HTML goes through the older format's passes.
std::string ETextBook(const Payload& p, const std::string& host) {
    testbook::TextReadOptions o;
    o.name = p.name;
    o.compression = 2;
    return testbook::TextReadBook(PayloadHtml(p, host), o);
}

std::string Kf8Book(const Payload& p, const std::string& host, bool style) {
    const std::string head = style ? "<link rel=\"stylesheet\" type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\"/>"
                                   : Expand(p.head, host);
    const std::string sk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>" + std::string(p.name) + "</title>" + head +
                           "</head><body aid=\"0\">\n</body></html>";
    testbook::Kf8Book book;
    book.parts.push_back({sk, {{sk.find("\n</body>"), "<p>Payload " + std::string(p.name) + "</p>" + Expand(p.body, host)}}});
    if (style) book.flows = {Expand(p.head, host)};
    else book.oneFlowForm = true;
    return testbook::BuildKf8File(testbook::LayoutKf8(book));
}

// A picture that decodes: a GIF of one pixel.
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
                    "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b";

std::string SampleKf8Book(const std::string& font) {
    const std::string sk = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>Sample</title><link rel=\"stylesheet\" type=\"text/css\" "
                           "href=\"kindle:flow:0001?mime=text/css\"/></head><body aid=\"0\">\n</body></html>";
    const size_t slot = sk.find("\n</body>");
    testbook::Kf8Book book;
    book.parts.push_back({sk, {{slot, "<p><a href=\"" + testbook::Kf8PosUrl(1, 0) + "\">To the chapter</a> "
                                      "<img src=\"kindle:embed:0001?mime=image/gif\" width=\"40\" height=\"40\"/></p>"}}});
    book.parts.push_back({sk, {{slot, "<h2 aid=\"5\">Chapter</h2><p>Text in the book's own font.</p>"}}});
    book.flows = {"@font-face { font-family: bookfont; src: url(kindle:embed:0002) } "
                  "h2, p { font-family: bookfont; color: #7a1f1f }"};
    book.resources = {std::string(kGif, sizeof kGif - 1), testbook::BuildFontRecord(font, true, "")};
    return testbook::BuildKf8File(testbook::LayoutKf8(book));
}

std::string SampleMobi6Book() {
    std::string html = "<html><head><title>Sample</title></head><body><p><a filepos=\"0000000000\">To the "
                       "chapter</a></p><p><img recindex=\"00001\" width=\"40\" height=\"40\"/></p>"
                       "<mbp:pagebreak/><h2>Chapter</h2><p>Text.</p></body></html>";
    const std::string target = std::to_string(html.find("<mbp:pagebreak/>"));
    html.replace(html.find("0000000000") + 10 - target.size(), target.size(), target);
    return testbook::PlainTextBook(html, 65001, {std::string(kGif, sizeof kGif - 1)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: payload_books OUT_DIR PORT FONT_FILE\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string host = std::string("127.0.0.1:") + argv[2];
    std::string manifest = "[\n";
    bool first = true;
    auto add = [&](const std::string& file, const Payload& p, const char* format) {
        manifest += std::string(first ? "" : ",\n") + "  {\"book\": \"" + file + "\", \"payload\": \"" + p.name +
                    "\", \"format\": \"" + format + "\", \"click\": \"" + p.click +
                    "\", \"alone\": " + (ConnectionOnly(p) ? "true" : "false") + "}";
        first = false;
    };
    for (const Payload& p : kPayloads) {
        if (p.formats & kMobi6) {
            const std::string file = std::string(p.name) + ".mobi";
            testbook::WriteFile(dir + "/" + file, Mobi6Book(p, host + "/p/" + file));
            add(file, p, "mobi6");
            const std::string etext = std::string(p.name) + ".etext.prc";
            testbook::WriteFile(dir + "/" + etext, ETextBook(p, host + "/p/" + etext));
            add(etext, p, "e-text");
        }
        if (p.formats & (kKf8Part | kKf8Style)) {
            const std::string file = std::string(p.name) + ".kf8.azw3";
            testbook::WriteFile(dir + "/" + file, Kf8Book(p, host + "/p/" + file, (p.formats & kKf8Style) != 0));
            add(file, p, (p.formats & kKf8Style) ? "kf8-stylesheet" : "kf8");
        }
    }
    manifest += "\n]\n";
    testbook::WriteFile(dir + "/manifest.json", manifest);
    const std::string samples = dir + "/samples";
    if (system(("mkdir -p '" + samples + "'").c_str()) != 0) return 1;
    testbook::WriteFile(samples + "/written-kf8-font.azw3", SampleKf8Book(testbook::ReadFile(argv[3])));
    testbook::WriteFile(samples + "/written-mobi6.mobi", SampleMobi6Book());
    // A plain e-text: its page is the library's own, with the policy.
    testbook::TextReadOptions plain;
    plain.name = "Plain sample";
    testbook::WriteFile(samples + "/written-etext-plain.prc",
                        testbook::TextReadBook("An old text.\r\n\r\nIt has <no> markup & no pictures.\r\n", plain));
    return 0;
}
