// Block reductions for the peak meters. The SSE2 paths (the x86-64 floor) take -|x| by setting
// the sign bit, which gives -0 for +0 where Monitor keeps +0; neither zero is below the minimum,
// which starts at +0, so the result is the same. _mm_min_ps(m, acc) is m < acc ? m : acc and
// returns acc when either is a NaN: a NaN sample leaves the minimum alone, as in Monitor.
#include "KIVBlockPeak.h"

#include <emmintrin.h>

namespace kivmeter {
namespace {

// Monitor's own step: the sample's -|x| replaces the minimum only when below it.
inline void keepLower(float& acc, float x) {
    const float m = x > 0.0f ? -x : x;
    if (acc > m) acc = m;
}

inline __m128 negAbs(__m128 x) { return _mm_or_ps(x, _mm_set1_ps(-0.0f)); }

// The lowest of the four lanes; no lane is a NaN.
inline float lowestLane(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(v);
}

float contiguousNegPeak(const float* p, int32_t n) {
    // Two accumulators so that consecutive minima do not wait on each other.
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps();
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        a0 = _mm_min_ps(negAbs(_mm_loadu_ps(p + k)), a0);
        a1 = _mm_min_ps(negAbs(_mm_loadu_ps(p + k + 4)), a1);
    }
    if (k + 4 <= n) {
        a0 = _mm_min_ps(negAbs(_mm_loadu_ps(p + k)), a0);
        k += 4;
    }
    float acc = lowestLane(_mm_min_ps(a0, a1));
    for (; k < n; ++k) keepLower(acc, p[k]);
    return acc;
}

// Lane accumulators for at most this many interleaved floats per pass.
constexpr int32_t kMaxPeriod = 64;

int32_t gcd(int32_t a, int32_t b) {
    while (b != 0) {
        const int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

float BlockNegPeak(const float* p, int32_t n, ptrdiff_t stride) {
    if (n <= 0) return 0.0f;
    if (stride == 1) return contiguousNegPeak(p, n);
    float acc = 0.0f;
    for (int32_t k = 0; k < n; ++k) keepLower(acc, p[static_cast<ptrdiff_t>(k) * stride]);
    return acc;
}

void InterleavedNegPeaks(const float* p, int32_t frames, int32_t nCh, float* out) {
    if (nCh <= 0) return;
    for (int32_t c = 0; c < nCh; ++c) out[c] = 0.0f;
    if (frames <= 0) return;
    if (nCh == 1) {
        out[0] = contiguousNegPeak(p, frames);
        return;
    }
    // A pass of period floats holds whole frames and whole vectors, so float j of every pass
    // belongs to channel j mod nCh and one vector accumulator per four floats covers it. Short
    // periods are doubled to give the minima more independent chains.
    int32_t period = nCh / gcd(nCh, 4) * 4;
    if (period > kMaxPeriod) {
        for (int32_t c = 0; c < nCh; ++c) out[c] = BlockNegPeak(p + c, frames, nCh);
        return;
    }
    while (period < 32) period *= 2;
    const int32_t vecs = period / 4;
    __m128 acc[kMaxPeriod / 4];
    for (int32_t v = 0; v < vecs; ++v) acc[v] = _mm_setzero_ps();
    const int64_t total = static_cast<int64_t>(frames) * nCh;
    int64_t i = 0;
    for (; i + period <= total; i += period)
        for (int32_t v = 0; v < vecs; ++v) acc[v] = _mm_min_ps(negAbs(_mm_loadu_ps(p + i + 4 * v)), acc[v]);
    // The rest is shorter than a pass and starts on a frame.
    for (int32_t c = 0; i < total; ++i) {
        keepLower(out[c], p[i]);
        if (++c == nCh) c = 0;
    }
    alignas(16) float lanes[kMaxPeriod];
    for (int32_t v = 0; v < vecs; ++v) _mm_store_ps(lanes + 4 * v, acc[v]);
    for (int32_t j = 0, c = 0; j < period; ++j) {
        // The lanes hold -|x| or +0 values, never a NaN: the lower one is taken as is.
        if (out[c] > lanes[j]) out[c] = lanes[j];
        if (++c == nCh) c = 0;
    }
}

}  // namespace kivmeter
