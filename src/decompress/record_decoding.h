// Text records decoded apart from one another, on up to a given number of
// threads, and joined in record order: what decoding them one after another
// gives, byte for byte. Each record's text is a function of its own bytes
// (PalmDOC and stored records, and HUFF/CDIC records once the decoder's
// tables are shared); the one thing that crosses records, the HUFF/CDIC
// decoder's error, is applied when the texts are joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/record_source.h"

class HuffDecompressor;
class TextBlock;
class ThreadCrew;

enum class RecordCoding {
    kStored,                // the record's first bytes, one trailing zero dropped
    kStoredWithoutEntries,  // the record less its trailing entries
    kPalmDoc,
    kHuffCdic,
};

// A stored (uncompressed) record: at most `cap` of its bytes are the text,
// less one trailing zero byte, which is padding. Returns the bytes that
// count; they are the record's first bytes.
size_t StoredRecordLength(ByteView record, size_t cap);

struct RecordDecoding {
    RecordCoding coding = RecordCoding::kStored;
    // The most text a record gives.
    size_t recordSize = 0;
    // kStoredWithoutEntries: the extra-data flags that name the entries.
    uint32_t extraFlags = 0;
    // kHuffCdic: a decoder whose ShareTables gave true.
    HuffDecompressor* huff = nullptr;
};

// Records decoded per thread before it takes the next ones: enough that
// taking them costs nothing beside decoding them.
const size_t kRecordsPerTake = 8;
// A thread is started for at least this many records: fewer decode faster
// than a thread starts.
const size_t kRecordsPerThread = 32;

// Where the threads find the records' bytes. Each thread passes a window
// of its own, which the source may fill and reuse: a view it gives stays
// valid until the same window is passed again.
struct RecordWindow {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;    // the source's position of bytes[0]
    uint64_t size = 0;  // bytes of the window that hold the source's data
};

class RecordTakes {
public:
    virtual ~RecordTakes() = default;
    virtual size_t Count() const = 0;
    // The bytes of records [first, last) into views[0 .. last - first).
    virtual void Take(size_t first, size_t last, RecordWindow& window, ByteView* views) const = 0;
};

// The helpers worth starting for `records` records on up to `threads`
// threads in all.
size_t DecodingHelpers(size_t records, unsigned threads);

// The helpers worth starting to read a stored text of about `textBytes`
// bytes on up to `threads` threads in all: none below a stretch's worth,
// where one read is as fast as starting a thread.
size_t StoredReadHelpers(uint64_t textBytes, unsigned threads);

// The `size` bytes of `book` from `offset` on into `to`, as one
// book.ReadRun gives them, read on the crew and closed up as they come. The
// room is cut into stretches at huge-page bounds of `to`; whichever thread
// takes a stretch makes its pages ready and reads it with one call, so that
// neither the clearing of the pages nor the copy from the file's cache
// waits for one thread. closeUp(got, whole) is given the first `got` bytes
// read in full, one call at a time, `got` growing, the last call (once the
// read has ended: `whole`) with all the bytes one read gives; what that call
// returns is returned. `alongside` (may be empty) runs on the calling thread
// meanwhile, which then takes the stretches left.
size_t ReadRunOnCrew(const RecordSource& book, uint64_t offset, size_t size, char* to, ThreadCrew& crew,
                     const std::function<void()>& alongside, const std::function<size_t(size_t, bool)>& closeUp);

// The texts of the records `source` gives appended to `text`, as below, on
// the calling thread and the crew's; each thread reads the records it
// decodes, and the threads fault in the text's room between them. `ready`
// (may be empty) runs on the calling thread meanwhile: when it gives
// false, nothing is decoded, the text keeps its bytes and false is
// returned. `alongside` (may be empty) runs on the calling thread while the
// crew decodes, before it decodes with them.
bool DecodeRecords(const RecordDecoding& how, const RecordTakes& source, ThreadCrew& crew, std::string& text,
                   const std::function<bool()>& ready, const std::function<void()>& alongside = nullptr);
// The same into a text room, whose growth is not filled first.
bool DecodeRecords(const RecordDecoding& how, const RecordTakes& source, ThreadCrew& crew, TextBlock& text,
                   const std::function<bool()>& ready, const std::function<void()>& alongside = nullptr);
// The same with a crew of its own, started for the call.
bool DecodeRecords(const RecordDecoding& how, const RecordTakes& source, unsigned threads, std::string& text,
                   const std::function<bool()>& ready);
bool DecodeRecords(const RecordDecoding& how, const RecordTakes& source, unsigned threads, TextBlock& text,
                   const std::function<bool()>& ready);

// Appends the texts of `records` (each a record's bytes as the file holds
// them) to `text`, in order. Works on the calling thread and on up to
// `threads` - 1 more, which start and end inside the call; a thread that
// cannot be started leaves its share to the others. `text` grows by
// records.size() * recordSize bytes while the records are decoded (each
// record into its own area), then is cut to the joined texts. An exception
// on any thread (memory exhausted) is thrown from here once all have ended.
void DecodeRecords(const RecordDecoding& how, const std::vector<ByteView>& records, unsigned threads,
                   std::string& text);
