#include "book_threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mobi2html {

long BookThreads(long requested, long cpus, long booksAtOnce) {
    if (requested > 0) return requested;
    return std::max(1L, std::min(kDefaultMaxThreads, cpus / std::max(1L, booksAtOnce)));
}

namespace {

long OnlineCpus() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 1;
}

}  // namespace

long UsableCpus() {
    // The kernel refuses a mask smaller than its own (EINVAL): the mask
    // grows until it fits, up to far more CPUs than any machine has.
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* mask = CPU_ALLOC(cpus);
        if (mask == nullptr) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, mask);
        const int rc = sched_getaffinity(0, size, mask);
        const long count = rc == 0 ? CPU_COUNT_S(size, mask) : 0;
        const bool tooSmall = rc != 0 && errno == EINVAL;
        CPU_FREE(mask);
        if (count > 0) return count;
        if (!tooSmall) break;
    }
    return OnlineCpus();
}

}  // namespace mobi2html
