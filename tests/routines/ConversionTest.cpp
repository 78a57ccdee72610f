// Format conversions against hand-computed values: the four conversion methods, the
// expansions, padding that is never written, meters fed per sample, the strided conversions,
// the width dispatchers and the interpolating writers.
#include <cmath>
#include <functional>
#include <limits>

#include "RoutinesTestUtil.h"

namespace {
using namespace AudioSampleHighPerfRoutines;
using E = AudioSampleHighPerfExport;
using kivtest::AllKernelSets;
using kivtest::Bits;
using kivtest::MeterCall;
using kivtest::RecordingMeter;

// Copies n bytes out of an object's memory in address order. The big-endian and packed outputs are
// checked through this, because reading them back as integers would depend on the byte order of
// the machine running the test.
std::vector<unsigned char> Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + n);
}

// Rounded 16-bit conversion (x 32768, nearest-even, saturated), in both byte orders.
TEST(Conversion, Rounded16Bit) {
    struct Case {
        const char* name;
        float x;
        int16_t expect;
    };
    // Dividing by 32768 changes just the exponent of a float, so 1.5f / 32768 scales back to
    // exactly 1.5 and the ties here are true ties. Truncation would turn 1.5 into 1 and rounding
    // half up would turn 2.5 into 3; both must give 2.
    const Case cases[] = {
        {"half", 0.5f, 16384},
        {"plus one saturates", 1.0f, 32767},
        {"minus one", -1.0f, -32768},
        {"1.5 saturates", 1.5f, 32767},
        {"-3 saturates", -3.0f, -32768},
        {"tie 1.5 steps to even 2", 1.5f / 32768, 2},
        {"tie 0.5 steps to even 0", 0.5f / 32768, 0},
        {"tie 2.5 steps to even 2", 2.5f / 32768, 2},
        {"tie -1.5 steps to even -2", -1.5f / 32768, -2},
        {"tie 32766.5 to even", 32766.5f / 32768, 32766},
        {"tie 32767.5 rounds up and saturates", 32767.5f / 32768, 32767},
        {"just below a tie", 0.49f / 32768, 0},
        {"just above a tie", 0.51f / 32768, 1},
        {"infinity", std::numeric_limits<float>::infinity(), 32767},
        {"minus infinity", -std::numeric_limits<float>::infinity(), -32768},
        {"huge", 1e30f, 32767},
        {"denormal", 1e-40f, 0},
    };
    for (const Kernels* set : AllKernelSets()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(set->name) + ": " + c.name);
            // Enough samples that the vector loops, not only their tails, see the value.
            std::vector<float> src(40, c.x);
            // Both outputs are int16_t buffers, but only le is compared as numbers. The elements
            // of be hold swapped bytes and are read back through Bytes.
            std::vector<int16_t> le(40), be(40);
            set->f2le16(src.data(), le.data(), 40);
            set->f2be16(src.data(), be.data(), 40);
            EXPECT_EQ(c.expect, le[0]);
            EXPECT_EQ(c.expect, le[39]);
            // Going through uint16_t keeps the shift below free of sign extension. For -32768, u
            // is 0x8000 and the expected bytes are 0x80, 0x00; for 2 they are 0x00, 0x02.
            const uint16_t u = static_cast<uint16_t>(c.expect);
            EXPECT_EQ((std::vector<unsigned char>{static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)}),
                      Bytes(&be[33], 2));
        }
    }
}

// Rounded 32-bit conversion and the 24-bit outputs taken from its upper 24 bits.
TEST(Conversion, Rounded32And24Bit) {
    // word is the full 32-bit result and value24 is the same word shifted right by 8, rounding
    // toward minus infinity. The 24-bit outputs are not rounded on their own: -2^-24 gives word
    // -128, so value24 is -1, where a separate nearest-even rounding of -0.5 would give 0.
    struct Case {
        const char* name;
        float x;
        int32_t word;
        int32_t value24;
    };
    // The scale is 2^31. The largest float below one is 1 - 2^-24, which becomes 2^31 - 128 =
    // 0x7FFFFF80 without saturating, while 1.0 would be 2^31, one more than int32_t holds, and is
    // held at INT32_MAX.
    const Case cases[] = {
        {"half", 0.5f, 0x40000000, 4194304},
        {"plus one saturates", 1.0f, INT32_MAX, 8388607},
        {"minus one", -1.0f, INT32_MIN, -8388608},
        {"2^-24 floors to 0", 0x1p-24f, 128, 0},
        {"-2^-24 floors to -1", -0x1p-24f, -128, -1},
        {"tie half a step to even 0", 0x1p-32f, 0, 0},
        {"tie 1.5 steps to even 2", 3 * 0x1p-32f, 2, 0},
        {"tie 2.5 steps to even 2", 5 * 0x1p-32f, 2, 0},
        {"largest float below one", 1.0f - 0x1p-24f, 0x7FFFFF80, 8388607},
        {"just past minus one", -1.0f - 0x1p-23f, INT32_MIN, -8388608},
        {"huge negative", -1e30f, INT32_MIN, -8388608},
        {"infinity", std::numeric_limits<float>::infinity(), INT32_MAX, 8388607},
    };
    for (const Kernels* set : AllKernelSets()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(set->name) + ": " + c.name);
            std::vector<float> src(20, c.x);
            std::vector<int32_t> le32(20), be32(20);
            // Packed 24-bit samples take three bytes each with no gap, so 20 samples fill 60
            // bytes.
            std::vector<char> le24(60), be24(60);
            set->f2le32(src.data(), le32.data(), 20);
            set->f2be32(src.data(), be32.data(), 20);
            set->f2le24(src.data(), le24.data(), 20);
            set->f2be24(src.data(), be24.data(), 20);
            EXPECT_EQ(c.word, le32[0]);
            EXPECT_EQ(c.word, le32[19]);
            const uint32_t w = static_cast<uint32_t>(c.word);
            // Keeps the low byte of its argument. The explicit cast is required because a braced
            // list of unsigned char does not accept a narrowing conversion from uint32_t.
            const auto b = [](uint32_t v) { return static_cast<unsigned char>(v); };
            // Big-endian 32-bit carries 24 significant bits: its last byte goes out as 0.
            EXPECT_EQ((std::vector<unsigned char>{b(w >> 24), b(w >> 16), b(w >> 8), 0}), Bytes(&be32[3], 4));
            // A negative value24 has a fourth byte of sign bits that must not appear in the
            // output. For -8388608, v is 0xFF800000 and the three bytes sent are 0x00, 0x00, 0x80
            // in little-endian order.
            const uint32_t v = static_cast<uint32_t>(c.value24);
            // Sample 5 starts at byte 15. Looking at it there also checks that each sample
            // advances the output by exactly three bytes.
            EXPECT_EQ((std::vector<unsigned char>{b(v), b(v >> 8), b(v >> 16)}), Bytes(&le24[3 * 5], 3));
            EXPECT_EQ((std::vector<unsigned char>{b(v >> 16), b(v >> 8), b(v)}), Bytes(&be24[3 * 5], 3));
        }
    }
}

// Offset 8-bit: x x 128 + 128 toward zero, low byte, no saturation.
TEST(Conversion, Offset8Bit) {
    struct Case {
        float x;
        unsigned char expect;
    };
    // Values out of range wrap instead of clipping. 1.0 gives 256, whose low byte is 0x00; 2.0
    // gives 384, or 0x180, so 0x80; -1.5 gives -64, so 0xC0. Truncation shows at 0.99, where
    // 254.72 becomes 254 (0xFE), and at -0.999, where 0.128 becomes 0.
    const Case cases[] = {{0.0f, 0x80}, {1.0f, 0x00}, {-1.0f, 0x00}, {0.5f, 0xC0}, {-1.5f, 0xC0},
                          {0.99f, 0xFE}, {-0.5f, 0x40}, {-0.999f, 0x00}, {2.0f, 0x80}};
    for (const Kernels* set : AllKernelSets()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(set->name) + " x=" + std::to_string(c.x));
            // 70 is not a multiple of 4, 8, 16 or 32, so the last element checked below lies past
            // the final full block of any loop working in such blocks.
            std::vector<float> src(70, c.x);
            std::vector<unsigned char> dst(70);
            set->f2fix8(src.data(), dst.data(), 70);
            EXPECT_EQ(c.expect, dst[0]);
            EXPECT_EQ(c.expect, dst[69]);
        }
    }
}

// Expansions: the integer over 2^(N-1), then the gain unless it is exactly 1.
TEST(Conversion, Expansions) {
    struct Case {
        const char* name;
        std::vector<unsigned char> slot;  // one sample's bytes, in memory order
        int width;                        // 2, 3 or 4
        bool big;
        float gain;
        float expect;
    };
    // The ignored byte of the BE32 cases is chosen to show if it were used. 0x400000FF taken whole
    // would round to the float just above 0.5, and 0x0000007F would give 127 / 2^31 instead of 0.
    // The LE32 routine does use all 32 bits: 0x7FFFFFFF needs 31 significant bits, a float holds
    // 24, so it rounds up to 2^31 and yields 1.0.
    const Case cases[] = {
        {"LE16 -32768, gain 0.5", {0x00, 0x80}, 2, false, 0.5f, -0.5f},
        {"LE16 32767", {0xFF, 0x7F}, 2, false, 1.0f, 32767.0f / 32768},
        {"BE16 0x4000", {0x40, 0x00}, 2, true, 1.0f, 0.5f},
        {"BE16 -1, gain 2", {0xFF, 0xFF}, 2, true, 2.0f, -2.0f / 32768},
        {"LE24 -8388608", {0x00, 0x00, 0x80}, 3, false, 1.0f, -1.0f},
        {"LE24 8388607", {0xFF, 0xFF, 0x7F}, 3, false, 1.0f, 8388607.0f / 8388608},
        {"BE24 0x400000, gain 0.25", {0x40, 0x00, 0x00}, 3, true, 0.25f, 0.125f},
        {"BE32 ignores its last byte", {0x00, 0x00, 0x00, 0x7F}, 4, true, 1.0f, 0.0f},
        {"BE32 0x40000000", {0x40, 0x00, 0x00, 0xFF}, 4, true, 1.0f, 0.5f},
        {"LE32 0x80000000", {0x00, 0x00, 0x00, 0x80}, 4, false, 1.0f, -1.0f},
        {"LE32 0x7FFFFFFF rounds to 1.0", {0xFF, 0xFF, 0xFF, 0x7F}, 4, false, 1.0f, 1.0f},
        {"LE32 1 is 2^-31", {0x01, 0x00, 0x00, 0x00}, 4, false, 1.0f, 0x1p-31f},
    };
    for (const Kernels* set : AllKernelSets()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(set->name) + ": " + c.name);
            // An odd count leaves a remainder for any even block size, so dst[n - 1] checks the
            // end of the run and dst[0] its start.
            constexpr uint32_t n = 21;
            std::vector<unsigned char> src;
            for (uint32_t k = 0; k < n; ++k) src.insert(src.end(), c.slot.begin(), c.slot.end());
            // The 9.0f filler is not the expected value of any case, so an element that was
            // skipped shows up in the comparison.
            std::vector<float> dst(n, 9.0f);
            const auto* p = src.data();
            // Packs width and byte order into one selector with a distinct value for each pair:
            // 2-byte little-endian is 4, 3-byte big-endian is 7, 4-byte big-endian is 9. A new
            // width in the table needs two more cases here, or dst keeps its filler.
            switch (c.width * 2 + (c.big ? 1 : 0)) {
                case 4: set->le16f(reinterpret_cast<const int16_t*>(p), dst.data(), n, c.gain); break;
                case 5: set->be16f(reinterpret_cast<const int16_t*>(p), dst.data(), n, c.gain); break;
                case 6: set->le24f(reinterpret_cast<const char*>(p), dst.data(), n, c.gain); break;
                case 7: set->be24f(reinterpret_cast<const char*>(p), dst.data(), n, c.gain); break;
                case 8: set->le32f(reinterpret_cast<const int32_t*>(p), dst.data(), n, c.gain); break;
                case 9: set->be32f(reinterpret_cast<const int32_t*>(p), dst.data(), n, c.gain); break;
            }
            EXPECT_EQ(Bits(c.expect), Bits(dst[0]));
            EXPECT_EQ(Bits(c.expect), Bits(dst[n - 1]));
        }
    }
}

// A padded slot is four bytes wide with the big-endian sample in its first two or three bytes. The
// 0xAA filler must survive in the rest, which a routine storing whole 32-bit words would
// overwrite.
TEST(Conversion, PaddedSlotsKeepTheirPadding) {
    const float src[3] = {0.5f, -1.0f, 1.0f};
    std::vector<unsigned char> pad16(12, 0xAA), pad24(12, 0xAA);
    E::Flt32ToBEFix16WithPad(src, reinterpret_cast<int16_t*>(pad16.data()), 3);
    E::Flt32ToBEFix24WithPad(src, reinterpret_cast<char*>(pad24.data()), 3);
    EXPECT_EQ((std::vector<unsigned char>{0x40, 0x00, 0xAA, 0xAA, 0x80, 0x00, 0xAA, 0xAA, 0x7F, 0xFF, 0xAA, 0xAA}),
              pad16);
    EXPECT_EQ((std::vector<unsigned char>{0x40, 0x00, 0x00, 0xAA, 0x80, 0x00, 0x00, 0xAA, 0x7F, 0xFF, 0xFF, 0xAA}),
              pad24);

    // Input routines ignore whatever the padding holds.
    const unsigned char in16[8] = {0x40, 0x00, 0x12, 0x34, 0xC0, 0x00, 0xFF, 0xFF};
    // The second sample is 0xFFFFFF, that is -1, so with gain 2 it is -2 / 8388608. Were the
    // padding byte 0x7F taken as extra low bits, the result would be nearer to zero.
    const unsigned char in24[8] = {0x40, 0x00, 0x00, 0x99, 0xFF, 0xFF, 0xFF, 0x7F};
    float out16[2], out24[2];
    E::BEFix16WithPadToFlt32(reinterpret_cast<const int16_t*>(in16), out16, 2, 1.0f);
    E::BEFix24WithPadToFlt32(reinterpret_cast<const char*>(in24), out24, 2, 2.0f);
    EXPECT_EQ(0.5f, out16[0]);
    EXPECT_EQ(-0.5f, out16[1]);
    EXPECT_EQ(1.0f, out24[0]);
    EXPECT_EQ(-2.0f / 8388608, out24[1]);
}

// An output routine passes the meter its float input, before scaling and clipping, while an input
// routine passes the float it has just stored. One log is shared by all the runs and is cleared
// before each of them.
TEST(Conversion, MetersSeeInputsOnOutputAndOutputsOnInput) {
    std::vector<MeterCall> log;
    RecordingMeter meter(1, &log);
    // 2.0 is out of range on purpose: the meter has to see it unclipped although the integer
    // written is saturated.
    const float src[3] = {0.25f, -0.5f, 2.0f};
    char buf24[9];
    int32_t buf32[3];

    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<float> seen;
    };
    // The lambdas capture by reference, so src, the buffers and the meter must outlive the table.
    // Each run overwrites the buffer it uses.
    const Case cases[] = {
        {"Flt32ToLEFix24", [&] { E::Flt32ToLEFix24(src, buf24, 3, &meter); }, {0.25f, -0.5f, 2.0f}},
        {"Flt32ToBEFix24", [&] { E::Flt32ToBEFix24(src, buf24, 3, &meter); }, {0.25f, -0.5f, 2.0f}},
        {"Flt32ToLEFix32", [&] { E::Flt32ToLEFix32(src, buf32, 3, &meter); }, {0.25f, -0.5f, 2.0f}},
        {"Flt32ToBEFix32", [&] { E::Flt32ToBEFix32(src, buf32, 3, &meter); }, {0.25f, -0.5f, 2.0f}},
    };
    E::Flt32ToLEFix24(src, buf24, 3, nullptr);  // null meters are never called
    EXPECT_TRUE(log.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.run();
        ASSERT_EQ(3u, log.size());
        std::vector<float> seen;
        for (const MeterCall& m : log) {
            EXPECT_TRUE(m.isFloat);
            seen.push_back(m.f);
        }
        EXPECT_EQ(c.seen, seen);
    }
    // The input routines meter their outputs, after the gain (2.0 went out saturated).
    E::Flt32ToLEFix24(src, buf24, 3, nullptr);
    // The input cases below read these two buffers, so both are filled first. The 24-bit one last
    // held big-endian bytes from the table above and had to be rewritten in little-endian order.
    E::Flt32ToBEFix32(src, buf32, 3, nullptr);
    struct Input {
        const char* name;
        std::function<void(float*)> run;
        std::vector<float> expect;
    };
    // The third sample is 2.0 saturated to the top 24-bit value, 8388607 / 8388608, times the
    // gain. With gain 2 the 32-bit case gives 8388607 / 4194304 and not 2.0, because the
    // big-endian word was written with a zero last byte.
    const Input inputs[] = {
        {"LEFix24ToFlt32", [&](float* o) { E::LEFix24ToFlt32(buf24, o, 3, 0.5f, &meter); },
         {0.125f, -0.25f, 8388607.0f / 16777216}},
        {"BEFix32ToFlt32", [&](float* o) { E::BEFix32ToFlt32(buf32, o, 3, 2.0f, &meter); },
         {0.5f, -1.0f, 8388607.0f / 4194304}},
    };
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        log.clear();
        float o[3];
        in.run(o);
        ASSERT_EQ(3u, log.size());
        // The log and the output are held to the same list, which shows that the meter receives
        // the stored value, gain included, in sample order.
        EXPECT_EQ(in.expect, (std::vector<float>{log[0].f, log[1].f, log[2].f}));
        EXPECT_EQ(in.expect, std::vector<float>(o, o + 3));
    }
}

TEST(Conversion, StridedConversions) {
    // 16-bit to float, strides on both sides.
    int16_t s16[6] = {-32768, 111, 16384, 222, 32767, 333};
    float f[7];
    std::fill(f, f + 7, 9.0f);
    // The destination stride comes before the source stride. Reads are at elements 0, 2 and 4,
    // writes at 0, 3 and 6, so seven floats are just enough and the 111, 222 and 333 between the
    // samples must not appear.
    E::CopyInt16ToKIVsampleWithStride(f, s16, 3, 2, 3);
    EXPECT_EQ((std::vector<float>{-1.0f, 9, 9, 0.5f, 9, 9, 32767.0f / 32768}), std::vector<float>(f, f + 7));

    // 32-bit to float: x 2^-31, rounded to float.
    int32_t s32[4] = {INT32_MIN, 5, 0x7FFFFFFF, 6};
    float g[4] = {9, 9, 9, 9};
    // The destination pointer is aimed at the last element because the first sample goes there:
    // INT32_MIN lands in g[3] as -1.0, then 0x7FFFFFFF in g[2], rounded to 1.0. Aiming at g[0]
    // would write before the array.
    E::CopyInt32ToKIVsampleWithStride(g + 3, s32, -1, 2, 2);  // a negative stride writes backward
    EXPECT_EQ((std::vector<float>{9, 9, 1.0f, -1.0f}), std::vector<float>(g, g + 4));

    // Float to 16-bit, rounded (x 32768).
    float r[3] = {0.5f, 1.5f / 32768, 1.0f};
    int16_t d16[6] = {7, 7, 7, 7, 7, 7};
    // Writes go to elements 0, 2 and 4, and the 7s between them must stay. 1.5 / 32768 is a tie
    // that goes to the even 2, which tells this routine from the truncating one below.
    E::CopyKIVsampleToInt16WithStride(d16, r, 2, 1, 3);
    EXPECT_EQ((std::vector<int16_t>{16384, 7, 2, 7, 32767, 7}), std::vector<int16_t>(d16, d16 + 6));

    // Float to 16-bit, truncated (x 32767).
    float t[5] = {1.0f, -1.0f, -1.5f, 0.99999f, -0.00004f};
    int16_t e16[5];
    // With a scale of 32767, -1.0 becomes -32767, and -32768 is reached just by saturation, as
    // with -1.5. 0.99999 gives about 32766.67 and -0.00004 about -1.31; both drop their fraction
    // toward zero, to 32766 and -1.
    E::CopyFltToInt16WithStride(e16, t, 1, 5);
    EXPECT_EQ((std::vector<int16_t>{32767, -32767, -32768, 32766, -1}), std::vector<int16_t>(e16, e16 + 5));
}

TEST(Conversion, AddKIVsampleToInt16Saturates) {
    struct Case {
        int16_t dst;
        float src;
        int16_t expect;
    };
    // The float is scaled by 32767 and fractions are dropped toward zero. The last case separates
    // the scales: 1000 - 16383.5 ends at -15383, where 32768 would give -15384. The 1e30 cases
    // need the limit applied before the conversion to an integer, since converting a float that
    // does not fit is undefined in C++.
    const Case cases[] = {{30000, 0.5f, 32767},     {-100, -0.001f, -132},  {-30000, -0.5f, -32768},
                          {100, 0.001f, 132},       {0, 1.0f, 32767},       {-1, -1.0f, -32768},
                          {5, 1e30f, 32767},        {5, -1e30f, -32768},    {1000, -0.5f, -15383}};
    for (const Kernels* set : AllKernelSets()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(set->name) + " " + std::to_string(c.dst) + " + " + std::to_string(c.src));
            std::vector<int16_t> dst(40, c.dst);
            std::vector<float> src(40, c.src);
            set->addToInt16(dst.data(), src.data(), 40);
            EXPECT_EQ(c.expect, dst[0]);
            EXPECT_EQ(c.expect, dst[39]);
        }
    }
    int16_t d[2] = {5, 6};
    float s[2] = {0.5f, 0.5f};
    // A count of zero or below must leave the destination alone. A loop that ran until the counter
    // equalled zero would not end properly for -3.
    E::AddKIVsampleToInt16(d, s, 0);
    E::AddKIVsampleToInt16(d, s, -3);
    EXPECT_EQ(5, d[0]);
    EXPECT_EQ(6, d[1]);
}

TEST(Conversion, MoveNbitIntegerToNative16BitKeepsTheTop16Bits) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        int32_t width;
        bool big;
    };
    // The bytes below the top 16 bits are 0xFF or 0xEE, so rounding in place of plain truncation
    // would give 0x1235.
    const Case cases[] = {
        {"LE16", {0x34, 0x12}, 2, false},
        {"BE16", {0x12, 0x34}, 2, true},
        {"LE24", {0xFF, 0x34, 0x12}, 3, false},
        {"BE24", {0x12, 0x34, 0xFF}, 3, true},
        {"LE32", {0xFF, 0xEE, 0x34, 0x12}, 4, false},
        {"BE32", {0x12, 0x34, 0xEE, 0xFF}, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> src = c.bytes;
        // Two copies of the sample stand back to back. The second result is right only if the
        // source advances by exactly the sample's width.
        src.insert(src.end(), c.bytes.begin(), c.bytes.end());
        int16_t dst[3] = {7, 7, 7};
        E::MoveNbitIntegerToNative16Bit(reinterpret_cast<const char*>(src.data()), dst, 2, c.width, c.big);
        EXPECT_EQ(0x1234, dst[0]);
        EXPECT_EQ(0x1234, dst[1]);
        EXPECT_EQ(7, dst[2]);
    }
    int16_t dst[3] = {7, 7, 7};
    const char junk[16] = {1, 2, 3};
    // An unsupported width zeroes the requested number of outputs and leaves the element after
    // them as it was, so a caller gets silence and not stale data. The float dispatchers tested
    // below behave differently and write nothing.
    E::MoveNbitIntegerToNative16Bit(junk, dst, 2, 5, false);
    EXPECT_EQ((std::vector<int16_t>{0, 0, 7}), std::vector<int16_t>(dst, dst + 3));
}

TEST(Conversion, WidthDispatchersPickTheirRoutine) {
    const float src[4] = {0.5f, -0.25f, 1.0f, -1.0f};
    struct Case {
        int32_t width;
        bool big;
        std::function<void(char*)> direct;
    };
    // The byte order has no meaning for one-byte samples, so both entries of width 1 expect the
    // same routine.
    const Case cases[] = {
        {1, false, [&](char* d) { E::Flt32ToFix8(src, reinterpret_cast<unsigned char*>(d), 4); }},
        {1, true, [&](char* d) { E::Flt32ToFix8(src, reinterpret_cast<unsigned char*>(d), 4); }},
        {2, false, [&](char* d) { E::Flt32ToLEFix16(src, reinterpret_cast<int16_t*>(d), 4); }},
        {2, true, [&](char* d) { E::Flt32ToBEFix16(src, reinterpret_cast<int16_t*>(d), 4); }},
        {3, false, [&](char* d) { E::Flt32ToLEFix24(src, d, 4, nullptr); }},
        {3, true, [&](char* d) { E::Flt32ToBEFix24(src, d, 4, nullptr); }},
        {4, false, [&](char* d) { E::Flt32ToLEFix32(src, reinterpret_cast<int32_t*>(d), 4, nullptr); }},
        {4, true, [&](char* d) { E::Flt32ToBEFix32(src, reinterpret_cast<int32_t*>(d), 4, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width) + (c.big ? " big" : " little"));
        // The dispatcher's output is compared with that of the direct call. Both buffers start
        // with the same filler and all 16 bytes are compared, so with narrower samples the bytes
        // past the end are checked too. The alignment is needed because some calls treat the
        // memory as int16_t or int32_t.
        alignas(4) char expect[16], got[16];
        std::memset(expect, 0x5A, 16);
        std::memset(got, 0x5A, 16);
        c.direct(expect);
        E::MoveKIVsampleToNbitIntegerSample(src, got, 4, c.width, c.big);
        EXPECT_EQ(0, std::memcmp(expect, got, 16));

        // And back: the native and Ex forms, and the clip-gain form at unity.
        if (c.width < 2) continue;
        float e[4], a[4], b[4];
        std::fill(a, a + 4, 9.0f);
        std::fill(b, b + 4, 9.0f);
        E::MoveNativeNbitIntegerToKIVsampleEx(got, e, 4, c.width, c.big);
        // 0x20000000 stands for a gain of exactly 1 here, so the result must match the form
        // without gain byte for byte.
        E::MoveNbitIntegerToKIVsampleWithClipGain(got, a, 4, c.width, c.big, 0x20000000);
        EXPECT_EQ(0, std::memcmp(e, a, 16));
        // The native form takes no byte-order argument, so it can be compared just for the
        // little-endian cases.
        if (!c.big) {
            E::MoveNativeNbitIntegerToKIVsample(got, b, 4, c.width);
            EXPECT_EQ(0, std::memcmp(e, b, 16));
        }
        EXPECT_EQ(0.5f, e[0]);
    }
    char untouched[8];
    std::memset(untouched, 0x5A, 8);
    // Width 5 matches no routine, and the filler must remain in the whole destination.
    E::MoveKIVsampleToNbitIntegerSample(src, untouched, 2, 5, false);
    for (char ch : untouched) EXPECT_EQ(0x5A, static_cast<unsigned char>(ch));
}

TEST(Conversion, ClipGain) {
    const int16_t half[2] = {16384, -32768};  // 0.5, -1.0
    struct Case {
        const char* name;
        int32_t width;
        int32_t clipGain;
        std::vector<float> expect;
    };
    // The gain is clipGain / 0x20000000. The order of the checks matters: a gain of zero or below
    // writes zeros before the width is looked at, so width 7 still gives zeros, whereas with a
    // positive gain an unsupported width leaves the destination as it was.
    const Case cases[] = {
        {"0x10000000 is gain 0.5", 2, 0x10000000, {0.25f, -0.5f}},
        {"0x20000000 is unity", 2, 0x20000000, {0.5f, -1.0f}},
        {"0x40000000 is gain 2", 2, 0x40000000, {1.0f, -2.0f}},
        {"0 writes zeros", 2, 0, {0.0f, 0.0f}},
        {"negative writes zeros", 2, -5, {0.0f, 0.0f}},
        {"0 writes zeros even for an unsupported width", 7, 0, {0.0f, 0.0f}},
        {"1 byte writes nothing", 1, 0x20000000, {9.0f, 9.0f}},
        {"unsupported width writes nothing", 6, 0x20000000, {9.0f, 9.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float dst[3] = {9.0f, 9.0f, 9.0f};
        E::MoveNbitIntegerToKIVsampleWithClipGain(reinterpret_cast<const char*>(half), dst, 2, c.width, false,
                                                  c.clipGain);
        EXPECT_EQ(c.expect, std::vector<float>(dst, dst + 2));
        // The extra third element catches a write past the count, in the cases that write zeros as
        // well.
        EXPECT_EQ(9.0f, dst[2]);
    }
}

TEST(Conversion, InterpolatingWriters) {
    // start 0.5, step 1: both slots read halfway, 0.5; the meter sees src[0] then src[1].
    const float src[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    std::vector<MeterCall> log;
    RecordingMeter meter(1, &log);
    struct Case {
        const char* name;
        size_t slot;
        std::function<void(char*, APeakMeter*)> run;
        std::vector<unsigned char> expect;  // two slots
    };
    // slot is the number of bytes per output sample, padding included. The two positions are 0.5
    // and 1.5, between 0 and 1 and then between 1 and 0, so an expected slot encodes 0.5 in its
    // own format.
    const Case cases[] = {
        {"BEFix16WithPad", 4,
         [&](char* d, APeakMeter*) { E::ResampleFlt32ToBEFix16WithPad(src, reinterpret_cast<int16_t*>(d), 0.5, 1.0, 2); },
         {0x40, 0x00, 0xEE, 0xEE, 0x40, 0x00, 0xEE, 0xEE}},
        {"BEFix24WithPad", 4, [&](char* d, APeakMeter* m) { E::ResampleFlt32ToBEFix24WithPad(src, d, 0.5, 1.0, 2, m); },
         {0x40, 0x00, 0x00, 0xEE, 0x40, 0x00, 0x00, 0xEE}},
        {"BEFix24", 3, [&](char* d, APeakMeter* m) { ResampleFlt32ToBEFix24(src, d, 0.5, 1.0, 2, m); },
         {0x40, 0x00, 0x00, 0x40, 0x00, 0x00}},
        {"LEFix24", 3, [&](char* d, APeakMeter* m) { E::ResampleFlt32ToLEFix24(src, d, 0.5, 1.0, 2, m); },
         {0x00, 0x00, 0x40, 0x00, 0x00, 0x40}},
        {"BEFix32", 4,
         [&](char* d, APeakMeter* m) { E::ResampleFlt32ToBEFix32(src, reinterpret_cast<int32_t*>(d), 0.5, 1.0, 2, m); },
         {0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}},
        {"LEFix32", 4,
         [&](char* d, APeakMeter* m) { E::ResampleFlt32ToLEFix32(src, reinterpret_cast<int32_t*>(d), 0.5, 1.0, 2, m); },
         {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two slots take at most 8 bytes, which leaves room for the guard byte checked below. The
        // alignment serves the calls that write through int16_t or int32_t pointers.
        alignas(4) char buf[12];
        std::memset(buf, 0xEE, sizeof buf);
        log.clear();
        c.run(buf, &meter);
        EXPECT_EQ(c.expect, Bytes(buf, 2 * c.slot));
        EXPECT_EQ(0xEE, static_cast<unsigned char>(buf[2 * c.slot]));
        // The 16-bit writer takes no meter, so its log stays empty. For the others the meter gets
        // the source sample at the whole part of the position, 0.0 and 1.0, and not the
        // interpolated 0.5.
        if (std::string(c.name) != "BEFix16WithPad") {
            ASSERT_EQ(2u, log.size());
            EXPECT_EQ(0.0f, log[0].f);
            EXPECT_EQ(1.0f, log[1].f);
        }
    }

    // Positions 0.25, 1.0, 1.75 over {0, 1, 0.5, -1}: 0.25, 1.0 (saturates), 0.625.
    const float ramp[4] = {0.0f, 1.0f, 0.5f, -1.0f};
    int32_t le32[3];
    // The third position lies three quarters of the way from 1 to 0.5: 1 - 0.75 x 0.5 = 0.625, and
    // 0.625 x 2^31 is 0x50000000. The middle one falls exactly on a sample, where a wrong weight
    // would let its neighbour in.
    E::ResampleFlt32ToLEFix32(ramp, le32, 0.25, 0.75, 3, nullptr);
    EXPECT_EQ((std::vector<int32_t>{0x20000000, INT32_MAX, 0x50000000}), std::vector<int32_t>(le32, le32 + 3));
}

}  // namespace
