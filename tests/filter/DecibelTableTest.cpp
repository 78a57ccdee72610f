// The decibel-to-linear conversion of the equaliser gains: rounding to 0.05 dB, the decade
// boundaries, and the range the tables hold.
#include <gtest/gtest.h>

#include <cmath>

#include "FilterTestSupport.h"
#include "filter/KivDecibelTable.h"

namespace {

using filtertest::Bits;

TEST(DecibelTable, HandComputedGains) {
    // Expected values are 10^(k/400) for k = the gain in twentieths of a dB, rounded to the
    // nearest, worked out to full precision independently of the tables.
    struct Case {
        const char* name;
        int32_t gain;  // hundredths of a dB
        double linear;
    } cases[] = {
        {"0 dB", 0, 1.0},
        {"0.02 dB rounds to 0", 2, 1.0},
        {"-0.02 dB rounds to 0 from the decade below", -2, 1.0},
        {"0.03 dB rounds to 0.05 dB", 3, 1.0057730630017383},
        {"0.05 dB", 5, 1.0057730630017383},
        {"-0.03 dB rounds to -0.05 dB", -3, 0.9942600739529567},
        {"6 dB", 600, 1.9952623149688795},
        {"-6 dB", -600, 0.5011872336272722},
        {"12 dB", 1200, 3.9810717055349727},
        {"19.98 dB rounds up to the decade's last step", 1998, 10.0},
        {"20 dB", 2000, 10.0},
        {"-20 dB", -2000, 0.1},
        {"-20.01 dB rounds to -20 dB from the decade below", -2001, 0.1},
        {"24 dB", 2400, 15.848931924611135},
        {"119.99 dB, the highest gain held", 11999, 1e6},
        {"-99.99 dB, the lowest gain held", -9999, 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double got = kivfilter::DecibelsToLinear(c.gain);
        // A table entry times a power of ten: within one rounding of the exact value.
        EXPECT_NEAR(c.linear, got, c.linear * 2.3e-16);
        if (c.gain >= 0 && c.gain < 2000) {
            EXPECT_EQ(Bits(c.linear), Bits(got));  // an entry alone
        }
    }
}

TEST(DecibelTable, EveryGainHeldMatchesThePowerOfTen) {
    // Catches a mistyped entry or a step or decade taken one off anywhere in the range.
    double previous = 0.0;
    for (int32_t gain = kivfilter::kGainFloor + 1; gain < kivfilter::kGainCeiling; ++gain) {
        const long k = std::lround(gain / 5.0);
        const double expected = std::pow(10.0, k / 400.0);
        const double got = kivfilter::DecibelsToLinear(gain);
        ASSERT_NEAR(expected, got, expected * 1e-14) << "gain " << gain;
        ASSERT_GE(got, previous) << "gain " << gain;
        previous = got;
    }
}

TEST(DecibelTable, RangeHeldIsOpenAtBothEnds) {
    struct Case {
        int32_t gain;
        bool held;
    } cases[] = {
        {INT32_MIN, false}, {-10001, false}, {-10000, false}, {-9999, true}, {0, true},
        {11999, true},      {12000, false},  {INT32_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        EXPECT_EQ(c.held, kivfilter::GainInTables(c.gain));
    }
}

}  // namespace
