// The metadata step: the items of the book's record 0, or of a combined
// book's KF8 record 0 when that part is the one converted and has an EXTH
// block of its own; the book's format; the cover and the table of contents
// of the last conversion.
#include <string>

#include "conversion/metadata_json.h"
#include "conversion/mobi_operator.h"
#include "pdb/book_items.h"

namespace {

constexpr char kTextReadTypeCreator[] = "TEXtREAd";
constexpr uint32_t kFirstKf8Version = 8;  // file version of a KF8 record 0

}  // namespace

std::string MobiOperator::BookMetadataJson() const {
    const std::string first = book.Bytes(0);
    const ByteView firstView(first.data(), first.size());
    const uint64_t part = Kf8PartOf(book, firstView);

    MetadataSource source;
    source.record0 = firstView;
    std::string partBytes;
    const bool kf8Part = metadataRead ? record0.partBase != 0 : options.part == ConversionOptions::kPartKf8;
    if (part != 0 && kf8Part) {
        partBytes = book.Bytes(part);
        const ByteView partView(partBytes.data(), partBytes.size());
        if (ReadBookItems(partView).hasExth) source.record0 = partView;
    }

    if (book.TypeCreator() == std::string(kTextReadTypeCreator, 8)) {
        source.format = "textread";
    } else if (part != 0) {
        source.format = "hybrid";
    } else {
        source.format = ReadBookItems(firstView).fileVersion >= kFirstKf8Version ? "kf8" : "mobi6";
    }
    if (metadataRead && !imageNames.empty()) source.cover = imageNames[0];
    if (hasNcx && contentsPlaced) {
        source.hasToc = true;
        source.toc = contents;
    }
    return MetadataJson(source);
}
