// The windowed-sinc converter: table sizes and sharing, buffer limits, exact outputs on
// hand-checkable streams, its refusals, and identity of every kernel with a plain whole-stream
// statement of the conversion over long random streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ConverterTestSupport.h"
#include "CpuFeatures.h"
#include "SincInterpSRconverter.h"
#include "SincTestReference.h"
#include "converters/SincKernels.h"
#include "converters/SincPosition.h"

using convtest::ExpectXError;
using convtest::I;
using convtest::S;

namespace {

// Guard value for the elements past the output limit. It goes through Make<T> both when written
// and when compared, so the check works for each sample type.
const int32_t kCanary = 0x3C3C3C;

// Feeds one buffer into an output buffer of exactly the promised limit plus canaries.
template <class T>
int32_t Feed(SpecificSRconverterBase<T>& conv, const T* in, int32_t nIn, bool last, std::vector<int32_t>& sink) {
    // Preflight must have set this limit before Feed is called. Outputs are appended to sink,
    // which is not cleared, so repeated calls build up one stream.
    const int32_t limit = conv.GetMaxOutputBufInSamples();
    // The four elements beyond the limit catch a short overrun that would otherwise land outside
    // the vector.
    std::vector<T> out(static_cast<size_t>(limit) + 4, convtest::Make<T>(kCanary));
    const int32_t n = conv.Process(in, nIn, out.data(), nullptr, last);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, limit);
    for (size_t i = static_cast<size_t>(limit); i < out.size(); ++i) {
        EXPECT_EQ(convtest::Make<T>(kCanary), out[i]) << "written past the limit";
    }
    for (int32_t i = 0; i < n; ++i) sink.push_back(convtest::ValueOf(out[static_cast<size_t>(i)]));
    return n;
}

// Passes all values in one call, so their number must not exceed the maximum given to Preflight.
// Returns the outputs of this call alone.
template <class T>
std::vector<int32_t> FeedValues(SpecificSRconverterBase<T>& conv, const std::vector<int32_t>& values, bool last) {
    std::vector<T> in = convtest::MakeBuffer<T>(values);
    std::vector<int32_t> got;
    Feed<T>(conv, in.data(), static_cast<int32_t>(in.size()), last, got);
    return got;
}

// Restores automatic kernel choice when a test ends.
struct KernelScope {
    // Done in a destructor so that it also happens when a failed ASSERT leaves the test function
    // early; otherwise the forced kernel would stay in use for the tests that follow.
    ~KernelScope() { kivsrc::SetSincKernel(kivsrc::kSincKernelAuto); }
};

}  // namespace

TEST(SincInterpolationTable, SizesAndSharing) {
    struct Case {
        const char* name;
        int32_t q, src, dest;
        int32_t wantPhases, wantLen;
        bool wantCommon;
    };
    // Phases are dest / gcd(src, dest), at most 512: 48000 / 300 = 160 for 44100 -> 48000, while
    // 47999 / 7 = 6857 becomes 512. The length is (Q + 2) * phases, plus one when that is even, so
    // the filter has a centre point: 11 * 160 + 1 = 1761, but 259 * 147 = 38073 as it stands.
    const Case cases[] = {
        {"44100->48000 Q9 shared", 9, 44100, 48000, 160, 1761, true},
        {"48000->44100 Q257 shared", 257, 48000, 44100, 147, 38073, true},
        {"48000->32000 Q33 shared", 33, 48000, 32000, 2, 71, true},
        {"32000->44100 Q9 shared", 9, 32000, 44100, 441, 4851, true},
        {"44100->22050 Q9 private", 9, 44100, 22050, 1, 11, false},
        {"44100->48000 Q17 is private", 17, 44100, 48000, 160, 3041, false},
        {"44100->48000 Q129 is private", 129, 44100, 48000, 160, 20961, false},
        {"44100->47999 phases limited to 512", 9, 44100, 47999, 512, 5633, false},
        {"equal rates", 33, 48000, 48000, 1, 35, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SincInterpolationTable table(c.q);
        EXPECT_FALSE(table.HasTable());
        // -777 is what GetCommonUser returns while no shared table is held: here before the
        // acquisition, and below for private tables.
        EXPECT_EQ(-777, table.GetCommonUser());
        table.AcquireSincInterpolationTable(c.src, c.dest);
        EXPECT_EQ(c.wantPhases, table.GetPhases());
        EXPECT_EQ(c.wantLen, table.GetTableLen());
        EXPECT_EQ(c.wantCommon, table.IsCommon());
        EXPECT_EQ(c.wantCommon ? 1 : -777, table.GetCommonUser());

        // Every point matches the filter stated in its natural order, and each phase's taps
        // are the points L - p, 2L - p, ... of it.
        const convtest::RefFilter ref = convtest::MakeRefFilter(c.q, c.src, c.dest);
        // Checked first and with ASSERT because the loops below index ref.points by sizes taken
        // from the case.
        ASSERT_EQ(ref.points.size(), static_cast<size_t>(c.wantLen));
        for (int32_t m = 0; m < c.wantLen; ++m) {
            ASSERT_EQ(ref.points[m], table.Coefficient(m)) << "point " << m;
        }
        // The loop includes p = L, one row more than there are phases. With L = 160 and Q = 9,
        // phase 0 takes points 160, 320, ... 1440 and phase 160 takes points 0, 160, ... 1280,
        // which is phase 0 moved by one tap.
        for (int32_t p = 0; p <= c.wantPhases; ++p) {
            const double* taps = table.PhaseCoefficients(p);
            for (int32_t j = 1; j <= c.q; ++j) {
                ASSERT_EQ(ref.points[j * c.wantPhases - p], taps[j - 1]) << "phase " << p << " tap " << j;
            }
        }
        table.ReleaseSincInterpolationTable();
        EXPECT_FALSE(table.HasTable());
        EXPECT_EQ(0, table.GetTableLen());
        EXPECT_FALSE(table.IsCommon());
    }
}

TEST(SincInterpolationTable, SharedTablesAreCountedAndFreedBySize) {
    struct Case {
        const char* name;
        int32_t q, src, dest;
        bool keptAfterLastUser;
    };
    const Case cases[] = {
        {"48000->44100 Q257, 38073 doubles, freed", 257, 48000, 44100, false},
        {"44100->48000 Q9, 1761 doubles, kept", 9, 44100, 48000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -1 is no possible user count, so the check for 0 below also proves that the call wrote
        // its result.
        int32_t users = -1;
        bool built = false;
        ASSERT_TRUE(SincInterpolationTable::InspectCommonTable(c.q, c.src, c.dest, &users, &built));
        // No user may be left over from an earlier test. built is not checked here, since a small
        // table kept after its last user may still exist from before.
        ASSERT_EQ(0, users);
        {
            SincInterpolationTable a(c.q), b(c.q);
            a.AcquireSincInterpolationTable(c.src, c.dest);
            b.AcquireSincInterpolationTable(c.src, c.dest);
            EXPECT_EQ(1, a.GetCommonUser());
            EXPECT_EQ(2, b.GetCommonUser());
            // Equal addresses show that both objects read one table and not two equal copies.
            EXPECT_EQ(a.PhaseCoefficients(0), b.PhaseCoefficients(0));
            // Acquiring the table it already holds changes nothing.
            a.AcquireSincInterpolationTable(c.src, c.dest);
            SincInterpolationTable::InspectCommonTable(c.q, c.src, c.dest, &users, &built);
            EXPECT_EQ(2, users);
            a.ReleaseSincInterpolationTable();
            SincInterpolationTable::InspectCommonTable(c.q, c.src, c.dest, &users, &built);
            EXPECT_EQ(1, users);
            // The table has to outlive the release by a, because b still reads it.
            EXPECT_TRUE(built);
            // Moving to a private table releases the shared one.
            b.AcquireSincInterpolationTable(c.src, 22050);
            EXPECT_FALSE(b.IsCommon());
        }
        SincInterpolationTable::InspectCommonTable(c.q, c.src, c.dest, &users, &built);
        EXPECT_EQ(0, users);
        // At 8 bytes a double, the freed table takes 304584 bytes and the kept one 14088.
        EXPECT_EQ(c.keptAfterLastUser, built);
    }
    // Sharing depends on the quality and the rate pair together: 44100 -> 48000 is shared at Q = 9
    // but not at 17, and Q = 9 is not shared for 44100 -> 22050.
    EXPECT_FALSE(SincInterpolationTable::InspectCommonTable(17, 44100, 48000, nullptr, nullptr));
    EXPECT_FALSE(SincInterpolationTable::InspectCommonTable(9, 44100, 22050, nullptr, nullptr));
}

TEST(SincInterpolationTable, Refusals) {
    // An unsupported quality is refused in the constructor, before any rates are known. Bad rates
    // are refused later, at acquisition.
    ExpectXError([] { SincInterpolationTable t(10); }, "CORE_INVALID_VALUE",
                 {S("str className", "SincInterpolationTable"), S("str methodName", "SincInterpolationTable"),
                  S("str valName", "theSincInterpQuality"), I("int32 val", 10)});
    struct Case {
        const char* name;
        int32_t src, dest;
        const char* valName;
        int32_t val;
    };
    // 0 and -1 fall below the minimum of 1, and 96001 is one above the maximum. With both rates at
    // 0 the error names the source, which fixes the order of the two checks.
    const Case cases[] = {
        {"source 0", 0, 48000, "srcRateInSamplesPerSec", 0},
        {"source 96001", 96001, 48000, "srcRateInSamplesPerSec", 96001},
        {"destination -1", 48000, -1, "destRateInSamplesPerSec", -1},
        {"destination 96001", 48000, 96001, "destRateInSamplesPerSec", 96001},
        {"source tested first", 0, 0, "srcRateInSamplesPerSec", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SincInterpolationTable t(9);
        ExpectXError([&] { t.AcquireSincInterpolationTable(c.src, c.dest); }, "CORE_INTEGER_OUT_OF_RANGE",
                     {S("str className", "SincInterpolationTable"), S("str methodName", "AcquireSincInterpolationTable"),
                      S("str valName", c.valName), I("int32 val", c.val), I("int32 minVal", 1),
                      I("int32 maxVal", 96000)});
        EXPECT_FALSE(t.HasTable());
    }
}

TEST(SincInterpSRconverter, LimitsRingAndAllocUsage) {
    SincInterpSRconverter<int16_t> first(44100, 48000, false, 9);
    EXPECT_EQ(1124, first.Preflight(1024, -1));
    // The ring holds the maximum input plus Q - 1 earlier samples: 1024 + 8 = 1032.
    EXPECT_EQ(1032, first.GetHistoryLen());
    // (1761 table doubles + 1032 ring doubles) * 8 bytes = 22344. The first user of a shared table
    // reports its memory, while the second reports 1032 * 8 = 8256 for its ring, so adding up both
    // converters counts the table once.
    EXPECT_EQ(22344u, first.GetAllocUsageInBytes());
    SincInterpSRconverter<int16_t> second(44100, 48000, false, 9);
    second.Preflight(1024, -1);
    EXPECT_EQ(8256u, second.GetAllocUsageInBytes());

    SincInterpSRconverter<int32_t> priv(44100, 22050, false, 9);
    priv.Preflight(100, -1);
    // A private table is counted by its owner: 11 points for one phase at Q = 9, and a ring of 100
    // + 8.
    EXPECT_EQ((11u + 108u) * 8, priv.GetAllocUsageInBytes());

    EXPECT_EQ(128, first.GetMinSafeInputAmountInSamples());
    EXPECT_EQ(128, first.GetMinSafePreFeedAmountInSamples());

    // Reset releases the table but keeps the ring.
    first.Reset();
    EXPECT_FALSE(first.GetSincTable().HasTable());
    EXPECT_EQ(1032, first.GetHistoryLen());
    EXPECT_EQ(8256u, first.GetAllocUsageInBytes());
    // second keeps the number 2 it got when it acquired the table, though first has released it
    // since. GetCommonUser is thus a place in the order of acquisition, not a live count;
    // InspectCommonTable gives the live count.
    EXPECT_EQ(2, second.GetSincTable().GetCommonUser());
}

TEST(SincInterpSRconverter, OutputLimitCoversTheFinalBuffer) {
    struct Case {
        const char* name;
        int32_t src, dest, q, maxIn;
        int32_t wantLimit;
    };
    // The limit is the output of maxIn samples rounded up, plus extra * Q / 2 in whole numbers,
    // where extra is dest / src rounded up: 1 when going down, 2 for 44100 -> 48000, 12 for 8000
    // -> 96000. In the second case 1024 inputs make 940.8 outputs, so 941, plus 9 / 2 = 4.
    const Case cases[] = {
        {"44100->48000 Q9: maxOut + extra * Q / 2", 44100, 48000, 9, 1024, 1124},
        {"48000->44100 Q9: 941 + 4", 48000, 44100, 9, 1024, 945},
        {"48000->44100 Q17: 941 + 8", 48000, 44100, 17, 1024, 949},
        {"48000->44100 Q257", 48000, 44100, 257, 1000, 919 + 128},
        {"48000->47999 Q257: 1000 + 128", 48000, 47999, 257, 1000, 1128},
        {"8000->96000 Q33: 12000 + 12 * 33 / 2", 8000, 96000, 33, 1000, 12198},
        // At equal rates the final buffer also delivers the Q / 2 held back, plus one.
        {"equal rates Q9", 48000, 48000, 9, 1000, 1005},
        {"equal rates Q257", 48000, 48000, 257, 1000, 1129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SincInterpSRconverter<int16_t> conv(c.src, c.dest, false, c.q);
        EXPECT_EQ(c.wantLimit, conv.Preflight(c.maxIn, -1));
    }
}

TEST(SincInterpSRconverter, FinalBufferOfTheFullMaximumFitsTheLimit) {
    // Whatever came before, a final buffer of the full maximum delivers the rest of a stream of
    // known length in one call within the limit: the outputs whose last taps it brings and
    // those held back before it.
    struct Pair {
        int32_t src, dest;
    };
    const Pair pairs[] = {{48000, 47999}, {48000, 44100}, {44100, 48000}, {48000, 45600},
                          {8000, 96000},  {96000, 8000},  {47999, 48000}, {48000, 48000}};
    const int32_t qs[] = {9, 33, 257};
    const int32_t maxIns[] = {1, 7, 100};
    std::vector<int16_t> zeros(100, 0);
    for (const Pair& pr : pairs) {
        for (int32_t q : qs) {
            for (int32_t maxIn : maxIns) {
                // The step starts at 1 and grows with before, so each history length from 0 to 16
                // is tried and longer ones are sampled up to 300.
                for (int32_t before = 0; before < 300; before += 1 + before / 16) {
                    SCOPED_TRACE(std::to_string(pr.src) + " -> " + std::to_string(pr.dest) + " Q " + std::to_string(q) +
                                 " maxIn " + std::to_string(maxIn) + " before " + std::to_string(before));
                    SincInterpSRconverter<int16_t> conv(pr.src, pr.dest, false, q);
                    // Announcing before + maxIn samples makes the last call both final and of full
                    // size.
                    conv.Preflight(maxIn, before + maxIn);
                    std::vector<int32_t> got;
                    for (int32_t fed = 0; fed < before;) {
                        const int32_t n = std::min(maxIn, before - fed);
                        Feed<int16_t>(conv, zeros.data(), n, false, got);
                        fed += n;
                    }
                    ASSERT_TRUE(conv.IsLastInputBuffer(maxIn));
                    Feed<int16_t>(conv, zeros.data(), maxIn, true, got);
                    // Equal totals mean that nothing waits for a further call. Feed has already
                    // checked the same call against the limit and the canaries.
                    ASSERT_EQ(conv.GetTotalSamplesInDestRate(), conv.GetSamplesOutTotal());
                }
            }
        }
    }
}

TEST(SincInterpSRconverter, EqualRatesFollowTheInput) {
    for (int16_t level : {int16_t(5), int16_t(-5)}) {
        SCOPED_TRACE(level);
        SincInterpSRconverter<int16_t> conv(48000, 48000, false, 9);
        conv.Preflight(1000, -1);
        const std::vector<int32_t> steady(1000, level);
        const std::vector<int32_t> a = FeedValues<int16_t>(conv, steady, false);
        const std::vector<int32_t> b = FeedValues<int16_t>(conv, steady, false);
        // Each output needs Q / 2 = 4 inputs after its own, so the first 1000 inputs give 996
        // outputs. The next 1000 give 1000, because the four held back come out and four new ones
        // are held.
        ASSERT_EQ(996u, a.size());
        ASSERT_EQ(1000u, b.size());
        // -4.5 truncates toward zero.
        const int32_t want = level > 0 ? 5 : -4;
        for (int32_t v : a) ASSERT_EQ(want, v);
        for (int32_t v : b) ASSERT_EQ(want, v);
    }
}

TEST(SincInterpSRconverter, FinalBufferAtEqualRatesDeliversTheWholeStream) {
    // A non-negative stream comes out unchanged, including the final buffer of the full
    // maximum size with the four samples held back before it.
    std::mt19937 rng(7);
    std::vector<int32_t> x(3000);
    // Values from 0 to 29999 avoid the negative side, where adding 0.5 and truncating moves a
    // whole number up by one.
    for (int32_t& v : x) v = static_cast<int32_t>(rng() % 30000);
    SincInterpSRconverter<int16_t> conv(48000, 48000, false, 9);
    conv.Preflight(1000, 3000);
    std::vector<int16_t> in = convtest::MakeBuffer<int16_t>(x);
    std::vector<int32_t> got;
    EXPECT_EQ(996, Feed<int16_t>(conv, in.data(), 1000, conv.IsLastInputBuffer(1000), got));
    EXPECT_EQ(1000, Feed<int16_t>(conv, in.data() + 1000, 1000, conv.IsLastInputBuffer(1000), got));
    EXPECT_TRUE(conv.IsLastInputBuffer(1000));
    // The final call gives its own 1000 outputs and the 4 held back, within the limit of 1005 for
    // this maximum, and 996 + 1000 + 1004 = 3000.
    EXPECT_EQ(1004, Feed<int16_t>(conv, in.data() + 2000, 1000, true, got));
    EXPECT_EQ(x, got);
    EXPECT_EQ(3000, conv.GetSamplesOutTotal());
}

TEST(SincInterpSRconverter, MaximumInputOfOneSampleStillConverts) {
    // The ring then holds exactly Q doubles; each output sums one full turn of it.
    SincInterpSRconverter<int16_t> conv(48000, 48000, false, 9);
    conv.Preflight(1, -1);
    EXPECT_EQ(9, conv.GetHistoryLen());
    std::vector<int32_t> got;
    const int16_t seven = 7;
    for (int i = 0; i < 50; ++i) Feed<int16_t>(conv, &seven, 1, false, got);
    // 50 inputs less the Q / 2 = 4 that stay held back, as no call is flagged final.
    ASSERT_EQ(46u, got.size());
    for (int32_t v : got) ASSERT_EQ(7, v);
}

TEST(SincInterpSRconverter, FullScaleSquareIsLimitedToTheType) {
    // The filter overshoots a full-scale square wave; outputs saturate instead of wrapping.
    auto run = [](auto sample, int32_t lo, int32_t hi) {
        // The argument just carries the sample type into the lambda; its value is not used.
        typedef decltype(sample) T;
        SincInterpSRconverter<T> conv(44100, 48000, false, 257);
        conv.Preflight(4096, -1);
        std::vector<int32_t> x(4096);
        // Blocks of 50 samples alternate between the two limits of the type, starting at the upper
        // one.
        for (size_t i = 0; i < x.size(); ++i) x[i] = (i / 50) % 2 ? lo : hi;
        const std::vector<int32_t> got = FeedValues<T>(conv, x, false);
        int32_t mn = 0, mx = 0, atLo = 0, atHi = 0;
        for (int32_t v : got) {
            mn = std::min(mn, v);
            mx = std::max(mx, v);
            atLo += v == lo;
            atHi += v == hi;
        }
        EXPECT_EQ(lo, mn);
        EXPECT_EQ(hi, mx);
        // In int16_t an overshoot to 33000 has to come out as 32767; wrapped, it would be -32536.
        // Asking for more than 10 outputs at each limit keeps a single value that happens to touch
        // it from passing.
        EXPECT_GT(atLo, 10);
        EXPECT_GT(atHi, 10);
    };
    {
        SCOPED_TRACE("int16_t");
        run(int16_t(0), -32768, 32767);
    }
    {
        SCOPED_TRACE("Packed24BitSample");
        run(Packed24BitSample(), -8388608, 8388607);
    }
    {
        SCOPED_TRACE("int32_t");
        run(int32_t(0), INT32_MIN, INT32_MAX);
    }
}

TEST(SincInterpSRconverter, SwappedSourceGivesTheSameOutput) {
    std::mt19937 rng(99);
    std::vector<int32_t> x(2000);
    // Samples lie in -8000000 to 7999999, inside the 24-bit range.
    for (int32_t& v : x) v = static_cast<int32_t>(rng() % 16000000) - 8000000;
    auto run = [&](bool swap) {
        SincInterpSRconverter<Packed24BitSample> conv(48000, 44100, swap, 33);
        conv.Preflight(2000, 2000);
        std::vector<Packed24BitSample> in = convtest::MakeBuffer<Packed24BitSample>(x);
        if (swap) {
            // Swapping the samples here and asking the converter to swap cancel out, so both runs
            // describe the same stream.
            for (auto& s : in) s = convtest::Swapped(s);
        }
        std::vector<int32_t> got;
        Feed<Packed24BitSample>(conv, in.data(), 2000, true, got);
        return got;
    };
    const std::vector<int32_t> plain = run(false);
    // 2000 * 44100 / 48000 = 1837.5, rounded up. The single call is final, so nothing is held
    // back.
    EXPECT_EQ(1838u, plain.size());
    EXPECT_EQ(plain, run(true));
}

TEST(SincInterpSRconverter, RefusalsLeaveItUsable) {
    struct Case {
        const char* name;
        int32_t src, dest;
        const char* valName;
        int32_t val;
    };
    const Case cases[] = {
        {"source 0", 0, 48000, "srcRateInSamplesPerSec", 0},
        {"source 96001", 96001, 48000, "srcRateInSamplesPerSec", 96001},
        {"destination 0", 44100, 0, "destRateInSamplesPerSec", 0},
        {"destination 200000", 44100, 200000, "destRateInSamplesPerSec", 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Construction accepts the bad rates. They are refused when Preflight or PreAllocInternals
        // acquires the table, which is why the error names SincInterpolationTable.
        SincInterpSRconverter<int16_t> conv(c.src, c.dest, false, 33);
        ExpectXError([&] { conv.Preflight(256, 10000); }, "CORE_INTEGER_OUT_OF_RANGE",
                     {S("str className", "SincInterpolationTable"), S("str methodName", "AcquireSincInterpolationTable"),
                      S("str valName", c.valName), I("int32 val", c.val), I("int32 minVal", 1),
                      I("int32 maxVal", 96000)});
        EXPECT_FALSE(conv.IsPreflighted());
        EXPECT_EQ(0, conv.GetMaxOutputBufInSamples());
        ExpectXError([&] { conv.PreAllocInternals(256); }, "CORE_INTEGER_OUT_OF_RANGE", {S("str valName", c.valName)});

        // out is filled with 77 so that the loop below can show that neither refused Process call
        // wrote an output.
        std::vector<int16_t> in(300, 100), out(400, 77);
        ExpectXError([&] { conv.Process(in.data(), 10, out.data(), nullptr, false); }, "CORE_UNABLE_TO_DO",
                     {S("str className", "SincInterpSRconverter"), S("str methodName", "Process")});
        // Valid rates make the same object usable again after the failures above.
        EXPECT_TRUE(conv.ReConfigure(48000, 48000, false));
        conv.Preflight(256, -1);
        // 257 is one above the preflighted maximum, which the error reports as maxVal.
        ExpectXError([&] { conv.Process(in.data(), 257, out.data(), nullptr, false); }, "CORE_INTEGER_OUT_OF_RANGE",
                     {S("str valName", "nIn"), I("int32 val", 257), I("int32 maxVal", 256)});
        for (int16_t v : out) ASSERT_EQ(77, v);
        conv.Reset();
        conv.Preflight(256, -1);
        // The stream begins anew after Reset and Preflight: 256 inputs less the Q / 2 = 16 held
        // back.
        EXPECT_EQ(256 - 16, conv.Process(in.data(), 256, out.data(), nullptr, false));
    }
}

TEST(SincInterpSRconverter, QualityTypes) {
    const int32_t qs[] = {9, 17, 33, 129, 257};
    for (int32_t i = 0; i < 5; ++i) {
        SincInterpSRconverter<int16_t> conv(44100, 48000, false, qs[i]);
        // The quality types of the five filter lengths are consecutive values from 3 in the order
        // of qs, so reordering either side breaks the match.
        EXPECT_EQ(static_cast<SRConverterQuality>(3 + i), conv.GetQualityType());
    }
    // 65 is odd and lies between accepted lengths, so a check of range or parity alone would let
    // it through.
    ExpectXError([] { SincInterpSRconverter<int32_t> conv(44100, 48000, false, 65); }, "CORE_INVALID_VALUE",
                 {S("str valName", "theSincInterpQuality"), I("int32 val", 65)});
}

namespace {

// Converts x in the given chunks (the final one flagged) and returns every output.
template <class T>
std::vector<int32_t> ConvertInChunks(int32_t src, int32_t dest, int32_t q, bool swap, int32_t maxIn, bool lengthKnown,
                                     const std::vector<int32_t>& x, const std::vector<int32_t>& chunks) {
    // The chunks must add up to the length of x, and none may exceed maxIn. One converter carries
    // its history across all of them, so the way x is split must not show in the outputs.
    SincInterpSRconverter<T> conv(src, dest, swap, q);
    // -1 announces a stream of unknown length, which then ends by the final flag alone.
    conv.Preflight(maxIn, lengthKnown ? static_cast<int64_t>(x.size()) : -1);
    std::vector<T> in = convtest::MakeBuffer<T>(x);
    if (swap) {
        for (T& s : in) s = convtest::Swapped(s);
    }
    std::vector<int32_t> got;
    size_t at = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
        const bool last = c + 1 == chunks.size();
        // With an unknown length the converter cannot recognise the last buffer by itself, so the
        // answer stays false even for the final chunk.
        EXPECT_EQ(lengthKnown && last, conv.IsLastInputBuffer(chunks[c]));
        Feed<T>(conv, in.data() + at, chunks[c], last, got);
        at += static_cast<size_t>(chunks[c]);
    }
    // The final call delivers the whole known output; nothing is left to drain.
    EXPECT_EQ(conv.GetTotalSamplesInDestRate(), conv.GetSamplesOutTotal());
    return got;
}

// For each filter length and rate pair this builds one random stream, computes the expected
// outputs once, and runs each kernel on the same stream, chunks and byte order. A mismatch in one
// kernel alone therefore comes from that kernel and not from the data.
template <class T>
void CheckAgainstReference(uint32_t seed) {
    struct Pair {
        int32_t src, dest;
    };
    const Pair pairs[] = {{44100, 48000}, {48000, 44100}, {48000, 32000}, {32000, 44100}, {44100, 22050},
                          {8000, 96000},  {96000, 8000},  {44100, 47999}, {48000, 48000}, {48000, 45600}};
    const int32_t qs[] = {9, 17, 33, 129, 257};
    std::vector<kivsrc::SincKernel> kernels = {kivsrc::kSincKernelPlain, kivsrc::kSincKernelSse2};
    // AVX2 joins the list where the processor reports it; elsewhere the run covers the other two
    // kernels.
    if (kivcpu::Detected().avx2) kernels.push_back(kivsrc::kSincKernelAvx2);
    KernelScope restore;
    std::mt19937 rng(seed);
    const int32_t lo = convtest::Range<T>::kMin, hi = convtest::Range<T>::kMax;
    for (int32_t q : qs) {
        for (const Pair& pr : pairs) {
            // About 60000 outputs at Q = 257, more for the short filters.
            const int64_t outputs = q >= 129 ? 60000 : 200000;
            // The product needs 64 bits: 200000 * 96000 = 19200000000. The added 1 makes up for
            // the truncated division, so at least the wanted number of outputs results.
            const size_t len = static_cast<size_t>(outputs * pr.src / pr.dest) + 1;
            SCOPED_TRACE("Q " + std::to_string(q) + " " + std::to_string(pr.src) + " -> " + std::to_string(pr.dest));
            std::vector<int32_t> x(len);
            // Random full-range samples, with stretches of full-scale square that make the
            // filter overshoot the type's range.
            std::uniform_int_distribution<int64_t> any(lo, hi);
            // Every third block of 4096 samples is a square wave that changes side every 37
            // samples; no random number is drawn there.
            for (size_t i = 0; i < len; ++i) x[i] = (i / 4096) % 3 == 2 ? (((i / 37) % 2) ? lo : hi) : static_cast<int32_t>(any(rng));
            // A maximum of 1 gives the smallest ring, exactly Q doubles, and a maximum of Q gives
            // one of 2 * Q - 1.
            const int32_t maxIns[] = {1, q, 1024, 4096};
            const int32_t maxIn = maxIns[rng() % 4];
            // Random chunks, with whole-maximum chunks to end on (the final buffer's zeros must
            // not cover history it still needs).
            std::vector<int32_t> chunks;
            for (size_t at = 0; at < len;) {
                int32_t n = rng() % 3 == 0 ? maxIn : 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(maxIn));
                // Once the rest fits in one buffer it becomes the last chunk, so the chunks add up
                // to len exactly.
                if (len - at <= static_cast<size_t>(maxIn)) n = static_cast<int32_t>(len - at);
                chunks.push_back(n);
                at += static_cast<size_t>(n);
            }
            const bool swap = rng() % 2;
            const bool lengthKnown = rng() % 2;
            // Counts the outputs n with n * src / dest < len, which is dest * len / src rounded
            // up. For 44100 -> 48000 at a short filter, len is 183751 and 200001.09 becomes
            // 200002.
            const int64_t count = (static_cast<int64_t>(pr.dest) * static_cast<int64_t>(len) + pr.src - 1) / pr.src;
            const std::vector<int32_t> want =
                convtest::RefSincOutputs(convtest::MakeRefFilter(q, pr.src, pr.dest), pr.src, pr.dest, x, count, lo, hi);
            for (kivsrc::SincKernel k : kernels) {
                SCOPED_TRACE("kernel " + std::to_string(k));
                ASSERT_TRUE(kivsrc::SetSincKernel(k));
                const std::vector<int32_t> got = ConvertInChunks<T>(pr.src, pr.dest, q, swap, maxIn, lengthKnown, x, chunks);
                ASSERT_EQ(want.size(), got.size());
                for (size_t i = 0; i < want.size(); ++i) {
                    // Equality is exact, with no tolerance, so rounding and limiting must agree as
                    // well. Adding the products in another order in one kernel could break this,
                    // because floating-point addition is not associative.
                    ASSERT_EQ(want[i], got[i]) << "output " << i << " of " << want.size() << ", maxIn " << maxIn;
                }
            }
        }
    }
}

}  // namespace

// The argument seeds the generator, so the three sample types also run on different streams and
// chunk splits.
TEST(SincInterpSRconverter, EveryKernelMatchesThePlainStatement16) { CheckAgainstReference<int16_t>(16); }
TEST(SincInterpSRconverter, EveryKernelMatchesThePlainStatement24) { CheckAgainstReference<Packed24BitSample>(24); }
TEST(SincInterpSRconverter, EveryKernelMatchesThePlainStatement32) { CheckAgainstReference<int32_t>(32); }

TEST(SincInterpSRconverter, OversizedMaximumIsRefused) {
    struct Case {
        const char* name;
        int32_t src, dest;
    };
    const Case cases[] = {{"equal rates", 48000, 48000}, {"up", 44100, 48000}, {"down", 48000, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SincInterpSRconverter<int16_t> conv(c.src, c.dest, false, 257);
        // The ring would need INT32_MAX + 256 doubles, a length beyond int32_t. The down case
        // shows that the ring counts by itself, since an output limit of about a sixth of the
        // input would still fit.
        EXPECT_THROW(conv.Preflight(INT32_MAX, -1), XError);
        EXPECT_FALSE(conv.IsPreflighted());
        // A refused Preflight leaves no sizes behind, and a smaller maximum then works on the same
        // object.
        EXPECT_EQ(0, conv.GetMaxInputBufInSamples());
        EXPECT_EQ(0, conv.GetMaxOutputBufInSamples());
        EXPECT_EQ(0, conv.GetHistoryLen());
        conv.Preflight(64, -1);
        EXPECT_TRUE(conv.IsPreflighted());
    }
}

TEST(SincInterpSRconverter, ImpulseAtDoubleRateGivesTheFilterPoints) {
    // 24000 -> 48000, Q = 9: two phases, a filter of 23 points with its centre at 11. An impulse
    // at input 10 reaches output n through point 30 - n, so the centre lands on output 19; the
    // points at even distances from the centre are zeros of the sinc. Values computed by hand
    // from the window and sinc at each point; negative ones show sum + 0.5 truncating toward 0.
    struct Case {
        const char* name;
        int32_t amplitude;
        std::vector<int32_t> want;
    };
    // Outputs 0 to 11 come before the impulse reaches a tap, and outputs 29 to 39 come after its
    // last nonzero point.
    const std::vector<int32_t> head(12, 0), tail(11, 0);
    auto with = [&](std::vector<int32_t> mid) {
        std::vector<int32_t> v = head;
        v.insert(v.end(), mid.begin(), mid.end());
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // Output n reads inputs n / 2 - 4 to n / 2 + 4 in whole numbers, so input 10 counts for
    // outputs 12 to 29, through points 18 down to 1. Point 20 mirrors point 2 about the centre but
    // is not reached, so the small value 23 appears on one side alone. For the negative impulse
    // the centre is -10000 + 0.5 = -9999.5, which truncates to -9999.
    const Case cases[] = {
        {"positive impulse", 10000, with({-144, 0, 528, 0, -1561, 0, 6156, 10000, 6156, 0, -1561, 0, 528, 0, -144, 0, 23})},
        {"negative impulse", -10000, with({145, 0, -527, 0, 1562, 0, -6155, -9999, -6155, 0, 1562, 0, -527, 0, 145, 0, -22})},
    };
    auto run = [](auto sample, const Case& c) {
        typedef decltype(sample) T;
        SincInterpSRconverter<T> conv(24000, 48000, false, 9);
        conv.Preflight(24, -1);
        EXPECT_EQ(2, conv.GetSincTable().GetPhases());
        std::vector<int32_t> x(24, 0);
        x[10] = c.amplitude;
        EXPECT_EQ(c.want, FeedValues<T>(conv, x, false));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 24 inputs less the 4 held back leave 20 input positions, with two outputs each.
        ASSERT_EQ(40u, c.want.size());
        run(int16_t(0), c);
        run(Packed24BitSample(), c);
        run(int32_t(0), c);
    }
}

TEST(SincInterpSRconverter, FinalCallBeyondTheLimitIsDrainedByFurtherCalls) {
    // The stream was announced as 1000 samples but ends after 100: the final call stops at the
    // output limit and calls with no input deliver the rest, reading zeros past the end.
    SincInterpSRconverter<int16_t> conv(44100, 48000, false, 33);
    // 100 inputs make 109 outputs, and 2 * 33 / 2 = 33 more give a limit of 142, while the 1000
    // announced samples promise 1089 outputs.
    const int32_t limit = conv.Preflight(100, 1000);
    std::vector<int32_t> x(100, 1000);
    std::vector<int16_t> in = convtest::MakeBuffer<int16_t>(x);
    std::vector<int32_t> got;
    EXPECT_EQ(limit, Feed<int16_t>(conv, in.data(), 100, true, got));
    int calls = 0;
    // The bound of 100 calls ends the loop if calls deliver nothing; the comparison of totals
    // after it then fails.
    while (conv.GetSamplesOutTotal() < conv.GetTotalSamplesInDestRate() && calls < 100) {
        Feed<int16_t>(conv, in.data(), 0, true, got);
        ++calls;
    }
    EXPECT_EQ(conv.GetTotalSamplesInDestRate(), static_cast<int64_t>(got.size()));
    // Once the whole announced output is out, a further call delivers nothing.
    EXPECT_EQ(0, Feed<int16_t>(conv, in.data(), 0, true, got));
    // x holds 100 samples while 1089 outputs are asked for, so the reference has to treat the
    // input past its end as zeros too.
    const std::vector<int32_t> want = convtest::RefSincOutputs(convtest::MakeRefFilter(33, 44100, 48000), 44100, 48000,
                                                               x, conv.GetTotalSamplesInDestRate(), -32768, 32767);
    EXPECT_EQ(want, got);
}

namespace {

// The exact phase count is dest in lowest terms, 45600 / 2400 = 19 for 48000 -> 45600, limited to
// 512 as in the table. It is returned as int64_t for the products taken with it.
int64_t PhasesFor(int32_t src, int32_t dest) { return std::min<int64_t>(dest / std::gcd(src, dest), 512); }

// Rate pairs where a split of the position through a double 1 / dest lands a phase early
// (48000 -> 45600 and its multiples), pairs with the phases limited to 512, the extremes, and
// destination rates from 8000 to 96000 every step Hz for the given sources.
std::vector<std::pair<int32_t, int32_t>> PositionPairs(std::vector<int32_t> sweptSources, int32_t step) {
    std::vector<std::pair<int32_t, int32_t>> pairs = {
        {48000, 45600}, {24000, 22800}, {96000, 91200}, {44100, 47999}, {47999, 44100},
        {1, 96000},     {96000, 1},     {1, 1},         {96000, 95999}, {11025, 8000}};
    for (int32_t src : sweptSources) {
        // 96000 itself is included when step divides 88000. Steps of 50 and 100 do, and give 1761
        // and 881 destination rates for each source.
        for (int32_t dest = 8000; dest <= 96000; dest += step) pairs.emplace_back(src, dest);
    }
    return pairs;
}

}  // namespace

TEST(SincPosition, EachOutputUsesItsExactInputAndPhase) {
    // Output n lies n * src / dest input samples in: input sample n * src / dest and phase
    // (n * src % dest) * L / dest, in whole numbers, from the stream's start and far into one.
    for (const auto& pr : PositionPairs({44100, 48000}, 50)) {
        // The products need int64_t: 123456789012 * 96000 is about 1.19e16, which also lies above
        // 2^53, where a double no longer holds every whole number.
        const int64_t src = pr.first, dest = pr.second, phases = PhasesFor(pr.first, pr.second);
        for (int64_t first : {int64_t(0), int64_t(123456789012)}) {
            SCOPED_TRACE(std::to_string(src) + " -> " + std::to_string(dest) + " from output " + std::to_string(first));
            kivsrc::SincPosition at(src, dest, phases, first);
            for (int64_t n = first; n < first + 1500; ++n) {
                const int64_t x = n * src;
                ASSERT_EQ(x / dest, at.Input()) << "output " << n;
                // The remainder is multiplied before the division. For 48000 -> 45600 with 19
                // phases, output 1 has input 1, remainder 2400 and phase 2400 * 19 / 45600 = 1,
                // and output 19 is back at phase 0 with input 20. With 512 phases the division
                // truncates: output 1 of 44100 -> 47999 gives 470.4, so phase 470.
                ASSERT_EQ(x % dest * phases / dest, at.Phase()) << "output " << n;
                at.Next();
            }
        }
    }
}

TEST(SincInterpSRconverter, EveryOutputMatchesItsExactPhase) {
    // Random full-scale 32-bit input makes each output depend on the phase it uses: a phase
    // early (or an input sample early) changes the value by far more than the rounding. Each
    // output is compared with the plain statement at its exact input sample and phase.
    std::mt19937 rng(4560);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    // This length multiplies through the pairs: 1 -> 96000 turns 1200 inputs into 115200000
    // outputs, held in got and in want at once. It must also stay a multiple of 400, the buffer
    // size fed below.
    std::vector<int32_t> x(1200);
    for (int32_t& v : x) v = any(rng);
    std::vector<int32_t> in(x.begin(), x.end());
    struct Run {
        int32_t src, dest, q;
    };
    std::vector<Run> runs = {{48000, 45600, 257}, {24000, 22800, 257}, {96000, 91200, 257}, {48000, 45600, 33}};
    // The 10 fixed pairs and 881 swept ones add 891 runs with the shortest filter.
    for (const auto& pr : PositionPairs({48000}, 100)) runs.push_back({pr.first, pr.second, 9});
    for (const Run& r : runs) {
        SCOPED_TRACE(std::to_string(r.src) + " -> " + std::to_string(r.dest) + " Q " + std::to_string(r.q));
        SincInterpSRconverter<int32_t> conv(r.src, r.dest, false, r.q);
        conv.Preflight(400, static_cast<int64_t>(x.size()));
        std::vector<int32_t> got;
        // Three buffers of 400. The final flag depends on at + 400 meeting the length exactly;
        // without it the last outputs would stay held back and the sizes below would differ.
        for (size_t at = 0; at < x.size(); at += 400) Feed<int32_t>(conv, in.data() + at, 400, at + 400 == x.size(), got);
        const std::vector<int32_t> want = convtest::RefSincOutputs(convtest::MakeRefFilter(r.q, r.src, r.dest), r.src,
                                                                   r.dest, x, conv.GetTotalSamplesInDestRate(),
                                                                   INT32_MIN, INT32_MAX);
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i], got[i]) << "output " << i;
    }
}
