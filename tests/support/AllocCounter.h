// Counts heap allocations made by the calling thread while a scope is open. Linked only into
// the real-time test binary, which replaces malloc and operator new.
#pragma once

#include <cstdint>

namespace kivtest {

// Allocations (malloc, calloc, realloc, operator new) by this thread since the last reset.
int64_t ThreadAllocCount();
void ResetThreadAllocCount();

// Counts while alive; Count() gives the allocations made inside the scope.
class AllocScope {
public:
    AllocScope() : iStart(ThreadAllocCount()) {}
    int64_t Count() const { return ThreadAllocCount() - iStart; }

private:
    int64_t iStart;
};

}  // namespace kivtest
