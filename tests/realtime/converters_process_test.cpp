// Converters' Process allocates nothing, for every quality and sample width, through the final
// buffer of a stream and a call after it; after PreAllocInternals the sinc converter's
// Preflight allocates nothing either.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "SRconverter.h"
#include "SincInterpSRconverter.h"

namespace {

template <class T>
void RunAllQualities(SpecificSRconverterBase<T>* (*allocate)(SRConverterQuality, int32_t, int32_t, bool)) {
    const int32_t pairs[][2] = {{44100, 48000}, {48000, 44100}, {44100, 22050}, {48000, 48000}};
    for (int32_t q = 0; q <= kSRConverterVHQ; ++q) {
        for (const auto& pr : pairs) {
            SCOPED_TRACE(std::to_string(q) + " " + std::to_string(pr[0]) + " -> " + std::to_string(pr[1]));
            std::unique_ptr<SpecificSRconverterBase<T>> conv(allocate(static_cast<SRConverterQuality>(q), pr[0], pr[1], true));
            // Six buffers, the last one final, then a call without input after it.
            const int32_t limit = conv->Preflight(512, 300 + 302 + 304 + 3 * 512);
            std::vector<T> in(512), out(static_cast<size_t>(limit));
            for (size_t i = 0; i < in.size(); ++i) in[i] = T(static_cast<int32_t>(i * 37 % 2000) - 1000);
            kivtest::AllocScope scope;
            for (int b = 0; b < 6; ++b) {
                const int32_t n = b % 2 ? 512 : 300 + b;
                conv->Process(in.data(), n, out.data(), nullptr, conv->IsLastInputBuffer(n));
            }
            conv->Process(in.data(), 0, out.data(), nullptr, true);
            EXPECT_EQ(0, scope.Count());
            EXPECT_EQ(conv->GetTotalSamplesInSrcRate(), conv->GetSamplesInTotal());
        }
    }
}

}  // namespace

TEST(ConvertersRealtime, ProcessAllocatesNothing) {
    {
        SCOPED_TRACE("16-bit");
        RunAllQualities<int16_t>(&Allocate16BitSRconverter);
    }
    {
        SCOPED_TRACE("24-bit");
        RunAllQualities<Packed24BitSample>(&Allocate24BitSRconverter);
    }
    {
        SCOPED_TRACE("32-bit");
        RunAllQualities<int32_t>(&Allocate32BitSRconverter);
    }
}

TEST(ConvertersRealtime, PreflightAfterPreAllocAllocatesNothing) {
    const int32_t qs[] = {9, 17, 33, 129, 257};
    for (int32_t q : qs) {
        SCOPED_TRACE(q);
        SincInterpSRconverter<int16_t> conv(32000, 44100, false, q);
        conv.PreAllocInternals(1024);
        kivtest::AllocScope scope;
        conv.Preflight(1024, -1);
        EXPECT_EQ(0, scope.Count());
        EXPECT_TRUE(conv.IsPreflighted());

        // Without it the ring (and a table not yet built) is allocated there; the counter sees it.
        SincInterpSRconverter<int16_t> cold(32000, 44100, false, q);
        kivtest::AllocScope coldScope;
        cold.Preflight(1024, -1);
        EXPECT_GE(coldScope.Count(), 1);
    }
}
