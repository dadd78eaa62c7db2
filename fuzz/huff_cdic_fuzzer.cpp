// libFuzzer target for the HUFF/CDIC tables and one text record, over the
// decompress core alone (no files, no converter). The input's last 8 bytes
// are the options, the rest is cut into the HUFF record, the text record and
// the dictionary data:
//   [0]    extra-data flags
//   [1]    CDIC records (1 to 64) and, in its top two bits, where they start
//          (0 evenly apart, 1 all at one offset, 2 decreasing, 3 the last
//          past the data)
//   [2..3] HUFF record length, big-endian
//   [4..5] text record length, big-endian
//   [6]    room: 64 bytes per unit, 0 meaning 4096
//   [7]    bit 0: plain record loop; bit 1: the records evenly apart, whatever [1] says
// The target checks the decoder's promises: it writes only inside the room
// it is given, returns at most that room, keeps its error flag once set,
// and a second decoding of the same record gives the same bytes or none.
// Seeds: make_seeds FOLDER huff_cdic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decompress/huff_decompressor.h"
#include "platform/bytes.h"

namespace {

constexpr size_t kOptionBytes = 8;
constexpr size_t kCanary = 32;
constexpr unsigned char kFill = 0xA5;

void Check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kOptionBytes) return 0;
    const uint8_t* opt = data + size - kOptionBytes;
    const size_t body = size - kOptionBytes;
    const uint32_t extraFlags = opt[0];
    const size_t records = 1 + (opt[1] & 0x3F);
    const unsigned layout = opt[1] >> 6;
    const size_t huffLen = std::min<size_t>(ReadU16BE(opt + 2), body);
    const size_t recordLen = std::min<size_t>(ReadU16BE(opt + 4), body - huffLen);
    const size_t room = opt[6] == 0 ? 4096 : 64 * size_t{opt[6]};
    const bool plain = (opt[7] & 1) != 0;
    const bool views = (opt[7] & 2) != 0;

    const ByteView huff(data, huffLen);
    const ByteView record(data + huffLen, recordLen);
    const ByteView dictionary(data + huffLen + recordLen, body - huffLen - recordLen);

    std::unique_ptr<HuffDecompressor> decoder;
    if (views) {
        // The dictionary cut into `records` pieces evenly, one after another.
        std::vector<uint64_t> starts;
        for (size_t k = 0; k < records; ++k) starts.push_back(dictionary.size * k / records);
        decoder.reset(new HuffDecompressor(huff, dictionary, starts, extraFlags));
    } else {
        std::vector<uint64_t> starts;
        for (size_t k = 0; k < records; ++k) {
            uint64_t at = 0;
            if (layout == 0) at = dictionary.size * k / records;
            if (layout == 2) at = k == 0 ? 0 : dictionary.size - dictionary.size * k / (records + 1);
            if (layout == 3) at = k + 1 == records && k != 0 ? dictionary.size + k : dictionary.size * k / records;
            starts.push_back(at);
        }
        decoder.reset(new HuffDecompressor(huff, dictionary, starts, extraFlags));
    }
    decoder->UsePlainLoop(plain);

    std::vector<unsigned char> area(room + kCanary, kFill), again(room + kCanary, kFill);
    const bool errorBefore = decoder->Error();
    const unsigned long n =
        decoder->Decompress(record.data, record.size, reinterpret_cast<char*>(area.data()), room);
    Check(n <= room);
    for (size_t k = n; k < area.size(); ++k) Check(area[k] == kFill);
    if (errorBefore) Check(n == 0 && decoder->Error());

    // The same record again: an error flag set meanwhile yields nothing, and
    // otherwise the text is the same (kept expansions change no byte).
    const bool errorAfter = decoder->Error();
    const unsigned long m =
        decoder->Decompress(record.data, record.size, reinterpret_cast<char*>(again.data()), room);
    Check(m <= room);
    for (size_t k = m; k < again.size(); ++k) Check(again[k] == kFill);
    if (errorAfter) {
        Check(m == 0);
    } else {
        Check(m == n && memcmp(area.data(), again.data(), n) == 0);
    }
    return 0;
}
