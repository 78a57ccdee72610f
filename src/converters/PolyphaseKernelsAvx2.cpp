// The polyphase kernels for AVX2, chosen at run time. Every function from here on carries the
// AVX2 target attribute (the two pragmas are GCC's and clang's way of giving it to all of them).
#include <immintrin.h>

#include "PolyphaseKernels.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "PolyphaseDotBody.h"

namespace kivsrc {

namespace {

struct Avx2Float {
    typedef float F;
    typedef __m256 V;
    static const int kVecs = 1, kWidth = 8, kMaxWindows = 8;
    static V Zero() { return _mm256_setzero_ps(); }
    static V Load(const F* p) { return _mm256_loadu_ps(p); }
    static V Mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V Add(V a, V b) { return _mm256_add_ps(a, b); }
    // Halves of eight lanes, then a transpose of each four outputs puts one output in each lane
    // for the last two halvings. Stored lane by lane: the caller never waits to load what this
    // writes.
    __attribute__((always_inline)) static void Fold(const V (*acc)[kVecs], int m, F* sums, int64_t stride) {
#pragma GCC unroll 2
        for (int g = 0; g < m; g += 4) {
            __m128 u[4];
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                if (g + k < m) {
                    const V t = acc[g + k][0];
                    u[k] = _mm_add_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1));
                } else {
                    u[k] = _mm_setzero_ps();
                }
            }
            _MM_TRANSPOSE4_PS(u[0], u[1], u[2], u[3]);
            const __m128 r = _mm_add_ps(_mm_add_ps(u[0], u[2]), _mm_add_ps(u[1], u[3]));
            F* at = sums + g * stride;
            _mm_store_ss(at, r);
            if (g + 1 < m) _mm_store_ss(at + stride, _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)));
            if (g + 2 < m) _mm_store_ss(at + 2 * stride, _mm_movehl_ps(r, r));
            if (g + 3 < m) _mm_store_ss(at + 3 * stride, _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3)));
        }
    }
};

struct Avx2Double {
    typedef double F;
    typedef __m256d V;
    static const int kVecs = 1, kWidth = 4, kMaxWindows = 8;
    static V Zero() { return _mm256_setzero_pd(); }
    static V Load(const F* p) { return _mm256_loadu_pd(p); }
    static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V Add(V a, V b) { return _mm256_add_pd(a, b); }
    // Halves of four lanes, then the last pair, two outputs side by side.
    __attribute__((always_inline)) static void Fold(const V (*acc)[kVecs], int m, F* sums, int64_t stride) {
#pragma GCC unroll 4
        for (int g = 0; g < m; g += 2) {
            const V t0 = acc[g][0];
            const V t1 = g + 1 < m ? acc[g + 1][0] : _mm256_setzero_pd();
            const __m128d u0 = _mm_add_pd(_mm256_castpd256_pd128(t0), _mm256_extractf128_pd(t0, 1));
            const __m128d u1 = _mm_add_pd(_mm256_castpd256_pd128(t1), _mm256_extractf128_pd(t1, 1));
            const __m128d r = _mm_add_pd(_mm_unpacklo_pd(u0, u1), _mm_unpackhi_pd(u0, u1));
            _mm_store_sd(sums + g * stride, r);
            if (g + 1 < m) _mm_storeh_pd(sums + (g + 1) * stride, r);
        }
    }
};

}  // namespace

PolyDotKernels<float> PolyKernelsFloatAvx2() { return KernelsOf<Avx2Float>(); }
PolyDotKernels<double> PolyKernelsDoubleAvx2() { return KernelsOf<Avx2Double>(); }

}  // namespace kivsrc

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
