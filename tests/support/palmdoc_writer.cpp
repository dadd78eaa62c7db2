/*
 * Compresses text greedily and builds whole books from the result. At each position
 * PalmDocCompress looks for the longest earlier match through hash chains, and falls back to a
 * space pair, a single byte or a literal run. PalmDocRecords applies it to each piece of the text
 * separately, and PalmDocBook fills in the record 0 fields that describe those pieces.
 */
#include "support/palmdoc_writer.h"

#include "support/book_writer.h"

namespace testbook {

std::string PalmDocCompress(const std::string& text) {
    const size_t n = text.size();
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Last position of each 3-byte prefix, chained to the one before.
    std::vector<int> head(1 << 16, -1), prev(n, -1);
    // Different prefixes may share a hash; this does no harm, as the match length is counted on
    // the bytes themselves.
    const auto hash = [&](size_t i) {
        return ((byte(i) << 8) ^ (byte(i + 1) << 4) ^ byte(i + 2)) & 0xFFFF;
    };
    std::string out;
    size_t i = 0;
    auto insert = [&](size_t at) {
        if (at + 3 <= n) {
            const int h = hash(at);
            prev[at] = head[h];
            head[h] = static_cast<int>(at);
        }
    };
    while (i < n) {
        size_t bestLen = 0, bestDist = 0;
        if (i + 3 <= n) {
            int chain = 0;
            // The chain runs from the nearest position to the farthest, so the first one out of
            // reach ends the search. At most 256 candidates are tried, and on equal length the
            // nearest wins.
            for (int j = head[hash(i)]; j >= 0 && chain < 256; j = prev[j], ++chain) {
                const size_t dist = i - static_cast<size_t>(j);
                if (dist > 2047) break;
                size_t len = 0;
                while (len < 10 && i + len < n && text[j + len] == text[i + len]) ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = dist;
                }
            }
        }
        if (bestLen >= 3) {
            // Distance takes 11 bits and length less 3 takes the low 3: distance 5 and length 4
            // give 0x8029.
            const unsigned w = 0x8000u | (static_cast<unsigned>(bestDist) << 3) | static_cast<unsigned>(bestLen - 3);
            out.push_back(static_cast<char>(w >> 8));
            out.push_back(static_cast<char>(w & 0xFF));
            // Positions inside the match are entered too, so that later matches can begin there.
            for (size_t k = 0; k < bestLen; ++k) insert(i + k);
            i += bestLen;
            continue;
        }
        const unsigned char c = byte(i);
        // A space and the letter after it share one byte with the high bit set: " a" becomes 0xE1.
        if (c == ' ' && i + 1 < n && byte(i + 1) >= 0x40 && byte(i + 1) <= 0x7F) {
            out.push_back(static_cast<char>(byte(i + 1) ^ 0x80));
            insert(i);
            insert(i + 1);
            i += 2;
        } else if (c == 0 || (c >= 0x09 && c <= 0x7F)) {
            out.push_back(static_cast<char>(c));
            insert(i);
            ++i;
        } else {
            // Bytes 0x01-0x08 and 0x80-0xFF travel in a literal run.
            size_t run = 1;
            while (run < 8 && i + run < n) {
                const unsigned char d = byte(i + run);
                if (d != 0 && (d < 0x09 || d >= 0x80)) ++run;
                else break;
            }
            // The count, 1 to 8, goes first: the bytes C3 A9 become 02 C3 A9.
            out.push_back(static_cast<char>(run));
            out.append(text, i, run);
            for (size_t k = 0; k < run; ++k) insert(i + k);
            i += run;
        }
    }
    return out;
}

std::vector<std::string> PalmDocRecords(const std::string& text, size_t size) {
    std::vector<std::string> records = SplitText(text, size);
    for (std::string& r : records) r = PalmDocCompress(r);
    return records;
}

std::string PalmDocBook(const std::string& text, uint32_t encoding, const std::vector<std::string>& after) {
    Record0 r0;
    r0.compression = 2;
    r0.textEncoding = encoding;
    std::vector<std::string> records = PalmDocRecords(text);
    r0.textRecordCount = static_cast<uint16_t>(records.size());
    r0.textLength = static_cast<uint32_t>(text.size());
    // Record 0 precedes the text, so with 3 text records the first extra one is record 4. This
    // must be computed before `after` is appended.
    if (!after.empty()) r0.firstImageIndex = static_cast<uint32_t>(records.size() + 1);
    records.insert(records.end(), after.begin(), after.end());
    return BuildBook(r0, records);
}

}  // namespace testbook
