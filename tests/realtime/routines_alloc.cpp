// Every sample routine and the meters' per-sample and fetch calls allocate nothing once the
// routine table is filled.
#include <gtest/gtest.h>

#include <vector>

#include "APeakMeter.h"
#include "AllocCounter.h"
#include "AudioSampleHighPerfRoutines.h"

namespace {
using namespace AudioSampleHighPerfRoutines;
using E = AudioSampleHighPerfExport;

// Calls the sample routines one after another on shared buffers, then the meters, all under one
// allocation count that must be zero. Init comes first because it fills the table the routines are
// reached through. Buffers, meters and filter state are also made before the count starts. Later
// calls overwrite the output of earlier ones and no sample value is checked, so the order of the
// calls inside the scope carries no meaning.
TEST(RoutinesRealtime, NoRoutineAllocates) {
    E::Init();
    constexpr int32_t n = 300;
    // Room for 300 frames at a stride of 4, the widest used below. A new call with a larger stride
    // or more frames needs larger buffers, as nothing here checks the bounds.
    std::vector<float> f1(4 * n, 0.25f), f2(4 * n, -0.5f), f3(4 * n, 1.5f), f4(4 * n, 0.0f);
    std::vector<int16_t> s1(4 * n, 1000), s2(4 * n, -1000);
    std::vector<int32_t> w(4 * n, 7);
    // 16 * 300 = 4800 bytes, four for each of the 1200 samples that the other buffers hold.
    std::vector<char> c(16 * n, 3);
    std::vector<unsigned char> u(4 * n);
    // Five coefficients for each of the four sections passed to ApplyEQfilter below.
    float coefs[20] = {0.5f, 0.1f, 0.1f, 0.2f, 0.1f, 0.5f, 0.1f, 0.1f, 0.2f, 0.1f,
                       0.5f, 0.1f, 0.1f, 0.2f, 0.1f, 0.5f, 0.1f, 0.1f, 0.2f, 0.1f};
    std::vector<float> state(64, 0.0f), longCoefs(5 * 30, 0.1f);
    float table[8] = {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
    int32_t peak = 0;
    APeakMeterImpl m1, m2;
    APeakMeterBuffer ring(4, 64);
    // Handing the ring over through the base pointer makes the routines meter into a buffering
    // meter, while m1 and m2 are plain ones. Calls that pass nullptr cover the case without a
    // meter.
    APeakMeter* m3 = &ring;

    // Starts only once every container has its final size; a vector made below this line would be
    // counted as an allocation of the routines.
    kivtest::AllocScope scope;
    E::FastLargeMemZero(f4.data(), 4 * n);
    E::FastLargeMemCpy(f4.data(), f1.data(), 4 * n);
    E::CopyWithStride(f4.data(), f1.data(), 2, 1, n);
    E::CopyInt16ToInt16WithStride(s2.data(), s1.data(), 2, n);
    E::CopyInt16ToKIVsampleWithStride(f4.data(), s1.data(), 1, 2, n);
    E::CopyInt32ToKIVsampleWithStride(f4.data(), w.data(), 2, 1, n);
    E::CopyKIVsampleToInt16WithStride(s2.data(), f1.data(), 2, 1, n);
    E::CopyFltToKIVsampleWithStride(f4.data(), f1.data(), 2, n);
    E::CopyFltToKIVsampleWithInStride(f4.data(), f1.data(), 2, n);
    CopyFltToKIVsampleWithInStrideToTwoDestinations(f4.data(), f3.data(), f1.data(), 2, n);
    CopyMeterTwoFltToTwoKIVsampleWithStride(f4.data(), f1.data(), f2.data(), 2, 1, n, &m1, m3);
    CopyMeterFourFltToFourKIVsampleWithStride(f4.data(), f1.data(), f2.data(), f1.data(), f2.data(), 4, 1, n, &m1,
                                              &m2, m3, nullptr);
    CopyFltToKIVsampleWithGain(f4.data(), f1.data(), n, 0.5f, 0.001f);
    E::CopyFltToInt16WithStride(s2.data(), f1.data(), 2, n);
    E::CopyMeterTwoInt16ToTwoInt16WithStride(s2.data(), s1.data(), s1.data(), 2, 1, n, &m1, m3);
    E::CopyMeterTwoFltToTwoInt16WithStride(s2.data(), f1.data(), f2.data(), 2, 1, n, &m1, m3);
    // A step of 0.7 over 300 outputs covers about 210 input samples, well within the buffer.
    E::ResampleFltToInt16WithStride(s2.data(), f1.data(), 1, 0.0, 0.7, n, 1);
    E::ResampleInt16ToInt16WithStride(s2.data(), s1.data(), 1, 0.0, 0.7, n, 1);
    E::ResampleFltToFltWithStride(f4.data(), f1.data(), 1, 0.0, 0.7, n, 1);
    E::Flt32ToFix8(f1.data(), u.data(), n);
    E::Flt32ToBEFix16(f1.data(), s2.data(), n);
    E::Flt32ToBEFix16WithPad(f1.data(), s2.data(), n);
    E::BEFix16ToFlt32(s1.data(), f4.data(), n, 0.5f);
    E::BEFix16WithPadToFlt32(s1.data(), f4.data(), n, 1.0f);
    E::Flt32ToLEFix16(f1.data(), s2.data(), n);
    E::LEFix16ToFlt32(s1.data(), f4.data(), n, 1.0f);
    E::Flt32ToBEFix24(f1.data(), c.data(), n, &m1);
    E::Flt32ToBEFix24WithPad(f1.data(), c.data(), n);
    E::BEFix24ToFlt32(c.data(), f4.data(), n, 1.0f, m3);
    E::BEFix24WithPadToFlt32(c.data(), f4.data(), n, 2.0f);
    E::Flt32ToLEFix24(f1.data(), c.data(), n, nullptr);
    E::LEFix24ToFlt32(c.data(), f4.data(), n, 0.5f, &m2);
    E::Flt32ToBEFix32(f1.data(), w.data(), n, &m1);
    E::BEFix32ToFlt32(w.data(), f4.data(), n, 1.0f, &m1);
    E::Flt32ToLEFix32(f1.data(), w.data(), n, nullptr);
    E::LEFix32ToFlt32(w.data(), f4.data(), n, 1.0f, m3);
    for (int32_t width : {2, 3, 4, 5}) E::MoveNbitIntegerToNative16Bit(c.data(), s2.data(), n, width, true);
    E::ResampleFlt32ToBEFix16WithPad(f1.data(), s2.data(), 0.0, 0.9, n);
    E::ResampleFlt32ToBEFix24WithPad(f1.data(), c.data(), 0.0, 0.9, n, &m1);
    ResampleFlt32ToBEFix24(f1.data(), c.data(), 0.0, 0.9, n, &m1);
    E::ResampleFlt32ToLEFix24(f1.data(), c.data(), 0.0, 0.9, n, m3);
    E::ResampleFlt32ToBEFix32(f1.data(), w.data(), 0.0, 0.9, n, nullptr);
    E::ResampleFlt32ToLEFix32(f1.data(), w.data(), 0.0, 0.9, n, &m2);
    // The three calls differ in their last two arguments: second one zero, first one zero, neither
    // zero. A shortcut taken for either zero is therefore run as well as the general case.
    E::SumToBuffer(f4.data(), f1.data(), n, 0.5f, 0.0f);
    E::SumToBuffer(f4.data(), f1.data(), n, 0.0f, 0x1p-10f);
    E::SumToBuffer(f4.data(), f1.data(), n, 0.7f, 0.001f);
    SumToBufferWithStride(f4.data(), f1.data(), n, 0.5f, 0.01f, 2);
    SumToBufferWithTwoStrides(f4.data(), f1.data(), n, 0.5f, 0.01f, 2, 2);
    // The 8 is the length of the table and has to change along with it.
    E::SumXFadeToBuffer(f4.data(), f1.data(), n, 1.0f, 0.0f, 0.0f, 0.05f, table, 8);
    E::SumXFadeToBufferWithTwoStrides(f4.data(), f1.data(), n, 1.0f, 0.0f, 0.0f, 0.05f, table, 8, 2, 2);
    // 300 outputs at a step of 1.3 reach about 390 frames into the source, or 780 samples at a
    // stride of 2, still below the 1200 allocated.
    ResampleSumToBufferWithStride(f4.data(), f1.data(), 0.5f, 0.0f, 2, 0.0, 1.3, n, 1);
    ResampleSumToBufferWithDirAndStride(f4.data(), n, -1, f1.data(), n, f2.data(), n, 0.0, 1.0, 2, 1);
    E::QuantizeBuffer(f3.data(), f4.data(), n, &peak);
    E::AddKIVsampleToInt16(s2.data(), f1.data(), n);
    // The four-section call and the one after it share the state array without clearing it, which
    // is fine here because only allocations are looked at.
    E::ApplyEQfilter(f1.data(), f4.data(), coefs, state.data(), 4, n, 1);
    E::ApplyEQfilter(f1.data(), f4.data(), longCoefs.data(), state.data(), 30, n / 4, 1);  // state in place
    E::MoveKIVsampleToNbitIntegerSample(f1.data(), c.data(), n, 3, false);
    E::MoveNbitIntegerToKIVsampleWithClipGain(c.data(), f4.data(), n, 4, true, 0x10000000);
    // The same conversion again with a gain of zero, so that a special case for silence would be
    // counted too.
    E::MoveNbitIntegerToKIVsampleWithClipGain(c.data(), f4.data(), n, 4, true, 0);
    E::MoveNativeNbitIntegerToKIVsample(c.data(), f4.data(), n, 2);
    E::MoveNativeNbitIntegerToKIVsampleEx(c.data(), f4.data(), n, 3, true);
    for (int i = 0; i < 1000; ++i) {
        // The cast picks the integer overload of Monitor and the next line the floating-point one.
        // Fetch comes in between at rounds 0, 100 and so on up to 900, ten times in all.
        ring.Monitor(short(i));
        ring.Monitor(0.1f);
        if (i % 100 == 0) ring.Fetch();
    }
    // Reconfiguring and resetting the meter stay inside the count, so these calls must not
    // allocate either.
    ring.SetSamplesPerMeter(10);
    ring.EnableBuffering(false);
    ring.Reset();
    m1.Fetch();
    m2.Reset();
    // One total for all the calls: a failure says that something allocated but not which call, so
    // narrow it down by moving the scope.
    EXPECT_EQ(0, scope.Count());
}

}  // namespace
