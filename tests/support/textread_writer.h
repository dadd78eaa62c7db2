// Old e-texts for test books: Palm databases of type "TEXtREAd" whose
// record 0 is the 16-byte PalmDOC header alone (or followed by whatever the
// case needs), then the text records, stored or PalmDOC-compressed; and the
// sound and video records a book's resources may hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testbook {

struct TextReadOptions {
    std::string name = "Old Text";       // the database name: the e-text's title
    uint16_t compression = 1;            // 0: 1 stored, 2 PalmDOC
    uint16_t recordSize = 4096;          // 10; the text is cut into records of this size (4096 for 0)
    uint16_t encryption = 0;             // 12
    std::optional<uint16_t> recordCount; // 8; default the number of text records
    std::optional<uint32_t> textLength;  // 4; default the text's size
    std::string record0Tail;             // bytes after the 16-byte header
    std::vector<std::string> after;      // records after the text
    std::string typeCreator = "TEXtREAd";
};

// Record 0 of an e-text: the PalmDOC header, then `record0Tail`.
std::string TextReadRecord0(const TextReadOptions& options, uint16_t recordCount, uint32_t textLength);

std::string TextReadBook(const std::string& text, const TextReadOptions& options = {});

// A media record: `tag` ("AUDI" or "VIDE"), the payload's offset
// (default 12), 4 bytes more as the books have them, zero bytes up to an
// offset beyond them (of at most 64 KiB; a larger one lies past the
// record), then the payload.
std::string MediaRecord(const std::string& tag, const std::string& payload, uint32_t payloadAt = 12);

// Payloads that begin as their kinds do, then `size` bytes of filler.
std::string Mp3Payload(size_t size = 200, unsigned seed = 1);
std::string Mp4Payload(size_t size = 200, unsigned seed = 2);
// A playable sound: a RIFF WAVE file of 8-bit mono PCM at 8000 Hz, `samples` long.
std::string WavPayload(size_t samples = 800);

}  // namespace testbook
