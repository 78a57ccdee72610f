// The silence, nearest-neighbour and linear converters on hand-computed streams, for each
// sample type, with the swap flag, the kept state between calls and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "ConverterTestSupport.h"
#include "SRconverterSimple.h"

using convtest::ExpectXError;
using convtest::I;
using convtest::S;

namespace {

const int32_t kCanary = 0x5A5A5A;

// Feeds one buffer and returns the values written; the output buffer holds exactly the
// promised limit, followed by canaries that must stay untouched.
template <class T>
std::vector<int32_t> Feed(SpecificSRconverterBase<T>& conv, const std::vector<int32_t>& in, bool last,
                          bool swap = false) {
    std::vector<T> inBuf = convtest::MakeBuffer<T>(in);
    if (swap) {
        for (T& s : inBuf) s = convtest::Swapped(s);
    }
    const int32_t limit = conv.GetMaxOutputBufInSamples();
    std::vector<T> out(static_cast<size_t>(limit) + 8, convtest::Make<T>(kCanary));
    const int32_t n = conv.Process(inBuf.data(), static_cast<int32_t>(in.size()), out.data(), nullptr, last);
    EXPECT_LE(n, limit);
    for (size_t i = static_cast<size_t>(limit); i < out.size(); ++i) {
        EXPECT_EQ(convtest::Make<T>(kCanary), out[i]) << "written past the limit at " << i;
    }
    return convtest::Values(out.data(), n);
}

struct StreamCase {
    const char* name;
    int32_t src, dest;
    int32_t maxIn;
    int64_t total;
    std::vector<std::vector<int32_t>> buffers;  // fed in order
    std::vector<bool> last;
    std::vector<std::vector<int32_t>> want;  // per buffer
};

template <class T, template <class> class Conv>
void RunStreams(const std::vector<StreamCase>& cases) {
    for (bool swap : {false, true}) {
        for (const StreamCase& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(swap ? "swapped source" : "native source");
            Conv<T> conv(c.src, c.dest, swap);
            conv.Preflight(c.maxIn, c.total);
            int64_t produced = 0;
            for (size_t b = 0; b < c.buffers.size(); ++b) {
                SCOPED_TRACE(b);
                const std::vector<int32_t> got = Feed<T>(conv, c.buffers[b], c.last[b], swap);
                EXPECT_EQ(c.want[b], got);
                produced += static_cast<int64_t>(got.size());
            }
            EXPECT_EQ(produced, conv.GetSamplesOutTotal());
        }
    }
}

template <template <class> class Conv>
void RunStreamsAllTypes(const std::vector<StreamCase>& cases) {
    {
        SCOPED_TRACE("int16_t");
        RunStreams<int16_t, Conv>(cases);
    }
    {
        SCOPED_TRACE("Packed24BitSample");
        RunStreams<Packed24BitSample, Conv>(cases);
    }
    {
        SCOPED_TRACE("int32_t");
        RunStreams<int32_t, Conv>(cases);
    }
}

}  // namespace

TEST(LinearSRconverter, HandComputedStreams) {
    const std::vector<StreamCase> cases = {
        {"2 -> 4 doubles and keeps the last sample",
         2, 4, 4, -1,
         {{0, 100, 200, 300}, {400, 500}},
         {false, false},
         {{0, 50, 100, 150, 200, 250, 300}, {350, 400, 450, 500}}},
        {"3 -> 2 rounds half up",
         3, 2, 6, -1,
         {{0, 30, 60, 90, 120, 150}, {180, 210, 240}},
         {false, false},
         {{0, 45, 90, 135}, {180, 225}}},
        {"equal rates copy",
         48000, 48000, 5, -1,
         {{7, -3, 0, 32767, -32768}, {1, 2}},
         {false, false},
         {{7, -3, 0, 32767, -32768}, {1, 2}}},
        {"final buffer of a known length ramps to zero; -598 / 4 truncates toward zero",
         2, 4, 4, 4,
         {{0, 100, 200, 300}},
         {true},
         {{0, 50, 100, 150, 200, 250, 300, 151}}},
        {"final buffer after a first one, known length 6; negative halves round up",
         1, 2, 4, 6,
         {{-100, -200, -300, -400}, {-500, -600}},
         {false, true},
         {{-100, -149, -200, -249, -300, -349, -400}, {-449, -500, -549, -600, -300}}},
        {"final buffer of a stream whose length was not given",
         1, 2, 4, -1,
         {{10, 20}, {30}},
         {false, true},
         {{10, 15, 20}, {25, 30, 16}}},
        {"an empty buffer adds nothing and keeps the left neighbour",
         2, 4, 4, -1,
         {{0, 100}, {}, {200}},
         {false, false, false},
         {{0, 50, 100}, {}, {150, 200}}},
    };
    RunStreamsAllTypes<LinearSRconverter>(cases);
}

// At 11025 -> 49 every output lies on an input sample (225 apart), but the quotient through
// the double comes out one short at some of them: they must still take that sample, also on a
// falling signal, where the rounded step of a whole difference truncates towards zero.
TEST(LinearSRconverter, OutputOnAnInputSampleTakesItWhateverTheQuotientRounding) {
    std::vector<int32_t> falling(901), rising(901);
    for (int32_t i = 0; i <= 900; ++i) falling[static_cast<size_t>(i)] = -i, rising[static_cast<size_t>(i)] = i;
    const std::vector<StreamCase> cases = {
        {"falling", 11025, 49, 901, -1, {falling}, {false}, {{0, -225, -450, -675, -900}}},
        {"rising", 11025, 49, 901, -1, {rising}, {false}, {{0, 225, 450, 675, 900}}},
    };
    RunStreamsAllTypes<LinearSRconverter>(cases);
}

TEST(LinearSRconverter, DifferenceInFullWidthAndStoreKeepsTheTypeWidth) {
    // Between the extremes of each type the midpoint is -0.5, which rounds to 0: the difference
    // of two 32-bit samples is taken in 64 bits, not wrapped to +1.
    LinearSRconverter<int32_t> conv32(1, 2, false);
    conv32.Preflight(4, -1);
    EXPECT_EQ((std::vector<int32_t>{INT32_MAX, 0, INT32_MIN}), Feed<int32_t>(conv32, {INT32_MAX, INT32_MIN}, false));

    // The 24-bit extremes are read sign-extended: their midpoint is 0.
    LinearSRconverter<Packed24BitSample> conv24(1, 2, false);
    conv24.Preflight(4, -1);
    EXPECT_EQ((std::vector<int32_t>{8388607, 0, -8388608}), Feed<Packed24BitSample>(conv24, {8388607, -8388608}, false));
}

namespace {

// A tone of 0.45 cycles per input sample at 0.9 of full scale, converted 24000 -> 48000 in one
// final buffer: every output lies between its two neighbours (the right one past the end is
// 0), and the outputs at whole input positions are the input samples.
template <class T>
void CheckLoudToneStaysBetweenNeighbours() {
    const int32_t n = 2000;
    std::vector<int32_t> x(n);
    for (int32_t i = 0; i < n; ++i) {
        x[i] = static_cast<int32_t>(std::lround(0.9 * convtest::Range<T>::kMax * std::sin(2 * M_PI * 0.45 * i)));
    }
    LinearSRconverter<T> conv(24000, 48000, false);
    conv.Preflight(n, n);
    const std::vector<int32_t> got = Feed<T>(conv, x, true);
    ASSERT_EQ(2u * n, got.size());
    for (int32_t k = 0; k < 2 * n; ++k) {
        const int64_t s0 = x[k / 2];
        const int64_t s1 = (k + 1) / 2 < n ? x[(k + 1) / 2] : 0;
        ASSERT_GE(got[k], std::min(s0, s1)) << "output " << k;
        ASSERT_LE(got[k], std::max(s0, s1)) << "output " << k;
        if (k % 2 == 0) {
            ASSERT_EQ(s0, got[k]) << "output " << k;
        }
    }
}

}  // namespace

TEST(LinearSRconverter, LoudToneStaysBetweenItsNeighbours) {
    {
        SCOPED_TRACE("int16_t");
        CheckLoudToneStaysBetweenNeighbours<int16_t>();
    }
    {
        SCOPED_TRACE("Packed24BitSample");
        CheckLoudToneStaysBetweenNeighbours<Packed24BitSample>();
    }
    {
        SCOPED_TRACE("int32_t");
        CheckLoudToneStaysBetweenNeighbours<int32_t>();
    }
}

TEST(NearestNeighborSRconverter, HandComputedStreams) {
    const std::vector<StreamCase> cases = {
        {"whole decimation by 2, 10 samples", 48000, 24000, 10, -1,
         {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {false}, {{0, 2, 4, 6, 8}}},
        {"whole decimation by 2, 9 samples: the next buffer starts at its index 1", 48000, 24000, 10, -1,
         {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11}}, {false, false}, {{0, 2, 4, 6, 8}, {10}}},
        {"3 -> 2, 6 samples", 3, 2, 6, -1,
         {{0, 1, 2, 3, 4, 5}}, {false}, {{0, 2, 3, 5}}},
        {"3 -> 2, 5 samples: the next buffer starts at its index 0 and keeps the half step", 3, 2, 6, -1,
         {{0, 1, 2, 3, 4}, {5, 6, 7}}, {false, false}, {{0, 2, 3}, {5, 6}}},
        {"2 -> 3 across buffers picks as one unbroken stream would", 2, 3, 4, -1,
         {{0, 1}, {2, 3}, {4, 5}}, {false, false, false}, {{0, 1, 1}, {2, 3, 3}, {4, 5, 5}}},
        {"44100 -> 48000 in buffers of 3 keeps the ratio", 44100, 48000, 3, -1,
         {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}}, {false, false, false, false},
         {{0, 1, 2}, {3, 4, 5}, {6, 6, 7, 8}, {9, 10, 11}}},
        {"2 -> 3 repeats", 2, 3, 4, -1,
         {{0, 1, 2, 3}}, {false}, {{0, 1, 1, 2, 3, 3}}},
        {"equal rates copy", 44100, 44100, 4, -1,
         {{-1, 2, -3, 4}, {5}}, {false, false}, {{-1, 2, -3, 4}, {5}}},
        {"final flag is not read", 2, 3, 4, 8,
         {{10, 20}}, {true}, {{10, 20, 20}}},
    };
    RunStreamsAllTypes<NearestNeighborSRconverter>(cases);
}

TEST(NearestNeighborSRconverter, ResetStartsTheNextStreamAtItsFirstSample) {
    NearestNeighborSRconverter<int16_t> conv(48000, 24000, false);
    conv.Preflight(10, -1);
    EXPECT_TRUE(conv.IsIntDecimation());
    Feed<int16_t>(conv, {0, 1, 2, 3, 4, 5, 6, 7, 8}, false);
    EXPECT_EQ(1.0, conv.GetPhase());
    conv.Reset();
    EXPECT_EQ(0.0, conv.GetPhase());
    conv.Preflight(10, -1);
    EXPECT_EQ((std::vector<int32_t>{10, 12}), Feed<int16_t>(conv, {10, 11, 12, 13}, false));
}

TEST(SameOrSilenceSRconverter, WritesZerosOfTheRightLength) {
    const std::vector<int32_t> in441(441, 1234);
    const std::vector<StreamCase> cases = {
        {"44100 -> 48000, 441 samples give 480 zeros", 44100, 48000, 441, -1,
         {in441}, {false}, {std::vector<int32_t>(480, 0)}},
        {"equal rates: zeros of the input's length", 48000, 48000, 8, -1,
         {{1, 2, 3}, {4, 5, 6, 7, 8}}, {false, false}, {{0, 0, 0}, {0, 0, 0, 0, 0}}},
        {"final buffer completes the known length", 44100, 48000, 441, 700,
         {in441, std::vector<int32_t>(259, 9)}, {false, true},
         {std::vector<int32_t>(480, 0), std::vector<int32_t>(762 - 480, 0)}},
        {"final buffer of an unknown length learns it from that buffer", 48000, 48000, 100, -1,
         {std::vector<int32_t>(100, 3), std::vector<int32_t>(50, 3)}, {false, true},
         {std::vector<int32_t>(100, 0), std::vector<int32_t>(50, 0)}},
        {"small buffers do not each round up: the silence keeps the stream's length", 44100, 48000, 1, 4,
         {{1}, {1}, {1}, {1}}, {false, false, false, true},
         {{0, 0}, {0}, {0}, {0}}},
    };
    RunStreamsAllTypes<SameOrSilenceSRconverter>(cases);
}

TEST(SameOrSilenceSRconverter, FinalAmountBeyondTheLimitIsRefusedWithoutWriting) {
    SameOrSilenceSRconverter<int16_t> conv(48000, 48000, false);
    conv.Preflight(100, 1000);
    std::vector<int16_t> in(100, 1), out(200, 77);
    ExpectXError([&] { conv.Process(in.data(), 100, out.data(), nullptr, true); }, "CORE_GENERIC_BAD_THING",
                 {S("str className", "SameOrSilenceSRconverter"), S("str methodName", "Process"),
                  S("str badThing", "finalAmountOfSamplesLeftToOutput > XX::GetMaxOutputBufInSamples() :: algorithm bad math"),
                  I("int32 badThingValueOne", 1000), I("int32 badThingValueTwo", 100)});
    for (int16_t v : out) ASSERT_EQ(77, v);
    EXPECT_EQ(0, conv.GetSamplesInTotal());
}

TEST(SimpleConverters, BufferCalculations) {
    struct Case {
        const char* name;
        std::unique_ptr<SpecificSRconverterBase<int16_t>> conv;
        int32_t maxIn;
        int32_t wantLimit;
        std::vector<std::pair<int32_t, int32_t>> inForOut;   // out -> allowed input
        std::vector<std::pair<int32_t, int32_t>> outForIn;   // in -> output
    };
    std::vector<Case> cases;
    cases.push_back({"silence at equal rates", std::make_unique<SameOrSilenceSRconverter<int16_t>>(48000, 48000, false),
                     512, 512, {{0, 0}, {1, 0}, {100, 98}, {512, 512}, {9999, 512}}, {{100, 100}, {0, 0}}});
    cases.push_back({"nearest 44100 -> 48000", std::make_unique<NearestNeighborSRconverter<int16_t>>(44100, 48000, false),
                     1024, 1117, {{1, 0}, {2, 0}, {3, 1}, {1000, 917}, {1117, 1024}}, {{1024, 1115}, {1, 2}}});
    cases.push_back({"linear 48000 -> 44100 adds its extra", std::make_unique<LinearSRconverter<int16_t>>(48000, 44100, false),
                     1000, 920, {{0, 0}, {1, 0}, {919, 999}, {920, 1000}, {500, 543}}, {{1000, 920}, {1, 2}}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.wantLimit, c.conv->Preflight(c.maxIn, -1));
        for (auto& io : c.inForOut) {
            SCOPED_TRACE(io.first);
            EXPECT_EQ(io.second, c.conv->CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(io.first));
        }
        for (auto& io : c.outForIn) {
            SCOPED_TRACE(io.first);
            EXPECT_EQ(io.second, c.conv->CalcMaxOutputSamplesBasedOnNumOfInputSamples(io.first));
        }
        EXPECT_EQ(4, c.conv->GetMinSafeInputAmountInSamples());
        EXPECT_EQ(0, c.conv->GetMinSafePreFeedAmountInSamples());
        EXPECT_EQ(0u, c.conv->GetAllocUsageInBytes());
    }
}

TEST(SimpleConverters, RefusalsWriteNothingAndLeaveTheConverterUsable) {
    struct Case {
        const char* name;
        std::unique_ptr<SpecificSRconverterBase<int16_t>> conv;
        const char* className;
    };
    std::vector<Case> cases;
    cases.push_back({"silence", std::make_unique<SameOrSilenceSRconverter<int16_t>>(0, 48000, false), "SameOrSilenceSRconverter"});
    cases.push_back({"nearest", std::make_unique<NearestNeighborSRconverter<int16_t>>(0, 48000, false), "NearestNeighborSRconverter"});
    cases.push_back({"linear", std::make_unique<LinearSRconverter<int16_t>>(0, 48000, false), "LinearSRconverter"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpecificSRconverterBase<int16_t>& conv = *c.conv;
        std::vector<int16_t> in(64, 5), out(256, 77);
        ExpectXError([&] { conv.Process(in.data(), 4, out.data(), nullptr, false); }, "CORE_UNABLE_TO_DO",
                     {S("str className", c.className), S("str methodName", "Process"),
                      S("str preventedAction", "continue since ! iIsPreflighted")});
        ExpectXError([&] { conv.Preflight(16, -1); }, "CORE_INTEGER_OUT_OF_RANGE",
                     {S("str valName", "srcRateInSamplesPerSec"), I("int32 val", 0)});
        ExpectXError([&] { conv.CalcMaxOutputSamplesBasedOnNumOfInputSamples(16); }, "CORE_INTEGER_OUT_OF_RANGE", {});
        EXPECT_TRUE(conv.ReConfigure(24000, 48000, false));
        conv.Preflight(16, -1);
        ExpectXError([&] { conv.Process(in.data(), 17, out.data(), nullptr, false); }, "CORE_INTEGER_OUT_OF_RANGE",
                     {S("str className", c.className), S("str valName", "nIn"), I("int32 val", 17),
                      I("int32 minVal", 0), I("int32 maxVal", 16)});
        ExpectXError([&] { conv.Process(in.data(), -1, out.data(), nullptr, false); }, "CORE_INTEGER_OUT_OF_RANGE", {});
        ExpectXError([&] { conv.Process(nullptr, 4, out.data(), nullptr, false); }, "CORE_PTR_IS_NULL",
                     {S("str pointerName", "in")});
        ExpectXError([&] { conv.Process(in.data(), 4, nullptr, nullptr, false); }, "CORE_PTR_IS_NULL",
                     {S("str pointerName", "out")});
        for (int16_t v : out) ASSERT_EQ(77, v);
        EXPECT_EQ(0, conv.GetSamplesInTotal());
        conv.Reset();
        conv.Preflight(16, -1);
        EXPECT_EQ(c.conv->GetQualityType() == kSRConverterSameOrSilence ? 8 : 7,
                  conv.Process(in.data(), 4, out.data(), nullptr, false));
    }
}

// Over random rate pairs and buffer sizes, no call writes past GetMaxOutputBufInSamples(), and
// a stream of known length ends with exactly GetTotalSamplesInDestRate() outputs.
TEST(SimpleConverters, NeverWriteBeyondTheLimitAndCompleteTheKnownLength) {
    std::mt19937 rng(1234);
    const int32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 47999, 48000, 88200, 96000, 192000};
    for (int trial = 0; trial < 300; ++trial) {
        const int32_t src = rates[rng() % 11];
        const int32_t dest = rates[rng() % 11];
        const int32_t maxIn = 1 + static_cast<int32_t>(rng() % 300);
        const int64_t total = maxIn + static_cast<int64_t>(rng() % 2000);
        SCOPED_TRACE(std::to_string(src) + " -> " + std::to_string(dest) + " maxIn " + std::to_string(maxIn) +
                     " total " + std::to_string(total));
        std::vector<std::unique_ptr<SpecificSRconverterBase<int16_t>>> convs;
        convs.push_back(std::make_unique<SameOrSilenceSRconverter<int16_t>>(src, dest, false));
        convs.push_back(std::make_unique<NearestNeighborSRconverter<int16_t>>(src, dest, false));
        convs.push_back(std::make_unique<LinearSRconverter<int16_t>>(src, dest, false));
        for (auto& conv : convs) {
            conv->Preflight(maxIn, total);
            int64_t fed = 0;
            while (fed < total) {
                int32_t n = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(maxIn));
                if (n > total - fed) n = static_cast<int32_t>(total - fed);
                const std::vector<int32_t> in(static_cast<size_t>(n), 100);
                Feed<int16_t>(*conv, in, conv->IsLastInputBuffer(n));
                fed += n;
            }
            if (conv->GetQualityType() != kSRConverterNearestNeighbor) {
                EXPECT_EQ(conv->GetTotalSamplesInDestRate(), conv->GetSamplesOutTotal()) << conv->GetQualityType();
            }
        }
    }
}
