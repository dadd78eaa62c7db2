// The picture records of a book: each recognised picture is copied byte for
// byte into the image folder beside the HTML file, named after its image
// number and its detected type; sound and video payloads become media files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/record_source.h"

// What naming and writing the records needs and leaves: where the files go,
// how records are numbered, the pictures written so far, the media names,
// and the flag a picture not written completely raises.
struct PictureTarget {
    const RecordSource& records;
    const std::string& outputDir;  // the HTML file's folder
    const std::string& bookName;   // the image folder is <bookName>_files
    uint32_t firstImageIndex;
    // Record numbers of the pictures written, ascending: a record named
    // again (the cover, met by the walk) is not written a second time.
    std::vector<uint32_t>& written;
    // Media number (counted as picture numbers are) to the file's path
    // relative to the HTML file.
    std::map<uint32_t, std::string>& mediaNames;
    bool& failed;
};

// Names record `record` into `name` (a picture's path relative to the HTML
// file's folder, or the placeholder) and writes a picture's file once per
// `written` list; false for a record that gets no name (missing, empty, a
// bookkeeping record, a picture that could not be written). A boundary
// record is named by the placeholder, as any record of unknown type.
bool NamePictureRecord(PictureTarget& target, uint32_t record, std::string& name);

// The cover's record: `coverOffset` records after the first image record,
// the sum taken in 32 bits, as record numbers are.
uint32_t CoverRecordOf(uint32_t firstImageIndex, uint32_t coverOffset);

// Every record from the first image record on, up to a boundary record:
// each one named, the names appended to `names`. A first image record of 0
// means the book has none.
void WalkPictureRecords(PictureTarget& target, std::vector<std::string>& names);
