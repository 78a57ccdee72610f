// The eight-output sinc kernels give, to the bit, the sums of the plain tap-by-tap loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CpuFeatures.h"
#include "converters/SincKernels.h"

namespace {

// Comparing bit patterns is stricter than comparing doubles with ==: it tells 0.0 from -0.0, and
// two NaNs match only with the same bits. memcpy reads the pattern without breaking the aliasing
// rules.
uint64_t Bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

}  // namespace

TEST(SincKernels, EightOutputKernelsMatchThePlainLoopBitForBit) {
    struct Kernel {
        const char* name;
        kivsrc::SincDot8Fn fn;
        bool available;
    };
    // The AVX2 entry is skipped where the processor lacks those instructions, since running it
    // there would stop the whole test program.
    const Kernel kernels[] = {{"sse2", &kivsrc::SincDot8Sse2, true},
                              {"avx2", &kivsrc::SincDot8Avx2, kivcpu::Detected().avx2}};
    std::mt19937_64 rng(2024);
    // Magnitudes spread over many binades make every change of summation order visible.
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(-30, 30);
    // Counts on and just past powers of two, so a kernel that takes taps in groups must also get
    // the remainder right.
    const int32_t tapCounts[] = {1, 2, 3, 4, 5, 8, 9, 17, 33, 129, 257};
    for (const Kernel& k : kernels) {
        if (!k.available) continue;
        SCOPED_TRACE(k.name);
        for (int32_t taps : tapCounts) {
            SCOPED_TRACE(taps);
            std::vector<double> pool(4096);
            for (int trial = 0; trial < 400; ++trial) {
                for (double& v : pool) v = std::ldexp(mant(rng), expo(rng));
                const double* x[8];
                const double* c[8];
                for (int b = 0; b < 8; ++b) {
                    // Unaligned, overlapping windows as in the ring.
                    x[b] = pool.data() + rng() % (2048 - taps);
                    // Coefficients come from the upper half of the pool. With 257 taps the start
                    // is at most 2048 + 1790, so the window ends at index 4094, inside the 4096
                    // entries.
                    c[b] = pool.data() + 2048 + rng() % (2048 - taps);
                }
                double sums[8];
                k.fn(x, c, taps, sums);
                for (int b = 0; b < 8; ++b) {
                    const double plain = kivsrc::SincDotRing(x[b], taps, 0, c[b], taps);
                    ASSERT_EQ(Bits(plain), Bits(sums[b])) << "lane " << b << " trial " << trial;
                }
            }
        }
    }
}

TEST(SincKernels, ChoiceOfKernel) {
    EXPECT_TRUE(kivsrc::SetSincKernel(kivsrc::kSincKernelPlain));
    EXPECT_EQ(nullptr, kivsrc::ActiveSincDot8());
    EXPECT_TRUE(kivsrc::SetSincKernel(kivsrc::kSincKernelSse2));
    EXPECT_EQ(&kivsrc::SincDot8Sse2, kivsrc::ActiveSincDot8());
    // The request must succeed exactly where the processor has AVX2, and return false elsewhere.
    EXPECT_EQ(kivcpu::Detected().avx2, kivsrc::SetSincKernel(kivsrc::kSincKernelAvx2));
    EXPECT_TRUE(kivsrc::SetSincKernel(kivsrc::kSincKernelAuto));
    // Auto follows the library's choice, which KIV_SIMD may have narrowed.
    const kivsrc::SincDot8Fn expected[] = {nullptr, &kivsrc::SincDot8Sse2, &kivsrc::SincDot8Avx2};
    // The chosen level indexes the array, so its order must follow the enum: plain, SSE2, AVX2.
    EXPECT_EQ(expected[static_cast<int>(kivcpu::ChosenLevel())], kivsrc::ActiveSincDot8());
}
