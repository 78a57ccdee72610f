// Where the converters' arithmetic meets its widths: output limits that do not fit 32 bits,
// stream lengths whose sample positions do not fit 64 bits, and input after a final buffer.
// Each table row is a call sequence that used to write past the promised limit, hang or wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConverterTestSupport.h"
#include "SRconverter.h"

using convtest::ExpectXError;
using convtest::I;
using convtest::S;

namespace {

const int16_t kCanary = 0x5A5A;
const int32_t kRefused = -1;

typedef std::unique_ptr<SpecificSRconverterBase<int16_t>> Converter;

Converter Make(int32_t quality, int32_t src, int32_t dest) {
    return Converter(Allocate16BitSRconverter(static_cast<SRConverterQuality>(quality), src, dest, false));
}

const char* ClassName(int32_t quality) {
    switch (quality) {
        case 0: return "SameOrSilenceSRconverter";
        case 1: return "NearestNeighborSRconverter";
        case 2: return "LinearSRconverter";
        default: return "SincInterpSRconverter";
    }
}

// One Process call into a buffer of exactly the promised limit followed by canaries; returns
// the count, or kRefused when the call throws. A refused call writes nothing and changes no
// total; no call writes past the limit.
int32_t Step(SpecificSRconverterBase<int16_t>& conv, int32_t quality, int32_t nIn, bool last,
             std::vector<int32_t>* values = nullptr) {
    const std::vector<int16_t> in(static_cast<size_t>(nIn > 0 ? nIn : 1), 1000);
    const size_t limit = static_cast<size_t>(conv.GetMaxOutputBufInSamples());
    std::vector<int16_t> out(limit + 8, kCanary);
    const int64_t inBefore = conv.GetSamplesInTotal(), outBefore = conv.GetSamplesOutTotal();
    int32_t n = kRefused;
    bool returned = false;
    const XError e = kivtest::CatchXError([&] {
        n = conv.Process(in.data(), nIn, out.data(), nullptr, last);
        returned = true;
    });
    if (!returned) {
        kivtest::CheckXError(e, "CORE_UNABLE_TO_DO",
                             {S("str className", ClassName(quality)), S("str methodName", "Process"),
                              S("str preventedAction", "take input after the final buffer until Reset"),
                              kivtest::P("ptr unableValue", &conv)});
        for (int16_t v : out) EXPECT_EQ(kCanary, v);
        EXPECT_EQ(inBefore, conv.GetSamplesInTotal());
        EXPECT_EQ(outBefore, conv.GetSamplesOutTotal());
        return kRefused;
    }
    EXPECT_LE(static_cast<size_t>(n), limit);
    for (size_t i = limit; i < out.size(); ++i) EXPECT_EQ(kCanary, out[i]) << "written past the limit at " << i;
    if (values) values->insert(values->end(), out.begin(), out.begin() + n);
    return n;
}

}  // namespace

TEST(ConverterBounds, OutputLimitsThatDoNotFit32BitsAreRefused) {
    // ceil(maxIn * dest / src) plus the converter's extra room must fit 32 bits; the refusal
    // names the largest maximum input that fits, and that one is accepted.
    struct Case {
        const char* name;
        int32_t quality, src, dest, maxIn;
        int32_t wantLargest;
    };
    const Case cases[] = {
        {"silence 1 -> 113025460, maxIn 38 (wrapped to 184)", 0, 1, 113025460, 38, 18},
        {"silence 1 -> INT32_MAX, maxIn 2", 0, 1, INT32_MAX, 2, 1},
        {"nearest 3 -> 1431655766, maxIn 917 (wrapped to 205)", 1, 3, 1431655766, 917, 3},
        {"nearest 3 -> 1431655766, maxIn 4: only the extra room passes 32 bits", 1, 3, 1431655766, 4, 3},
        {"linear 3 -> 1431655766, maxIn 917", 2, 3, 1431655766, 917, 3},
        {"linear 1 -> INT32_MAX: the extra room alone fills 32 bits", 2, 1, INT32_MAX, 1, 0},
        {"sinc Q9 1 -> 96000, maxIn 30000", 3, 1, 96000, 30000, 22365},
        {"sinc Q9 1 -> 96000, maxIn 22369: only the taps' room passes 32 bits", 3, 1, 96000, 22369, 22365},
        {"sinc Q257 1 -> 96000, maxIn 22369", 7, 1, 96000, 22369, 22241},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Converter conv = Make(c.quality, c.src, c.dest);
        ExpectXError([&] { conv->Preflight(c.maxIn, -1); }, "CORE_INTEGER_OUT_OF_RANGE",
                     {S("str className", "SRconverter"), S("str methodName", "Preflight"),
                      S("str valName", "maxInputBufferSize"), I("int32 val", c.maxIn), I("int32 minVal", 1),
                      I("int32 maxVal", c.wantLargest)});
        EXPECT_FALSE(conv->IsPreflighted());
        EXPECT_EQ(0, conv->GetMaxInputBufInSamples());
        EXPECT_EQ(0, conv->GetMaxOutputBufInSamples());
        std::vector<int16_t> in(4, 1), out(8, kCanary);
        EXPECT_THROW(conv->Process(in.data(), 4, out.data(), nullptr, false), XError);
        for (int16_t v : out) ASSERT_EQ(kCanary, v);
        if (c.wantLargest > 0) {
            const int32_t limit = conv->Preflight(c.wantLargest, -1);
            EXPECT_GE(limit, 1);
            conv->Reset();
            EXPECT_THROW(conv->Preflight(c.wantLargest + 1, -1), XError);
        }
    }
}

TEST(ConverterBounds, StreamLengthsWhosePositionsDoNotFit64BitsAreRefused) {
    // A stream's length times the larger rate must fit 64 bits (48000 * 2e14 does not).
    struct Case {
        const char* name;
        int32_t quality, src, dest;
        int64_t longest;
        int64_t wantDestTotal;  // of the longest
    };
    const Case cases[] = {
        {"silence at equal rates 48000", 0, 48000, 48000, 192153584101139, 192153584101139},
        {"linear 44100 -> 48000", 2, 44100, 48000, 192153584101139, 209146758205322},
        {"sinc Q9 48000 -> 44100", 3, 48000, 44100, 192153584101139, 176541105392922},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Converter conv = Make(c.quality, c.src, c.dest);
        EXPECT_EQ(c.longest, conv->MaxStreamLength());
        ExpectXError([&] { conv->Preflight(1024, 200000000000000); }, "CORE_INTEGER_OUT_OF_RANGE",
                     {S("str className", "SRconverter"), S("str methodName", "Preflight"),
                      S("str valName", "totalSamplesIn"), S("str val", "200000000000000"),
                      S("str maxVal", std::to_string(c.longest).c_str())});
        EXPECT_FALSE(conv->IsPreflighted());
        EXPECT_EQ(0, conv->GetTotalSamplesInDestRate());
        conv->Preflight(1024, c.longest);
        EXPECT_EQ(c.wantDestTotal, conv->GetTotalSamplesInDestRate());
    }

    // A stream of unknown length is refused the input that would take it past the longest.
    // At INT32_MAX -> 1 that is 4294967296 samples; the silence converter does not read its
    // input, so two calls of INT32_MAX samples get there quickly.
    Converter silence = Make(0, INT32_MAX, 1);
    silence->Preflight(INT32_MAX, -1);
    EXPECT_EQ(4294967296, silence->MaxStreamLength());
    const int16_t one = 0;
    int16_t out[2] = {kCanary, kCanary};
    EXPECT_EQ(1, silence->Process(&one, INT32_MAX, out, nullptr, false));
    EXPECT_EQ(1, silence->Process(&one, INT32_MAX, out, nullptr, false));
    out[0] = kCanary;
    ExpectXError([&] { silence->Process(&one, 3, out, nullptr, false); }, "CORE_INTEGER_OUT_OF_RANGE",
                 {S("str className", "SameOrSilenceSRconverter"), S("str methodName", "Process"),
                  S("str valName", "nIn"), I("int32 val", 3), I("int32 maxVal", 2)});
    EXPECT_EQ(kCanary, out[0]);
    EXPECT_EQ(4294967294, silence->GetSamplesInTotal());
    EXPECT_EQ(1, silence->Process(&one, 2, out, nullptr, true));
}

TEST(ConverterBounds, InputAfterAFinalBufferIsRefusedUntilReset) {
    // Each row is a call sequence: (nIn, isLastBuffer) and the count it returns, or kRefused.
    // Calls without input after the final buffer write what is still owed and nothing more.
    struct Call {
        int32_t nIn;
        bool last;
        int32_t want;
    };
    struct Case {
        const char* name;
        int32_t quality, src, dest, maxIn;
        int64_t total;
        std::vector<Call> calls;
    };
    const std::vector<Case> cases = {
        {"silence, final buffers fed on (then wrote 12 samples into a buffer of 4)", 0, 48000, 48000, 4, 4,
         {{4, true, 4}, {4, true, kRefused}, {4, true, kRefused}, {4, false, kRefused}, {0, false, 0}, {0, true, 0}}},
        {"silence, a final buffer past what the input owes, then an empty call (then a negative count)", 0, 3, 2, 6,
         7, {{3, false, 2}, {3, true, 3}, {0, false, 0}, {3, false, kRefused}, {0, true, 0}}},
        {"nearest, input after the final buffer", 1, 2, 3, 4, 8,
         {{4, false, 6}, {4, true, 6}, {4, false, kRefused}, {1, true, kRefused}, {0, false, 0}}},
        {"linear, input after the final buffer", 2, 1, 2, 4, 4,
         {{4, true, 8}, {4, false, kRefused}, {0, true, 0}, {0, false, 0}}},
        {"sinc Q9 at equal rates, input after the final buffer (then read before its ring)", 3, 48000, 48000, 8, 16,
         {{8, false, 4}, {8, true, 12}, {8, false, kRefused}, {8, false, kRefused}, {0, false, 0}, {0, true, 0}}},
        {"sinc Q33 44100 -> 48000, a final buffer drained past the limit, then input", 5, 44100, 48000, 16, 64,
         {{16, true, 51}, {16, false, kRefused}, {0, true, 19}, {0, true, 0}, {1, true, kRefused}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Converter conv = Make(c.quality, c.src, c.dest);
        conv->Preflight(c.maxIn, c.total);
        std::vector<int32_t> first;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            EXPECT_EQ(c.calls[i].want, Step(*conv, c.quality, c.calls[i].nIn, c.calls[i].last, i == 0 ? &first : nullptr));
        }
        // A reset converter takes a new stream, which starts as the first one did.
        conv->Reset();
        conv->Preflight(c.maxIn, c.total);
        std::vector<int32_t> again;
        EXPECT_EQ(c.calls[0].want, Step(*conv, c.quality, c.calls[0].nIn, c.calls[0].last, &again));
        EXPECT_EQ(first, again);
    }
}
