// Which pictures a conversion wrote. The library writes every picture of
// the book anew in each conversion and leaves other files of the picture
// folder alone, so the files an earlier book left there are the ones that
// did not change.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>

namespace mobi2html {

// What identifies one version of a file.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    timespec modified{};
};

// The files the library writes into a book's folder (pictures `image_*`,
// fonts `font_*`, sounds and videos `media_*`), regular files only, by
// name; empty when there is no such folder.
using PictureCensus = std::map<std::string, FileStamp>;

PictureCensus TakeCensus(const std::string& folder);

// The file-system clock just before a conversion. File times come from
// the kernel's coarse clock, so that is the clock to read: a file written
// after this moment never carries an earlier time.
timespec ConversionStart();

// What a conversion wrote, by kind of file.
struct WrittenFiles {
    long pictures = 0;
    long fonts = 0;
    long media = 0;  // sounds and videos
    bool operator==(const WrittenFiles& o) const {
        return pictures == o.pictures && fonts == o.fonts && media == o.media;
    }
};

// The files in `after` that the conversion wrote: new ones, and those
// whose file, size or time changed. A file rewritten so quickly that
// nothing changed still carries a time no earlier than `start`.
WrittenFiles CountWritten(const PictureCensus& before, const PictureCensus& after, const timespec& start);

}  // namespace mobi2html
