#include "support/plain_forms.h"

#include <algorithm>

#include "decompress/trailing_entries.h"
#include "platform/bytes.h"

namespace testbook {

uint64_t BackReferenceSecondBytesPlain(uint64_t back) {
    uint64_t second = 0;
    for (unsigned k = 0; k < 64; ++k) {
        if ((back >> k) & 1) {
            if (k + 1 < 64) second |= uint64_t(1) << (k + 1);
            ++k;
        }
    }
    return second;
}

std::string JoinStoredRunPlain(const char* run, size_t got, uint64_t begin, const std::vector<RecordPlace>& records,
                               size_t cap) {
    std::string out;
    for (const RecordPlace& r : records) {
        if (r.length == 0) continue;
        // What reading the record alone gives: its first bytes up to a
        // record's size, as far as the run's data reaches.
        const uint64_t at = r.offset - begin;
        const uint64_t wanted = std::min<uint64_t>(r.length, cap);
        const uint64_t there = at < got ? got - at : 0;
        const std::string record(run + at, static_cast<size_t>(std::min(wanted, there)));
        out.append(record, 0, StoredRecordLength(ByteView(record.data(), record.size()), cap));
    }
    return out;
}

std::string JoinRecordsLessEntriesPlain(const char* run, size_t got, uint64_t begin,
                                        const std::vector<RecordPlace>& records, size_t cap, uint32_t extraFlags) {
    std::string out;
    for (const RecordPlace& r : records) {
        if (r.length == 0) continue;
        // What reading the record alone gives: its bytes as far as the
        // run's data reaches, then cut where its entries begin.
        const uint64_t at = r.offset - begin;
        const uint64_t there = at < got ? got - at : 0;
        const std::string record(run + std::min<uint64_t>(at, got), static_cast<size_t>(std::min(r.length, there)));
        const uint64_t entries =
            SizeOfTrailingEntries(reinterpret_cast<const uint8_t*>(record.data()), record.size(), extraFlags);
        const uint64_t text = entries < record.size() ? record.size() - entries : 0;
        out.append(record, 0, static_cast<size_t>(std::min<uint64_t>(text, cap)));
    }
    return out;
}

}  // namespace testbook
