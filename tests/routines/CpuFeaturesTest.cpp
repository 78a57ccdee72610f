// The instruction-set choice: the widest set the processor runs, narrowed by KIV_SIMD.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "CpuFeatures.h"
#include "routines/Kernels.h"

using kivcpu::SimdLevel;

TEST(CpuFeatures, OverrideNarrowsButNeverWidens) {
    struct Case {
        const char* name;
        const char* value;
        SimdLevel widest;
        SimdLevel chosen;
        bool understood;
    } cases[] = {
        {"unset", nullptr, SimdLevel::kAvx2, SimdLevel::kAvx2, true},
        {"empty", "", SimdLevel::kSse2, SimdLevel::kSse2, true},
        {"plain on avx2", "plain", SimdLevel::kAvx2, SimdLevel::kPlain, true},
        {"sse2 on avx2", "sse2", SimdLevel::kAvx2, SimdLevel::kSse2, true},
        {"avx2 on avx2", "avx2", SimdLevel::kAvx2, SimdLevel::kAvx2, true},
        {"plain on sse2", "plain", SimdLevel::kSse2, SimdLevel::kPlain, true},
        {"avx2 the processor lacks", "avx2", SimdLevel::kSse2, SimdLevel::kSse2, false},
        {"names are lower case", "SSE2", SimdLevel::kAvx2, SimdLevel::kAvx2, false},
        {"unknown set", "neon", SimdLevel::kAvx2, SimdLevel::kAvx2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool understood = !c.understood;
        EXPECT_EQ(c.chosen, kivcpu::ChooseLevel(c.value, c.widest, &understood));
        EXPECT_EQ(c.understood, understood);
    }
}

// The routine table and the sinc converter run the set chosen for this process; CTest runs the
// routine and converter tests again with KIV_SIMD=plain and KIV_SIMD=sse2.
TEST(CpuFeatures, RoutinesRunTheChosenSet) {
    const SimdLevel widest = kivcpu::Detected().avx2 ? SimdLevel::kAvx2 : SimdLevel::kSse2;
    bool understood = true;
    const SimdLevel expect = kivcpu::ChooseLevel(std::getenv("KIV_SIMD"), widest, &understood);
    EXPECT_EQ(expect, kivcpu::ChosenLevel());
    EXPECT_STREQ(kivcpu::LevelName(expect), AudioSampleHighPerfRoutines::BestKernels().name);
}
