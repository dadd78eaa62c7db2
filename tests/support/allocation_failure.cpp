/*
 * Replaces the global allocation functions with malloc and free plus a per-thread countdown that
 * can make one allocation throw. The array and nothrow forms of new go through the plain one, so
 * they share that countdown; the nothrow forms turn the throw into a null result.
 */
#include "support/allocation_failure.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long t_allocationsLeft = -1;  // -1: never fail
thread_local bool t_failed = false;
}  // namespace

namespace hostile {

bool FailAllocation(long n) {
    const bool failed = t_failed;
    t_failed = false;
    t_allocationsLeft = n;
    return failed;
}

}  // namespace hostile

void* operator new(std::size_t size) {
    // Started at 2, the counter lets two calls through while it drops to 0. The third call sees 0,
    // leaves -1 and throws, so the failure happens once and later allocations succeed.
    if (t_allocationsLeft >= 0 && t_allocationsLeft-- == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory here.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
