// Pictures written while the text is read or decoded on threads: a book of
// many pictures, media records, bookkeeping records, a cover and pictures
// whose names are taken by a folder or a FIFO converts on threads as it
// does on one: the same code, cover name, HTML bytes (which hold the
// picture and media names) and files. Run under ThreadSanitizer by
// scripts/ci/tsan.sh.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "mobihtml/mobi_service.h"
#include "support/book_writer.h"
#include "support/hostile_books.h"
#include "support/html_checks.h"
#include "support/output_rules.h"

namespace {

using testbook::TempDir;

struct Outcome {
    int rc = -1;
    std::string cover;
    std::map<std::string, std::string> files;  // everything written, by relative path
    bool fifoKept = true;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.rc == b.rc && a.cover == b.cover && a.files == b.files && a.fifoKept == b.fifoKept;
}

// What stands in the picture folder before the conversion, under names the
// book's pictures take.
struct Obstacles {
    std::vector<std::string> folders;
    std::string fifo;  // empty for none
};

Outcome Convert(const std::string& book, const std::string& dir, const char* threads, const Obstacles& in) {
    Outcome out;
    mkdir(dir.c_str(), 0777);
    const std::string pictures = dir + "/book_files";
    if (!in.folders.empty() || !in.fifo.empty()) mkdir(pictures.c_str(), 0777);
    for (const std::string& name : in.folders) mkdir((pictures + "/" + name).c_str(), 0777);
    if (!in.fifo.empty()) mkfifo((pictures + "/" + in.fifo).c_str(), 0666);
    MobiService* svc = CreateMobiService();
    if (svc == nullptr) return out;
    if (MobiServiceSetOption(svc, "threads", threads) == MOBI_OK && svc->Init(svc->data, book.c_str()) == MOBI_OK) {
        out.rc = svc->MobiToHtml(svc->data, (dir + "/book.html").c_str());
        out.cover = testbook::TakeText(svc->GetCoverImageName(svc->data));
    }
    svc->ClearUp(svc->data);
    FreeMobiService(svc);
    if (!in.fifo.empty()) {
        // Read as a file, a FIFO would wait for a writer: it is looked at, then taken away.
        struct stat st;
        const std::string fifo = pictures + "/" + in.fifo;
        out.fifoKept = lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        unlink(fifo.c_str());
    }
    out.files = hostile::Snapshot(dir);
    return out;
}

// A picture of each type in turn, each made distinct by a trailing byte,
// with media records (one without a payload) and bookkeeping records among
// them; the text names every record by its image number, as a picture and
// as media.
hostile::BookRecipe ManyPictures(uint16_t compression, size_t textBytes) {
    hostile::BookRecipe recipe;
    const std::vector<std::string> kinds = {hostile::TinyJpeg(), hostile::TinyPng(), hostile::TinyGif(),
                                            hostile::TinyBmp(),  hostile::TinyTiff(), hostile::TinyIco()};
    for (int k = 0; k < 48; ++k) {
        if (k % 11 == 5) {
            recipe.pictures.push_back("AUDI" + testbook::Be32(12) + testbook::Be32(20) + "ID3" + std::to_string(k));
        } else if (k == 13) {
            recipe.pictures.push_back("VIDE" + testbook::Be32(0xFFFFFFFF) + "xxxx");  // no payload
        } else if (k == 20) {
            recipe.pictures.push_back("FLIS" + testbook::Be32(8) + "bookkeeping");
        } else {
            recipe.pictures.push_back(kinds[k % kinds.size()] + std::string(1, static_cast<char>('a' + k % 26)));
        }
    }
    recipe.coverOffset = 3;
    std::string refs;
    for (int k = 1; k <= 50; ++k) {
        char n[8];
        snprintf(n, sizeof n, "%05d", k);
        refs += std::string("<img recindex=\"") + n + "\"><audio mediarecindex=\"" + n + "\"></audio>";
    }
    std::string text = "<html><body>" + refs;
    while (text.size() < textBytes) text += "<p>a line of the book's text <img recindex=\"00004\"></p>";
    recipe.text = text + "</body></html>";
    recipe.compression = compression;
    return recipe;
}

TEST(ThreadedConversion, PicturesOnThreadsGiveTheSameOutput) {
    TempDir own;
    struct Book {
        const char* name;
        uint16_t compression;
        size_t textBytes;
    };
    // Long enough that the text is read or decoded on threads, the
    // pictures written beside it.
    for (const Book& b : {Book{"stored", 1, 2600000}, Book{"palmdoc", 2, 300000}}) {
        SCOPED_TRACE(b.name);
        const std::string book = own / (std::string(b.name) + ".mobi");
        testbook::WriteFile(book, hostile::MakeBook(ManyPictures(b.compression, b.textBytes)));

        TempDir first;
        const Outcome plain = Convert(book, first / "plain", "1", Obstacles{});
        ASSERT_EQ(plain.rc, MOBI_OK);
        // The names the pictures take, from the conversion's own folder.
        std::vector<std::string> names;
        for (const auto& [path, bytes] : plain.files) {
            if (path.compare(0, 11, "book_files/") == 0 && path.find("image_") != std::string::npos) {
                names.push_back(path.substr(11));
            }
        }
        ASSERT_GT(names.size(), 30u);
        ASSERT_EQ(plain.cover.compare(0, 11, "book_files/"), 0) << plain.cover;
        // The cover's name taken (the cover then fails twice: before the
        // walk and in it), a picture's, and a FIFO under a third.
        const Obstacles blocked{{plain.cover.substr(11), names[7]}, names[15]};
        ASSERT_NE(names[7], plain.cover.substr(11));
        ASSERT_NE(names[15], plain.cover.substr(11));

        for (const Obstacles& obstacles : {Obstacles{}, blocked}) {
            const bool some = !obstacles.folders.empty();
            SCOPED_TRACE(some ? "names taken" : "a fresh folder");
            TempDir out;
            const Outcome one = Convert(book, out / "1", "1", obstacles);
            EXPECT_EQ(one.rc, some ? MOBI_ERR_SHORT_WRITE : MOBI_OK);
            EXPECT_TRUE(one.fifoKept);
            for (const char* threads : {"2", "3", "8"}) {
                const Outcome many = Convert(book, out / threads, threads, obstacles);
                EXPECT_TRUE(many == one) << threads << " threads: code " << many.rc << " vs " << one.rc << ", "
                                         << many.files.size() << " vs " << one.files.size() << " files";
            }
        }
    }
}

}  // namespace
