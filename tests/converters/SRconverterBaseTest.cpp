// The converter base: Preflight's sizing and checks, the totals, ReConfigure and the rate
// conversions, through a probe converter that records what its sizing hook receives.
#include <gtest/gtest.h>

#include "ConverterTestSupport.h"
#include "SRconverter.h"

using convtest::ExpectXError;
using convtest::I;
using convtest::S;

namespace {

class ProbeConverter : public SpecificSRconverterBase<int16_t> {
public:
    using SpecificSRconverterBase<int16_t>::SpecificSRconverterBase;

    int32_t hookMaxOut = -1;
    int32_t hookExtra = -1;
    int32_t hookCalls = 0;
    bool setLimit = true;

    SRConverterQuality GetQualityType() const override { return kSRConverterLinear; }
    int32_t Process(const int16_t*, int32_t nIn, int16_t*, void*, bool isLastBuffer) override {
        if (isLastBuffer) LastBufferAcquired(nIn);
        AddToSamplesInTotal(nIn);
        return 0;
    }
    void CallSetMax(int32_t n) { SetMaxOutputBufInSamples(n); }
    void CallLastBufferAcquired(int32_t n) { LastBufferAcquired(n); }
    void CallAddIn(int32_t n) { AddToSamplesInTotal(n); }
    void CallAddOut(int32_t n) { AddToSamplesOutTotal(n); }

protected:
    void PreflightInternals(int32_t maxOut, int32_t extra) override {
        hookMaxOut = maxOut;
        hookExtra = extra;
        ++hookCalls;
        if (setLimit) SetMaxOutputBufInSamples(maxOut + extra);
    }
};

}  // namespace

TEST(SRconverterBase, PreflightSizingAndKnownTotals) {
    struct Case {
        const char* name;
        int32_t src, dest, maxIn;
        int64_t total;
        int32_t wantMaxOut, wantExtra;
        int64_t wantTotalSrc, wantTotalDest;
    };
    const Case cases[] = {
        {"up 44100->48000, length not given", 44100, 48000, 1024, -1, 1115, 2, -1, -1},
        {"down 48000->44100, length 4410", 48000, 44100, 1000, 4410, 919, 1, 4410, 4052},
        {"equal rates pass maxIn and no extra", 48000, 48000, 512, 5000, 512, 0, 5000, 5000},
        {"total equal to maxIn is accepted", 44100, 48000, 1000, 1000, 1089, 2, 1000, 1089},
        {"whole ratio 2:1 up", 24000, 48000, 100, 301, 200, 2, 301, 602},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeConverter conv(c.src, c.dest, false);
        EXPECT_EQ(c.wantMaxOut + c.wantExtra, conv.Preflight(c.maxIn, c.total));
        EXPECT_EQ(c.wantMaxOut, conv.hookMaxOut);
        EXPECT_EQ(c.wantExtra, conv.hookExtra);
        EXPECT_EQ(c.wantTotalSrc, conv.GetTotalSamplesInSrcRate());
        EXPECT_EQ(c.wantTotalDest, conv.GetTotalSamplesInDestRate());
        EXPECT_EQ(c.maxIn, conv.GetMaxInputBufInSamples());
        EXPECT_TRUE(conv.IsPreflighted());
    }
}

TEST(SRconverterBase, IsLastInputBufferFollowsTheKnownLength) {
    ProbeConverter unknown(44100, 48000, false);
    unknown.Preflight(1024, -1);
    EXPECT_FALSE(unknown.IsLastInputBuffer(1024));
    EXPECT_FALSE(unknown.IsLastInputBuffer(2147483647));

    ProbeConverter known(48000, 44100, false);
    known.Preflight(1000, 2500);
    EXPECT_FALSE(known.IsLastInputBuffer(1000));
    known.Process(nullptr, 1000, nullptr, nullptr, false);
    known.Process(nullptr, 1000, nullptr, nullptr, false);
    EXPECT_FALSE(known.IsLastInputBuffer(499));
    EXPECT_TRUE(known.IsLastInputBuffer(500));
    EXPECT_TRUE(known.IsLastInputBuffer(501));
}

TEST(SRconverterBase, PreflightRefusals) {
    ProbeConverter conv(44100, 48000, false);
    ExpectXError([&] { conv.Preflight(0, -1); }, "CORE_INTEGER_TOO_SMALL",
                 {S("str className", "SRconverter"), S("str methodName", "Preflight"),
                  S("str intName", "maxInputBufferSize"), I("int32 intVal", 0), I("int32 minIntVal", 1)});
    EXPECT_FALSE(conv.IsPreflighted());
    ExpectXError([&] { conv.Preflight(1000, 999); }, "CORE_INTEGER_TOO_SMALL",
                 {S("str intName", "totalSamplesIn"), I("int32 intVal", 999), I("int32 minIntVal", 1000)});
    EXPECT_EQ(0, conv.hookCalls);
    EXPECT_FALSE(conv.IsPreflighted());
    EXPECT_EQ(0, conv.GetMaxInputBufInSamples());
    EXPECT_EQ(1115 + 2, conv.Preflight(1024, -1));
}

TEST(SRconverterBase, RatesBelowOneAreRefusedBeforeAnyDivision) {
    struct Case {
        const char* name;
        int32_t src, dest;
        const char* valName;
        int32_t val;
    };
    const Case cases[] = {
        {"source 0", 0, 48000, "srcRateInSamplesPerSec", 0},
        {"source negative", -44100, 48000, "srcRateInSamplesPerSec", -44100},
        {"destination 0", 44100, 0, "destRateInSamplesPerSec", 0},
        {"both 0, source first", 0, 0, "srcRateInSamplesPerSec", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeConverter conv(c.src, c.dest, false);
        ExpectXError([&] { conv.Preflight(100, 1000); }, "CORE_INTEGER_OUT_OF_RANGE",
                     {S("str className", "SRconverter"), S("str methodName", "Preflight"), S("str valName", c.valName),
                      I("int32 val", c.val), I("int32 minVal", 1)});
        EXPECT_FALSE(conv.IsPreflighted());
        EXPECT_EQ(0, conv.hookCalls);
        EXPECT_EQ(0, conv.GetTotalSamplesInDestRate());
        if (c.src != c.dest) ExpectXError([&] { conv.ConvertToDestRate(100); }, "CORE_INTEGER_OUT_OF_RANGE", {});
        // Usable once given rates it can divide by.
        EXPECT_TRUE(conv.ReConfigure(32000, 48000, false));
        EXPECT_EQ(150 + 2, conv.Preflight(100, -1));
    }
}

TEST(SRconverterBase, SecondPreflightOnlyReturnsTheLimit) {
    ProbeConverter conv(44100, 48000, false);
    EXPECT_EQ(1117, conv.Preflight(1024, 5000));
    EXPECT_EQ(1117, conv.Preflight(10, -1));
    EXPECT_EQ(1, conv.hookCalls);
    EXPECT_EQ(1024, conv.GetMaxInputBufInSamples());
    EXPECT_EQ(5000, conv.GetTotalSamplesInSrcRate());
}

TEST(SRconverterBase, SizingWithoutOutputRoomResetsAndThrows) {
    ProbeConverter conv(44100, 48000, false);
    conv.setLimit = false;
    ExpectXError([&] { conv.Preflight(100, 500); }, "CORE_CONSISTENCY_CHECK_FAILURE",
                 {S("str className", "SRconverter"), S("str methodName", "Preflight"), I("int32 idNum", 0)});
    EXPECT_FALSE(conv.IsPreflighted());
    EXPECT_EQ(0, conv.GetMaxInputBufInSamples());
    EXPECT_EQ(0, conv.GetTotalSamplesInSrcRate());
}

TEST(SRconverterBase, ProtectedSettersRefuse) {
    ProbeConverter conv(44100, 48000, false);
    ExpectXError([&] { conv.CallSetMax(0); }, "CORE_CONSISTENCY_CHECK_FAILURE",
                 {S("str methodName", "SetMaxOutputBufInSamples"), I("int32 idNum", 0)});
    conv.Preflight(100, -1);
    try {
        conv.CallSetMax(500);
        ADD_FAILURE() << "no refusal";
    } catch (const XError& e) {
        EXPECT_STREQ("CORE_UNABLE_TO_DO", e.Code());
        EXPECT_STREQ("Process", e.ContextStr("str methodName"));
        EXPECT_STREQ("continue since iIsPreflighted", e.ContextStr("str preventedAction"));
        EXPECT_EQ(static_cast<const void*>(&conv), e.ContextPtr("ptr unableValue"));
    }
    EXPECT_EQ(111, conv.GetMaxOutputBufInSamples());
    ExpectXError([&] { conv.CallAddIn(-1); }, "CORE_CONSISTENCY_CHECK_FAILURE",
                 {S("str methodName", "AddToSamplesInTotal"), I("int32 idNum", -1)});
    ExpectXError([&] { conv.CallAddOut(-7); }, "CORE_CONSISTENCY_CHECK_FAILURE",
                 {S("str methodName", "AddToSamplesOutTotal"), I("int32 idNum", -7)});
    conv.CallAddIn(5);
    conv.CallAddOut(6);
    EXPECT_EQ(5, conv.GetSamplesInTotal());
    EXPECT_EQ(6, conv.GetSamplesOutTotal());
}

TEST(SRconverterBase, LastBufferAcquiredSetsAnUnknownLengthOnce) {
    ProbeConverter conv(44100, 48000, false);
    conv.Preflight(1000, -1);
    conv.Process(nullptr, 1000, nullptr, nullptr, false);
    conv.CallLastBufferAcquired(300);
    EXPECT_EQ(1300, conv.GetTotalSamplesInSrcRate());
    EXPECT_EQ(1415, conv.GetTotalSamplesInDestRate());  // ceil(1300 * 48000 / 44100) = ceil(1414.97)
    conv.CallLastBufferAcquired(900);
    EXPECT_EQ(1300, conv.GetTotalSamplesInSrcRate());

    ProbeConverter known(44100, 48000, false);
    known.Preflight(1000, 4000);
    known.CallLastBufferAcquired(10);
    EXPECT_EQ(4000, known.GetTotalSamplesInSrcRate());
}

TEST(SRconverterBase, RateConversionsRound) {
    struct Case {
        const char* name;
        int32_t src, dest;
        int64_t in;
        int64_t wantToDest, wantToSrc;
    };
    const Case cases[] = {
        {"44100->48000, 1000 / 1088", 44100, 48000, 1000, 1088, 919},
        {"to dest of 1088 is 1184; to src of 1088 rounds up to 1000", 44100, 48000, 1088, 1184, 1000},
        {"equal rates return the count", 48000, 48000, 12345, 12345, 12345},
        {"halves round up", 2, 1, 3, 2, 6},
        {"negative counts", 44100, 48000, -1000, -1087, -918},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeConverter conv(c.src, c.dest, false);
        EXPECT_EQ(c.wantToDest, conv.ConvertToDestRate(c.in));
        EXPECT_EQ(c.wantToSrc, conv.ConvertToSrcRate(c.in));
    }
}

TEST(SRconverterBase, ReConfigureAndReset) {
    ProbeConverter conv(44100, 48000, false);
    conv.Preflight(1024, 9000);
    EXPECT_FALSE(conv.ReConfigure(44100, 48000, false));
    EXPECT_TRUE(conv.IsPreflighted());
    EXPECT_EQ(9000, conv.GetTotalSamplesInSrcRate());

    EXPECT_TRUE(conv.ReConfigure(44100, 48000, true));
    EXPECT_FALSE(conv.IsPreflighted());
    EXPECT_TRUE(conv.IsSrcEndianSwapAsPartOfProcess());
    EXPECT_EQ(0, conv.GetMaxInputBufInSamples());
    EXPECT_EQ(0, conv.GetMaxOutputBufInSamples());
    EXPECT_EQ(0, conv.GetTotalSamplesInSrcRate());
    EXPECT_EQ(0, conv.GetTotalSamplesInDestRate());

    EXPECT_TRUE(conv.ReConfigure(48000, 32000, true));
    EXPECT_EQ(48000, conv.GetSrcRateInSamplesPerSecond());
    EXPECT_EQ(32000, conv.GetDestRateInSamplesPerSecond());
    conv.Preflight(300, -1);
    conv.Process(nullptr, 300, nullptr, nullptr, false);
    conv.Reset();
    EXPECT_FALSE(conv.IsPreflighted());
    EXPECT_EQ(0, conv.GetSamplesInTotal());
    EXPECT_EQ(48000, conv.GetSrcRateInSamplesPerSecond());
    EXPECT_TRUE(conv.IsSrcEndianSwapAsPartOfProcess());
}

TEST(SRconverterBase, BufferCalculationsNeedPreflight) {
    ProbeConverter conv(44100, 48000, false);
    ExpectXError([&] { conv.CalcMaxOutputSamplesBasedOnNumOfInputSamples(10); }, "CORE_UNABLE_TO_DO",
                 {S("str className", "SRconverter"), S("str methodName", "CalcMaxOutputSamplesBasedOnNumOfInputSamples"),
                  S("str preventedAction", "continue since ! iIsPreflighted")});
    ExpectXError([&] { conv.CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(10); }, "CORE_UNABLE_TO_DO",
                 {S("str methodName", "CalcMaxInputSamplesAllowedBasedOnOutputBufferSize")});
    conv.Preflight(1024, -1);
    EXPECT_EQ(1117, conv.CalcMaxOutputSamplesBasedOnNumOfInputSamples(1));
    EXPECT_EQ(0, conv.CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(1116));
    EXPECT_EQ(1024, conv.CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(1117));
    EXPECT_EQ(4, conv.GetMinSafeInputAmountInSamples());
    EXPECT_EQ(0, conv.GetMinSafePreFeedAmountInSamples());
    EXPECT_EQ(0u, conv.GetAllocUsageInBytes());
}
