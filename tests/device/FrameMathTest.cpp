// Frame and sample arithmetic and the quantising of sample rates.
#include <gtest/gtest.h>

#include "DeviceTestUtil.h"
#include "RecordingHandlers.h"
#include "TestDevice.h"

using kivtest::DeviceHolder;
using kivtest::RecordingHandlers;
using kivtest::TestDevice;

// At 1471.47 samples per frame the start of a frame is the product with its fraction dropped, and
// its size is the gap to the next start. Frame 2 starts at 2942 (2942.94) and frame 3 at 4414
// (4414.41), so frame 2 is 1472 long while frames 0 and 1 have 1471. Summed sizes therefore do not
// drift from the rate.
TEST(FrameMath, VideoFramesDistributeTheFraction) {
    DeviceHolder dev(TestDevice::Make());
    dev->Restart();  // 147147 / 100
    // Frame -1 fixes the rounding below zero: -1471.47 becomes -1471, towards zero, where rounding
    // down would give -1472. Frame 100 is the first after 0 whose start is exact.
    struct Case {
        int32_t frame, start, size;
    } cases[] = {{0, 0, 1471}, {1, 1471, 1471}, {2, 2942, 1472}, {-1, -1471, 1471}, {100, 147147, 1471}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(c.start, dev->CvtVideoFramesToSamps(c.frame));
        EXPECT_EQ(c.size, dev->GetSampsInVideoFrame(c.frame));
    }
    // The distance carries a sign: swapping the two frames gives the same number of samples,
    // negated.
    EXPECT_EQ(2942, dev->GetSampsBtwnVideoFrames(0, 2));
    EXPECT_EQ(-2942, dev->GetSampsBtwnVideoFrames(2, 0));
    // Two frames span 2942.94 samples, so 2941 is still inside frame 1 and 2943 has reached frame
    // 2.
    EXPECT_EQ(1, dev->CvtSampsToVideoFrames(2941));
    EXPECT_EQ(2, dev->CvtSampsToVideoFrames(2943));
    // The audio frame follows the video frame while KIV_DEVPAR_AUDIO_FRAME_SIZE is 0.
    EXPECT_EQ(2942, dev->CvtAudioFramesToSamps(2));
    EXPECT_EQ(1472, dev->GetSampsInAudioFrame(2));
    EXPECT_EQ(2, dev->CvtSampsToAudioFrames(2943));
}

TEST(FrameMath, FixedAudioFrameSize) {
    DeviceHolder dev(TestDevice::Make());
    dev->Restart();
    // A non-zero size cuts the audio frames loose from the video fraction, and they become plain
    // multiples: 3 * 512 = 1536, and 1100 / 512 = 2 with the rest dropped.
    dev->SetDevParam(kivDevPar::AudioFrameSize, 512);
    EXPECT_EQ(1536, dev->CvtAudioFramesToSamps(3));
    EXPECT_EQ(512, dev->GetSampsInAudioFrame(7));
    EXPECT_EQ(2, dev->CvtSampsToAudioFrames(1100));
    EXPECT_EQ(1024, dev->GetSampsBtwnAudioFrames(1, 3));
    // 3 audio frames = 1536 samples = 1 video frame (1471.47 per frame).
    EXPECT_EQ(1, dev->GetAudioFramesToVideoFrames(3));
}

TEST(FrameMath, NonPositiveTermsAssertAndEmptyFramesFallBack) {
    // Declared before the device, so it is destroyed after it and outlives everything the device
    // does in this test.
    RecordingHandlers rec;
    DeviceHolder dev(TestDevice::Make());
    dev->Restart();
    // The denominator divides when frames become samples. At 0 the conversion reports the assert
    // and returns 0 instead of dividing.
    dev->SetRawDevParam(kivDevPar::SpfDen, 0);
    EXPECT_EQ(0, dev->CvtVideoFramesToSamps(5));
    EXPECT_TRUE(RecordingHandlers::HasAssert("cvtDen > 0"));
    RecordingHandlers::Clear();
    // An empty frame is reported and replaced by 1700 samples.
    EXPECT_EQ(1700, dev->GetSampsInVideoFrame(4));
    EXPECT_TRUE(RecordingHandlers::DebugContains(
        "AAudioDev::GetSampsInVideoFrame failed to get a non-zero frame size in frame 4"));
    // The cases look for the same assert text, so a record left from an earlier one would satisfy
    // the next check. Clear before each new condition.
    RecordingHandlers::Clear();
    // In the other direction the numerator is the divisor. The denominator goes back to 100 so
    // that the assert can come from the numerator alone.
    dev->SetRawDevParam(kivDevPar::SpfNum, 0);
    dev->SetRawDevParam(kivDevPar::SpfDen, 100);
    EXPECT_EQ(0, dev->CvtSampsToVideoFrames(5));
    EXPECT_TRUE(RecordingHandlers::HasAssert("cvtDen > 0"));
    RecordingHandlers::Clear();
    // A negative divisor is reported too, but the division still runs: 8 / -4 = -2. The result 0
    // is kept for a divisor of 0.
    dev->SetRawDevParam(kivDevPar::AudioFrameSize, -4);
    EXPECT_EQ(-2, dev->CvtSampsToAudioFrames(8));
    EXPECT_TRUE(RecordingHandlers::HasAssert("cvtDen > 0"));
}

namespace {
// Reads its bias through ctx, so the pointer registered with it must be a live int32_t, not null.
int64_t doubleFrames(int32_t v, void* ctx) { return v * 2 + *static_cast<int32_t*>(ctx); }
int64_t halfSamps(int32_t v, void*) { return v / 2; }
}  // namespace

// With callbacks set, the results come from them and not from 147147 / 100: frame 10 gives 10 * 2
// + 1 = 21.
TEST(FrameMath, ConvertCallbacksReplaceTheFraction) {
    DeviceHolder dev(TestDevice::Make());
    dev->Restart();
    // Handed over by address, so it has to stay alive while the callback can still be called; the
    // callbacks are taken off again before the test ends.
    int32_t bias = 1;
    dev->SetSPFConvertCallbacks(doubleFrames, &bias, halfSamps, nullptr);
    EXPECT_EQ(21, dev->CvtVideoFramesToSamps(10));
    EXPECT_EQ(5, dev->CvtSampsToVideoFrames(10));
    // Start of frame 11 less start of frame 10: 23 - 21 = 2. The bias cancels out.
    EXPECT_EQ(2, dev->GetSampsInVideoFrame(10));
    // Null callbacks bring the fraction back, and frame 1 starts at 1471 again.
    dev->SetSPFConvertCallbacks(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(1471, dev->CvtVideoFramesToSamps(1));
}

// The choice between two neighbouring rates is made at their midpoint, then the tolerance may lift
// it to the upper one. Between 44056 and 44100 the midpoint is 44078: 44090 goes up, 44070 goes
// down. With a tolerance of 31, 44070 reaches 44101, past 44100, and goes up after all. Rates
// outside the list get its nearest end.
TEST(FrameMath, QuantizeSampleRateBuiltInList) {
    DeviceHolder dev(TestDevice::Make());
    dev->Restart();  // tolerance 15
    struct Case {
        const char* name;
        int32_t rate, tol, expect, diff;
    } cases[] = {
        {"nearer 44100", 44090, 15, 44100, 10},
        {"below midpoint", 44070, 15, 44056, 14},
        {"tolerance reaches up", 44070, 31, 44100, 30},
        {"exact", 48000, 15, 48000, 0},
        {"above last midpoint", 96000, 15, 48000, 48000},
        {"far below", 8000, 15, 44056, 36056},
        {"47950 within tolerance of 47952", 47950, 15, 47952, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetDevParam(kivDevPar::SrTol, c.tol);
        // No case expects -1, so a difference that was not written shows up.
        int32_t diff = -1;
        EXPECT_EQ(c.expect, dev->QuantizeSampleRate(c.rate, &diff, nullptr, 0));
        EXPECT_EQ(c.diff, diff);
    }
    // A non-positive rate stands for the current rate.
    dev->SetDevParam(kivDevPar::SRate, 47990);
    dev->SetDevParam(kivDevPar::SrTol, 15);
    // 47990 is above the midpoint 47976 and only 10 from 48000. Null is accepted for the
    // difference when the caller does not want it.
    EXPECT_EQ(48000, dev->QuantizeSampleRate(0, nullptr, nullptr, 0));
}

// The device's own list replaces the built-in one, and a list given with the call goes before
// both. With 32000 and 96000 the midpoint is 64000, so 44100 goes down although the built-in list
// holds it exactly.
TEST(FrameMath, QuantizeSampleRateOwnAndGivenLists) {
    kivDevInfo_t info = TestDevice::DefaultInfo();
    info.kivSampleRates[0] = 32000;
    info.kivSampleRates[1] = 96000;
    // The count has to agree with the entries filled in, and all of it must be set before MakeWith
    // builds the device from it.
    info.kivNSampleRates = 2;
    DeviceHolder dev(TestDevice::MakeWith(info));
    dev->Restart();
    EXPECT_EQ(32000, dev->QuantizeSampleRate(44100, nullptr, nullptr, 0));
    EXPECT_EQ(96000, dev->QuantizeSampleRate(70000, nullptr, nullptr, 0));
    int32_t given[3] = {8000, 16000, 22050};
    int32_t diff = 0;
    // Above the midpoint 12000, so 16000 at a distance of 1000. The device's own list would have
    // given 32000.
    EXPECT_EQ(16000, dev->QuantizeSampleRate(15000, &diff, given, 3));
    EXPECT_EQ(1000, diff);
    std::vector<int32_t> rates;
    dev->GetSampleRatesOnThisOutputMask(0xFF, rates);
    EXPECT_EQ((std::vector<int32_t>{32000, 96000}), rates);
}

TEST(FrameMath, QuantizeSampleRateExtremeTolerancesAndLists) {
    // The tolerance parameter takes any 64-bit value and a given list any rates; neither the
    // midpoints, the tolerance test nor the difference may wrap.
    DeviceHolder dev(TestDevice::Make());
    dev->Restart();
    // Neighbours here are up to 2^31 apart, more than an int32_t holds.
    int32_t wide[3] = {INT32_MIN, 0, INT32_MAX};
    struct Case {
        const char* name;
        int64_t tol;
        int32_t rate;
        int32_t* list;
        int32_t nRates;
        int32_t expect, diff;
    } cases[] = {
        {"huge tolerance reaches up", INT64_MAX, 44070, nullptr, 0, 44100, 30},
        {"most negative tolerance never does", INT64_MIN, 44077, nullptr, 0, 44056, 21},
        {"tolerance beyond 32 bits is not truncated", (int64_t{1} << 32) + 1, 44060, nullptr, 0, 44100, 40},
        {"32-bit extreme tolerance", INT32_MIN, 47970, nullptr, 0, 47952, 18},
        {"list spanning the range, high half", 15, 5, wide, 3, 0, 5},
        {"list spanning the range, top", 15, INT32_MAX, wide, 3, INT32_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored raw because the cases use the limits of the 64-bit parameter.
        dev->SetRawDevParam(kivDevPar::SrTol, c.tol);
        int32_t diff = -1;
        EXPECT_EQ(c.expect, dev->QuantizeSampleRate(c.rate, &diff, c.list, c.nRates));
        EXPECT_EQ(c.diff, diff);
    }
    // A negative current rate stands in for rate 0; its distance to the top of the range
    // exceeds 32 bits and saturates.
    int32_t top[2] = {INT32_MAX - 1, INT32_MAX};
    dev->SetRawDevParam(kivDevPar::SrTol, 15);
    dev->SetRawDevParam(kivDevPar::SRate, -100);
    int32_t diff = -1;
    // The distance is INT32_MAX - 1 + 100, which is 99 more than the int32_t result can hold.
    EXPECT_EQ(INT32_MAX - 1, dev->QuantizeSampleRate(0, &diff, top, 2));
    EXPECT_EQ(INT32_MAX, diff);
}

// The two counts differ so that a mix-up of the input and output side would show.
TEST(FrameMath, ChannelCountFollowsCurrentBusses) {
    DeviceHolder dev(kivtest::MakeRestarted());
    dev->SetRawDevParam(kivDevPar::NCurrentInputBusses, 3);
    dev->SetRawDevParam(kivDevPar::NCurrentOutputBusses, 5);
    EXPECT_EQ(3, dev->GetChannelCountIfSelected(true, 0));
    EXPECT_EQ(5, dev->GetChannelCountIfSelected(false, 0));
}
