// The high-quality converters' Process allocates nothing, on exact rows and interpolated ones, for
// every width; after PreAllocInternals their Preflight allocates nothing either.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocCounter.h"
#include "PolyphaseSRconverter.h"

namespace {

// Streams buffers of changing length through the two high-quality converters and expects no
// allocation once Preflight is done. The template runs each quality and rate pair for one sample
// type, and the tests below call it for three widths. The last test compares a converter that was
// pre-allocated with one that was not, which also proves that the counter notices allocations.
template <class T>
void RunBothQualities() {
    // 44100:48000 reduces to 147:160, but 44100:47999 only to 6300:6857, which needs far more
    // filter phases. The equal pair covers a ratio of one.
    const int32_t pairs[][2] = {{44100, 48000}, {48000, 44100}, {44100, 47999}, {48000, 48000}};
    for (SRConverterQuality q : {kSRConverterHQ, kSRConverterVHQ}) {
        for (const auto& pr : pairs) {
            SCOPED_TRACE(std::to_string(q) + " " + std::to_string(pr[0]) + " -> " + std::to_string(pr[1]));
            PolyphaseSRconverter<T> conv(pr[0], pr[1], true, q);
            const int32_t limit = conv.Preflight(512, 512 * 6);
            std::vector<T> in(512), out(static_cast<size_t>(limit));
            // Values run from -1000 to 999, which fits all the sample widths.
            for (size_t i = 0; i < in.size(); ++i) in[i] = T(static_cast<int32_t>(i * 37 % 2000) - 1000);
            kivtest::AllocScope scope;
            for (int b = 0; b < 7; ++b) {
                // Lengths are 300, 512, 302, 512, 304, 512 and then 0, so the converter is also
                // called without input.
                const int32_t n = b == 6 ? 0 : b % 2 ? 512 : 300 + b;
                conv.Process(in.data(), n, out.data(), nullptr, conv.IsLastInputBuffer(n));
            }
            EXPECT_EQ(0, scope.Count());
        }
    }
}

}  // namespace

TEST(PolyphaseRealtime, ProcessAllocatesNothing) {
    {
        SCOPED_TRACE("16-bit");
        RunBothQualities<int16_t>();
    }
    {
        SCOPED_TRACE("24-bit");
        RunBothQualities<Packed24BitSample>();
    }
    {
        SCOPED_TRACE("32-bit");
        RunBothQualities<int32_t>();
    }
}

TEST(PolyphaseRealtime, PreflightAfterPreAllocAllocatesNothing) {
    for (SRConverterQuality q : {kSRConverterHQ, kSRConverterVHQ}) {
        SCOPED_TRACE(q);
        PolyphaseSRconverter<int16_t> conv(44100, 48000, false, q);
        conv.PreAllocInternals(1024);
        kivtest::AllocScope scope;
        conv.Preflight(1024, -1);
        EXPECT_EQ(0, scope.Count());
        EXPECT_TRUE(conv.IsPreflighted());

        // Without it the filter and the history are allocated there; the counter sees it.
        PolyphaseSRconverter<int16_t> cold(44100, 48000, false, q);
        // Opened after the converter is built, so it counts Preflight alone; the zero check on the
        // outer scope has already been made by then.
        kivtest::AllocScope coldScope;
        cold.Preflight(1024, -1);
        EXPECT_GE(coldScope.Count(), 1);
    }
}
