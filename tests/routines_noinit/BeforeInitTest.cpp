// The routine table before Init: every entry point raises "CORE_PTR_IS_NULL" from its
// fallback and writes nothing. The last test calls Init for the first time in this process
// and checks what it changes; no other test here may call it.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "APeakMeter.h"
#include "AudioSampleHighPerfRoutines.h"
#include "XError.h"
#include "routines/RoutineImpl.h"

namespace {
using namespace AudioSampleHighPerfRoutines;
using E = AudioSampleHighPerfExport;

// Runs one call and checks the whole error: its code and the three context entries in their order.
// An exception of another type is not caught here and fails the test through gtest.
void ExpectNotSet(const std::function<void()>& call, const char* fallback) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const XError& e) {
        EXPECT_STREQ("CORE_PTR_IS_NULL", e.Code());
        // ASSERT rather than EXPECT, because the lines below index three entries. It leaves only
        // this helper, so the caller still checks its buffers.
        ASSERT_EQ(3u, e.Context().size());
        EXPECT_EQ("str className", e.Context()[0].key);
        // The trailing space is part of the expected text.
        EXPECT_EQ("AudioSampleHighPerfRoutines ", e.Context()[0].str);
        EXPECT_EQ("str methodName", e.Context()[1].key);
        EXPECT_EQ(fallback, e.Context()[1].str);
        EXPECT_EQ("str pointerName", e.Context()[2].key);
        EXPECT_EQ("desired fcn ptr", e.Context()[2].str);
    }
}

// Needs a process in which Init has not run yet. Within one process gtest runs the tests of a
// suite in the order they are declared unless told to shuffle, so this one has to stay ahead of
// those that call Init.
TEST(BeforeInit, EveryRoutineRaisesAndWritesNothing) {
    // Filled with 9 rather than 0, so that a routine that clears its output is noticed as well as
    // one that writes samples.
    std::vector<float> f(16, 9.0f), g(16, 9.0f);
    std::vector<int16_t> s(16, 9);
    std::vector<char> c(64, 9);
    std::vector<int32_t> w(16, 9);
    float coefs[5] = {1, 0, 0, 0, 0}, state[2] = {0, 0}, table[2] = {1, 1};
    int32_t peak = 9;
    APeakMeterImpl meter;
    struct Case {
        const char* name;
        std::function<void()> call;
        // The fallback's name varies with the return type of the table entry, so it also shows
        // which kind of fallback was reached.
        const char* fallback;
    };
    const char* v = "FcnNOTset_ret_void";
    // The lambdas hold references to the buffers above and run only in the loop below. The vectors
    // must not be resized in between, or the data pointers would no longer match the sizes passed.
    const Case cases[] = {
        {"SumToBuffer", [&] { E::SumToBuffer(f.data(), g.data(), 4, 1.0f, 0.0f); }, v},
        {"QuantizeBuffer", [&] { E::QuantizeBuffer(g.data(), f.data(), 4, &peak); }, "FcnNOTset_ret_long"},
        {"FPU state entry", [] { TableInternals::CallFPUStateEntry(); }, "FcnNOTset_ret_theFPUstate_t"},
        {"FastLargeMemZero", [&] { E::FastLargeMemZero(f.data(), 16); }, v},
        {"FastLargeMemCpy", [&] { E::FastLargeMemCpy(f.data(), g.data(), 16); }, v},
        {"CopyWithStride", [&] { E::CopyWithStride(f.data(), g.data(), 1, 1, 4); }, v},
        {"CopyMeterTwoFlt", [&] { CopyMeterTwoFltToTwoKIVsampleWithStride(f.data(), g.data(), g.data(), 3, 1, 2, &meter, &meter); }, v},
        {"CopyFltToKIVsampleWithGain", [&] { CopyFltToKIVsampleWithGain(f.data(), g.data(), 4, 1.0f, 0.0f); }, v},
        {"Flt32ToLEFix16", [&] { E::Flt32ToLEFix16(g.data(), s.data(), 4); }, v},
        {"LEFix24ToFlt32", [&] { E::LEFix24ToFlt32(c.data(), f.data(), 4, 1.0f, &meter); }, v},
        {"Flt32ToLEFix32", [&] { E::Flt32ToLEFix32(g.data(), w.data(), 4, nullptr); }, v},
        {"MoveNbitIntegerToNative16Bit", [&] { E::MoveNbitIntegerToNative16Bit(c.data(), s.data(), 4, 5, false); }, v},
        {"ResampleFlt32ToBEFix24", [&] { ResampleFlt32ToBEFix24(g.data(), c.data(), 0.0, 1.0, 4, nullptr); }, v},
        {"ResampleSumToBufferWithDirAndStride", [&] { ResampleSumToBufferWithDirAndStride(f.data(), 2, 1, g.data(), 2, g.data(), 2, 0.0, 1.0, 1, 1); }, v},
        {"SumXFadeToBuffer", [&] { E::SumXFadeToBuffer(f.data(), g.data(), 2, 1, 0, 0, 0, table, 2); }, v},
        {"AddKIVsampleToInt16", [&] { E::AddKIVsampleToInt16(s.data(), g.data(), 4); }, v},
        {"ApplyEQfilter", [&] { E::ApplyEQfilter(g.data(), f.data(), coefs, state, 1, 4, 1); }, v},
        // The width dispatchers reach the table too, the zero-filling paths included.
        {"MoveKIVsampleToNbitIntegerSample", [&] { E::MoveKIVsampleToNbitIntegerSample(g.data(), c.data(), 4, 3, true); }, v},
        {"ClipGain silence", [&] { E::MoveNbitIntegerToKIVsampleWithClipGain(c.data(), f.data(), 4, 9, false, 0); }, v},
        {"MoveNativeNbitIntegerToKIVsample", [&] { E::MoveNativeNbitIntegerToKIVsample(c.data(), f.data(), 4, 2); }, v},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ExpectNotSet(k.call, k.fallback);
        // The buffers are not refilled between cases, so a stray write fails its own case and the
        // later ones too; the first trace that fails names the culprit.
        EXPECT_EQ(std::vector<float>(16, 9.0f), f);
        EXPECT_EQ(std::vector<int16_t>(16, 9), s);
        EXPECT_EQ(std::vector<char>(64, 9), c);
        EXPECT_EQ(std::vector<int32_t>(16, 9), w);
        EXPECT_EQ(9, peak);
        EXPECT_EQ(0, meter.Fetch());
        EXPECT_EQ(0.0f, state[1]);
    }
    // The byte swaps do not go through the table.
    EXPECT_EQ(0x3412, E::SwapShort(0x1234));
    EXPECT_EQ(0x78563412u, E::SwapLong(0x12345678u));
}

TEST(BeforeInit, FirstInitFillsTheTableOnceAndKeepsTheControlRegister) {
    // Zero only while nothing in this process has called Init, which is why this test stands
    // before the concurrent one.
    EXPECT_EQ(0, TableInternals::DetectorConsultations());
    const unsigned csr = _mm_getcsr();
    E::Init();
    EXPECT_EQ(csr, _mm_getcsr());
    EXPECT_EQ(1, TableInternals::DetectorConsultations());
    E::Init();
    // Still 1: an Init that finds the table filled does not ask the detector again.
    EXPECT_EQ(1, TableInternals::DetectorConsultations());

    float dst[2] = {1, 1}, src[2] = {1, 1};
    E::SumToBuffer(dst, src, 2, 0.5f, 0.0f);
    EXPECT_EQ(1.5f, dst[1]);
    // Starts at -1, a value the check below would reject, so the 2 expected there proves that the
    // routine stored a peak.
    int32_t peak = -1;
    float in[2] = {2.5f, 0.0f};
    // The same array is source and destination, so this also exercises quantizing in place.
    EXPECT_EQ(1, E::QuantizeBuffer(in, in, 2, &peak));
    EXPECT_EQ(2, peak);
    // The same entry raised an error before Init; now it returns a value.
    EXPECT_EQ(-1, TableInternals::CallFPUStateEntry());
}

}  // namespace

namespace {
// Run on its own (as ctest does, one process per test) this is the process's first Init, made
// from several threads at once; after the test above it only finds the table filled.
TEST(BeforeInit, ConcurrentFirstInitsFillTheSameTable) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            AudioSampleHighPerfExport::Init();
            // Each thread has its own arrays, so the routine table is what the threads share.
            // Every sum is 1 + 1 x 0.25 = 1.25.
            float dst[8] = {1, 1, 1, 1, 1, 1, 1, 1}, src[8] = {1, 1, 1, 1, 1, 1, 1, 1};
            AudioSampleHighPerfExport::SumToBuffer(dst, src, 8, 0.25f, 0.0f);
            EXPECT_EQ(1.25f, dst[7]);
        });
    // The joins come before the count is read, so that all four Init calls have finished by then.
    for (auto& t : threads) t.join();
    // A range, because threads that find the table still empty at the same moment may each ask the
    // detector: at least one must, and at most all four do. The upper bound has to follow the
    // number of threads started above.
    EXPECT_GE(TableInternals::DetectorConsultations(), 1);
    EXPECT_LE(TableInternals::DetectorConsultations(), 4);
}
}  // namespace
