// Picture records: the steps name and write them through the picture walk,
// over the open book, into the conversion's output locations.
#include <cstdint>
#include <string>

#include "conversion/book_file.h"
#include "conversion/mobi_operator.h"
#include "conversion/pdb_record0.h"
#include "images/picture_walk.h"
#include "mobihtml/mobi_service.h"

bool MobiOperator::GenImage(int index, std::string& imageName) {
    // Record numbers are unsigned 32-bit; the book file has no record past the end.
    PictureTarget target{book,           outputDir,  bookName,     record0.mobi.firstImageIndex,
                         writtenPictures, mediaNames, pictureFailed};
    return NamePictureRecord(target, static_cast<uint32_t>(index), imageName);
}

void MobiOperator::ResetPictureState() {
    imageNames.assign(1, std::string());
    writtenPictures.clear();
    mediaNames.clear();
    pictureFailed = false;
}

int MobiOperator::ProcessImageRecord() {
    PictureTarget target{book,           outputDir,  bookName,     record0.mobi.firstImageIndex,
                         writtenPictures, mediaNames, pictureFailed};
    WalkPictureRecords(target, imageNames);
    // A picture not written is reported through pictureFailed: the walk
    // itself always ends well.
    return MOBI_OK;
}
