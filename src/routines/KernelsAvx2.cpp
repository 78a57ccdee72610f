// The AVX2 inner loops, chosen at run time when the processor has AVX2. Everything in this
// unit is compiled for AVX2 (the build gives this file -mavx2), so it includes nothing that
// could be shared with other units.
#ifndef __AVX2__
#error "KernelsAvx2.cpp must be compiled with -mavx2"
#endif
#include <immintrin.h>

#include "Kernels.h"
#include "SimdBody.h"

namespace AudioSampleHighPerfRoutines {
namespace {

// Gives the kernel table its eight-sample versions. Avx2 wraps the intrinsics in a small
// vocabulary, and SimdBody<Avx2> is built on it for the formats that need no special packing. The
// packed 24-bit loops are written out here, since their 3-byte slots need byte shuffles and
// overlapping loads and stores. Those loops work on vectors while enough samples remain, then pass
// the rest to PlainKernels, so a call covers exactly n samples.
struct Avx2 {
    using F = __m256;
    using I = __m256i;
    static constexpr uint32_t N = 8;

    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static I loadRaw(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
    static void storeRaw(void* p, I v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
    // Non-temporal store: it bypasses the cache and is weakly ordered, so a run of these has to
    // end with fence() before other threads are told the data is ready. An address off a 32-byte
    // boundary faults.
    static void stream(float* p, F v) { _mm256_stream_ps(p, v); }  // p aligned to the vector
    static void fence() { _mm_sfence(); }
    static F set(float f) { return _mm256_set1_ps(f); }
    static I set32(int32_t v) { return _mm256_set1_epi32(v); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    // When either operand is NaN the instruction returns the second one, b, so the operand order
    // decides whether a NaN survives. minF behaves the same way.
    static F maxF(F a, F b) { return _mm256_max_ps(a, b); }
    static F minF(F a, F b) { return _mm256_min_ps(a, b); }
    static F andF(F a, F b) { return _mm256_and_ps(a, b); }
    static F cmpLess(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static F cmpGreaterEqual(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }  // false for NaN
    // Lanes become all ones where neither operand is NaN and zero elsewhere. Comparing a value
    // with itself therefore gives a mask that andF can use to turn NaN into 0.
    static F cmpOrd(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_ORD_Q); }
    static I castI(F a) { return _mm256_castps_si256(a); }
    static F castF(I a) { return _mm256_castsi256_ps(a); }
    // Rounds by the mode set in MXCSR, which is nearest-even by default: 2.5 gives 2 and 3.5 gives
    // 4. NaN and values outside int32 come back as 0x80000000.
    static I cvtRound(F a) { return _mm256_cvtps_epi32(a); }
    static I cvtTrunc(F a) { return _mm256_cvttps_epi32(a); }
    static F cvtToFloat(I a) { return _mm256_cvtepi32_ps(a); }
    static I andI(I a, I b) { return _mm256_and_si256(a, b); }
    static I orI(I a, I b) { return _mm256_or_si256(a, b); }
    static I xorI(I a, I b) { return _mm256_xor_si256(a, b); }
    static I add32(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I sll16(I a, int n) { return _mm256_slli_epi16(a, n); }
    static I srl16(I a, int n) { return _mm256_srli_epi16(a, n); }
    static I bswap32(I a) {
        // The shuffle looks up bytes inside its own 128-bit lane, so the same sixteen indices
        // appear twice. 0x11223344 becomes 0x44332211.
        const I m = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4, 11,
                                     10, 9, 8, 15, 14, 13, 12);
        return _mm256_shuffle_epi8(a, m);
    }
    // The packs work per 128-bit lane; the permutes put the results back in order.
    static I narrow16(I a, I b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }
    static void widen16(I v, I& a, I& b) {
        a = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
        b = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
    }
    // Sign-extending loads straight from memory.
    static void loadWiden16(const int16_t* p, I& a, I& b) {
        a = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        b = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
    }
    static I narrow8(I a, I b, I c, I d) {
        // Both packs work per lane, leaving four-byte groups in the order a, b, c, d (low halves),
        // then a, b, c, d (high halves). The permute 0, 4, 1, 5, ... pairs each low half with its
        // high half again.
        const I r = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        return _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
};

using Body = SimdBody<Avx2>;

// Packed 24-bit slots: eight samples are 24 bytes, moved as two 16-byte halves 12 bytes apart.
// The second half overlaps 4 bytes past the first's 12, and the last one reaches 4 bytes past
// the eight samples, so the vector loop stops while at least 10 samples remain.
constexpr uint32_t kPacked24Reach = 10;

// Output: the upper three bytes of each rounded word, in memory order.
template <bool kBig>
void f2i24(const float* src, char* dst, uint32_t n) {
    // Byte 0 of each word is dropped and the other three are closed up into 12 bytes per lane. The
    // word 0x12345678 leaves as 12 34 56 when kBig and as 56 34 12 otherwise. The -1 indices fill
    // the last 4 bytes of the lane with zeros.
    const __m256i pick = kBig ? _mm256_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1, 3, 2, 1, 7,
                                                 6, 5, 11, 10, 9, 15, 14, 13, -1, -1, -1, -1)
                              : _mm256_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1, 1, 2, 3, 5,
                                                 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    uint32_t k = 0;
    // Two vectors a turn. The last store ends at byte 52 counted from sample k, and the 18 samples
    // required here span 54 bytes, so it stays inside dst.
    for (; k + 8 + kPacked24Reach <= n; k += 16) {
        const __m256i w0 = _mm256_shuffle_epi8(Body::round32(_mm256_loadu_ps(src + k)), pick);
        const __m256i w1 = _mm256_shuffle_epi8(Body::round32(_mm256_loadu_ps(src + k + 8)), pick);
        // Widened before use as an offset, because 3 x k can exceed 32 bits.
        char* p = dst + 3 * static_cast<uint64_t>(k);
        // Stores must go up in address: each writes 12 useful bytes and 4 zeros, and the next one
        // covers those zeros. In the reverse order the zeros would wipe out finished samples.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(w0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(w0, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 24), _mm256_castsi256_si128(w1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 36), _mm256_extracti128_si256(w1, 1));
    }
    for (; k + kPacked24Reach <= n; k += 8) {
        const __m256i w = _mm256_shuffle_epi8(Body::round32(_mm256_loadu_ps(src + k)), pick);
        char* p = dst + 3 * static_cast<uint64_t>(k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(w));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(w, 1));
    }
    // Has to run after the vector loops, since it also overwrites the 4 zero bytes left by the
    // last store. With n = 10 one vector handles 8 samples and 2 remain here.
    if (kBig)
        PlainKernels().f2be24(src + k, dst + 3 * static_cast<uint64_t>(k), n - k);
    else
        PlainKernels().f2le24(src + k, dst + 3 * static_cast<uint64_t>(k), n - k);
}

// Input: each slot into the upper three bytes of a word (s x 256), which converts exactly.
template <bool kBig, bool kGain, bool kStream>
uint32_t i24fBody(const char* src, float* dst, uint32_t n, float gain) {
    // This is 2^-31, which maps a full-scale word to [-1, 1). The slot 0x400000 becomes the word
    // 0x40000000, or 2^30, and so 0.5.
    const __m256 scale = _mm256_set1_ps(4.656612873077393e-10f);
    const __m256 g = _mm256_set1_ps(gain);
    // Index -1 zeroes the lowest byte, and the slot fills the upper three so that its sign bit
    // lands in bit 31. With kBig the bytes 12 34 56 become 0x12345600.
    const __m256i place = kBig ? _mm256_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0,
                                                  -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9)
                               : _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                                  -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    uint32_t k = 0;
    for (; k + kPacked24Reach <= n; k += 8) {
        const char* p = src + 3 * static_cast<uint64_t>(k);
        // Each lane gets its own 12 bytes of input, because the shuffle that follows cannot move
        // bytes across lanes.
        const __m256i raw = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(raw, place)), scale);
        if (kGain) f = _mm256_mul_ps(f, g);
        if (kStream)
            _mm256_stream_ps(dst + k, f);
        else
            _mm256_storeu_ps(dst + k, f);
    }
    // The number of samples done, always a multiple of 8 and counted from the pointers passed in.
    // The caller converts the rest.
    return k;
}

template <bool kBig, bool kGain>
void i24fLoop(const char* src, float* dst, uint32_t n, float gain) {
    void (*const plain)(const char*, float*, uint32_t, float) = kBig ? PlainKernels().be24f : PlainKernels().le24f;
    uint32_t k = 0;
    // Long runs are streamed past the cache. The plain loop first converts the k samples that
    // bring dst to an aligned address, which the streaming store demands.
    if (n >= Body::kStreamMin) {
        k = Body::alignHead(dst, n);
        plain(src, dst, k, gain);
        // The body counts from the shifted pointers, so its result is added to the head's k rather
        // than replacing it.
        k += i24fBody<kBig, kGain, true>(src + 3 * static_cast<uint64_t>(k), dst + k, n - k, gain);
        // Orders the streamed stores before any later store, such as a flag that announces the
        // buffer.
        _mm_sfence();
    } else {
        k = i24fBody<kBig, kGain, false>(src, dst, n, gain);
    }
    plain(src + 3 * static_cast<uint64_t>(k), dst + k, n - k, gain);
}

template <bool kBig>
void i24f(const char* src, float* dst, uint32_t n, float gain) {
    // Unity gain takes the version without the multiply, which gives the same bits because x *
    // 1.0f is x. A NaN gain compares unequal and goes through the multiply.
    gain == 1.0f ? i24fLoop<kBig, false>(src, dst, n, gain) : i24fLoop<kBig, true>(src, dst, n, gain);
}

}  // namespace

// Callers check the processor first (Avx2Kernels in PlainKernels.cpp).
const Kernels& Avx2KernelsUnchecked() {
    // Filled by position, so the order must follow the fields of Kernels. The little- and
    // big-endian loops of a format share a signature, and exchanging them would still compile.
    static const Kernels sAvx2 = {"avx2",         Body::f2le16,   Body::f2be16,     Body::le16f,     Body::be16f,
                                  f2i24<false>,   f2i24<true>,    i24f<false>,      i24f<true>,      Body::f2le32,
                                  Body::f2be32,   Body::le32f,    Body::be32f,      Body::f2fix8,    Body::mixConst,
                                  Body::mixRamp,  Body::scaleConst, Body::scaleRamp, Body::quantize, Body::addToInt16};
    return sAvx2;
}

}  // namespace AudioSampleHighPerfRoutines
