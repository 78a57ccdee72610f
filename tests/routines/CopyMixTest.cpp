// Copies, metered interleaving copies and their stride errors, gain-ramp mixes, crossfades,
// varispeed reads and mixes, the two-piece directional mix, clipping and the biquad cascade.
#include <cmath>
#include <functional>
#include <limits>

#include "CoreServices.h"
#include "RecordingHandlers.h"
#include "RoutinesTestUtil.h"
#include "XError.h"

namespace {
using namespace AudioSampleHighPerfRoutines;
using E = AudioSampleHighPerfExport;
using kivtest::MeterCall;
using kivtest::RecordingMeter;

// Builds first, first + 1 and so on. With the default start, element i holds i + 1, so a value in
// an output tells which source element it came from.
std::vector<float> Iota(int n, float first = 1.0f) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = first + static_cast<float>(i);
    return v;
}

TEST(Copy, PlainAndStridedCopies) {
    std::vector<float> src = Iota(8);
    {
        std::vector<float> dst(8, 0.0f);
        // The destination stride is passed before the source stride. Swapping them would read 1,
        // 3, 5 and write them to elements 0, 3 and 6.
        E::CopyWithStride(dst.data(), src.data(), 2, 3, 3);  // src 1, 4, 7 to elements 0, 2, 4
        EXPECT_EQ((std::vector<float>{1, 0, 4, 0, 7, 0, 0, 0}), dst);
    }
    {
        std::vector<float> dst(8, 0.0f);
        E::CopyFltToKIVsampleWithStride(dst.data() + 6, src.data(), -3, 3);  // backward: 6, 3, 0
        EXPECT_EQ((std::vector<float>{3, 0, 0, 2, 0, 0, 1, 0}), dst);
    }
    {
        std::vector<float> dst(3, 0.0f);
        // Here the stride applies to the source alone: elements 0, 3 and 6 are read and packed
        // without gaps.
        E::CopyFltToKIVsampleWithInStride(dst.data(), src.data(), 3, 3);
        EXPECT_EQ((std::vector<float>{1, 4, 7}), dst);
    }
    {
        std::vector<float> a(3, 0.0f), b(3, 0.0f);
        // Reading starts at the second element, so a stride of 2 picks 2, 4 and 6. Both
        // destinations are written packed and must end up equal.
        CopyFltToKIVsampleWithInStrideToTwoDestinations(a.data(), b.data(), src.data() + 1, 2, 3);
        EXPECT_EQ((std::vector<float>{2, 4, 6}), a);
        EXPECT_EQ(a, b);
    }
    {
        int16_t s16[3] = {-5, 6, 32767};
        int16_t d16[6] = {0, 0, 0, 0, 0, 0};
        E::CopyInt16ToInt16WithStride(d16, s16, 2, 3);
        EXPECT_EQ((std::vector<int16_t>{-5, 0, 6, 0, 32767, 0}), std::vector<int16_t>(d16, d16 + 6));
    }
    {
        // A count of 0 (or below) touches nothing.
        std::vector<float> dst(4, 9.0f);
        E::CopyWithStride(dst.data(), src.data(), 1, 1, 0);
        // The negative count matters as well as zero: were it turned into an unsigned size, it
        // would become a huge length.
        E::CopyFltToKIVsampleWithInStride(dst.data(), src.data(), 1, -2);
        EXPECT_EQ(std::vector<float>(4, 9.0f), dst);
    }
}

TEST(Copy, GainRampCopy) {
    std::vector<float> src(4, 1.0f), dst(5, 9.0f);
    // A sample is multiplied by the current gain before the gain steps, so the first one gets the
    // start gain itself, here 0. A step of 0.25 adds up without rounding, which allows exact
    // comparison, and the fifth element guards the end.
    CopyFltToKIVsampleWithGain(dst.data(), src.data(), 4, 0.0f, 0.25f);
    EXPECT_EQ((std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 9.0f}), dst);
}

// The channels share a frame of dstStride elements, and channel 2 sits half a stride after channel
// 1: offset 1 for stride 2, offset 2 for stride 4. With a negative stride the half is negative
// too, so channel 2 is written one element below channel 1.
TEST(MeteredCopy, TwoFloatChannelsInterleave) {
    std::vector<float> a = {1, 2, 3}, b = {-1, -2, -3};
    struct Case {
        const char* name;
        int32_t dstStride;
        int32_t startAt;
        std::vector<float> expect;
    };
    const Case cases[] = {
        {"stride 2: plain stereo", 2, 0, {1, -1, 2, -2, 3, -3, 0, 0, 0, 0, 0, 0}},
        {"stride 4: channel 2 at elements 2, 6, 10", 4, 0, {1, 0, -1, 0, 2, 0, -2, 0, 3, 0, -3, 0}},
        {"stride -2 writes backward", -2, 10, {0, 0, 0, 3, -3, 2, -2, 1, -1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> dst(12, 0.0f);
        std::vector<MeterCall> log;
        RecordingMeter m1(1, &log), m2(2, &log);
        // Both sources are read with stride 1. The destination pointer is aimed at channel 1 of
        // frame 0, which for a backward copy lies near the end of the buffer, so that all frames
        // stay inside it.
        CopyMeterTwoFltToTwoKIVsampleWithStride(dst.data() + c.startAt, a.data(), b.data(), c.dstStride, 1, 3, &m1, &m2);
        if (c.dstStride == -2) {
            // Frame k at element 10 - 2k; channel 2 at offset -1.
            std::vector<float> expect(12, 0.0f);
            for (int k = 0; k < 3; ++k) {
                expect[static_cast<size_t>(10 - 2 * k)] = a[static_cast<size_t>(k)];
                expect[static_cast<size_t>(9 - 2 * k)] = b[static_cast<size_t>(k)];
            }
            EXPECT_EQ(expect, dst);
        } else {
            EXPECT_EQ(c.expect, dst);
        }
        // Meters are fed in frame order, channel 1 before channel 2.
        ASSERT_EQ(6u, log.size());
        // Three frames through two meters give six calls. Call i belongs to frame i / 2, and its
        // parity selects the channel, so call 3 is channel 2 of frame 1.
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(i % 2 == 0 ? 1 : 2, log[i].meter);
            EXPECT_EQ(i % 2 == 0 ? a[i / 2] : b[i / 2], log[i].f);
        }
    }
}

// Four channels spread over a stride of 8 are placed two elements apart. The source stride of 2
// steps over the zeros in the inputs; one picked up by mistake would appear in place of a
// channel's second sample.
TEST(MeteredCopy, FourFloatChannelsAndSourceStride) {
    std::vector<float> s1 = {1, 0, 2}, s2 = {3, 0, 4}, s3 = {5, 0, 6}, s4 = {7, 0, 8};
    std::vector<float> dst(16, 0.0f);
    std::vector<MeterCall> log;
    RecordingMeter m3(3, &log);
    CopyMeterFourFltToFourKIVsampleWithStride(dst.data(), s1.data(), s2.data(), s3.data(), s4.data(), 8, 2, 2,
                                              nullptr, nullptr, &m3, nullptr);
    EXPECT_EQ((std::vector<float>{1, 0, 3, 0, 5, 0, 7, 0, 2, 0, 4, 0, 6, 0, 8, 0}), dst);
    // Three of the four meters are null and are skipped one by one, without affecting the copy or
    // the remaining meter, which sees both samples of channel 3.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(5.0f, log[0].f);
    EXPECT_EQ(6.0f, log[1].f);
}

TEST(MeteredCopy, Int16Channels) {
    int16_t a[2] = {100, -32768}, b[2] = {-7, 32767};
    int16_t dst[4] = {0, 0, 0, 0};
    std::vector<MeterCall> log;
    RecordingMeter m1(1, &log), m2(2, &log);
    E::CopyMeterTwoInt16ToTwoInt16WithStride(dst, a, b, 2, 1, 2, &m1, &m2);
    EXPECT_EQ((std::vector<int16_t>{100, -7, -32768, 32767}), std::vector<int16_t>(dst, dst + 4));
    ASSERT_EQ(4u, log.size());
    // Integer samples reach the meter as integers, so the log keeps them in s and not in f. The
    // extremes -32768 and 32767 must pass unchanged.
    EXPECT_FALSE(log[0].isFloat);
    EXPECT_EQ(-7, log[1].s);
    EXPECT_EQ(-32768, log[2].s);
}

TEST(MeteredCopy, FloatToInt16TruncatesAndMetersTheResult) {
    float a[2] = {1.0f, 0.5f}, b[2] = {-1.0f, -2.0f};
    int16_t dst[4] = {0, 0, 0, 0};
    std::vector<MeterCall> log;
    RecordingMeter m1(1, &log), m2(2, &log);
    E::CopyMeterTwoFltToTwoInt16WithStride(dst, a, b, 2, 1, 2, &m1, &m2);
    // The scale is 32767: 0.5 gives 16383.5, cut to 16383, and -1.0 gives -32767. -2.0 is out of
    // range and stops at -32768.
    EXPECT_EQ((std::vector<int16_t>{32767, -32767, 16383, -32768}), std::vector<int16_t>(dst, dst + 4));
    ASSERT_EQ(4u, log.size());
    // This meter receives the converted integer, unlike those of the packed float-to-integer
    // conversions, which receive the float input. A clipped sample therefore shows here at its
    // limit and not at its original level.
    EXPECT_EQ(32767, log[0].s);
    EXPECT_EQ(-32767, log[1].s);
    EXPECT_FALSE(log[1].isFloat);
}

// A destination stride that does not divide among the channels is refused before anything
// is written or metered, whatever the count.
TEST(MeteredCopy, BadStridesRaiseBeforeAnyWrite) {
    float f1[4] = {1, 2, 3, 4}, f2[4] = {5, 6, 7, 8};
    int16_t i1[4] = {1, 2, 3, 4}, i2[4] = {5, 6, 7, 8};
    // Both destinations start with a filler of 9, which is not among the source values, so a
    // single write before the error would show.
    std::vector<float> fdst(32, 9.0f);
    std::vector<int16_t> idst(32, 9);
    std::vector<MeterCall> log;
    RecordingMeter m(1, &log);
    struct Case {
        const char* name;
        const char* code;
        std::function<void(int32_t count)> run;
    };
    // Two channels need an even stride and four need a multiple of four; this holds for negative
    // strides too. The backward case starts at element 20, so that if frames were written after
    // all they would land inside the buffer and be noticed.
    const Case cases[] = {
        {"two float, stride 3", "KIV_SAMPLE_COPY_TWO_FLT_TO_TWO_KIVSAMPLE_BAD_STRIDE",
         [&](int32_t n) { CopyMeterTwoFltToTwoKIVsampleWithStride(fdst.data(), f1, f2, 3, 1, n, &m, &m); }},
        {"two float, stride -3", "KIV_SAMPLE_COPY_TWO_FLT_TO_TWO_KIVSAMPLE_BAD_STRIDE",
         [&](int32_t n) { CopyMeterTwoFltToTwoKIVsampleWithStride(fdst.data() + 20, f1, f2, -3, 1, n, &m, &m); }},
        {"four float, stride 6", "KIV_SAMPLE_COPY_FOUR_FLT_TO_FOUR_KIVSAMPLE_BAD_STRIDE",
         [&](int32_t n) {
             CopyMeterFourFltToFourKIVsampleWithStride(fdst.data(), f1, f2, f1, f2, 6, 1, n, &m, &m, &m, &m);
         }},
        {"four float, stride 2", "KIV_SAMPLE_COPY_FOUR_FLT_TO_FOUR_KIVSAMPLE_BAD_STRIDE",
         [&](int32_t n) {
             CopyMeterFourFltToFourKIVsampleWithStride(fdst.data(), f1, f2, f1, f2, 2, 1, n, &m, &m, &m, &m);
         }},
        {"two int16, stride 5", "KIV_SAMPLE_COPY_FLT_TO_TWO_INT16_BAD_STRIDE",
         [&](int32_t n) { E::CopyMeterTwoInt16ToTwoInt16WithStride(idst.data(), i1, i2, 5, 1, n, &m, &m); }},
        {"float to int16, stride 1", "KIV_SAMPLE_COPY_TWO_INT16_BAD_STRIDE",
         [&](int32_t n) { E::CopyMeterTwoFltToTwoInt16WithStride(idst.data(), f1, f2, 1, 1, n, &m, &m); }},
    };
    for (const Case& c : cases) {
        // A count of 0 shows that the stride is checked before the routine can return early for
        // having nothing to copy.
        for (int32_t count : {0, 4}) {
            SCOPED_TRACE(std::string(c.name) + " count " + std::to_string(count));
            try {
                c.run(count);
                // Reached just when no error was raised. The exception is caught by hand because
                // the checks need its code and context as well as its type.
                ADD_FAILURE() << "no error";
            } catch (const XError& e) {
                EXPECT_STREQ(c.code, e.Code());
                EXPECT_TRUE(e.Context().empty());
            }
            EXPECT_EQ(std::vector<float>(32, 9.0f), fdst);
            EXPECT_EQ(std::vector<int16_t>(32, 9), idst);
            EXPECT_TRUE(log.empty());
        }
    }
}

TEST(Mix, GainRampMixes) {
    {
        std::vector<float> dst = {1, 1, 1, 1}, src(4, 1.0f);
        // The gain starts at 0 and grows by 0.25 per sample, and the scaled source is added to
        // what the destination holds: 1 + 0, 1 + 0.25 and so on.
        E::SumToBuffer(dst.data(), src.data(), 4, 0.0f, 0.25f);
        EXPECT_EQ((std::vector<float>{1.0f, 1.25f, 1.5f, 1.75f}), dst);
    }
    {
        // Product first, then the sum: 0.1f x 3 rounds before 1e8 absorbs it.
        std::vector<float> dst = {1e8f}, src = {0.1f};
        E::SumToBuffer(dst.data(), src.data(), 1, 3.0f, 0.0f);
        EXPECT_EQ(0.1f * 3.0f + 1e8f, dst[0]);
    }
    {
        std::vector<float> dst(6, 0.0f), src = {1, 2, 3};
        // The stride belongs to the destination, and the source is read packed. The gains are 2, 1
        // and 0, so the samples 1, 2, 3 add 2, 2 and 0 at elements 0, 2 and 4.
        SumToBufferWithStride(dst.data(), src.data(), 3, 2.0f, -1.0f, 2);
        EXPECT_EQ((std::vector<float>{2, 0, 2, 0, 0, 0}), dst);
    }
    {
        std::vector<float> dst(7, 1.0f), src = {1, 0, 2, 0, 3, 0};
        // The gain advances once per sample whatever the strides: gains 1, 2, 3 times samples 1,
        // 2, 3 add 1, 4 and 9 to a destination of ones at elements 0, 3 and 6.
        SumToBufferWithTwoStrides(dst.data(), src.data(), 3, 1.0f, 1.0f, 3, 2);  // dst stride, then src stride
        EXPECT_EQ((std::vector<float>{2, 1, 1, 5, 1, 1, 10}), dst);
    }
    {
        std::vector<float> dst(3, 5.0f), src(3, 1.0f);
        E::SumToBuffer(dst.data(), src.data(), 0, 1.0f, 0.0f);
        E::SumToBuffer(dst.data(), src.data(), -4, 1.0f, 0.0f);
        // The strided forms must treat an empty or negative count in the same way as the packed
        // one.
        SumToBufferWithStride(dst.data(), src.data(), -1, 1.0f, 0.0f, 1);
        SumToBufferWithTwoStrides(dst.data(), src.data(), 0, 1.0f, 0.0f, 1, 1);
        EXPECT_EQ(std::vector<float>(3, 5.0f), dst);
    }
}

TEST(Mix, CrossfadeUsesTheClampedTableIndex) {
    // The entries are far apart and the source is all ones, so each output directly names the
    // table entry that was used.
    float table[4] = {10.0f, 20.0f, 30.0f, 40.0f};
    struct Case {
        const char* name;
        float fadePos;
        float fadeStep;
        std::vector<float> expect;  // src is all 1, gain 1, dst starts at 0
    };
    // The position is cut to a whole index and kept within 0 to 3; there is no blending between
    // entries. From 1.9 in steps of 0.5 the positions are 1.9, 2.4, 2.9 and 3.4, so entries 1, 2,
    // 2, 3. NaN fails every ordered comparison, so it needs a defined outcome of its own, entry 0.
    const Case cases[] = {
        {"before the table: entry 0", -3.0f, 0.0f, {10, 10, 10, 10}},
        {"-0.5 truncates to 0", -0.5f, 0.0f, {10, 10, 10, 10}},
        {"beyond the table: last entry", 7.5f, 0.0f, {40, 40, 40, 40}},
        {"1.9 step 0.5: entries 1, 2, 2, 3", 1.9f, 0.5f, {20, 30, 30, 40}},
        {"walking off the end stays at the last", 2.0f, 1.0f, {30, 40, 40, 40}},
        {"NaN position: entry 0", std::numeric_limits<float>::quiet_NaN(), 0.0f, {10, 10, 10, 10}},
        {"huge position: last entry", 1e20f, 0.0f, {40, 40, 40, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> dst(4, 0.0f), src(4, 1.0f);
        E::SumXFadeToBuffer(dst.data(), src.data(), 4, 1.0f, 0.0f, c.fadePos, c.fadeStep, table, 4);
        EXPECT_EQ(c.expect, dst);
    }
    // (g x table) x src, then + dst, g ramping; strided form with the source stride first.
    std::vector<float> dst(8, 1.0f), src = {2, 0, 4, 0, 8, 0};
    // Mind the argument order: the source stride, 2, comes before the destination stride, 3, the
    // reverse of SumToBufferWithTwoStrides. Gain and table position both advance once per sample.
    E::SumXFadeToBufferWithTwoStrides(dst.data(), src.data(), 3, 1.0f, 1.0f, 0.0f, 1.0f, table, 4, 2, 3);
    // (1 x 10) x 2 + 1, (2 x 20) x 4 + 1, (3 x 30) x 8 + 1.
    EXPECT_EQ((std::vector<float>{21, 1, 1, 161, 1, 1, 721, 1}), dst);
}

TEST(Mix, CrossfadeWithAnEmptyTableWritesNothing) {
    float table[1] = {5.0f};
    std::vector<float> dst(3, 1.0f), src(3, 1.0f);
    // With zero entries there is no last one to clamp to: the highest index would be -1. The array
    // does hold a 5, so a read of entry 0 would turn the ones into sixes.
    E::SumXFadeToBuffer(dst.data(), src.data(), 3, 1.0f, 0.0f, 0.0f, 0.0f, table, 0);
    EXPECT_EQ(std::vector<float>(3, 1.0f), dst);
}

TEST(Varispeed, Reads) {
    const float fsrc[4] = {0.0f, 1.0f, 2.0f, 3.0f};
    {
        float dst[3];
        // Positions 0.25, 0.75 and 1.25 over a ramp whose value equals its index return the
        // positions themselves. The source parameter is a pointer to non-const, hence the cast;
        // fsrc is const, so the routine must not write through it.
        E::ResampleFltToFltWithStride(dst, const_cast<float*>(fsrc), 1, 0.25, 0.5, 3, 1);
        EXPECT_EQ((std::vector<float>{0.25f, 0.75f, 1.25f}), std::vector<float>(dst, dst + 3));
        // With the last argument 0 the fraction is dropped instead of rounded: positions 0.25,
        // 0.75 and 1.25 read elements 0, 0 and 1.
        E::ResampleFltToFltWithStride(dst, const_cast<float*>(fsrc), 1, 0.25, 0.5, 3, 0);
        EXPECT_EQ((std::vector<float>{0.0f, 0.0f, 1.0f}), std::vector<float>(dst, dst + 3));
    }
    {
        int16_t src[3] = {-3, -2, 100};
        int16_t dst[4] = {0, 0, 0, 0};
        // Halfway between -3 and -2 is -2.5, which goes toward zero to -2; rounding down would
        // give -3. The next position, 1.5, lies between -2 and 100, so -2 + 51 = 49. The
        // destination stride of 2 leaves the zeros between them.
        E::ResampleInt16ToInt16WithStride(dst, src, 2, 0.5, 1.0, 2, 1);  // -2.5 -> -2, then 49
        EXPECT_EQ((std::vector<int16_t>{-2, 0, 49, 0}), std::vector<int16_t>(dst, dst + 4));
    }
    {
        const float half[3] = {0.0f, 1.0f, -1.0f};
        int16_t dst[3];
        // Positions 0.5, 1.0 and 1.5 give 0.5, 1.0 and 0.0, the last being midway between 1 and
        // -1. Interpolation comes first, then scaling and truncation.
        E::ResampleFltToInt16WithStride(dst, const_cast<float*>(half), 1, 0.5, 0.5, 3, 1);
        // 0.5 x 32767 = 16383.5 -> 16383; 1.0 -> 32767; 0.0 -> 0.
        EXPECT_EQ((std::vector<int16_t>{16383, 32767, 0}), std::vector<int16_t>(dst, dst + 3));
    }
    {
        // Mix: v x g + dst with the gain ramp, strided destination.
        float dst[4] = {1, 1, 1, 1};
        // Position 0.5 with gain 1 adds 0.5, and position 1.5 with gain 2 adds 3.0, both to a
        // destination of ones.
        ResampleSumToBufferWithStride(dst, const_cast<float*>(fsrc), 1.0f, 1.0f, 2, 0.5, 1.0, 2, 1);
        EXPECT_EQ((std::vector<float>{1.5f, 1, 4.0f, 1}), std::vector<float>(dst, dst + 4));
    }
}

// Two pieces of two stereo frames each (stride 2, channel 0 aimed at); element values name
// where they come from: 10, 11 in src1 frames 0, 1; 20, 21 in src2 frames 0, 1.
struct TwoPieces {
    // The -1 beside each value stands for the other channel. It should not reach a result, so a
    // wrong stride or offset shows at once.
    float src1[4] = {10, -1, 11, -1};
    float src2[4] = {20, -1, 21, -1};
};

TEST(Varispeed, TwoPieceDirectionalMix) {
    struct Case {
        const char* name;
        int dir;
        double start;
        double step;
        unsigned char interpolate;
        std::vector<float> expect;
    };
    // Forward, the frames form the run 10, 11, 20, 21. Backward, each piece is reversed but src1
    // still comes first: 11, 10, 21, 20. Positions count along that run, and interpolation crosses
    // the join: forward 1.5 lies between 11 and 20, so 15.5; backward 1.5 lies between 10 and 21,
    // also 15.5.
    const Case cases[] = {
        {"forward without interpolation: frames 1, 2", 1, 1.0, 1.0, 0, {11, 20}},
        {"forward, interpolated across the join", 1, 1.5, 1.0, 1, {15.5f, 20.5f}},
        {"backward: src1 last to first, then src2", -1, 0.0, 1.0, 0, {11, 10, 21}},
        {"backward, dir 0 counts as backward", 0, 1.0, 1.0, 0, {10, 21}},
        {"backward, interpolated", -1, 0.5, 1.0, 1, {10.5f, 15.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoPieces p;
        // The destination starts at 0.5 and not 0, so a routine that stored its result instead of
        // adding it would fail. The same 0.5 is added to the expected values below.
        std::vector<float> dst(c.expect.size(), 0.5f);
        ResampleSumToBufferWithDirAndStride(dst.data(), static_cast<int>(dst.size()), c.dir, p.src1, 2, p.src2, 2,
                                            c.start, c.step, 2, c.interpolate);
        std::vector<float> expect = c.expect;
        for (float& e : expect) e += 0.5f;
        EXPECT_EQ(expect, dst);
    }
}

TEST(Varispeed, TwoPieceMixReportsAReadPastThePieces) {
    kivtest::RecordingHandlers handlers;  // records instead of aborting
    TwoPieces p;
    std::vector<float> dst(3, 0.0f);
    // Position 2 reads frames 2 and 3; position 3 needs frame 4, which does not exist.
    ResampleSumToBufferWithDirAndStride(dst.data(), 3, 1, p.src1, 2, p.src2, 2, 2.0, 1.0, 2, 1);
    // Positions 3 and 4 would both fail, but one record is expected: the routine returns at the
    // first bad position and does not carry on with the next sample.
    ASSERT_EQ(1u, kivtest::RecordingHandlers::Asserts().size());
    const kivtest::AssertRecord a = kivtest::RecordingHandlers::Asserts()[0];
    // The expression, file and line are compared literally, so they belong to the routine's tested
    // behaviour. Editing the assertion there means updating these three values too.
    EXPECT_EQ("succIndex < src1Samps + src2Samps", a.expr);
    EXPECT_EQ("..\\..\\src\\PerformanceRoutines\\NonAsmAudioSampleMix", a.file);
    EXPECT_EQ(350, a.line);
    // The first sample was mixed; the routine stopped before reading outside the pieces.
    EXPECT_EQ((std::vector<float>{20, 0, 0}), dst);

    // Empties the record list, so that the count below covers just the backward call.
    kivtest::RecordingHandlers::Clear();
    std::vector<float> back(1, 0.0f);
    // A position before the run is reported as well, here with interpolation off and the direction
    // reversed, and nothing is mixed.
    ResampleSumToBufferWithDirAndStride(back.data(), 1, -1, p.src1, 2, p.src2, 2, -1.0, 1.0, 2, 0);
    EXPECT_EQ(1u, kivtest::RecordingHandlers::Asserts().size());
    EXPECT_EQ(0.0f, back[0]);
}

TEST(Varispeed, TwoPieceMixWithANegativeStrideWalksEachPieceBackThroughMemory) {
    // The same frames as TwoPieces, laid out last to first: each pointer is aimed at frame 0
    // and frame 1 sits two elements below it.
    float mem1[4] = {11, -1, 10, -1};
    float mem2[4] = {21, -1, 20, -1};
    struct Case {
        const char* name;
        int dir;
        std::vector<float> expect;
    };
    const Case cases[] = {
        {"forward: frames 0 to 2", 1, {10, 11, 20}},
        {"backward: src1 last to first, then src2", -1, {11, 10, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> dst(3, 0.0f);
        // The negative stride describes the memory layout and dir the playing order, and the two
        // are independent. Frame 1 of the first piece is at mem1[0], two below mem1 + 2, and the
        // results must match those for the same frames laid out forward.
        ResampleSumToBufferWithDirAndStride(dst.data(), 3, c.dir, mem1 + 2, 2, mem2 + 2, 2, 0.0, 1.0, -2, 0);
        EXPECT_EQ(c.expect, dst);
    }
}

TEST(Varispeed, TwoPieceMixReadsNothingFromPiecesWithoutAFrame) {
    kivtest::RecordingHandlers handlers;  // records instead of aborting
    // The pieces point into the middle of a marked buffer: any read would reach a marker.
    std::vector<float> marked = {100, 200, 300, 400, 500};
    // Both pieces start at the 300 in the middle, with two markers on either side, so a stray read
    // of up to two elements in either direction stays inside the vector and adds a large value to
    // dst.
    float* const middle = marked.data() + 2;
    struct Case {
        const char* name;
        int src1Samps, src2Samps, stride, dir;
        double start;
    };
    // With interpolation on, a position needs its own frame and the next one. A single frame
    // therefore cannot serve position 0, and lengths of zero or below offer no frame whatever the
    // stride or direction. Position -1.5 fails although both pieces hold frames.
    const Case cases[] = {
        {"two empty pieces, negative stride", 0, 0, -1, 1, 0.0},
        {"two empty pieces, negative stride, backward", 0, 0, -1, -1, 0.0},
        {"two empty pieces, zero stride", 0, 0, 0, 1, 0.0},
        {"two empty pieces, positive stride", 0, 0, 1, 1, 0.0},
        {"negative lengths hold nothing", -3, -1, -2, 1, 0.0},
        {"one frame has no successor", 1, 0, -1, 1, 0.0},
        {"a position before the run", 2, 2, -1, 1, -1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The records are kept from one case to the next, so they are emptied here to make the
        // count of one apply to this case alone.
        kivtest::RecordingHandlers::Clear();
        std::vector<float> dst(2, 0.0f);
        ResampleSumToBufferWithDirAndStride(dst.data(), 2, c.dir, middle, c.src1Samps, middle, c.src2Samps, c.start,
                                            1.0, c.stride, 1);
        // Two samples were asked for but one report is expected, so the routine gave up at the
        // first. The zeros in dst show that no marker was mixed in.
        EXPECT_EQ(1u, kivtest::RecordingHandlers::Asserts().size());
        EXPECT_EQ(std::vector<float>(2, 0.0f), dst);
    }
}

TEST(Varispeed, PositionsOutsideTheIndexRangeReadTheFirstSample) {
    // A non-finite start or step (or a position past what the index holds) reads element 0
    // without interpolation, in every varispeed reader; the first position of a finite start
    // is read as usual.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double start, step;
    };
    // The starts are either non-finite or so large that converting them to an integer index would
    // be undefined in C++. With an infinite or NaN step the first position is an ordinary 0, and
    // the later ones leave the range.
    const Case cases[] = {
        {"infinite step", 0.0, inf},      {"NaN step", 0.0, nan},          {"minus infinite step", 0.0, -inf},
        {"infinite start", inf, 1.0},     {"NaN start", nan, 0.5},         {"minus infinite start", -inf, 1.0},
        {"start past 2^64", 1e300, 0.0},  {"start far below 0", -1e300, 0.0},
    };
    // The first element differs from its neighbours in each source, so even a partly interpolated
    // read would change the expected value. Interpolation is requested in all the calls below.
    int16_t src16[3] = {5, 100, 200};
    float srcF[3] = {0.25f, 0.5f, 0.75f};
    TwoPieces pieces;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int32_t n = 3;
        int16_t d16[n];
        E::ResampleInt16ToInt16WithStride(d16, src16, 1, c.start, c.step, n, 1);
        EXPECT_EQ(std::vector<int16_t>(n, 5), std::vector<int16_t>(d16, d16 + n));
        E::ResampleFltToInt16WithStride(d16, srcF, 1, c.start, c.step, n, 1);
        EXPECT_EQ(std::vector<int16_t>(n, 8191), std::vector<int16_t>(d16, d16 + n));  // 0.25 x 32767, truncated
        float dF[n];
        E::ResampleFltToFltWithStride(dF, srcF, 1, c.start, c.step, n, 1);
        EXPECT_EQ(std::vector<float>(n, 0.25f), std::vector<float>(dF, dF + n));
        std::vector<float> mix(n, 1.0f);
        // Element 0 times the constant gain, added to ones: 0.25 x 2 + 1 = 1.5.
        ResampleSumToBufferWithStride(mix.data(), srcF, 2.0f, 0.0f, 1, c.start, c.step, n, 1);
        EXPECT_EQ(std::vector<float>(n, 1.5f), mix);
        int32_t d32[n];
        // 0.25 x 2^31 is 0x20000000. The interpolating writers follow the same rule for bad
        // positions as the plain readers.
        E::ResampleFlt32ToLEFix32(srcF, d32, c.start, c.step, n, nullptr);
        EXPECT_EQ(std::vector<int32_t>(n, 0x20000000), std::vector<int32_t>(d32, d32 + n));
        std::vector<float> two(n, 0.0f);
        // No recording handlers are installed in this test, so these positions are expected to
        // yield frame 0 of the first piece without an assertion. This differs from a representable
        // position outside the run, such as -1.5, which is reported.
        ResampleSumToBufferWithDirAndStride(two.data(), n, 1, pieces.src1, 2, pieces.src2, 2, c.start, c.step, 2, 1);
        EXPECT_EQ(std::vector<float>(n, 10.0f), two);
    }
}

TEST(Quantize, ClipsAndReports) {
    struct Case {
        const char* name;
        std::vector<float> in;
        std::vector<float> out;
        int32_t clipped;
        int32_t peak;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The return value counts the samples beyond +1 or -1; the limits themselves do not count. The
    // peak is the largest clipped magnitude cut to a whole number, so 3.2 gives 3 and 1.0001 gives
    // 1, and 0 means that nothing was clipped. An infinite magnitude fits no integer and is
    // reported as INT32_MAX.
    const Case cases[] = {
        {"two clipped, worst 3.2", {0.5f, 1.5f, -3.2f}, {0.5f, 1.0f, -1.0f}, 2, 3},
        {"in range only", {0.5f, -1.0f, 1.0f}, {0.5f, -1.0f, 1.0f}, 0, 0},
        {"overshoot below 2 reports 1", {1.0001f}, {1.0f}, 1, 1},
        {"infinity reports the largest peak", {-inf, 0.0f}, {-1.0f, 0.0f}, 1, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> in = c.in, out(c.in.size(), 9.0f);
        // The starting value of -7 is not a possible peak, so it shows whether the routine wrote
        // the result, also when that result is 0.
        int32_t peak = -7;
        EXPECT_EQ(c.clipped, E::QuantizeBuffer(in.data(), out.data(), static_cast<int32_t>(in.size()), &peak));
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(c.peak, peak);
        // In place gives the same.
        peak = -7;
        // This has to follow the separate-buffer run, because it overwrites the input with the
        // clipped samples.
        EXPECT_EQ(c.clipped, E::QuantizeBuffer(in.data(), in.data(), static_cast<int32_t>(in.size()), &peak));
        EXPECT_EQ(c.out, in);
        EXPECT_EQ(c.peak, peak);
    }
    float nan = std::numeric_limits<float>::quiet_NaN();
    float out = 0.0f;
    int32_t peak = -7;
    // NaN compares false with both limits, so it is neither clipped nor counted and passes through
    // to the output.
    EXPECT_EQ(0, E::QuantizeBuffer(&nan, &out, 1, &peak));
    EXPECT_TRUE(std::isnan(out));
    EXPECT_EQ(0, peak);
    peak = -7;
    // An empty buffer still sets the peak to 0, so a caller can read it without initialising it.
    EXPECT_EQ(0, E::QuantizeBuffer(&nan, &out, 0, &peak));
    EXPECT_EQ(0, peak);
}

// A section takes five coefficients, b0, b1, b2, a1 and a2, and two floats of state. The state
// belongs to the caller and is updated by the call, which is what lets a stream be cut into
// several buffers.
TEST(Eq, BiquadCascade) {
    const std::vector<float> in = {1.0f, 2.0f, -3.0f, 0.5f};
    {
        // b0 = 1: identity.
        float coefs[5] = {1, 0, 0, 0, 0};
        float state[2] = {0, 0};
        std::vector<float> out(4);
        E::ApplyEQfilter(const_cast<float*>(in.data()), out.data(), coefs, state, 1, 4, 1);
        EXPECT_EQ(in, out);
    }
    {
        // b1 = 1: a one-sample delay whose first output is the section's initial z1.
        float coefs[5] = {0, 1, 0, 0, 0};
        // The second state element holds z1. Its 7 comes out first, the inputs follow one sample
        // late, and the final input, 0.5, has not been output when the call ends.
        float state[2] = {0.0f, 7.0f};
        std::vector<float> out(4);
        E::ApplyEQfilter(const_cast<float*>(in.data()), out.data(), coefs, state, 1, 4, 1);
        EXPECT_EQ((std::vector<float>{7.0f, 1.0f, 2.0f, -3.0f}), out);
        EXPECT_EQ(0.5f, state[1]);  // the state carries the stream on
    }
    {
        // One-pole feedback y = x - 0.5 y[-1] chained with a gain of 2, split over two calls:
        // y = 1, 1.5, -3.75, 2.375; then x 2.
        float coefs[10] = {1, 0, 0, 0.5f, 0, 2, 0, 0, 0, 0};
        float state[4] = {0, 0, 0, 0};
        std::vector<float> out(4);
        E::ApplyEQfilter(const_cast<float*>(in.data()), out.data(), coefs, state, 2, 2, 1);
        // Continues from the same state array. With a fresh state the third output would be -6 and
        // not -7.5, since the feedback from 1.5 would be missing.
        E::ApplyEQfilter(const_cast<float*>(in.data()) + 2, out.data() + 2, coefs, state, 2, 2, 1);
        EXPECT_EQ((std::vector<float>{2.0f, 3.0f, -7.5f, 4.75f}), out);
    }
    {
        // Strided in place; nStages 0 copies.
        std::vector<float> buf = {1, 9, 2, 9};
        float coefs[5] = {3, 0, 0, 0, 0};
        float state[2] = {0, 0};
        // The stride applies to input and output alike: elements 0 and 2 are tripled and the 9s
        // between them stay. Using one buffer for both works because a sample is read before its
        // result is stored.
        E::ApplyEQfilter(buf.data(), buf.data(), coefs, state, 1, 2, 2);
        EXPECT_EQ((std::vector<float>{3, 9, 6, 9}), buf);
        std::vector<float> out(2, 0.0f);
        // With no sections the samples are copied unchanged, so the output is still written.
        E::ApplyEQfilter(const_cast<float*>(in.data()), out.data(), coefs, state, 0, 2, 1);
        EXPECT_EQ((std::vector<float>{1, 2}), out);
    }
    {
        // Cascades of up to 8 sections run on local copies of the state, longer ones on the
        // caller's array: 12 sections at once equal 6 then 6, and 6 equal 3 then 3, over two
        // calls each so that the state carries over too.
        std::vector<float> coefs;
        // b1 is different in each section, so skipping one or using one twice changes the result.
        for (int s = 0; s < 12; ++s) coefs.insert(coefs.end(), {0.9f, 0.1f * s, 0.05f, -0.2f, 0.1f});
        std::vector<float> src = Iota(64, -30.0f);
        // Runs the given number of sections, beginning at section first, over all 64 samples from
        // a zeroed state. The split into 40 and 24 samples makes the second call depend on the
        // state left by the first, so state that was not copied back would show.
        auto run = [&](int first, int stages, const std::vector<float>& in) {
            std::vector<float> state(2 * size_t(stages), 0.0f), out(64);
            // Five coefficients per section, so section 6 starts at element 30.
            const float* c = coefs.data() + 5 * first;
            E::ApplyEQfilter(const_cast<float*>(in.data()), out.data(), const_cast<float*>(c), state.data(), stages, 40, 1);
            E::ApplyEQfilter(const_cast<float*>(in.data()) + 40, out.data() + 40, const_cast<float*>(c), state.data(),
                             stages, 24, 1);
            return out;
        };
        // The inner run feeds sections 0 to 5 into sections 6 to 11. The comparison is exact, so
        // the long and the short path must do the same float arithmetic in the same order;
        // regrouping operations in one of them would break it.
        EXPECT_EQ(run(6, 6, run(0, 6, src)), run(0, 12, src));
        // Here both sides stay within 8 sections, so this compares cascades of different lengths
        // on the path that uses local copies.
        EXPECT_EQ(run(3, 3, run(0, 3, src)), run(0, 6, src));
    }
}

}  // namespace
