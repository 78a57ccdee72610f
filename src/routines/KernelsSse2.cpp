// The SSE2 inner loops (the x86-64 floor). The packed 24-bit formats need byte shuffles that
// SSE2 lacks; this set leaves them to the plain loops.
#include <emmintrin.h>

#include "Kernels.h"
#include "SimdBody.h"

namespace AudioSampleHighPerfRoutines {
namespace {

struct Sse2 {
    using F = __m128;
    using I = __m128i;
    static constexpr uint32_t N = 4;

    static F load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, F v) { _mm_storeu_ps(p, v); }
    static I loadRaw(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    static void storeRaw(void* p, I v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
    static void stream(float* p, F v) { _mm_stream_ps(p, v); }  // p aligned to the vector
    static void fence() { _mm_sfence(); }
    static F set(float f) { return _mm_set1_ps(f); }
    static I set32(int32_t v) { return _mm_set1_epi32(v); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F maxF(F a, F b) { return _mm_max_ps(a, b); }
    static F minF(F a, F b) { return _mm_min_ps(a, b); }
    static F andF(F a, F b) { return _mm_and_ps(a, b); }
    static F cmpLess(F a, F b) { return _mm_cmplt_ps(a, b); }
    static F cmpGreaterEqual(F a, F b) { return _mm_cmpge_ps(a, b); }  // false for NaN
    static F cmpOrd(F a, F b) { return _mm_cmpord_ps(a, b); }
    static I castI(F a) { return _mm_castps_si128(a); }
    static F castF(I a) { return _mm_castsi128_ps(a); }
    static I cvtRound(F a) { return _mm_cvtps_epi32(a); }
    static I cvtTrunc(F a) { return _mm_cvttps_epi32(a); }
    static F cvtToFloat(I a) { return _mm_cvtepi32_ps(a); }
    static I andI(I a, I b) { return _mm_and_si128(a, b); }
    static I orI(I a, I b) { return _mm_or_si128(a, b); }
    static I xorI(I a, I b) { return _mm_xor_si128(a, b); }
    static I add32(I a, I b) { return _mm_add_epi32(a, b); }
    static I sub32(I a, I b) { return _mm_sub_epi32(a, b); }
    static I sll16(I a, int n) { return _mm_slli_epi16(a, n); }
    static I srl16(I a, int n) { return _mm_srli_epi16(a, n); }
    static I bswap32(I a) {
        const I halves = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, 0xB1), 0xB1);
        return _mm_or_si128(_mm_slli_epi16(halves, 8), _mm_srli_epi16(halves, 8));
    }
    // Two vectors of 32-bit values into one of 16-bit values, saturating, in order.
    static I narrow16(I a, I b) { return _mm_packs_epi32(a, b); }
    static void widen16(I v, I& a, I& b) {
        a = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        b = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
    }
    static void loadWiden16(const int16_t* p, I& a, I& b) { widen16(loadRaw(p), a, b); }
    // Four vectors of values 0..255 into one of bytes, in order.
    static I narrow8(I a, I b, I c, I d) { return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)); }
};

using Body = SimdBody<Sse2>;
}  // namespace

const Kernels& Sse2Kernels() {
    // Built on first use: the table takes the plain 24-bit loops from another unit.
    static const Kernels sSse2 = {"sse2",
                       Body::f2le16,
                       Body::f2be16,
                       Body::le16f,
                       Body::be16f,
                       PlainKernels().f2le24,
                       PlainKernels().f2be24,
                       PlainKernels().le24f,
                       PlainKernels().be24f,
                       Body::f2le32,
                       Body::f2be32,
                       Body::le32f,
                       Body::be32f,
                       Body::f2fix8,
                       Body::mixConst,
                       Body::mixRamp,
                       Body::scaleConst,
                       Body::scaleRamp,
                       Body::quantize,
                       Body::addToInt16};
    return sSse2;
}

}  // namespace AudioSampleHighPerfRoutines
