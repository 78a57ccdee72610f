// The polyphase converter's dot products: the plain loops that define the order of each sum, the
// SSE2 kernels (the baseline) and the choice between them and the AVX2 ones.
#include "PolyphaseKernels.h"

#include <immintrin.h>

#include <atomic>

#include "PolyphaseDotBody.h"

namespace kivsrc {

namespace {

std::atomic<int> sPolyKernel{kPolyKernelAuto};

// Also called from static initialisers, which may run before the processor model is read.
bool cpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

template <class F, int W>
F dotPlain(const F* x, const F* c, int32_t taps) {
    F s[W];
    for (int l = 0; l < W; ++l) s[l] = F(0);
    for (int32_t j = 0; j < taps; j += W) {
        for (int l = 0; l < W; ++l) s[l] = s[l] + x[j + l] * c[j + l];
    }
    for (int h = W / 2; h >= 1; h /= 2) {
        for (int l = 0; l < h; ++l) s[l] = s[l] + s[l + h];
    }
    return s[0];
}

template <class F, int M>
void sameRowPlain(const F* const* x, const F* c, int32_t taps, F* sums, int64_t stride) {
    for (int k = 0; k < M; ++k) sums[k * stride] = PolyDotPlain(x[k], c, taps);
}

template <class F>
void dot4Plain(const F* const* x, const F* const* c, int32_t taps, F* sums) {
    for (int k = 0; k < 4; ++k) sums[k] = PolyDotPlain(x[k], c[k], taps);
}

// The vector operations of one instruction set and sum type. A sum's lanes fill kVecs vectors;
// Fold gives the sums of m outputs whose lane vectors are acc[k].
struct Sse2Float {
    typedef float F;
    typedef __m128 V;
    static const int kVecs = 2, kWidth = 4, kMaxWindows = 4;
    static V Zero() { return _mm_setzero_ps(); }
    static V Load(const F* p) { return _mm_loadu_ps(p); }
    static V Mul(V a, V b) { return _mm_mul_ps(a, b); }
    static V Add(V a, V b) { return _mm_add_ps(a, b); }
    // Lanes 0-3 and 4-7 folded as the plain loop folds them.
    __attribute__((always_inline)) static void Fold(const V (*acc)[kVecs], int m, F* sums, int64_t stride) {
#pragma GCC unroll 4
        for (int k = 0; k < m; ++k) {
            const V t = Add(acc[k][0], acc[k][1]);
            const V u = Add(t, _mm_movehl_ps(t, t));
            sums[k * stride] = _mm_cvtss_f32(_mm_add_ss(u, _mm_shuffle_ps(u, u, _MM_SHUFFLE(1, 1, 1, 1))));
        }
    }
};

struct Sse2Double {
    typedef double F;
    typedef __m128d V;
    static const int kVecs = 2, kWidth = 2, kMaxWindows = 4;
    static V Zero() { return _mm_setzero_pd(); }
    static V Load(const F* p) { return _mm_loadu_pd(p); }
    static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V Add(V a, V b) { return _mm_add_pd(a, b); }
    // Lanes 0-1 and 2-3 added, then the last pair.
    __attribute__((always_inline)) static void Fold(const V (*acc)[kVecs], int m, F* sums, int64_t stride) {
#pragma GCC unroll 4
        for (int k = 0; k < m; ++k) {
            const V u = Add(acc[k][0], acc[k][1]);
            sums[k * stride] = _mm_cvtsd_f64(_mm_add_sd(u, _mm_unpackhi_pd(u, u)));
        }
    }
};

PolyKernel resolve(PolyKernel kernel) {
    if (kernel == kPolyKernelAuto) return cpuHasAvx2() ? kPolyKernelAvx2 : kPolyKernelSse2;
    return kernel;
}

}  // namespace

float PolyDotPlain(const float* x, const float* c, int32_t taps) { return dotPlain<float, kPolyLanesFloat>(x, c, taps); }

double PolyDotPlain(const double* x, const double* c, int32_t taps) {
    return dotPlain<double, kPolyLanesDouble>(x, c, taps);
}

bool SetPolyKernel(PolyKernel kernel) {
    if (kernel == kPolyKernelAvx2 && !cpuHasAvx2()) return false;
    sPolyKernel.store(kernel, std::memory_order_relaxed);
    return true;
}

PolyKernel GetPolyKernel() { return static_cast<PolyKernel>(sPolyKernel.load(std::memory_order_relaxed)); }

PolyDotKernels<float> PolyKernelsFloat(PolyKernel kernel) {
    switch (resolve(kernel)) {
        case kPolyKernelAvx2: return PolyKernelsFloatAvx2();
        case kPolyKernelSse2: return KernelsOf<Sse2Float>();
        default: break;
    }
    return {{&sameRowPlain<float, 1>, &sameRowPlain<float, 2>, &sameRowPlain<float, 3>, &sameRowPlain<float, 4>,
             &sameRowPlain<float, 5>, &sameRowPlain<float, 6>, &sameRowPlain<float, 7>, &sameRowPlain<float, 8>},
            &dot4Plain<float>};
}

PolyDotKernels<double> PolyKernelsDouble(PolyKernel kernel) {
    switch (resolve(kernel)) {
        case kPolyKernelAvx2: return PolyKernelsDoubleAvx2();
        case kPolyKernelSse2: return KernelsOf<Sse2Double>();
        default: break;
    }
    return {{&sameRowPlain<double, 1>, &sameRowPlain<double, 2>, &sameRowPlain<double, 3>, &sameRowPlain<double, 4>,
             &sameRowPlain<double, 5>, &sameRowPlain<double, 6>, &sameRowPlain<double, 7>, &sameRowPlain<double, 8>},
            &dot4Plain<double>};
}

}  // namespace kivsrc
