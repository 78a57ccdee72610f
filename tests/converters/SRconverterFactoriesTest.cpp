// The three factories: the converter class per quality and sample width, and the refusal of
// qualities outside 0 ... 9.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ConverterTestSupport.h"
#include "PolyphaseSRconverter.h"
#include "SRconverterSimple.h"
#include "SincInterpSRconverter.h"

using convtest::ExpectXError;
using convtest::I;
using convtest::S;

namespace {

template <class T, class Alloc>
void CheckFactory(Alloc allocate, const char* methodName) {
    const int32_t taps[] = {0, 0, 0, 9, 17, 33, 129, 257};
    for (int32_t q = 0; q <= 9; ++q) {
        SCOPED_TRACE(q);
        std::unique_ptr<SpecificSRconverterBase<T>> conv(allocate(static_cast<SRConverterQuality>(q), 44100, 48000, true));
        ASSERT_TRUE(conv);
        EXPECT_EQ(q, conv->GetQualityType());
        EXPECT_FALSE(conv->IsPreflighted());
        EXPECT_EQ(44100, conv->GetSrcRateInSamplesPerSecond());
        EXPECT_EQ(48000, conv->GetDestRateInSamplesPerSecond());
        EXPECT_TRUE(conv->IsSrcEndianSwapAsPartOfProcess());
        SpecificSRconverterBase<T>* raw = conv.get();
        switch (q) {
            case 0: EXPECT_TRUE(dynamic_cast<SameOrSilenceSRconverter<T>*>(raw)); break;
            case 1: EXPECT_TRUE(dynamic_cast<NearestNeighborSRconverter<T>*>(raw)); break;
            case 2: EXPECT_TRUE(dynamic_cast<LinearSRconverter<T>*>(raw)); break;
            case kSRConverterHQ:
            case kSRConverterVHQ: EXPECT_TRUE(dynamic_cast<PolyphaseSRconverter<T>*>(raw)); break;
            default: {
                auto* sinc = dynamic_cast<SincInterpSRconverter<T>*>(raw);
                ASSERT_TRUE(sinc);
                EXPECT_EQ(taps[q], sinc->GetSincTable().GetQuality());
            }
        }
    }
    for (int32_t bad : {10, -1, 100}) {
        SCOPED_TRACE(bad);
        ExpectXError([&] { delete allocate(static_cast<SRConverterQuality>(bad), 44100, 48000, false); },
                     "CORE_INVALID_VALUE",
                     {S("str className", "AudioSampleRateCvrts.cpp "), S("str methodName", methodName),
                      S("str valName", "input parameters"), I("int32 val", bad)});
    }
    // Rates are not examined here; the sinc converter refuses them at Preflight.
    std::unique_ptr<SpecificSRconverterBase<T>> late(allocate(kSRConverterSinc9, 0, 48000, false));
    ExpectXError([&] { late->Preflight(100, -1); }, "CORE_INTEGER_OUT_OF_RANGE", {S("str valName", "srcRateInSamplesPerSec")});
}

}  // namespace

TEST(SRconverterFactories, EachQualityAndWidth) {
    {
        SCOPED_TRACE("16-bit");
        CheckFactory<int16_t>(&Allocate16BitSRconverter, " Allocate16BitSRconverter");
    }
    {
        SCOPED_TRACE("24-bit");
        CheckFactory<Packed24BitSample>(&Allocate24BitSRconverter, " Allocate24BitSRconverter");
    }
    {
        SCOPED_TRACE("32-bit");
        CheckFactory<int32_t>(&Allocate32BitSRconverter, " Allocate32BitSRconverter");
    }
}

TEST(SRconverterFactories, SilenceAtEqualRatesWritesZerosOfTheInputLength) {
    std::unique_ptr<SpecificSRconverterBase<int32_t>> conv(Allocate32BitSRconverter(kSRConverterSameOrSilence, 48000, 48000, false));
    conv->Preflight(64, -1);
    std::vector<int32_t> in(37, 123456), out(64, -1);
    EXPECT_EQ(37, conv->Process(in.data(), 37, out.data(), nullptr, false));
    for (int i = 0; i < 37; ++i) EXPECT_EQ(0, out[i]);
    EXPECT_EQ(-1, out[37]);
}
