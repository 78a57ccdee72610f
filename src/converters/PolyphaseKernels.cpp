// The polyphase converter's dot products: the plain loops that define the order of each sum, and
// SSE2 (the baseline) and AVX2 (chosen at run time) kernels that form the same sums lane by lane.
#include "PolyphaseKernels.h"

#include <immintrin.h>

#include <atomic>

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

// ---------------------------------------------------------------- SSE2

// Lanes 0-3, 4-7, 8-11, 12-15 folded as the plain loop folds them.
inline float foldFloat16(__m128 a0, __m128 a1, __m128 a2, __m128 a3) {
    const __m128 u = _mm_add_ps(_mm_add_ps(a0, a2), _mm_add_ps(a1, a3));
    const __m128 v = _mm_add_ps(u, _mm_movehl_ps(u, u));
    return _mm_cvtss_f32(_mm_add_ss(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1))));
}

// Lanes 0-1, 2-3, 4-5, 6-7.
inline double foldDouble8(__m128d a0, __m128d a1, __m128d a2, __m128d a3) {
    const __m128d u = _mm_add_pd(_mm_add_pd(a0, a2), _mm_add_pd(a1, a3));
    return _mm_cvtsd_f64(_mm_add_sd(u, _mm_unpackhi_pd(u, u)));
}

float dot1FloatSse2(const float* x, const float* c, int32_t taps) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    for (int32_t j = 0; j < taps; j += 16) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x + j), _mm_loadu_ps(c + j)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x + j + 4), _mm_loadu_ps(c + j + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x + j + 8), _mm_loadu_ps(c + j + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(x + j + 12), _mm_loadu_ps(c + j + 12)));
    }
    return foldFloat16(a0, a1, a2, a3);
}

// Two windows against their rows (the same row or not): sixteen lanes each.
void dot2FloatSse2(const float* x0, const float* c0, const float* x1, const float* c1, int32_t taps, float* sums) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    __m128 b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps(), b2 = _mm_setzero_ps(), b3 = _mm_setzero_ps();
    for (int32_t j = 0; j < taps; j += 16) {
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(x0 + j), _mm_loadu_ps(c0 + j)));
        b0 = _mm_add_ps(b0, _mm_mul_ps(_mm_loadu_ps(x1 + j), _mm_loadu_ps(c1 + j)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(x0 + j + 4), _mm_loadu_ps(c0 + j + 4)));
        b1 = _mm_add_ps(b1, _mm_mul_ps(_mm_loadu_ps(x1 + j + 4), _mm_loadu_ps(c1 + j + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(x0 + j + 8), _mm_loadu_ps(c0 + j + 8)));
        b2 = _mm_add_ps(b2, _mm_mul_ps(_mm_loadu_ps(x1 + j + 8), _mm_loadu_ps(c1 + j + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(x0 + j + 12), _mm_loadu_ps(c0 + j + 12)));
        b3 = _mm_add_ps(b3, _mm_mul_ps(_mm_loadu_ps(x1 + j + 12), _mm_loadu_ps(c1 + j + 12)));
    }
    sums[0] = foldFloat16(a0, a1, a2, a3);
    sums[1] = foldFloat16(b0, b1, b2, b3);
}

template <int M>
void sameRowFloatSse2(const float* const* x, const float* c, int32_t taps, float* sums, int64_t stride) {
    int k = 0;
    for (; k + 2 <= M; k += 2) {
        float two[2];
        dot2FloatSse2(x[k], c, x[k + 1], c, taps, two);
        sums[k * stride] = two[0];
        sums[(k + 1) * stride] = two[1];
    }
    if (k < M) sums[k * stride] = dot1FloatSse2(x[k], c, taps);
}

void dot4FloatSse2(const float* const* x, const float* const* c, int32_t taps, float* sums) {
    dot2FloatSse2(x[0], c[0], x[1], c[1], taps, sums);
    dot2FloatSse2(x[2], c[2], x[3], c[3], taps, sums + 2);
}

double dot1DoubleSse2(const double* x, const double* c, int32_t taps) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
    for (int32_t j = 0; j < taps; j += 8) {
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(x + j), _mm_loadu_pd(c + j)));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(x + j + 2), _mm_loadu_pd(c + j + 2)));
        a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(x + j + 4), _mm_loadu_pd(c + j + 4)));
        a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(x + j + 6), _mm_loadu_pd(c + j + 6)));
    }
    return foldDouble8(a0, a1, a2, a3);
}

void dot2DoubleSse2(const double* x0, const double* c0, const double* x1, const double* c1, int32_t taps,
                    double* sums) {
    __m128d a0 = _mm_setzero_pd(), a1 = _mm_setzero_pd(), a2 = _mm_setzero_pd(), a3 = _mm_setzero_pd();
    __m128d b0 = _mm_setzero_pd(), b1 = _mm_setzero_pd(), b2 = _mm_setzero_pd(), b3 = _mm_setzero_pd();
    for (int32_t j = 0; j < taps; j += 8) {
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_loadu_pd(x0 + j), _mm_loadu_pd(c0 + j)));
        b0 = _mm_add_pd(b0, _mm_mul_pd(_mm_loadu_pd(x1 + j), _mm_loadu_pd(c1 + j)));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_loadu_pd(x0 + j + 2), _mm_loadu_pd(c0 + j + 2)));
        b1 = _mm_add_pd(b1, _mm_mul_pd(_mm_loadu_pd(x1 + j + 2), _mm_loadu_pd(c1 + j + 2)));
        a2 = _mm_add_pd(a2, _mm_mul_pd(_mm_loadu_pd(x0 + j + 4), _mm_loadu_pd(c0 + j + 4)));
        b2 = _mm_add_pd(b2, _mm_mul_pd(_mm_loadu_pd(x1 + j + 4), _mm_loadu_pd(c1 + j + 4)));
        a3 = _mm_add_pd(a3, _mm_mul_pd(_mm_loadu_pd(x0 + j + 6), _mm_loadu_pd(c0 + j + 6)));
        b3 = _mm_add_pd(b3, _mm_mul_pd(_mm_loadu_pd(x1 + j + 6), _mm_loadu_pd(c1 + j + 6)));
    }
    sums[0] = foldDouble8(a0, a1, a2, a3);
    sums[1] = foldDouble8(b0, b1, b2, b3);
}

template <int M>
void sameRowDoubleSse2(const double* const* x, const double* c, int32_t taps, double* sums, int64_t stride) {
    int k = 0;
    for (; k + 2 <= M; k += 2) {
        double two[2];
        dot2DoubleSse2(x[k], c, x[k + 1], c, taps, two);
        sums[k * stride] = two[0];
        sums[(k + 1) * stride] = two[1];
    }
    if (k < M) sums[k * stride] = dot1DoubleSse2(x[k], c, taps);
}

void dot4DoubleSse2(const double* const* x, const double* const* c, int32_t taps, double* sums) {
    dot2DoubleSse2(x[0], c[0], x[1], c[1], taps, sums);
    dot2DoubleSse2(x[2], c[2], x[3], c[3], taps, sums + 2);
}

// ---------------------------------------------------------------- AVX2

// The folds of up to four outputs side by side, in the same order as each alone: halves of
// eight lanes, then of four after a transpose puts one output in each lane.
template <int M>
__attribute__((target("avx2"))) inline void foldFourFloat16Avx(const __m256* a, const __m256* b, float* sums,
                                                                int64_t stride) {
    __m128 u[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        if (k < M) {
            const __m256 t = _mm256_add_ps(a[k], b[k]);
            u[k] = _mm_add_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1));
        } else {
            u[k] = _mm_setzero_ps();
        }
    }
    _MM_TRANSPOSE4_PS(u[0], u[1], u[2], u[3]);
    const __m128 r = _mm_add_ps(_mm_add_ps(u[0], u[2]), _mm_add_ps(u[1], u[3]));
    // Stored lane by lane: the caller never waits to load what this writes.
    _mm_store_ss(sums, r);
    if (M > 1) _mm_store_ss(sums + stride, _mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 1, 1, 1)));
    if (M > 2) _mm_store_ss(sums + 2 * stride, _mm_movehl_ps(r, r));
    if (M > 3) _mm_store_ss(sums + 3 * stride, _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 3, 3)));
}

template <int M>
__attribute__((target("avx2"))) inline void foldFourDouble8Avx(const __m256d* a, const __m256d* b, double* sums,
                                                                int64_t stride) {
    __m128d u[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        if (k < M) {
            const __m256d t = _mm256_add_pd(a[k], b[k]);
            u[k] = _mm_add_pd(_mm256_castpd256_pd128(t), _mm256_extractf128_pd(t, 1));
        } else {
            u[k] = _mm_setzero_pd();
        }
    }
    const __m128d r01 = _mm_add_pd(_mm_unpacklo_pd(u[0], u[1]), _mm_unpackhi_pd(u[0], u[1]));
    const __m128d r23 = _mm_add_pd(_mm_unpacklo_pd(u[2], u[3]), _mm_unpackhi_pd(u[2], u[3]));
    _mm_store_sd(sums, r01);
    if (M > 1) _mm_storeh_pd(sums + stride, r01);
    if (M > 2) _mm_store_sd(sums + 2 * stride, r23);
    if (M > 3) _mm_storeh_pd(sums + 3 * stride, r23);
}

// M windows (1 ... 4) against one row: the row is loaded once for all of them.
template <int M>
__attribute__((target("avx2"))) void sameRowFloatAvx2(const float* const* x, const float* c, int32_t taps,
                                                      float* sums, int64_t stride) {
    // Unrolled over the windows so that every lane sum stays in a register.
    const float* xs[M];
    __m256 a[M], b[M];
#pragma GCC unroll 4
    for (int k = 0; k < M; ++k) {
        xs[k] = x[k];
        a[k] = b[k] = _mm256_setzero_ps();
    }
    for (int32_t j = 0; j < taps; j += 16) {
        const __m256 ca = _mm256_loadu_ps(c + j);
        const __m256 cb = _mm256_loadu_ps(c + j + 8);
#pragma GCC unroll 4
        for (int k = 0; k < M; ++k) a[k] = _mm256_add_ps(a[k], _mm256_mul_ps(_mm256_loadu_ps(xs[k] + j), ca));
#pragma GCC unroll 4
        for (int k = 0; k < M; ++k) b[k] = _mm256_add_ps(b[k], _mm256_mul_ps(_mm256_loadu_ps(xs[k] + j + 8), cb));
    }
    foldFourFloat16Avx<M>(a, b, sums, stride);
}

__attribute__((target("avx2"))) void dot4FloatAvx2(const float* const* x, const float* const* c, int32_t taps,
                                                   float* sums) {
    const float *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
    const float *c0 = c[0], *c1 = c[1], *c2 = c[2], *c3 = c[3];
    __m256 a0 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
    for (int32_t j = 0; j < taps; j += 16) {
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(x0 + j), _mm256_loadu_ps(c0 + j)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(x1 + j), _mm256_loadu_ps(c1 + j)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(x2 + j), _mm256_loadu_ps(c2 + j)));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(x3 + j), _mm256_loadu_ps(c3 + j)));
        b0 = _mm256_add_ps(b0, _mm256_mul_ps(_mm256_loadu_ps(x0 + j + 8), _mm256_loadu_ps(c0 + j + 8)));
        b1 = _mm256_add_ps(b1, _mm256_mul_ps(_mm256_loadu_ps(x1 + j + 8), _mm256_loadu_ps(c1 + j + 8)));
        b2 = _mm256_add_ps(b2, _mm256_mul_ps(_mm256_loadu_ps(x2 + j + 8), _mm256_loadu_ps(c2 + j + 8)));
        b3 = _mm256_add_ps(b3, _mm256_mul_ps(_mm256_loadu_ps(x3 + j + 8), _mm256_loadu_ps(c3 + j + 8)));
    }
    const __m256 as[4] = {a0, a1, a2, a3}, bs[4] = {b0, b1, b2, b3};
    foldFourFloat16Avx<4>(as, bs, sums, 1);
}

template <int M>
__attribute__((target("avx2"))) void sameRowDoubleAvx2(const double* const* x, const double* c, int32_t taps,
                                                      double* sums, int64_t stride) {
    // Unrolled over the windows so that every lane sum stays in a register.
    const double* xs[M];
    __m256d a[M], b[M];
#pragma GCC unroll 4
    for (int k = 0; k < M; ++k) {
        xs[k] = x[k];
        a[k] = b[k] = _mm256_setzero_pd();
    }
    for (int32_t j = 0; j < taps; j += 8) {
        const __m256d ca = _mm256_loadu_pd(c + j);
        const __m256d cb = _mm256_loadu_pd(c + j + 4);
#pragma GCC unroll 4
        for (int k = 0; k < M; ++k) a[k] = _mm256_add_pd(a[k], _mm256_mul_pd(_mm256_loadu_pd(xs[k] + j), ca));
#pragma GCC unroll 4
        for (int k = 0; k < M; ++k) b[k] = _mm256_add_pd(b[k], _mm256_mul_pd(_mm256_loadu_pd(xs[k] + j + 4), cb));
    }
    foldFourDouble8Avx<M>(a, b, sums, stride);
}

__attribute__((target("avx2"))) void dot4DoubleAvx2(const double* const* x, const double* const* c, int32_t taps,
                                                    double* sums) {
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
    const double *c0 = c[0], *c1 = c[1], *c2 = c[2], *c3 = c[3];
    __m256d a0 = _mm256_setzero_pd(), b0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), b1 = _mm256_setzero_pd();
    __m256d a2 = _mm256_setzero_pd(), b2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd(), b3 = _mm256_setzero_pd();
    for (int32_t j = 0; j < taps; j += 8) {
        a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_loadu_pd(x0 + j), _mm256_loadu_pd(c0 + j)));
        a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_loadu_pd(x1 + j), _mm256_loadu_pd(c1 + j)));
        a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_loadu_pd(x2 + j), _mm256_loadu_pd(c2 + j)));
        a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_loadu_pd(x3 + j), _mm256_loadu_pd(c3 + j)));
        b0 = _mm256_add_pd(b0, _mm256_mul_pd(_mm256_loadu_pd(x0 + j + 4), _mm256_loadu_pd(c0 + j + 4)));
        b1 = _mm256_add_pd(b1, _mm256_mul_pd(_mm256_loadu_pd(x1 + j + 4), _mm256_loadu_pd(c1 + j + 4)));
        b2 = _mm256_add_pd(b2, _mm256_mul_pd(_mm256_loadu_pd(x2 + j + 4), _mm256_loadu_pd(c2 + j + 4)));
        b3 = _mm256_add_pd(b3, _mm256_mul_pd(_mm256_loadu_pd(x3 + j + 4), _mm256_loadu_pd(c3 + j + 4)));
    }
    const __m256d as[4] = {a0, a1, a2, a3}, bs[4] = {b0, b1, b2, b3};
    foldFourDouble8Avx<4>(as, bs, sums, 1);
}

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
        case kPolyKernelAvx2:
            return {{&sameRowFloatAvx2<1>, &sameRowFloatAvx2<2>, &sameRowFloatAvx2<3>, &sameRowFloatAvx2<4>},
                    &dot4FloatAvx2};
        case kPolyKernelSse2:
            return {{&sameRowFloatSse2<1>, &sameRowFloatSse2<2>, &sameRowFloatSse2<3>, &sameRowFloatSse2<4>},
                    &dot4FloatSse2};
        default: break;
    }
    return {{&sameRowPlain<float, 1>, &sameRowPlain<float, 2>, &sameRowPlain<float, 3>, &sameRowPlain<float, 4>},
            &dot4Plain<float>};
}

PolyDotKernels<double> PolyKernelsDouble(PolyKernel kernel) {
    switch (resolve(kernel)) {
        case kPolyKernelAvx2:
            return {{&sameRowDoubleAvx2<1>, &sameRowDoubleAvx2<2>, &sameRowDoubleAvx2<3>, &sameRowDoubleAvx2<4>},
                    &dot4DoubleAvx2};
        case kPolyKernelSse2:
            return {{&sameRowDoubleSse2<1>, &sameRowDoubleSse2<2>, &sameRowDoubleSse2<3>, &sameRowDoubleSse2<4>},
                    &dot4DoubleSse2};
        default: break;
    }
    return {{&sameRowPlain<double, 1>, &sameRowPlain<double, 2>, &sameRowPlain<double, 3>,
             &sameRowPlain<double, 4>},
            &dot4Plain<double>};
}

}  // namespace kivsrc
