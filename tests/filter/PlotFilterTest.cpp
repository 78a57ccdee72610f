// The response plot: its argument checks and their order, refusals before any point is
// written, flat bands (type 0, a 0 dB peak) and a shelf at its ends, agreement with H(e^jw) evaluated from the designed
// coefficients at every plotted frequency, and the level conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "XError.h"

namespace {

using filtertest::kPi;
using filtertest::ResponseDb;
using filtertest::Band;

constexpr short kUntouched = 0x5A5A;
constexpr float kRatioUntouched = -7.0f;

struct PlotArgs {
    int nPoints = 16;
    int nSpecs = 1;
    float scale = 100.0f;
    float fLow = 20.0f;
    float fHigh = 20000.0f;
    float sampleRate = 48000.0f;
    bool nullOut = false;
    bool nullSpecs = false;
};

// Runs a plot into a buffer filled with kUntouched; returns the error, empty on success.
XError plot(const PlotArgs& a, const std::vector<kivFilterSpec_t>& specs, std::vector<short>& out, float& ratio) {
    out.assign(a.nPoints > 0 ? a.nPoints : 4, kUntouched);
    ratio = kRatioUntouched;
    try {
        KIVPlotFilter(a.nullOut ? nullptr : out.data(), a.nPoints, a.nullSpecs ? nullptr : specs.data(), a.nSpecs,
                      a.scale, a.fLow, a.fHigh, a.sampleRate, &ratio);
    } catch (const XError& e) {
        return e;
    }
    return XError();
}

std::vector<kivFilterSpec_t> manyBands(int n) {
    std::vector<kivFilterSpec_t> specs;
    for (int i = 0; i < n; ++i) specs.push_back(Band(1, 100.0 * (i + 1), 1.0, 1.0));
    return specs;
}

bool untouched(const std::vector<short>& out, float ratio) {
    for (short v : out) {
        if (v != kUntouched) return false;
    }
    return ratio == kRatioUntouched;
}

TEST(PlotFilter, ArgumentChecksInOrderAndBeforeAnyOutput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        PlotArgs args;
        const char* code;
    };
    auto with = [](auto change) {
        PlotArgs a;
        change(a);
        return a;
    };
    const Case cases[] = {
        {"no points", with([](PlotArgs& a) { a.nPoints = 0; }), "Number of plot pts = 0"},
        {"negative points", with([](PlotArgs& a) { a.nPoints = -3; }), "Number of plot pts = 0"},
        {"no points comes first",
         with([](PlotArgs& a) { a.nPoints = 0; a.nSpecs = 10; a.fLow = -1.0f; a.nullOut = a.nullSpecs = true; }),
         "Number of plot pts = 0"},
        {"no specs", with([](PlotArgs& a) { a.nSpecs = 0; }), "Bad number of filter specs"},
        {"ten specs", with([](PlotArgs& a) { a.nSpecs = 10; }), "Bad number of filter specs"},
        {"negative specs", with([](PlotArgs& a) { a.nSpecs = -1; }), "Bad number of filter specs"},
        {"band count before frequencies",
         with([](PlotArgs& a) { a.nSpecs = 10; a.fLow = -1.0f; a.nullOut = a.nullSpecs = true; }),
         "Bad number of filter specs"},
        {"negative fLow", with([](PlotArgs& a) { a.fLow = -1.0f; }), "Bad frequency arguments"},
        {"fHigh equal to fLow", with([](PlotArgs& a) { a.fHigh = a.fLow; }), "Bad frequency arguments"},
        {"fHigh below fLow", with([](PlotArgs& a) { a.fLow = 1000.0f; a.fHigh = 999.0f; }), "Bad frequency arguments"},
        {"fHigh at twice the rate", with([](PlotArgs& a) { a.fHigh = 96000.0f; }), "Bad frequency arguments"},
        {"NaN fLow", with([&](PlotArgs& a) { a.fLow = nan; }), "Bad frequency arguments"},
        {"NaN fHigh", with([&](PlotArgs& a) { a.fHigh = nan; }), "Bad frequency arguments"},
        {"NaN rate", with([&](PlotArgs& a) { a.sampleRate = nan; }), "Bad frequency arguments"},
        {"rate of 0", with([](PlotArgs& a) { a.sampleRate = 0.0f; }), "Bad frequency arguments"},
        {"frequencies before buffers",
         with([](PlotArgs& a) { a.fHigh = 1.0f; a.nullOut = a.nullSpecs = true; }), "Bad frequency arguments"},
        {"null out", with([](PlotArgs& a) { a.nullOut = true; }), "Plot return buffer NULL"},
        {"null out before null specs", with([](PlotArgs& a) { a.nullOut = a.nullSpecs = true; }),
         "Plot return buffer NULL"},
        {"null specs", with([](PlotArgs& a) { a.nullSpecs = true; }), "Filter spec pointer NULL"},
    };
    const std::vector<kivFilterSpec_t> specs = manyBands(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<short> out;
        float ratio;
        const XError e = plot(c.args, specs, out, ratio);
        ASSERT_FALSE(e.IsEmpty());
        EXPECT_STREQ(c.code, e.Code());
        EXPECT_TRUE(e.Context().empty());
        EXPECT_TRUE(untouched(out, ratio));
    }
}

TEST(PlotFilter, NineSpecsAreAcceptedTenAreNot) {
    const std::vector<kivFilterSpec_t> specs = manyBands(10);
    std::vector<short> out;
    float ratio;
    PlotArgs a;
    a.nSpecs = 9;
    EXPECT_TRUE(plot(a, specs, out, ratio).IsEmpty());
    a.nSpecs = 10;
    EXPECT_STREQ("Bad number of filter specs", plot(a, specs, out, ratio).Code());
}

TEST(PlotFilter, ABandThatCannotBeDesignedRefusesThePlotBeforeAnyOutput) {
    struct Case {
        const char* name;
        kivFilterSpec_t bad;
        const char* code;
    } cases[] = {
        {"unknown type", {7, 1000000, 0, 1000}, "KIV_UNKNOWN_FILTTYPE"},
        {"gain at +120 dB", {1, 1000000, 12000, 1000}, "KIV_FILTGAIN_BOUNDS"},
        {"gain at -100 dB", {2, 1000000, -10000, 0}, "KIV_FILTGAIN_BOUNDS"},
        {"notch at 0 Hz", {6, 0, 0, 1000}, "KIV_FILTDESIGN_NOT_FINITE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bad band comes last, after bands that design well.
        std::vector<kivFilterSpec_t> specs = {Band(1, 500.0, 6.0, 1.0), Band(4, 8000.0), c.bad};
        PlotArgs a;
        a.nSpecs = 3;
        std::vector<short> out;
        float ratio;
        const XError e = plot(a, specs, out, ratio);
        EXPECT_STREQ(c.code, e.Code());
        EXPECT_TRUE(untouched(out, ratio));
    }
}

// Level the plot should show at frequency hz, from H(e^jw) of each band.
double expectedLevel(const std::vector<kivFilterSpec_t>& specs, double hz, float scale, float fs) {
    double db = 0.0;
    for (const kivFilterSpec_t& s : specs) {
        if (s.type != 0) db += ResponseDb(KIVDesignFilter(s, kKivFiltDesignDirect, fs), hz, fs);
    }
    const double v = std::trunc(scale * db);
    return std::fmax(-32768.0, std::fmin(32767.0, v));
}

TEST(PlotFilter, MatchesTheResponseAtEveryPlottedFrequency) {
    struct Case {
        const char* name;
        std::vector<kivFilterSpec_t> specs;
        PlotArgs args;
    };
    auto args = [](int n, float scale, float fLow, float fHigh, float fs) {
        PlotArgs a;
        a.nPoints = n;
        a.scale = scale;
        a.fLow = fLow;
        a.fHigh = fHigh;
        a.sampleRate = fs;
        return a;
    };
    const Case cases[] = {
        {"one peaking band", {Band(1, 1000.0, 9.0, 1.4)}, args(256, 100.0f, 20.0f, 20000.0f, 48000.0f)},
        {"a full equaliser",
         {Band(4, 18000.0), Band(5, 30.0), Band(2, 100.0, 4.0), Band(3, 8000.0, -3.0), Band(1, 250.0, -6.0, 2.0),
          Band(1, 2500.0, 5.0, 1.0), Band(6, 60.0, 0.0, 10.0), Band(0, 1000.0, 12.0, 1.0), Band(1, 6000.0, 2.0, 3.0)},
         args(500, 64.0f, 10.0f, 22000.0f, 44100.0f)},
        {"above half the rate, mirrored", {Band(1, 5000.0, 6.0, 2.0), Band(3, 10000.0, 3.0)},
         args(300, 10.0f, 1000.0f, 90000.0f, 48000.0f)},
        {"negative scale", {Band(2, 300.0, -8.0), Band(1, 3000.0, 7.5, 0.8)}, args(100, -50.0f, 25.0f, 24000.0f, 48000.0f)},
        {"one point", {Band(5, 200.0)}, args(1, 100.0f, 150.0f, 16000.0f, 32000.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlotArgs a = c.args;
        a.nSpecs = static_cast<int>(c.specs.size());
        std::vector<short> out;
        float ratio;
        ASSERT_TRUE(plot(a, c.specs, out, ratio).IsEmpty());
        const double r = std::pow(static_cast<double>(a.fHigh) / a.fLow, 1.0 / a.nPoints);
        EXPECT_EQ(static_cast<float>(r), ratio);
        for (int i = 0; i < a.nPoints; ++i) {
            const double hz = a.fLow * std::pow(r, i);
            // The plot steps its frequency in single-precision pieces: allow a truncation
            // that falls the other way.
            ASSERT_NEAR(expectedLevel(c.specs, hz, a.scale, a.sampleRate), out[i], 1.0) << "point " << i << " at " << hz;
        }
        // The last point lies just below fHigh.
        EXPECT_LT(a.fLow * std::pow(r, a.nPoints - 1), a.fHigh);
    }
}

TEST(PlotFilter, GeometricSpacingHandComputed) {
    // 20 Hz to 20480 Hz over 10 points: the ratio is 1024^(1/10) = 2, the points 20, 40, ...
    // 10240 Hz. A low shelf of +6 dB with its corner at 20 Hz...
    std::vector<kivFilterSpec_t> specs = {Band(2, 20.0, 6.0)};
    PlotArgs a;
    a.nPoints = 10;
    a.fLow = 20.0f;
    a.fHigh = 20480.0f;
    std::vector<short> out;
    float ratio;
    ASSERT_TRUE(plot(a, specs, out, ratio).IsEmpty());
    EXPECT_EQ(2.0f, ratio);
    // ...stands 3 dB short of its gain there: 20 log10(G / sqrt2) = 6 - 3.0103 dB.
    EXPECT_EQ(298, out[0]);
    for (int i = 1; i < 10; ++i) EXPECT_LE(out[i], out[i - 1]) << i;
    EXPECT_EQ(0, out[9]);
}

TEST(PlotFilter, FlatBandsAndAShelfAtItsEnds) {
    struct Case {
        const char* name;
        std::vector<kivFilterSpec_t> specs;
        float fLow, fHigh;
        short first, last;  // expected at fLow and at the last point
        short tolerance;
    } cases[] = {
        {"type 0 only", {Band(0, 1000.0, 6.0, 1.0), Band(0, 50.0, -12.0, 3.0)}, 20.0f, 24000.0f, 0, 0, 0},
        {"peaking band of 0 dB", {Band(1, 1000.0, 0.0, 1.0)}, 20.0f, 24000.0f, 0, 0, 0},
        // 6 dB times scale 100 at fLow, close to 0 near half the rate.
        {"low shelf of +6 dB", {Band(2, 50.0, 6.0)}, 5.0f, 23900.0f, 600, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlotArgs a;
        a.nPoints = 200;
        a.nSpecs = static_cast<int>(c.specs.size());
        a.fLow = c.fLow;
        a.fHigh = c.fHigh;
        std::vector<short> out;
        float ratio;
        ASSERT_TRUE(plot(a, c.specs, out, ratio).IsEmpty());
        EXPECT_NEAR(c.first, out.front(), c.tolerance);
        EXPECT_NEAR(c.last, out.back(), c.tolerance);
        if (c.first == 0 && c.last == 0) {
            for (int i = 0; i < a.nPoints; ++i) EXPECT_EQ(0, out[i]) << i;
        }
    }
}

// One point at the centre of one band.
short levelAtCentre(const kivFilterSpec_t& band, float scale) {
    const float hz = band.frequency / 1000.0f;
    short out = kUntouched;
    KIVPlotFilter(&out, 1, &band, 1, scale, hz, hz * 2.0f, 48000.0f, nullptr);
    return out;
}

TEST(PlotFilter, LevelsTruncateTowardZeroAndHoldAtTheSixteenBitRange) {
    struct Case {
        const char* name;
        kivFilterSpec_t band;
        float scale;
        short level;
    } cases[] = {
        {"2.9 dB truncates to 2", Band(1, 1000.0, 2.9, 1.0), 1.0f, 2},
        {"-2.9 dB truncates to -2", Band(1, 1000.0, -2.9, 1.0), 1.0f, -2},
        {"8.7 truncates to 8", Band(1, 1000.0, 2.9, 1.0), 3.0f, 8},
        {"-8.7 truncates to -8", Band(1, 1000.0, -2.9, 1.0), 3.0f, -8},
        // 48000 and -48000 would wrap to -17536 and 17536 in 16 bits.
        {"+24 dB at scale 2000 holds at the top", Band(1, 1000.0, 24.0, 1.0), 2000.0f, 32767},
        {"-24 dB at scale 2000 holds at the bottom", Band(1, 1000.0, -24.0, 1.0), 2000.0f, -32768},
        {"-24 dB at scale -2000 holds at the top", Band(1, 1000.0, -24.0, 1.0), -2000.0f, 32767},
        {"+16.38 dB at scale 2000 just fits", Band(1, 1000.0, 16.35, 1.0), 2000.0f, 32700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.level, levelAtCentre(c.band, c.scale), c.level == 32700 ? 1 : 0);
    }
}

TEST(PlotFilter, NotchCentreShowsTheBottomOfTheRange) {
    // Plotted at the centre of a notch the level tends to -inf dB. Where the numerator's
    // rounding residue comes out negative the quotient has no logarithm; it must still show
    // as the bottom, not as 0 dB. Centres of the form fs / 2^n are exact in both precisions.
    int residuesBelowZero = 0;
    for (double hz : {375.0, 750.0, 1500.0, 3000.0, 6000.0, 12000.0}) {
        for (double q = 0.5; q <= 20.0; q += 0.25) {
            const kivFilterSpec_t band = Band(6, hz, 0.0, q);
            SCOPED_TRACE(std::to_string(hz) + " Hz Q " + std::to_string(q));
            EXPECT_EQ(-32768, levelAtCentre(band, 1000.0f));
            const kivFilterDesign_t d = KIVDesignFilter(band, kKivFiltDesignDirect, 48000.0);
            const double w = 2.0 * kPi * static_cast<double>(static_cast<float>(hz) / 48000.0f);
            const double b0 = d.c[0], b1 = d.c[1], b2 = d.c[2];
            const double num = (b0 * b0 + b1 * b1 + b2 * b2) + 2.0 * b1 * (b0 + b2) * std::cos(w) +
                               2.0 * b0 * b2 * std::cos(2.0 * w);
            if (num < 0.0) ++residuesBelowZero;
        }
    }
    // The sweep is only a proof if some residues are negative.
    EXPECT_GT(residuesBelowZero, 0);
}

TEST(PlotFilter, ZeroDivideLeavesThePointsBeforeIt) {
    // A low-pass with its corner next to half the rate has a double pole next to z = -1; for
    // some corners the plotted denominator at exactly fs/2 rounds to exactly 0. Plotting from
    // fs/16 to fs over 4 points gives the ratio 2 and the points fs/16, fs/8, fs/4, fs/2.
    const double fs = 48000.0;
    kivFilterSpec_t pole{};
    bool found = false;
    for (int32_t f = 23990000; f <= 24000000 && !found; ++f) {
        pole = {4, f, 0, 0};
        const kivFilterDesign_t d = KIVDesignFilter(pole, kKivFiltDesignDirect, fs);
        const double a1 = d.c[3], a2 = d.c[4];
        const double den = 1.0 + a1 * a1 + a2 * a2 + 2.0 * a1 * (1.0 + a2) * -1.0 + 2.0 * a2 * 1.0;
        found = den == 0.0;
    }
    ASSERT_TRUE(found);
    SCOPED_TRACE(pole.frequency);
    const std::vector<kivFilterSpec_t> specs = {Band(1, 1000.0, 6.0, 1.0), pole};
    PlotArgs a;
    a.nPoints = 4;
    a.nSpecs = 2;
    a.scale = 1.0f;
    a.fLow = 3000.0f;
    a.fHigh = 48000.0f;
    std::vector<short> out;
    float ratio;
    const XError e = plot(a, specs, out, ratio);
    EXPECT_STREQ("Filter plot zero divide", e.Code());
    EXPECT_TRUE(e.Context().empty());
    for (int i = 0; i < 3; ++i) EXPECT_NE(kUntouched, out[i]) << i;
    EXPECT_EQ(kUntouched, out[3]);
    EXPECT_EQ(kRatioUntouched, ratio);
}

TEST(PlotFilter, ZeroOfTheResponseAtHalfTheRateShowsTheBottom) {
    // The low-pass at exactly fs/2 has b = (1, 2, 1): the numerator at fs/2 is exactly 0.
    // The last of the points fs/16 ... fs/2 is -inf dB; at scale 0 it has no level at all
    // (0 times -inf) and shows 0.
    const std::vector<kivFilterSpec_t> specs = {Band(4, 24000.0)};
    for (float scale : {1.0f, 0.0f}) {
        SCOPED_TRACE(scale);
        PlotArgs a;
        a.nPoints = 4;
        a.scale = scale;
        a.fLow = 3000.0f;
        a.fHigh = 48000.0f;
        std::vector<short> out;
        float ratio;
        ASSERT_TRUE(plot(a, specs, out, ratio).IsEmpty());
        EXPECT_EQ(scale == 0.0f ? 0 : -32768, out[3]);
    }
}

TEST(PlotFilter, FromZeroHertzEveryPointShowsZeroHertz) {
    std::vector<kivFilterSpec_t> specs = {Band(2, 100.0, 6.0), Band(1, 5000.0, -3.0, 1.0)};
    PlotArgs a;
    a.nPoints = 8;
    a.nSpecs = 2;
    a.fLow = 0.0f;
    a.fHigh = 1000.0f;
    std::vector<short> out;
    float ratio;
    ASSERT_TRUE(plot(a, specs, out, ratio).IsEmpty());
    EXPECT_EQ(std::numeric_limits<float>::infinity(), ratio);
    // The shelf's 6 dB and the peaking band's unity at 0 Hz.
    for (int i = 0; i < a.nPoints; ++i) EXPECT_EQ(600, out[i]) << i;
    // -0 is 0 too.
    a.fLow = -0.0f;
    ASSERT_TRUE(plot(a, specs, out, ratio).IsEmpty());
    for (int i = 0; i < a.nPoints; ++i) EXPECT_EQ(600, out[i]) << i;
}

TEST(PlotFilter, RatioOutMayBeNull) {
    const kivFilterSpec_t band = Band(1, 1000.0, 6.0, 1.0);
    short out[4];
    EXPECT_NO_THROW(KIVPlotFilter(out, 4, &band, 1, 100.0f, 100.0f, 10000.0f, 48000.0f, nullptr));
    EXPECT_GT(out[2], 0);
}

}  // namespace
