// The packed 24-bit sample and the byte swaps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "AudioSampleHighPerfExport.h"
#include "KIVSampleTypes.h"

namespace {
// Goes through the sample's own conversion to a signed 32-bit value, so the checks compare plain
// integers and do not depend on the class's comparison operators.
int32_t v(const Packed24BitSample& s) { return static_cast<int32_t>(s); }

// Copies the raw object bytes, which shows the storage order without going through any conversion.
// The count of 3 relies on the size checked in the layout test.
void bytesOf(const Packed24BitSample& s, uint8_t out[3]) { std::memcpy(out, &s, 3); }
}  // namespace

TEST(Packed24BitSample, LayoutIsThreeLittleEndianBytes) {
    EXPECT_EQ(3u, sizeof(Packed24BitSample));
    Packed24BitSample arr[4];
    // Four samples take 12 bytes, so an array has no padding and can overlay a packed 24-bit
    // buffer.
    EXPECT_EQ(12u, sizeof arr);
    // Three different byte values make any wrong order visible; the lowest byte, 0x56, comes
    // first.
    Packed24BitSample s(0x123456);
    uint8_t b[3];
    bytesOf(s, b);
    EXPECT_EQ(0x56, b[0]);
    EXPECT_EQ(0x34, b[1]);
    EXPECT_EQ(0x12, b[2]);
    EXPECT_EQ(0, v(Packed24BitSample()));
    EXPECT_TRUE(std::is_standard_layout<Packed24BitSample>::value);
}

// A store keeps the low 24 bits and reads bit 23 as the sign. 8388608 is 0x800000 and becomes
// -8388608; 0x01000005 loses its top byte and becomes 5. There is no clamping at either end.
TEST(Packed24BitSample, StoresWrapModulo24Bits) {
    struct Case {
        int32_t in;
        int32_t held;
    } cases[] = {
        {8388608, -8388608}, {16777215, -1},      {-8388609, 8388607},   {8388607, 8388607},
        {-8388608, -8388608}, {0x7FFFFFFF, -1},   {INT32_MIN, 0},        {0x01000005, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.held, v(Packed24BitSample(c.in)));
        // Assignment is checked apart from construction because they are separate ways into the
        // class and must agree.
        Packed24BitSample s;
        s = c.in;
        EXPECT_EQ(c.held, v(s));
    }
}

// The fraction is dropped first and the integer is wrapped afterwards: 8388608.5 becomes 8388608
// and then -8388608. Values outside the 32-bit range, infinities and NaN give 0; converting those
// straight to an integer would be undefined behaviour in C++.
TEST(Packed24BitSample, FloatsTruncateTowardZero) {
    struct Case {
        const char* name;
        double in;
        int32_t held;
    } cases[] = {
        {"0.9", 0.9, 0},          {"-1.7", -1.7, -1},         {"1e10", 1.0e10, 0},
        {"-1e10", -1.0e10, 0},    {"2^31", 2147483648.0, 0},  {"-2^31", -2147483648.0, 0},
        {"8388607.9", 8388607.9, 8388607},                    {"8388608.5", 8388608.5, -8388608},
        {"nan", std::nan(""), 0}, {"inf", HUGE_VAL, 0},       {"-123.99", -123.99, -123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.held, v(Packed24BitSample(c.in)));
        Packed24BitSample d;
        d = c.in;
        EXPECT_EQ(c.held, v(d));
    }
    // The same rules for float input; 3.0e9f is beyond the 32-bit range and gives 0.
    EXPECT_EQ(0, v(Packed24BitSample(-0.9f)));
    EXPECT_EQ(-1, v(Packed24BitSample(-1.7f)));
    EXPECT_EQ(0, v(Packed24BitSample(3.0e9f)));
    Packed24BitSample f;
    f = 100.75f;
    EXPECT_EQ(100, v(f));
}

// A float has 24 significant bits, enough for both ends of the sample range, so equality can be
// exact here.
TEST(Packed24BitSample, ConversionsAreExact) {
    Packed24BitSample s(-8388608);
    EXPECT_EQ(-8388608.0f, static_cast<float>(s));
    EXPECT_EQ(-8388608.0, static_cast<double>(s));
    Packed24BitSample t(8388607);
    EXPECT_EQ(8388607.0f, static_cast<float>(t));
}

TEST(Packed24BitSample, Arithmetic) {
    Packed24BitSample a(8388607);
    a += 1;
    EXPECT_EQ(-8388608, v(a));
    a -= 1;
    EXPECT_EQ(8388607, v(a));
    Packed24BitSample m(-8388608);
    // The minimum has no positive counterpart: 8388608 wraps back to -8388608.
    EXPECT_EQ(-8388608, v(-m));
    EXPECT_EQ(-8388608, v(m));  // unchanged
    EXPECT_EQ(-5, v(-Packed24BitSample(5)));
    EXPECT_EQ(-1, v(Packed24BitSample(-2) >> 1));
    EXPECT_EQ(-8388608, v(Packed24BitSample(4194304) << 1));
    EXPECT_EQ(2, v(Packed24BitSample(1) << 33));  // counts modulo 32
    EXPECT_EQ(-1, v(Packed24BitSample(-8388608) >> 23));
    // The product is a 32-bit integer and is not wrapped to 24 bits. 8388607 * 256 still fits, and
    // the next line lands exactly on the 32-bit minimum.
    EXPECT_EQ(2147483392, Packed24BitSample(8388607) * 256);
    EXPECT_EQ(static_cast<int32_t>(0x80000000u), Packed24BitSample(-8388608) * 256);
    // Division truncates toward zero, giving -3, where an arithmetic right shift of -7 by one
    // would give -4.
    EXPECT_EQ(-3, Packed24BitSample(-7) / 2);
    EXPECT_EQ(3, Packed24BitSample(7) / 2);
    Packed24BitSample big(100);
    big += 0x7FFFFFFF;  // the 32-bit sum wraps before the store
    // 100 + 0x7FFFFFFF is 0x80000063 in 32 bits, whose low 24 bits hold 99.
    EXPECT_EQ(v(Packed24BitSample(static_cast<int32_t>(0x80000063u))), v(big));
}

TEST(Packed24BitSample, Comparisons) {
    Packed24BitSample m1(-1);
    // 16777215 has the same low 24 bits as -1, but the integer operand is compared at full width
    // and is not wrapped first.
    EXPECT_FALSE(m1 == 16777215);
    EXPECT_TRUE(m1 != 16777215);
    EXPECT_TRUE(m1 == -1);
    EXPECT_TRUE(m1 < 0);
    EXPECT_TRUE(m1 <= -1);
    EXPECT_TRUE(m1 > -2);
    EXPECT_TRUE(m1 >= -1);
    Packed24BitSample lo(-8388608), hi(8388607);
    EXPECT_TRUE(lo < hi);
    EXPECT_TRUE(lo <= hi);
    EXPECT_TRUE(hi > lo);
    EXPECT_TRUE(hi >= lo);
    EXPECT_FALSE(lo == hi);
    EXPECT_TRUE(lo != hi);
    // Here both sides are samples, so 8388608 has already wrapped to the minimum before the
    // comparison.
    EXPECT_TRUE(Packed24BitSample(8388608) == lo);
}

TEST(Packed24BitSample, EndianSwap) {
    Packed24BitSample s(0x123456);
    Packed24BitSample g = s.GetEndianSwapped();
    // GetEndianSwapped returns a copy and leaves its source alone, while EndianSwap below changes
    // the object in place and undoes itself when applied twice.
    EXPECT_EQ(0x123456, v(s));
    EXPECT_EQ(0x563412, v(g));
    s.EndianSwap();
    EXPECT_EQ(0x563412, v(s));
    s.EndianSwap();
    EXPECT_EQ(0x123456, v(s));
    Packed24BitSample n(-2);  // FF FF FE -> FE FF FF
    // 0xFEFFFF is above the positive range, so it is passed through the constructor to wrap to
    // -65537 before comparing.
    EXPECT_EQ(v(Packed24BitSample(0xFEFFFF)), v(n.GetEndianSwapped()));
}

TEST(Packed24BitSample, SelfAssignmentAndCopy) {
    Packed24BitSample s(4242);
    Packed24BitSample& r = s;
    s = r;
    EXPECT_EQ(4242, v(s));
    Packed24BitSample c(s);
    EXPECT_TRUE(c == s);
}

TEST(ByteSwaps, ShortAndLong) {
    using AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;
    EXPECT_EQ(0x3412, AudioSampleHighPerfExport::SwapShort(0x1234));
    EXPECT_EQ(0x78563412u, AudioSampleHighPerfExport::SwapLong(0x12345678u));
    // The top bit is set in the input, so a shift that carried the sign along would not give
    // 0x00FF.
    EXPECT_EQ(0x00FFu, AudioSampleHighPerfExport::SwapShort(0xFF00));
    EXPECT_EQ(0x01000000u, AudioSampleHighPerfExport::SwapLong(1u));
}

TEST(KIVfltSample, IsAFloat) {
    static_assert(std::is_same<KIVfltSample, float>::value, "same layout as float");
    KIVfltSample a[3] = {1.0f, -1.0f, 2.5f};
    // Compiles because the two types are one, so float buffers can be passed without a cast.
    float* f = a;
    EXPECT_EQ(2.5f, f[2]);
}

TEST(Packed24Boundaries, InRangeFloatsWrapAfterTruncation) {
    // 2147483520 is 0x7FFFFF80, the largest float below 2^31; its low 24 bits, 0xFFFF80, read as
    // -128.
    EXPECT_EQ(-128, static_cast<int32_t>(Packed24BitSample(2147483520.0f)));
    EXPECT_EQ(1, static_cast<int32_t>(Packed24BitSample(-2147483647.0)));
    // The value exceeds 2147483647 but truncates to it, so a range test has to allow everything
    // below 2^31. The low 24 bits are then all ones, which is -1.
    EXPECT_EQ(-1, static_cast<int32_t>(Packed24BitSample(2147483647.9)));
}
