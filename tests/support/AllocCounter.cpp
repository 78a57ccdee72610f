// Replaces malloc, calloc, realloc and the global operator new to count each thread's
// allocations; the memory itself comes from the C library's own allocator.
#include "AllocCounter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
thread_local int64_t tAllocs = 0;
}

namespace kivtest {
int64_t ThreadAllocCount() { return tAllocs; }
void ResetThreadAllocCount() { tAllocs = 0; }
}  // namespace kivtest

extern "C" {
void* malloc(size_t n) {
    ++tAllocs;
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    ++tAllocs;
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    ++tAllocs;
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(size_t n) {
    ++tAllocs;
    void* p = __libc_malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
