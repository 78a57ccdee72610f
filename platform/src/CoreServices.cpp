// Interrupt gate, pointer allocator, time, product-and-quotient, assertion hook, debug sinks.
#include "CoreServices.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "XError.h"

namespace {
// The gate: owner token (0 = free) and nesting depth. Only the owner touches the depth.
std::atomic<uint64_t> sGateOwner{0};
int32_t sGateDepth = 0;
std::atomic<uint64_t> sNextThreadToken{1};
thread_local uint64_t tThreadToken = 0;

uint64_t threadToken() {
    if (tThreadToken == 0) tThreadToken = sNextThreadToken.fetch_add(1);
    return tThreadToken;
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool defaultAssertHandler(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, file ? file : "?", line);
    return true;
}

std::atomic<FtlAssertHandler> sAssertHandler{nullptr};
std::atomic<KivPrintSink> sDebugSink{nullptr};
std::atomic<KivPrintSink> sLogFileSink{nullptr};

void emit(std::atomic<KivPrintSink>& sink, const char* fmt, va_list args) {
    // Short lines are formatted on the stack; a longer one gets a heap buffer instead of being
    // cut off.
    char buf[1024];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    char* text = buf;
    if (n >= static_cast<int>(sizeof buf)) {
        text = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (text) {
            std::vsnprintf(text, static_cast<size_t>(n) + 1, fmt, again);
        } else {
            text = buf;  // out of memory: the cut line is better than none
        }
    }
    va_end(again);
    KivPrintSink s = sink.load();
    if (s) {
        s(text);
    } else {
        std::fputs(text, stderr);
    }
    if (text != buf) std::free(text);
}
}  // namespace

void InterruptsInit() {
    // The gate is static and ready from load; nothing to set up, but keep the call site.
}

int32_t InterruptsOff() {
    const uint64_t me = threadToken();
    if (sGateOwner.load(std::memory_order_relaxed) == me) {
        return sGateDepth++;
    }
    uint64_t expected = 0;
    while (!sGateOwner.compare_exchange_weak(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
        expected = 0;
        cpuRelax();
    }
    sGateDepth = 1;
    return 0;
}

void InterruptsOn(int32_t state) {
    if (sGateOwner.load(std::memory_order_relaxed) != threadToken()) return;  // not ours: nothing to undo
    sGateDepth = state;
    if (state == 0) sGateOwner.store(0, std::memory_order_release);
}

void* QxNewPtr(size_t size) { return std::malloc(size ? size : 1); }

void* QxNewPtrClear(size_t size) { return std::calloc(size ? size : 1, 1); }

void QxDisposePtr(void* p) { std::free(p); }

void QxMicroseconds(int64_t* out) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *out = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int32_t MultAndDiv64Bit(int32_t a, int32_t b, int32_t c, int32_t* rem) {
    if (c == 0) XRaise("CORE_ZERO_DIVIDE", XInt32{"a"}, a, XInt32{"b"}, b);
    const int64_t prod = static_cast<int64_t>(a) * b;
    if (rem) *rem = static_cast<int32_t>(prod % c);
    return static_cast<int32_t>(prod / c);  // a quotient beyond 32 bits wraps, as the callers accept
}

// The compiler's 128-bit integer, named once (__extension__: it is outside ISO C++).
__extension__ typedef __int128 kivInt128;

int64_t MultAndDiv64Bit64(int64_t a, int64_t b, int64_t c, int64_t* rem) {
    if (c == 0) XRaise("CORE_ZERO_DIVIDE");
    const kivInt128 prod = static_cast<kivInt128>(a) * b;
    if (rem) *rem = static_cast<int64_t>(prod % c);
    return static_cast<int64_t>(prod / c);
}

bool __FtlAssertFailed(const char* expr, const char* file, int line) {
    FtlAssertHandler h = sAssertHandler.load();
    return h ? h(expr, file, line) : defaultAssertHandler(expr, file, line);
}

FtlAssertHandler SetFtlAssertHandler(FtlAssertHandler handler) { return sAssertHandler.exchange(handler); }

void dprintf1(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emit(sDebugSink, fmt, args);
    va_end(args);
}

void OsPrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    emit(sDebugSink, fmt, args);
    va_end(args);
}

KivPrintSink SetDebugPrintSink(KivPrintSink sink) { return sDebugSink.exchange(sink); }

namespace LogFile {
void AlmostVPrintf(const char* fmt, va_list args) { emit(sLogFileSink, fmt, args); }
KivPrintSink SetSink(KivPrintSink sink) { return sLogFileSink.exchange(sink); }
}  // namespace LogFile
