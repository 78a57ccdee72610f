// The interrupt gate, the pointer allocator, MultAndDiv64Bit, the assertion hook and the debug
// print sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CoreServices.h"
#include "RecordingHandlers.h"
#include "XError.h"

namespace {

// Each InterruptsOff returns the nesting depth it found, 0, 1 and 2 here, and InterruptsOn takes
// that value back. The calls must unwind in reverse, so On(2) and On(1) leave the gate held and
// only On(0) lets another thread in.
TEST(InterruptGate, NestsOnTheOwningThread) {
    InterruptsInit();
    const int32_t s0 = InterruptsOff();
    const int32_t s1 = InterruptsOff();
    const int32_t s2 = InterruptsOff();
    EXPECT_EQ(0, s0);
    EXPECT_EQ(1, s1);
    EXPECT_EQ(2, s2);
    InterruptsOn(s2);
    InterruptsOn(s1);
    // Still held: another thread cannot take it until the outermost On.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        StInterruptsOff g;
        taken = true;
    });
    // Gives the other thread time to reach the gate. A slow start cannot fail the test, because
    // taken is then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken.load());
    InterruptsOn(s0);
    other.join();
    EXPECT_TRUE(taken.load());
}

TEST(InterruptGate, ExcludesTwoThreads) {
    // Unsynchronised read-modify-writes inside the gate: any overlap loses increments.
    int64_t counter = 0;
    std::atomic<int32_t> inside{0};
    std::atomic<bool> overlap{false};
    const int kIters = 20000;
    // Both threads run this loop. The guards release in reverse order at the end of each pass, so
    // the inner one returns to depth 1 and the outer one frees the gate.
    auto work = [&] {
        for (int i = 0; i < kIters; ++i) {
            StInterruptsOff g;
            // A nonzero old value means the other thread is between its add and its sub, so both
            // are in the gate at once.
            if (inside.fetch_add(1) != 0) overlap = true;
            StInterruptsOff nested;  // nesting inside the critical section
            counter = counter + 1;
            inside.fetch_sub(1);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_FALSE(overlap.load());
    // Both joins come first, so this plain read sees every increment: 2 x 20000 = 40000.
    EXPECT_EQ(2 * kIters, counter);
}

TEST(InterruptGate, OnFromAThreadThatDoesNotHoldItChangesNothing) {
    const int32_t s = InterruptsOff();
    // Zero is the value that would fully release the gate if its owner passed it. From a thread
    // that is not the owner it must leave the hold intact.
    std::thread([] { InterruptsOn(0); }).join();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        StInterruptsOff g;
        taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken.load());
    // The release must come before the join, since the other thread is blocked in its guard until
    // the gate opens.
    InterruptsOn(s);
    other.join();
}

TEST(PointerAllocator, AllocatesClearsAndFrees) {
    unsigned char* p = static_cast<unsigned char*>(QxNewPtr(64));
    ASSERT_NE(nullptr, p);
    std::memset(p, 0xA5, 64);
    QxDisposePtr(p);

    unsigned char* z = static_cast<unsigned char*>(QxNewPtrClear(4096));
    ASSERT_NE(nullptr, z);
    // ASSERT stops at the first byte that is not zero and prints its index, instead of reporting
    // up to 4096 failures.
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(0, z[i]) << i;
    QxDisposePtr(z);

    void* empty = QxNewPtr(0);  // a zero size still gives a distinct, freeable block
    EXPECT_NE(nullptr, empty);
    QxDisposePtr(empty);
    QxDisposePtr(nullptr);
}

TEST(Time, MicrosecondsAreMonotonic) {
    int64_t a = 0, b = 0;
    QxMicroseconds(&a);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QxMicroseconds(&b);
    EXPECT_GE(b - a, 5000);
    // The two bounds also pin the unit. A 5 ms sleep counted in milliseconds would give about 5
    // and fail the lower bound, and in nanoseconds at least 5000000 and fail this one.
    EXPECT_LT(b - a, 5000000);
}

// Each row expects a x b / c = q with remainder r. The quotient truncates toward zero and the
// remainder takes the sign of the product: -7 x 3 = -21, and -21 / 2 gives -10 with -1 left, while
// 21 / -2 gives -10 with 1 left.
TEST(MultAndDiv64Bit, ProductQuotientAndRemainder) {
    struct Case {
        const char* name;
        int32_t a, b, c;
        int32_t q, r;
    };
    const Case cases[] = {
        {"plain", 7, 3, 2, 10, 1},
        {"exact", 48000, 1000000, 48000, 1000000, 0},
        {"negative numerator truncates toward zero", -7, 3, 2, -10, -1},
        {"negative divisor", 7, 3, -2, -10, 1},
        {"both negative", -7, -3, 2, 10, 1},
        // The product needs 64 bits: 2^31-1 squared over 2^31-1.
        {"64-bit intermediate", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0},
        {"samples to microseconds", 1234567, 1000000, 44100, 27994716, 24400},
        {"large product, remainder", 2000000000, 3, 7, 857142857, 1},
        {"min times min", INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0},
        {"min by minus one wraps", INT32_MIN, 1, -1, INT32_MIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects 12345, so the check below fails if the call leaves rem unwritten.
        int32_t rem = 12345;
        EXPECT_EQ(c.q, MultAndDiv64Bit(c.a, c.b, c.c, &rem));
        EXPECT_EQ(c.r, rem);
        // The remainder pointer is optional, and passing null must not change the quotient.
        EXPECT_EQ(c.q, MultAndDiv64Bit(c.a, c.b, c.c, nullptr));
    }
}

TEST(MultAndDiv64Bit, ZeroDivisorRaises) {
    // Caught by hand instead of with EXPECT_THROW, because the code and the two operands carried
    // in the error are checked as well.
    try {
        MultAndDiv64Bit(5, 6, 0, nullptr);
        FAIL() << "no error";
    } catch (const XError& e) {
        EXPECT_TRUE(e.Is("CORE_ZERO_DIVIDE"));
        EXPECT_EQ(5, e.ContextInt32("int32 a"));
        EXPECT_EQ(6, e.ContextInt32("int32 b"));
    }
    EXPECT_THROW(MultAndDiv64Bit64(1, 2, 0, nullptr), XError);
}

TEST(MultAndDiv64Bit, WideFormUses128BitIntermediate) {
    int64_t rem = 0;
    EXPECT_EQ(INT64_MAX / 3, MultAndDiv64Bit64(INT64_MAX, 2, 6, &rem));
    EXPECT_EQ(2, rem);  // 2 x (2^63 - 1) = 6 x ((2^63 - 1) / 3) + 2
    // The sign rule matches the 32-bit form: -21 / 7 is exactly -3, and -21 / 8 truncates to -2
    // with -5 left.
    EXPECT_EQ(-3, MultAndDiv64Bit64(-7, 3, 7, &rem));
    EXPECT_EQ(0, rem);
    EXPECT_EQ(-2, MultAndDiv64Bit64(-7, 3, 8, &rem));
    EXPECT_EQ(-5, rem);
}

int gReplacementCalls = 0;
// Returning false declines the abort, and __FtlAssertFailed hands that answer back to its caller.
bool countingHandler(const char*, const char*, int) {
    ++gReplacementCalls;
    return false;
}

TEST(AssertHook, ReplaceableAndRestored) {
    {
        kivtest::RecordingHandlers rec;
        int value = 3;
        KIV_ASSERT(value > 0);  // holds: no report
        KIV_ASSERT(value < 0);  // reported, and the recording handler declines to abort
        const auto asserts = kivtest::RecordingHandlers::Asserts();
        // Must be an ASSERT, since the lines after it index asserts[0].
        ASSERT_EQ(1u, asserts.size());
        EXPECT_EQ("value < 0", asserts[0].expr);
        EXPECT_NE(std::string::npos, asserts[0].file.find("CoreServicesTest.cpp"));
        EXPECT_GT(asserts[0].line, 0);
    }
    gReplacementCalls = 0;
    const FtlAssertHandler previous = SetFtlAssertHandler(countingHandler);
    EXPECT_FALSE(__FtlAssertFailed("cvtDen > 0", "f.cpp", 9));
    EXPECT_EQ(1, gReplacementCalls);
    // Setting a handler returns the one it replaces, so this call both restores the earlier
    // handler and proves that countingHandler was the one installed.
    EXPECT_EQ(countingHandler, SetFtlAssertHandler(previous));
}

// A null handler selects the built-in one, which writes the expression, file and line to standard
// error and returns true to ask for an abort.
TEST(AssertHook, DefaultPrintsAndAsksToAbort) {
    const FtlAssertHandler previous = SetFtlAssertHandler(nullptr);
    testing::internal::CaptureStderr();
    const bool abortWanted = __FtlAssertFailed("cvtDen > 0", "conv.cpp", 77);
    const std::string err = testing::internal::GetCapturedStderr();
    // Restored before the checks, so later tests get their handler back whatever the outcome here.
    SetFtlAssertHandler(previous);
    EXPECT_TRUE(abortWanted);
    EXPECT_NE(std::string::npos, err.find("cvtDen > 0"));
    EXPECT_NE(std::string::npos, err.find("conv.cpp"));
    EXPECT_NE(std::string::npos, err.find("77"));
}

std::vector<std::string> gLogFileLines;
void logFileSink(const char* text) { gLogFileLines.emplace_back(text); }

// AlmostVPrintf takes a va_list, so this variadic wrapper builds one from ordinary arguments.
void callAlmostVPrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    LogFile::AlmostVPrintf(fmt, args);
    va_end(args);
}

TEST(DebugSinks, FormatIntoTheInstalledSinks) {
    kivtest::RecordingHandlers rec;
    dprintf1("The %s KIV is %s. Pos %d\n", "test", "playing", 42);
    OsPrintf("os %d", -1);
    const auto lines = kivtest::RecordingHandlers::DebugLines();
    // dprintf1 and OsPrintf feed the same recorder, one entry per call. The text arrives as
    // formatted: the newline in the first line is kept and none is added to the second.
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("The test KIV is playing. Pos 42\n", lines[0]);
    EXPECT_EQ("os -1", lines[1]);

    gLogFileLines.clear();
    const KivPrintSink previous = LogFile::SetSink(logFileSink);
    callAlmostVPrintf("log %s %d", "line", 7);
    LogFile::SetSink(previous);
    ASSERT_EQ(1u, gLogFileLines.size());
    EXPECT_EQ("log line 7", gLogFileLines[0]);
}

TEST(DebugSinks, LongLinesArriveWhole) {
    kivtest::RecordingHandlers rec;
    // With the brackets the line is 5002 characters, so formatting into a smaller fixed buffer
    // would cut it or split it into several entries.
    const std::string longText(5000, 'x');
    dprintf1("<%s>", longText.c_str());
    const auto lines = kivtest::RecordingHandlers::DebugLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("<" + longText + ">", lines[0]);
}

TEST(DebugSinks, NullRestoresStandardError) {
    const KivPrintSink previous = SetDebugPrintSink(nullptr);
    testing::internal::CaptureStderr();
    dprintf1("to stderr %d\n", 5);
    // The capture has to end before the earlier sink goes back, so that it covers just the one
    // line printed with no sink installed.
    const std::string err = testing::internal::GetCapturedStderr();
    SetDebugPrintSink(previous);
    EXPECT_EQ("to stderr 5\n", err);
}

}  // namespace
