// Object-core services: the interrupt gate, the pointer allocator, time, 64-bit
// product-and-quotient, the assertion hook and the debug print sinks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "KIVExport.h"

KIV_API_BEGIN

// --- interrupt gate: a process-wide spin lock that nests on the owning thread ---
void InterruptsInit();
// Returns the state to hand back to InterruptsOn (the nesting depth before the call).
int32_t InterruptsOff();
void InterruptsOn(int32_t state);

// Holds the gate for a scope.
class StInterruptsOff {
public:
    StInterruptsOff() : iState(InterruptsOff()) {}
    ~StInterruptsOff() { Release(); }
    // Gives the gate back before the end of the scope (before a call out to a module or the host).
    void Release() {
        if (iHeld) InterruptsOn(iState);
        iHeld = false;
    }
    StInterruptsOff(const StInterruptsOff&) = delete;
    StInterruptsOff& operator=(const StInterruptsOff&) = delete;

private:
    int32_t iState;
    bool iHeld = true;
};

// --- pointer allocator: failure returns null, the caller raises ---
void* QxNewPtr(size_t size);
void* QxNewPtrClear(size_t size);
void QxDisposePtr(void* p);

// --- time ---
void QxMicroseconds(int64_t* out);  // CLOCK_MONOTONIC in microseconds

// a * b / c with a 64-bit intermediate, truncated toward zero; *rem gets the remainder
// when rem is not null. The quotient is returned in 32 bits.
int32_t MultAndDiv64Bit(int32_t a, int32_t b, int32_t c, int32_t* rem);
// The 64-bit-wide form for callers that keep 64-bit quotients.
int64_t MultAndDiv64Bit64(int64_t a, int64_t b, int64_t c, int64_t* rem);

// --- assertions ---
// Returns true when the caller shall abort the process.
using FtlAssertHandler = bool (*)(const char* expr, const char* file, int line);
bool __FtlAssertFailed(const char* expr, const char* file, int line);
// Installs a handler; null restores the default (print, then ask to abort). Returns the old one.
FtlAssertHandler SetFtlAssertHandler(FtlAssertHandler handler);

#define KIV_ASSERT(cond)                                           \
    do {                                                           \
        if (!(cond) && __FtlAssertFailed(#cond, __FILE__, __LINE__)) \
            ::abort();                                             \
    } while (0)

// --- debug output ---
using KivPrintSink = void (*)(const char* text);
void dprintf1(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void OsPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Both print through one sink; null restores the default (standard error). Returns the old one.
KivPrintSink SetDebugPrintSink(KivPrintSink sink);

namespace LogFile {
void AlmostVPrintf(const char* fmt, va_list args);
KivPrintSink SetSink(KivPrintSink sink);
}  // namespace LogFile

KIV_API_END
