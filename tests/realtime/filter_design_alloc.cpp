// Designing equaliser bands and plotting their response allocate nothing, so a host may
// redesign a band on its audio thread when the user moves a control.
#include <gtest/gtest.h>

#include "AllocCounter.h"
#include "KIVFilterDesign.h"

namespace {

TEST(FilterRealtime, DesignAndPlotAllocateNothing) {
    const kivFilterSpec_t specs[9] = {
        {0, 1000000, 0, 1000},  {1, 1000000, 600, 1414}, {2, 100000, -900, 0},   {3, 8000000, 450, 0},
        {4, 18000000, 0, 0},    {5, 30000, 0, 0},        {6, 60000, 0, 10000},   {1, 250000, -1200, 2000},
        {1, 6000000, 11999, 500},
    };
    double sink = 0.0;
    short out[512];
    float ratio = 0.0f;
    kivtest::AllocScope scope;
    for (const kivFilterSpec_t& s : specs) {
        for (kivFiltDesignType_t design : {kKivFiltDesignDirect, kKivFiltDesignTransformed}) {
            const kivFilterDesign_t d = KIVDesignFilter(s, design, 48000.0);
            sink += d.c[0] + d.c[4];
        }
    }
    KIVPlotFilter(out, 512, specs, 9, 100.0f, 10.0f, 23000.0f, 48000.0f, &ratio);
    EXPECT_EQ(0, scope.Count());
    EXPECT_NE(0.0, sink);
    EXPECT_GT(ratio, 1.0f);
}

}  // namespace
