// Shared by the fuzz targets: a reader that takes fixed-width values from the front of the
// input (so that seeds can be written by hand as byte strings), and the finding report.
#pragma once

#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sanitizer/asan_interface.h>

#include "XError.h"

namespace kivfuzz {

// Reads little-endian values front to back; past the end every value is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : iData(data), iSize(size) {}

    bool Done() const { return iPos >= iSize; }
    size_t Left() const { return iPos < iSize ? iSize - iPos : 0; }

    uint8_t U8() { return iPos < iSize ? iData[iPos++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    uint64_t U64() { return static_cast<uint64_t>(U32()) | (static_cast<uint64_t>(U32()) << 32); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() { return static_cast<int64_t>(U64()); }
    bool Bool() { return (U8() & 1) != 0; }
    // A value in lo .. hi (inclusive) from one or two bytes.
    int32_t Range(int32_t lo, int32_t hi) {
        const uint32_t span = static_cast<uint32_t>(hi - lo) + 1u;
        const uint32_t v = span <= 256 ? U8() : U16();
        return lo + static_cast<int32_t>(v % span);
    }
    // A count that is mostly small but sometimes huge or negative: the tag byte picks the kind.
    int32_t Count(int32_t typical) {
        const uint8_t tag = U8();
        if (tag < 200) return Range(0, typical);
        if (tag < 230) return Range(-3, typical + 3);
        return I32();
    }
    double F64() {
        const uint64_t bits = U64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    float F32() {
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // A double that is usually tame (a fraction of a small range) and sometimes any bit pattern,
    // infinities and NaN included.
    double Real(double scale) {
        const uint8_t tag = U8();
        if (tag < 180) return scale * (static_cast<int32_t>(U16()) - 32768) / 32768.0;
        if (tag < 200) return tag & 1 ? INFINITY : -INFINITY;
        if (tag < 210) return NAN;
        return F64();
    }
    float RealF(float scale) { return static_cast<float>(Real(scale)); }

private:
    const uint8_t* iData;
    size_t iSize;
    size_t iPos = 0;
};

// KIVFUZZ_PROTOCOL_ONLY=1 in the environment keeps the targets to calls that follow the
// documented protocol, so that the rest can still be fuzzed while a known fault of the
// protocol-breaking calls is open.
inline bool ProtocolOnly() {
    static const bool only = [] {
        const char* v = std::getenv("KIVFUZZ_PROTOCOL_ONLY");
        return v != nullptr && v[0] == '1';
    }();
    return only;
}

// The last operations a target ran, printed with a finding so that a reproducer reads as a
// call sequence.
class Trace {
public:
    static constexpr int kLines = 24;
    static Trace& Get() {
        static Trace t;
        return t;
    }
    void Clear() {
        iCount = 0;
        static const bool hooked = hookAbort();
        (void)hooked;
    }
    void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(iLines[iCount % kLines], sizeof iLines[0], fmt, ap);
        va_end(ap);
        if (sEcho) std::fprintf(stderr, "  [%ld] %s\n", iCount, iLines[iCount % kLines]);
        ++iCount;
    }
    void Print() const {
        const long first = iCount > kLines ? iCount - kLines : 0;
        for (long i = first; i < iCount; ++i) std::fprintf(stderr, "  [%ld] %s\n", i, iLines[i % kLines]);
    }

    // Prints the operations once, whichever of the report paths below gets there first.
    void PrintOnce() {
        if (iPrinted) return;
        iPrinted = true;
        std::fprintf(stderr, "Recent operations:\n");
        Print();
    }

private:
    // KIVFUZZ_TRACE=1 echoes every operation as it runs (to read what a seed does).
    static inline const bool sEcho = [] {
        const char* v = std::getenv("KIVFUZZ_TRACE");
        return v != nullptr && v[0] == '1';
    }();
    char iLines[kLines][200];
    long iCount = 0;
    bool iPrinted = false;

    // An abort (a failed check here, or a sanitizer report with abort_on_error=1) prints the
    // operations and then goes on to the handler libFuzzer installed, which keeps the input.
    // Installed at the first input, after libFuzzer has set its own handlers.
    static struct sigaction& previous() {
        static struct sigaction old;
        return old;
    }
    static void onAbort(int sig, siginfo_t* info, void* ctx) {
        Get().PrintOnce();
        const struct sigaction& old = previous();
        if (old.sa_flags & SA_SIGINFO) {
            if (old.sa_sigaction) return old.sa_sigaction(sig, info, ctx);
        } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler) {
            return old.sa_handler(sig);
        }
        signal(sig, SIG_DFL);
        raise(sig);
    }
    static bool hookAbort() {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = onAbort;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        return sigaction(SIGABRT, &sa, &previous()) == 0;
    }
};

// A finding that no sanitizer would see (a model mismatch, a broken invariant): print the
// recent operations and abort, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void Fail(const char* what, long long a = 0, long long b = 0) {
    Trace::Get().PrintOnce();
    std::fprintf(stderr, "FUZZ FINDING: %s (%lld, %lld)\n", what, a, b);
    std::fflush(stderr);
    std::abort();
}

// An AddressSanitizer report prints the recent operations too (libFuzzer keeps the death
// callback for itself).
inline void printTraceOnReport(const char*) { Trace::Get().PrintOnce(); }
inline const bool sReportHook = [] {
    __asan_set_error_report_callback(printTraceOnReport);
    return true;
}();

#define KIVFUZZ_CHECK(cond, ...) \
    do {                                                           \
        if (!(cond)) ::kivfuzz::Fail("check failed: " #cond, ##__VA_ARGS__); \
    } while (0)

// Runs op; true when it returned, false when it raised, with the XError's code in threw.
template <class Op>
bool CallKeepingCode(Op&& op, std::string& threw) {
    try {
        op();
    } catch (const XError& e) {
        threw = e.Code() ? e.Code() : "(none)";
        return false;
    }
    return true;
}

}  // namespace kivfuzz
