// The eight-output sinc kernels: SSE2 (the baseline) and AVX2 (chosen at run time). Lanes hold
// different outputs; products are transposed so that each lane adds its own taps in order.
#include "SincKernels.h"

#include <immintrin.h>

#include <atomic>

#include "CpuFeatures.h"

namespace kivsrc {

namespace {

// Process-wide override shared by every converter. Relaxed ordering is enough because the value
// stands alone: no other data is published through it, so a reader needs only some whole value,
// old or new.
std::atomic<int> sKernel{kSincKernelAuto};

}  // namespace

// Only AVX2 needs a processor check, since SSE2 is the baseline and the plain loop needs nothing.
// The check comes before the store, so a refused request leaves the earlier choice in force. A
// Process call already running is unaffected, because it fetches its kernel pointer once, before
// its output loop.
bool SetSincKernel(SincKernel kernel) {
    if (kernel == kSincKernelAvx2 && !kivcpu::Detected().avx2) return false;
    sKernel.store(kernel, std::memory_order_relaxed);
    return true;
}

SincKernel GetSincKernel() { return static_cast<SincKernel>(sKernel.load(std::memory_order_relaxed)); }

// Decides in two steps: an explicit choice wins, and only Auto goes on to the library-wide level.
// A null result makes runOutputs sum each output with SincDotRing instead.
SincDot8Fn ActiveSincDot8() {
    switch (GetSincKernel()) {
        case kSincKernelPlain: return nullptr;
        case kSincKernelSse2: return &SincDot8Sse2;
        case kSincKernelAvx2: return &SincDot8Avx2;
        case kSincKernelAuto: break;
    }
    switch (kivcpu::ChosenLevel()) {
        case kivcpu::SimdLevel::kPlain: return nullptr;
        case kivcpu::SimdLevel::kSse2: return &SincDot8Sse2;
        // Leaves the switch for the shared return below, which also gives the function a result on
        // every path.
        case kivcpu::SimdLevel::kAvx2: break;
    }
    return &SincDot8Avx2;
}

// Each x[b] and c[b] must point to taps consecutive readable doubles; there is no ring wrap here,
// which is why runOutputs copies wrapped windows out first. No alignment is needed. Floating-point
// addition is not associative, so adding taps j and j+1 together before adding them to the sum
// could change the low bits against the plain loop.
void SincDot8Sse2(const double* const* x, const double* const* c, int32_t taps, double* sums) {
    // Four pairs of outputs: (0,1), (2,3), (4,5), (6,7).
    __m128d s01 = _mm_setzero_pd(), s23 = _mm_setzero_pd(), s45 = _mm_setzero_pd(), s67 = _mm_setzero_pd();
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3], *x4 = x[4], *x5 = x[5], *x6 = x[6], *x7 = x[7];
    const double *c0 = c[0], *c1 = c[1], *c2 = c[2], *c3 = c[3], *c4 = c[4], *c5 = c[5], *c6 = c[6], *c7 = c[7];
    int32_t j = 0;
    // With 9 taps this runs for j = 0, 2, 4 and 6 and leaves j = 8 for the single-tap step.
    for (; j + 2 <= taps; j += 2) {
        // Each product vector holds taps j and j+1 of one output; unpacking gives per-output
        // lanes of tap j, then of tap j+1, added in that order.
        const __m128d p0 = _mm_mul_pd(_mm_loadu_pd(x0 + j), _mm_loadu_pd(c0 + j));
        const __m128d p1 = _mm_mul_pd(_mm_loadu_pd(x1 + j), _mm_loadu_pd(c1 + j));
        const __m128d p2 = _mm_mul_pd(_mm_loadu_pd(x2 + j), _mm_loadu_pd(c2 + j));
        const __m128d p3 = _mm_mul_pd(_mm_loadu_pd(x3 + j), _mm_loadu_pd(c3 + j));
        const __m128d p4 = _mm_mul_pd(_mm_loadu_pd(x4 + j), _mm_loadu_pd(c4 + j));
        const __m128d p5 = _mm_mul_pd(_mm_loadu_pd(x5 + j), _mm_loadu_pd(c5 + j));
        const __m128d p6 = _mm_mul_pd(_mm_loadu_pd(x6 + j), _mm_loadu_pd(c6 + j));
        const __m128d p7 = _mm_mul_pd(_mm_loadu_pd(x7 + j), _mm_loadu_pd(c7 + j));
        // The low halves carry tap j, so these four additions must come before the unpackhi ones.
        // In s01, lane 0 gains x0[j] * c0[j] and lane 1 gains x1[j] * c1[j].
        s01 = _mm_add_pd(s01, _mm_unpacklo_pd(p0, p1));
        s23 = _mm_add_pd(s23, _mm_unpacklo_pd(p2, p3));
        s45 = _mm_add_pd(s45, _mm_unpacklo_pd(p4, p5));
        s67 = _mm_add_pd(s67, _mm_unpacklo_pd(p6, p7));
        s01 = _mm_add_pd(s01, _mm_unpackhi_pd(p0, p1));
        s23 = _mm_add_pd(s23, _mm_unpackhi_pd(p2, p3));
        s45 = _mm_add_pd(s45, _mm_unpackhi_pd(p4, p5));
        s67 = _mm_add_pd(s67, _mm_unpackhi_pd(p6, p7));
    }
    // For 9 taps, t is 7: the loads cover taps 7 and 8, and unpackhi drops tap 7, which is already
    // summed. Loading from j itself would read one double past the window. The taps >= 2 test
    // keeps t from going negative.
    if (j + 1 == taps && taps >= 2) {
        // One tap left: the upper lanes of the last pair of taps hold it.
        const int32_t t = taps - 2;
        s01 = _mm_add_pd(s01, _mm_unpackhi_pd(_mm_mul_pd(_mm_loadu_pd(x0 + t), _mm_loadu_pd(c0 + t)),
                                              _mm_mul_pd(_mm_loadu_pd(x1 + t), _mm_loadu_pd(c1 + t))));
        s23 = _mm_add_pd(s23, _mm_unpackhi_pd(_mm_mul_pd(_mm_loadu_pd(x2 + t), _mm_loadu_pd(c2 + t)),
                                              _mm_mul_pd(_mm_loadu_pd(x3 + t), _mm_loadu_pd(c3 + t))));
        s45 = _mm_add_pd(s45, _mm_unpackhi_pd(_mm_mul_pd(_mm_loadu_pd(x4 + t), _mm_loadu_pd(c4 + t)),
                                              _mm_mul_pd(_mm_loadu_pd(x5 + t), _mm_loadu_pd(c5 + t))));
        s67 = _mm_add_pd(s67, _mm_unpackhi_pd(_mm_mul_pd(_mm_loadu_pd(x6 + t), _mm_loadu_pd(c6 + t)),
                                              _mm_mul_pd(_mm_loadu_pd(x7 + t), _mm_loadu_pd(c7 + t))));
        j = taps;
    }
    // Reached with work left only when taps is 1. Zero taps skip every step and store zeros. The
    // set intrinsics take the highest lane first, hence x1 before x0.
    for (; j < taps; ++j) {
        s01 = _mm_add_pd(s01, _mm_mul_pd(_mm_set_pd(x1[j], x0[j]), _mm_set_pd(c1[j], c0[j])));
        s23 = _mm_add_pd(s23, _mm_mul_pd(_mm_set_pd(x3[j], x2[j]), _mm_set_pd(c3[j], c2[j])));
        s45 = _mm_add_pd(s45, _mm_mul_pd(_mm_set_pd(x5[j], x4[j]), _mm_set_pd(c5[j], c4[j])));
        s67 = _mm_add_pd(s67, _mm_mul_pd(_mm_set_pd(x7[j], x6[j]), _mm_set_pd(c7[j], c6[j])));
    }
    _mm_storeu_pd(sums + 0, s01);
    _mm_storeu_pd(sums + 2, s23);
    _mm_storeu_pd(sums + 4, s45);
    _mm_storeu_pd(sums + 6, s67);
}

namespace {

// Adds taps j ... j+3 of four outputs to their four lane sums, in tap order.
__attribute__((target("avx2"))) inline __m256d addFourTaps(__m256d s, __m256d pa, __m256d pb, __m256d pc,
                                                           __m256d pd) {
    // AVX unpacking works within each 128-bit half, so taps j and j+1 end up in the low halves and
    // j+2 and j+3 in the high ones.
    const __m256d t0 = _mm256_unpacklo_pd(pa, pb);  // a0 b0 a2 b2
    const __m256d t1 = _mm256_unpackhi_pd(pa, pb);  // a1 b1 a3 b3
    const __m256d t2 = _mm256_unpacklo_pd(pc, pd);  // c0 d0 c2 d2
    const __m256d t3 = _mm256_unpackhi_pd(pc, pd);  // c1 d1 c3 d3
    // Selector 0x20 joins the two low halves, giving a0 b0 c0 d0; 0x31 joins the high ones, giving
    // a2 b2 c2 d2. Alternating t0/t2 with t1/t3 yields taps 0, 1, 2, 3, and reordering these four
    // lines would break bit equality with the plain loop.
    s = _mm256_add_pd(s, _mm256_permute2f128_pd(t0, t2, 0x20));
    s = _mm256_add_pd(s, _mm256_permute2f128_pd(t1, t3, 0x20));
    s = _mm256_add_pd(s, _mm256_permute2f128_pd(t0, t2, 0x31));
    s = _mm256_add_pd(s, _mm256_permute2f128_pd(t1, t3, 0x31));
    return s;
}

// Tap j+3 of four outputs, one per lane.
__attribute__((target("avx2"))) inline __m256d lastOfFourTaps(__m256d pa, __m256d pb, __m256d pc, __m256d pd) {
    // The high unpacks give a1 b1 a3 b3 and c1 d1 c3 d3; joining their upper halves leaves a3 b3
    // c3 d3.
    return _mm256_permute2f128_pd(_mm256_unpackhi_pd(pa, pb), _mm256_unpackhi_pd(pc, pd), 0x31);
}

}  // namespace

// The target attribute allows AVX2 instructions in this function alone, so it may run only on a
// processor that has them. Adding fma to the target could let the compiler fuse each multiply and
// add into one rounding, and the sums would no longer match the other kernels.
__attribute__((target("avx2"))) void SincDot8Avx2(const double* const* x, const double* const* c, int32_t taps,
                                                  double* sums) {
    __m256d s03 = _mm256_setzero_pd(), s47 = _mm256_setzero_pd();
    const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3], *x4 = x[4], *x5 = x[5], *x6 = x[6], *x7 = x[7];
    const double *c0 = c[0], *c1 = c[1], *c2 = c[2], *c3 = c[3], *c4 = c[4], *c5 = c[5], *c6 = c[6], *c7 = c[7];
    int32_t j = 0;
    for (; j + 4 <= taps; j += 4) {
        const __m256d p0 = _mm256_mul_pd(_mm256_loadu_pd(x0 + j), _mm256_loadu_pd(c0 + j));
        const __m256d p1 = _mm256_mul_pd(_mm256_loadu_pd(x1 + j), _mm256_loadu_pd(c1 + j));
        const __m256d p2 = _mm256_mul_pd(_mm256_loadu_pd(x2 + j), _mm256_loadu_pd(c2 + j));
        const __m256d p3 = _mm256_mul_pd(_mm256_loadu_pd(x3 + j), _mm256_loadu_pd(c3 + j));
        const __m256d p4 = _mm256_mul_pd(_mm256_loadu_pd(x4 + j), _mm256_loadu_pd(c4 + j));
        const __m256d p5 = _mm256_mul_pd(_mm256_loadu_pd(x5 + j), _mm256_loadu_pd(c5 + j));
        const __m256d p6 = _mm256_mul_pd(_mm256_loadu_pd(x6 + j), _mm256_loadu_pd(c6 + j));
        const __m256d p7 = _mm256_mul_pd(_mm256_loadu_pd(x7 + j), _mm256_loadu_pd(c7 + j));
        s03 = addFourTaps(s03, p0, p1, p2, p3);
        s47 = addFourTaps(s47, p4, p5, p6, p7);
    }
    // For 33 taps the loop above stops at j = 32 and t is 29: taps 29 to 31 are loaded again but
    // discarded, and only tap 32 is added.
    if (j + 1 == taps && taps >= 4) {
        // One tap left (the tap counts in use are 4m + 1): lane 3 of the last four taps.
        const int32_t t = taps - 4;
        s03 = _mm256_add_pd(s03, lastOfFourTaps(_mm256_mul_pd(_mm256_loadu_pd(x0 + t), _mm256_loadu_pd(c0 + t)),
                                                _mm256_mul_pd(_mm256_loadu_pd(x1 + t), _mm256_loadu_pd(c1 + t)),
                                                _mm256_mul_pd(_mm256_loadu_pd(x2 + t), _mm256_loadu_pd(c2 + t)),
                                                _mm256_mul_pd(_mm256_loadu_pd(x3 + t), _mm256_loadu_pd(c3 + t))));
        s47 = _mm256_add_pd(s47, lastOfFourTaps(_mm256_mul_pd(_mm256_loadu_pd(x4 + t), _mm256_loadu_pd(c4 + t)),
                                                _mm256_mul_pd(_mm256_loadu_pd(x5 + t), _mm256_loadu_pd(c5 + t)),
                                                _mm256_mul_pd(_mm256_loadu_pd(x6 + t), _mm256_loadu_pd(c6 + t)),
                                                _mm256_mul_pd(_mm256_loadu_pd(x7 + t), _mm256_loadu_pd(c7 + t))));
        j = taps;
    }
    // Takes two or three leftover taps, or a single tap when taps is 1. With 7 taps it adds taps
    // 4, 5 and 6, one per pass.
    for (; j < taps; ++j) {
        s03 = _mm256_add_pd(s03, _mm256_mul_pd(_mm256_set_pd(x3[j], x2[j], x1[j], x0[j]),
                                               _mm256_set_pd(c3[j], c2[j], c1[j], c0[j])));
        s47 = _mm256_add_pd(s47, _mm256_mul_pd(_mm256_set_pd(x7[j], x6[j], x5[j], x4[j]),
                                               _mm256_set_pd(c7[j], c6[j], c5[j], c4[j])));
    }
    _mm256_storeu_pd(sums + 0, s03);
    _mm256_storeu_pd(sums + 4, s47);
}

}  // namespace kivsrc
