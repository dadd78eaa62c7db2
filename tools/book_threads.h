// How many threads each book's conversion may decode its text on.
#pragma once

namespace mobi2html {

// A book's text is decoded on at most this many threads by default: past
// it the other steps of a conversion, which run on one, are what is left.
constexpr long kDefaultMaxThreads = 8;
// The library's most (its "threads" option).
constexpr long kMaxThreads = 64;

// `requested` (from --threads) when given (above 0); otherwise the CPUs
// shared among the books converted at once, at most kDefaultMaxThreads and
// at least one.
long BookThreads(long requested, long cpus, long booksAtOnce);

// The CPUs the calling thread may run on (its affinity mask, which a
// process started under a CPU list inherits), at least one; the online
// CPUs where the mask cannot be read.
long UsableCpus();

}  // namespace mobi2html
