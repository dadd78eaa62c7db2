// ThreadSanitizer builds only. The regular-expression library hands the
// matcher's work blocks from one search to the next through a lock-free
// cache inside its shared object, which is not instrumented: the sanitizer
// sees a block written by one thread and then by another, without the
// atomic hand-over between them, and reports a race that is not there.
// These definitions take the place of the library's two cache functions in
// the test programs, so every search gets a block of its own.
#if defined(__SANITIZE_THREAD__)
#define MOBIHTML_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MOBIHTML_TSAN_BUILD 1
#endif
#endif

#ifdef MOBIHTML_TSAN_BUILD
#include <new>

#include <boost/regex.hpp>

namespace boost {
namespace BOOST_REGEX_DETAIL_NS {

void* BOOST_REGEX_CALL get_mem_block() { return ::operator new(BOOST_REGEX_BLOCKSIZE); }
void BOOST_REGEX_CALL put_mem_block(void* block) { ::operator delete(block); }

}  // namespace BOOST_REGEX_DETAIL_NS
}  // namespace boost
#endif
