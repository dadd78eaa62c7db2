#include "support/textread_writer.h"

#include "support/book_writer.h"
#include "support/palmdoc_writer.h"

namespace testbook {

namespace {

constexpr uint32_t kMediaPaddingLimit = 1u << 16;

}  // namespace

std::string TextReadRecord0(const TextReadOptions& o, uint16_t recordCount, uint32_t textLength) {
    return Be16(o.compression) + Be16(0) + Be32(textLength) + Be16(recordCount) + Be16(o.recordSize) +
           Be16(o.encryption) + Be16(0) + o.record0Tail;
}

std::string TextReadBook(const std::string& text, const TextReadOptions& o) {
    // A stated record size of 0 still cuts the text somewhere.
    const size_t size = o.recordSize != 0 ? o.recordSize : 4096;
    std::vector<std::string> records = o.compression == 2 ? PalmDocRecords(text, size) : SplitText(text, size);
    const uint16_t count = o.recordCount ? *o.recordCount : static_cast<uint16_t>(records.size());
    const uint32_t length = o.textLength ? *o.textLength : static_cast<uint32_t>(text.size());
    records.insert(records.begin(), TextReadRecord0(o, count, length));
    records.insert(records.end(), o.after.begin(), o.after.end());
    PdbOptions pdb;
    pdb.name = o.name;
    pdb.typeCreator = o.typeCreator;
    return BuildPdb(records, pdb);
}

std::string MediaRecord(const std::string& tag, const std::string& payload, uint32_t payloadAt) {
    std::string record = tag.substr(0, 4) + Be32(payloadAt) + Be32(static_cast<uint32_t>(payload.size()));
    // Room up to a payload offset that is meant to lie inside the record;
    // a far one is only stated.
    if (record.size() < payloadAt && payloadAt <= kMediaPaddingLimit) record.resize(payloadAt, '\0');
    return record + payload;
}

std::string Mp3Payload(size_t size, unsigned seed) { return "ID3" + std::string("\x03\0\0\0\0\0\x0A", 7) + Filler(size, seed); }

std::string Mp4Payload(size_t size, unsigned seed) {
    return std::string("\0\0\0\x18" "ftypisom\0\0\x02\0", 16) + Filler(size, seed);
}

std::string WavPayload(size_t samples) {
    const uint32_t n = static_cast<uint32_t>(samples);
    std::string wav = "RIFF" + Le32(36 + n) + "WAVE" + "fmt " + Le32(16);
    wav += std::string("\x01\x00\x01\x00", 4);  // PCM, one channel
    wav += Le32(8000) + Le32(8000);               // samples and bytes a second
    wav += std::string("\x01\x00\x08\x00", 4);  // block of 1 byte, 8 bits
    wav += "data" + Le32(n);
    for (size_t i = 0; i < samples; ++i) wav.push_back(static_cast<char>(i % 16 < 8 ? 0x70 : 0x90));
    return wav;
}

}  // namespace testbook
