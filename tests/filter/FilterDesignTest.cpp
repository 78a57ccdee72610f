// Section design: the pass-through, refusals, values worked out by hand at a quarter of the
// sample rate, the transformed coefficient set, and the magnitude responses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FilterTestSupport.h"
#include "XError.h"

namespace {

using filtertest::Bits;
using filtertest::kPi;
using filtertest::Response;
using filtertest::ResponseDb;
using filtertest::Band;

const kivFiltDesignType_t kDirect = kKivFiltDesignDirect;
const kivFiltDesignType_t kTransformed = kKivFiltDesignTransformed;

XError designError(kivFilterSpec_t band, kivFiltDesignType_t design, double fs) {
    try {
        KIVDesignFilter(band, design, fs);
    } catch (const XError& e) {
        return e;
    }
    return XError();
}

TEST(FilterDesign, TypeNoneIsThePassThroughSection) {
    // Whatever the other fields and the rate hold.
    const kivFilterSpec_t specs[] = {{0, 0, 0, 0}, {0, 1000000, 2400, 500}, {0, -5, INT32_MIN, INT32_MAX}};
    for (const kivFilterSpec_t& s : specs) {
        for (double fs : {48000.0, 0.0, std::nan("")}) {
            SCOPED_TRACE(std::to_string(s.frequency) + " at " + std::to_string(fs));
            const kivFilterDesign_t direct = KIVDesignFilter(s, kDirect, fs);
            EXPECT_EQ(0, direct.form);
            EXPECT_EQ(1.0, direct.c[0]);
            for (int i = 1; i < 5; ++i) EXPECT_EQ(0.0, direct.c[i]) << i;
            // Transformed: no poles, no remainder, the direct term 1.
            const kivFilterDesign_t transformed = KIVDesignFilter(s, kTransformed, fs);
            EXPECT_EQ(1, transformed.form);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(0.0, transformed.c[i]) << i;
            EXPECT_EQ(1.0, transformed.c[4]);
        }
    }
}

TEST(FilterDesign, RefusalsCarryTheirCodeAndContext) {
    struct Case {
        const char* name;
        kivFilterSpec_t band;
        int32_t design;
        double fs;
        const char* code;
        int contextEntries;
    } cases[] = {
        {"type -1", {-1, 1000000, 0, 1000}, 0, 48000.0, "KIV_UNKNOWN_FILTTYPE", 0},
        {"type 7", {7, 1000000, 0, 1000}, 0, 48000.0, "KIV_UNKNOWN_FILTTYPE", 0},
        {"type INT32_MAX", {INT32_MAX, 1000000, 0, 1000}, 1, 48000.0, "KIV_UNKNOWN_FILTTYPE", 0},
        {"unknown type before unknown design", {9, 1000000, 0, 1000}, 5, 48000.0, "KIV_UNKNOWN_FILTTYPE", 0},
        {"design 2", {1, 1000000, 300, 1000}, 2, 48000.0, "KIV_UNKNOWN_DSGNTYPE", 0},
        {"design -1", {4, 1000000, 0, 0}, -1, 48000.0, "KIV_UNKNOWN_DSGNTYPE", 0},
        {"design 2 of the pass-through", {0, 0, 0, 0}, 2, 48000.0, "KIV_UNKNOWN_DSGNTYPE", 0},
        {"peaking at -100 dB", {1, 1000000, -10000, 1000}, 0, 48000.0, "KIV_FILTGAIN_BOUNDS", 1},
        {"peaking at +120 dB", {1, 1000000, 12000, 1000}, 0, 48000.0, "KIV_FILTGAIN_BOUNDS", 1},
        {"low shelf at INT32_MIN", {2, 1000000, INT32_MIN, 0}, 0, 48000.0, "KIV_FILTGAIN_BOUNDS", 1},
        {"high shelf at INT32_MAX", {3, 1000000, INT32_MAX, 0}, 1, 48000.0, "KIV_FILTGAIN_BOUNDS", 1},
        {"bad gain before unknown design", {3, 1000000, 12000, 0}, 3, 48000.0, "KIV_FILTGAIN_BOUNDS", 1},
        {"notch at 0 Hz", {6, 0, 0, 1000}, 0, 48000.0, "KIV_FILTDESIGN_NOT_FINITE", 3},
        {"peaking at 0 Hz", {1, 0, 600, 1000}, 0, 48000.0, "KIV_FILTDESIGN_NOT_FINITE", 3},
        {"notch too narrow to resolve", {6, 1, 0, INT32_MAX}, 0, 48000.0, "KIV_FILTDESIGN_NOT_FINITE", 3},
        {"low-pass at a rate of 0", {4, 1000000, 0, 0}, 0, 0.0, "KIV_FILTDESIGN_NOT_FINITE", 3},
        {"shelf at a NaN rate", {2, 1000000, 600, 0}, 1, std::nan(""), "KIV_FILTDESIGN_NOT_FINITE", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const XError e = designError(c.band, static_cast<kivFiltDesignType_t>(c.design), c.fs);
        ASSERT_FALSE(e.IsEmpty());
        EXPECT_STREQ(c.code, e.Code());
        EXPECT_EQ(static_cast<size_t>(c.contextEntries), e.Context().size());
        if (std::string(c.code) == "KIV_FILTGAIN_BOUNDS") {
            EXPECT_EQ(c.band.gain, e.ContextInt32("int32 gain"));
        }
        if (std::string(c.code) == "KIV_FILTDESIGN_NOT_FINITE") {
            EXPECT_EQ(c.band.type, e.ContextInt32("int32 type"));
            EXPECT_EQ(c.band.frequency, e.ContextInt32("int32 frequency"));
            EXPECT_EQ(c.band.bandwidth, e.ContextInt32("int32 bandwidth"));
        }
    }
}

TEST(FilterDesign, GainsAtTheEdgeOfTheTablesAndUnusedGainsAreAccepted) {
    const kivFilterSpec_t specs[] = {
        {1, 1000000, -9999, 1000}, {1, 1000000, 11999, 1000}, {2, 1000000, -9999, 0}, {3, 1000000, 11999, 0},
        // The gain means nothing to these types and is not looked at.
        {4, 1000000, INT32_MIN, 0}, {5, 1000000, INT32_MAX, 0}, {6, 1000000, 12000, 1000},
    };
    for (const kivFilterSpec_t& s : specs) {
        SCOPED_TRACE(std::to_string(s.type) + " gain " + std::to_string(s.gain));
        EXPECT_NO_THROW(KIVDesignFilter(s, kDirect, 48000.0));
    }
}

TEST(FilterDesign, HandComputedSectionsAtAQuarterOfTheRate) {
    // At fs/4 every tangent term is tan(0) = 0 and the designs reduce to closed forms:
    //   low-/high-pass: k = 1 / (2 + sqrt2)', b0 = b2 = k, b1 = +-2k, a1 = 0, a2 = (2 - sqrt2)' k,
    //     with the two constants as the design writes them;
    //   notch, Q 2: w = 1/8, v = -1, r = sqrt2 - 1: b0 = b2 = 1/sqrt2, a2 = sqrt2 - 1;
    //   peaking 12 dB, Q 2: x = (sqrt2 - 1) sqrt(1 - 2/G^2), b0 = (xG + 1)/(x + 1),
    //     b2 = (1 - xG)/(x + 1), a2 = (1 - x)/(1 + x);
    //   shelves 3 dB: h = G^(1/4), e = 1/h, N = (h^2 + sqrt2 h + 1, +-2(h^2 - 1), h^2 - sqrt2 h + 1),
    //     Z likewise with e, all over Z0.
    const double k = 1.0 / 3.4142135623731003;
    struct Case {
        const char* name;
        kivFilterSpec_t band;
        double c[5];
    } cases[] = {
        {"low-pass", Band(4, 12000.0), {k, 2.0 * k, k, 0.0, 0.5857864376269 * k}},
        {"high-pass", Band(5, 12000.0), {k, -2.0 * k, k, 0.0, 0.5857864376269 * k}},
        {"notch", Band(6, 12000.0, 0.0, 2.0), {0.7071067811865476, 0.0, 0.7071067811865476, 0.0, 0.41421356237309503}},
        {"peaking", Band(1, 12000.0, 12.0, 2.0), {1.8320829153155316, 0.0, -0.3903270620568515, 0.0, 0.44175585325867983}},
        {"low shelf",
         Band(2, 12000.0, 3.0),
         {1.1885022274370183, 0.12011793392567055, 0.20606148422678483, -0.10106664602951781, 0.17337913170861477}},
        {"high shelf",
         Band(3, 12000.0, 3.0),
         {1.1885022274370183, -0.12011793392567055, 0.20606148422678483, 0.10106664602951781, 0.17337913170861477}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kivFilterDesign_t d = KIVDesignFilter(c.band, kDirect, 48000.0);
        EXPECT_EQ(0, d.form);
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(c.c[i], d.c[i], 1e-15) << "c" << i;
    }
}

TEST(FilterDesign, LowAndHighPassKeepTheShortConstant) {
    // 2 - sqrt2 is written to 13 places; using the full value would move a2 by about 1.7e-15.
    const kivFilterDesign_t d = KIVDesignFilter(Band(4, 12000.0), kDirect, 48000.0);
    EXPECT_DOUBLE_EQ(0.5857864376269 / 3.4142135623731003, d.c[4]);
    EXPECT_GT(std::fabs(d.c[4] - (2.0 - std::sqrt(2.0)) / (2.0 + std::sqrt(2.0))), 1e-15);
}

TEST(FilterDesign, GainIsRoundedToTheNearestTwentiethOfADecibel) {
    struct Case {
        const char* name;
        int32_t type, gain, sameAs;
    } cases[] = {
        {"peaking 0.03 dB as 0.05 dB", 1, 3, 5},
        {"peaking 0.07 dB as 0.05 dB", 1, 7, 5},
        {"peaking -0.03 dB as -0.05 dB", 1, -3, -5},
        {"peaking 0.02 dB as 0 dB", 1, 2, 0},
        {"low shelf 6.02 dB as 6 dB", 2, 602, 600},
        {"high shelf -11.98 dB as -12 dB", 3, -1198, -1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kivFilterDesign_t a = KIVDesignFilter({c.type, 1000000, c.gain, 1414}, kDirect, 48000.0);
        const kivFilterDesign_t b = KIVDesignFilter({c.type, 1000000, c.sameAs, 1414}, kDirect, 48000.0);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(Bits(b.c[i]), Bits(a.c[i])) << "c" << i;
    }
    // 0.03 dB differs from 0 dB: the rounding goes to the nearest step, not down.
    const kivFilterDesign_t flat = KIVDesignFilter({1, 1000000, 0, 1414}, kDirect, 48000.0);
    const kivFilterDesign_t small = KIVDesignFilter({1, 1000000, 3, 1414}, kDirect, 48000.0);
    EXPECT_NE(Bits(flat.c[0]), Bits(small.c[0]));
    EXPECT_NEAR(0.05, ResponseDb(small, 1000.0, 48000.0), 1e-9);
}

TEST(FilterDesign, ZeroGainBandsAreFlat) {
    for (int type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        const kivFilterDesign_t d = KIVDesignFilter(Band(type, 2500.0, 0.0, 0.7), kDirect, 44100.0);
        // Numerator and denominator coincide, up to a rounding of b0 = (r + U) / (r + U).
        EXPECT_NEAR(1.0, d.c[0], 2.3e-16);
        EXPECT_EQ(Bits(d.c[3]), Bits(d.c[1]));
        EXPECT_EQ(Bits(d.c[4]), Bits(d.c[2]));
    }
}

// Band levels read from H(e^jw) evaluated from the coefficients.
TEST(FilterDesign, PeakingBandReachesItsGainAtItsCentre) {
    struct Case {
        double hz, db, q, fs;
    } cases[] = {
        {1000.0, 6.0, 1.0, 48000.0},  {1000.0, 12.0, 2.0, 48000.0}, {1000.0, -12.0, 1.0, 48000.0},
        {5000.0, 3.0, 0.7, 48000.0},  {100.0, -3.0, 4.0, 44100.0},  {60.0, 18.0, 8.0, 96000.0},
        {15000.0, 9.0, 1.5, 44100.0}, {440.0, -24.0, 0.5, 48000.0}, {20.0, 5.95, 2.0, 32000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz " + std::to_string(c.db) + " dB Q " + std::to_string(c.q));
        const kivFilterDesign_t d = KIVDesignFilter(Band(1, c.hz, c.db, c.q), kDirect, c.fs);
        EXPECT_NEAR(c.db, ResponseDb(d, c.hz, c.fs), 1e-9);
        // The centre is the extreme of the band.
        const double off = std::fabs(ResponseDb(d, c.hz * 1.01, c.fs));
        EXPECT_LT(off, std::fabs(c.db));
        EXPECT_LT(std::fabs(ResponseDb(d, c.hz * 0.99, c.fs)), std::fabs(c.db));
        // Far from the band the response returns to unity (exactly so at 0 Hz and fs/2).
        EXPECT_NEAR(0.0, ResponseDb(d, 0.0, c.fs), 1e-9);
        EXPECT_NEAR(0.0, ResponseDb(d, c.fs / 2.0, c.fs), 1e-9);
    }
}

// Lowest and highest frequency where the level passes `level` dB, found by bisection on
// either side of the centre.
struct Edges {
    double low, high;
};
Edges bandEdges(const kivFilterDesign_t& d, double centre, double fs, double level) {
    const double atCentre = ResponseDb(d, centre, fs);
    auto cross = [&](double inside, double outside) {
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (inside + outside);
            const double v = ResponseDb(d, mid, fs);
            if ((v - level) * (atCentre - level) > 0) inside = mid;
            else outside = mid;
        }
        return 0.5 * (inside + outside);
    };
    return {cross(centre, 0.0), cross(centre, fs / 2.0)};
}

TEST(FilterDesign, BandsAreFrequencyOverQWide) {
    // The peaking band's edges are where it is 3 dB short of its gain (half its gain in dB
    // below 6 dB); the notch's are its -3 dB points. Warping makes the width approximate.
    struct Case {
        const char* name;
        kivFilterSpec_t band;
        double edgeDb;
    } cases[] = {
        {"peaking 12 dB Q 2", Band(1, 1000.0, 12.0, 2.0), 12.0 - 3.0103},
        {"peaking -12 dB Q 1", Band(1, 1000.0, -12.0, 1.0), -12.0 + 3.0103},
        {"peaking 4 dB Q 1.4", Band(1, 2000.0, 4.0, 1.4), 2.0},
        {"notch Q 2", Band(6, 1000.0, 0.0, 2.0), -3.0103},
        {"notch Q 10", Band(6, 3000.0, 0.0, 10.0), -3.0103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double hz = c.band.frequency / 1000.0;
        const double q = c.band.bandwidth / 1000.0;
        const kivFilterDesign_t d = KIVDesignFilter(c.band, kDirect, 48000.0);
        const Edges e = bandEdges(d, hz, 48000.0, c.edgeDb);
        EXPECT_NEAR(hz / q, e.high - e.low, 0.02 * hz / q);
        EXPECT_LT(e.low, hz);
        EXPECT_GT(e.high, hz);
    }
}

TEST(FilterDesign, NotchIsDeepAtItsCentre) {
    struct Case {
        double hz, q, fs;
    } cases[] = {
        {50.0, 5.0, 48000.0}, {1000.0, 1.0, 48000.0}, {1000.0, 20.0, 44100.0},
        {12000.0, 2.0, 48000.0}, {18000.0, 3.0, 44100.0}, {4000.0, 0.5, 96000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz Q " + std::to_string(c.q));
        const kivFilterDesign_t d = KIVDesignFilter(Band(6, c.hz, 0.0, c.q), kDirect, c.fs);
        EXPECT_LT(ResponseDb(d, c.hz, c.fs), -100.0);
        EXPECT_NEAR(0.0, ResponseDb(d, 0.0, c.fs), 1e-9);
        EXPECT_NEAR(0.0, ResponseDb(d, c.fs / 2.0, c.fs), 1e-9);
        // The zeros sit on the unit circle, so the section's numerator is symmetric.
        EXPECT_EQ(Bits(d.c[0]), Bits(d.c[2]));
    }
}

TEST(FilterDesign, ShelvesReachTheirGainAtTheirEnds) {
    struct Case {
        int32_t type;
        double hz, db, fs;
    } cases[] = {
        {2, 100.0, 6.0, 48000.0},   {2, 200.0, -12.0, 48000.0}, {2, 1000.0, 3.0, 44100.0}, {2, 80.0, 15.0, 96000.0},
        {3, 8000.0, 6.0, 48000.0},  {3, 8000.0, -9.0, 48000.0}, {3, 3000.0, 2.0, 44100.0}, {3, 12000.0, -20.0, 96000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type == 2 ? "low" : "high") + " shelf " + std::to_string(c.hz) + " Hz " +
                     std::to_string(c.db) + " dB");
        const kivFilterDesign_t d = KIVDesignFilter(Band(c.type, c.hz, c.db), kDirect, c.fs);
        const double atDc = ResponseDb(d, 0.0, c.fs);
        const double atNyquist = ResponseDb(d, c.fs / 2.0, c.fs);
        EXPECT_NEAR(c.type == 2 ? c.db : 0.0, atDc, 1e-9);
        EXPECT_NEAR(c.type == 2 ? 0.0 : c.db, atNyquist, 1e-9);
        // At the corner the shelf stands at its edge gain: half the gain in dB below 6 dB,
        // else 3 dB short of it.
        const double edge = std::fabs(c.db) < 6.0 ? c.db / 2.0 : (c.db > 0 ? c.db - 3.0103 : c.db + 3.0103);
        EXPECT_NEAR(edge, ResponseDb(d, c.hz, c.fs), 1e-3);
    }
}

TEST(FilterDesign, LowAndHighPassAreThreeDecibelsDownAtTheCorner) {
    struct Case {
        int32_t type;
        double hz, fs;
    } cases[] = {
        {4, 1000.0, 48000.0}, {4, 12000.0, 48000.0}, {4, 50.0, 44100.0}, {4, 20000.0, 44100.0}, {4, 30000.0, 96000.0},
        {5, 1000.0, 48000.0}, {5, 300.0, 48000.0},   {5, 20.0, 44100.0}, {5, 16000.0, 44100.0}, {5, 5000.0, 96000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type == 4 ? "low" : "high") + "-pass " + std::to_string(c.hz) + " Hz");
        const kivFilterDesign_t d = KIVDesignFilter(Band(c.type, c.hz), kDirect, c.fs);
        // The short constant costs some precision at the ends of the band.
        EXPECT_NEAR(1.0 / std::sqrt(2.0), std::abs(Response(d, c.hz, c.fs)), 1e-10);
        const double pass = c.type == 4 ? 0.0 : c.fs / 2.0;
        const double stop = c.type == 4 ? c.fs / 2.0 : 0.0;
        EXPECT_NEAR(1.0, std::abs(Response(d, pass, c.fs)), 1e-10);
        EXPECT_LT(std::abs(Response(d, stop, c.fs)), 1e-6);
        // Second order: an octave into the stop band lies near -12 dB or below.
        if (c.hz * 2.0 < c.fs / 4.0 && c.hz / 2.0 > 10.0) {
            EXPECT_LT(ResponseDb(d, c.type == 4 ? c.hz * 2.0 : c.hz / 2.0, c.fs), -11.0);
        }
    }
}

TEST(FilterDesign, TransformedSetDescribesTheSameResponse) {
    // Form 1 is read as H(z) = c4 + (c3 (z - c0) + c2) / ((z - c0)^2 - c1), which must agree
    // with form 0's H at every frequency.
    const kivFilterSpec_t specs[] = {Band(1, 1000.0, 9.0, 1.5), Band(2, 150.0, -6.0), Band(3, 9000.0, 4.5),
                                     Band(4, 2500.0),           Band(5, 400.0),       Band(6, 3000.0, 0.0, 4.0)};
    for (const kivFilterSpec_t& s : specs) {
        SCOPED_TRACE(s.type);
        const kivFilterDesign_t direct = KIVDesignFilter(s, kDirect, 48000.0);
        const kivFilterDesign_t t = KIVDesignFilter(s, kTransformed, 48000.0);
        EXPECT_EQ(1, t.form);
        for (double hz : {0.0, 37.0, 440.0, 1000.0, 5000.0, 15000.0, 23000.0}) {
            const std::complex<double> z = std::polar(1.0, 2.0 * kPi * hz / 48000.0);
            const std::complex<double> u = z - t.c[0];
            const std::complex<double> h = t.c[4] + (t.c[3] * u + t.c[2]) / (u * u - t.c[1]);
            const std::complex<double> expected = Response(direct, hz, 48000.0);
            EXPECT_NEAR(expected.real(), h.real(), 1e-9 * std::abs(expected) + 1e-12) << hz;
            EXPECT_NEAR(expected.imag(), h.imag(), 1e-9 * std::abs(expected) + 1e-12) << hz;
        }
    }
}

TEST(FilterDesign, TransformedSetHandComputedForTheQuarterRateNotch) {
    // a1 = 0: c0 = 0, c1 = -a2, c2 = b2 - a2 b0 = b0 (1 - a2), c3 = b1 = 0, c4 = b0.
    const kivFilterDesign_t d = KIVDesignFilter(Band(6, 12000.0, 0.0, 2.0), kTransformed, 48000.0);
    const double b0 = 0.7071067811865476, a2 = 0.41421356237309503;
    EXPECT_EQ(1, d.form);
    EXPECT_EQ(0.0, d.c[0]);
    EXPECT_NEAR(-a2, d.c[1], 1e-15);
    EXPECT_NEAR(b0 * (1.0 - a2), d.c[2], 1e-15);
    EXPECT_EQ(0.0, d.c[3]);
    EXPECT_NEAR(b0, d.c[4], 1e-15);
}

}  // namespace
