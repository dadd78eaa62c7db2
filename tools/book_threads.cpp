#include "book_threads.h"

#include <algorithm>

namespace mobi2html {

long BookThreads(long requested, long cpus, long booksAtOnce) {
    if (requested > 0) return requested;
    return std::max(1L, std::min(kDefaultMaxThreads, cpus / std::max(1L, booksAtOnce)));
}

}  // namespace mobi2html
