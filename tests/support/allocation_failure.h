// Makes one allocation through operator new fail with std::bad_alloc. The
// test programs that link the support library get a replaced global
// operator new (allocation_failure.cpp), which does nothing unusual until
// armed, and only on the thread that armed it.
#pragma once

namespace hostile {

// From now on, the allocation after `n` successful ones on this thread
// throws (n = 0: the next one); n < 0 disarms. Returns whether the
// injected failure happened since the previous call.
bool FailAllocation(long n);

}  // namespace hostile
