#include "platform/memory_hints.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Below this a room has few pages, and the call would cost what it saves.
const size_t kPrefaultFloor = size_t(256) << 10;
// The size of a huge page on the machines we build for.
const size_t kHugePage = size_t(2) << 20;

// The whole pages inside [data, data + size): false when there are none.
bool WholePages(char* data, size_t size, uintptr_t& begin, uintptr_t& end) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    const uintptr_t mask = static_cast<uintptr_t>(page) - 1;
    begin = (reinterpret_cast<uintptr_t>(data) + mask) & ~mask;
    end = (reinterpret_cast<uintptr_t>(data) + size) & ~mask;
    return end > begin;
}

}  // namespace

void AdviseHugePages(char* data, size_t size) {
    uintptr_t begin = 0;
    uintptr_t end = 0;
    if (size < kHugePage || !WholePages(data, size, begin, end)) return;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void PrefaultRoom(char* data, size_t expected) {
#ifdef MADV_POPULATE_WRITE
    uintptr_t begin = 0;
    uintptr_t end = 0;
    if (expected < kPrefaultFloor || !WholePages(data, expected, begin, end)) return;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)expected;
#endif
}
