// The plain sample-by-sample inner loops: the reference the vector sets are proven against,
// and the choice for the tails of every vector loop. Also the exact-ramp test and the
// run-time choice of the widest set.
#include <cmath>

#include "CpuFeatures.h"
#include "Kernels.h"
#include "SampleMath.h"

namespace AudioSampleHighPerfRoutines {
namespace {
using namespace SampleMath;

// Converts, mixes, scales and clips one sample at a time, leaving the number formats to the
// SampleMath helpers. The loops reach callers through the kPlain table, which the other sets also
// use for their tails or for whole 24-bit loops. That is why a change to the arithmetic here has
// to be matched in the vector code. The end of the file decides whether a gain ramp can be
// computed in parallel and which table suits the processor.
void f2le16(const float* src, int16_t* dst, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) storeI16(dst + k, roundTo16(src[k]));
}
void f2be16(const float* src, int16_t* dst, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k)
        storeI16(dst + k, static_cast<int16_t>(swap16(static_cast<uint16_t>(roundTo16(src[k])))));
}
void le16f(const int16_t* src, float* dst, uint32_t n, float gain) {
    for (uint32_t k = 0; k < n; ++k) dst[k] = applyGain(expand16(loadI16(src + k)), gain);
}
// The bytes are swapped before expansion, so the sign is taken from the byte that comes first in
// memory. The casts through uint16_t keep sign extension out of the swap.
void be16f(const int16_t* src, float* dst, uint32_t n, float gain) {
    for (uint32_t k = 0; k < n; ++k)
        dst[k] = applyGain(expand16(static_cast<int16_t>(swap16(static_cast<uint16_t>(loadI16(src + k))))), gain);
}
void f2le24(const float* src, char* dst, uint32_t n) {
    // The index is widened to size_t first, as 3 x k can pass 32 bits. A call fills 3 x n bytes.
    for (uint32_t k = 0; k < n; ++k) storeLE24(dst + 3 * size_t{k}, roundTo32(src[k]));
}
void f2be24(const float* src, char* dst, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) storeBE24(dst + 3 * size_t{k}, roundTo32(src[k]));
}
void le24f(const char* src, float* dst, uint32_t n, float gain) {
    for (uint32_t k = 0; k < n; ++k) dst[k] = applyGain(expandWord(loadLE24(src + 3 * size_t{k})), gain);
}
void be24f(const char* src, float* dst, uint32_t n, float gain) {
    for (uint32_t k = 0; k < n; ++k) dst[k] = applyGain(expandWord(loadBE24(src + 3 * size_t{k})), gain);
}
void f2le32(const float* src, int32_t* dst, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) storeI32(dst + k, roundTo32(src[k]));
}
// Masking comes before the swap, while the lowest byte is still at the bottom: 0x12345678 becomes
// 0x12345600 and reaches memory as 12 34 56 00.
void f2be32(const float* src, int32_t* dst, uint32_t n) {
    // The lowest byte goes out as 0: this format carries 24 significant bits.
    for (uint32_t k = 0; k < n; ++k)
        storeI32(dst + k, static_cast<int32_t>(swap32(static_cast<uint32_t>(roundTo32(src[k])) & 0xFFFFFF00u)));
}
// All 32 bits go into the conversion, unlike be32f, which clears the lowest byte first.
void le32f(const int32_t* src, float* dst, uint32_t n, float gain) {
    for (uint32_t k = 0; k < n; ++k) dst[k] = applyGain(expandWord(loadI32(src + k)), gain);
}
void be32f(const int32_t* src, float* dst, uint32_t n, float gain) {
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t w = swap32(static_cast<uint32_t>(loadI32(src + k))) & 0xFFFFFF00u;  // byte 3 ignored
        dst[k] = applyGain(expandWord(static_cast<int32_t>(w)), gain);
    }
}
void f2fix8(const float* src, unsigned char* dst, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) dst[k] = offsetTo8(src[k]);
}
void mixConst(float* dst, const float* src, int32_t n, float g) {
    for (int32_t k = 0; k < n; ++k) dst[k] = src[k] * g + dst[k];
}
// The gain is a running sum, rounded at each addition. It equals g + k x step for inputs that pass
// RampIsExact; otherwise rounding can make the two drift apart.
void mixRamp(float* dst, const float* src, int32_t n, float g, float step) {
    for (int32_t k = 0; k < n; ++k) {
        dst[k] = src[k] * g + dst[k];
        g = g + step;
    }
}
void scaleConst(float* dst, const float* src, int32_t n, float g) {
    for (int32_t k = 0; k < n; ++k) dst[k] = src[k] * g;
}
void scaleRamp(float* dst, const float* src, int32_t n, float g, float step) {
    for (int32_t k = 0; k < n; ++k) {
        dst[k] = src[k] * g;
        g = g + step;
    }
}
// Exactly -1 and 1 do not count as clipped. For 0.5, -1.5, 1.25 it writes 0.5, -1, 1, returns 2
// and sets *maxMag to 1.5. With nothing clipped, or n <= 0, *maxMag is 0.
int32_t quantize(const float* src, float* dst, int32_t n, float* maxMag) {
    int32_t clipped = 0;
    float worst = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
        const float x = src[k];
        if (x < -1.0f) {
            dst[k] = -1.0f;
        } else if (x > 1.0f) {
            dst[k] = 1.0f;
        } else {
            dst[k] = x;  // NaN passes unchanged
            continue;
        }
        ++clipped;
        const float mag = std::fabs(x);
        if (mag > worst) worst = mag;
    }
    *maxMag = worst;
    return clipped;
}
void addToInt16(int16_t* dst, const float* src, int32_t n) {
    // The sum is formed in 32 bits so that it can exceed the 16-bit range before saturation: 30000
    // plus trunc(0.5 x 32767) = 16383 makes 46383, stored as 32767.
    for (int32_t k = 0; k < n; ++k) dst[k] = saturate16(int32_t{dst[k]} + truncScaled32767(src[k]));
}

// Smallest power of two of which f is a multiple (f finite, non-zero).
double quantum(float f) {
    // Worked for 0.75: the exponent field is 126, so scale is -24. The significand 0xC00000 has 22
    // trailing zeros, and the result is 2^-2 = 0.25.
    const uint32_t b = floatBits(f);
    const int32_t e = static_cast<int32_t>((b >> 23) & 0xFF);
    uint32_t m = b & 0x7FFFFF;
    int32_t scale = -149;
    if (e != 0) {
        // Normal numbers have an implied leading bit, restored here. Subnormals have none, but a
        // non-zero f leaves m non-zero, which __builtin_ctz requires.
        m |= 0x800000;
        scale = e - 150;
    }
    return std::ldexp(1.0, scale + __builtin_ctz(m));
}

// Built from constant function addresses, so it is ready before any dynamic initialisation,
// including that of tables which copy entries from it.
const Kernels kPlain = {"plain", f2le16, f2be16, le16f, be16f, f2le24, f2be24, le24f, be24f, f2le32, f2be32,
                        le32f, be32f, f2fix8, mixConst, mixRamp, scaleConst, scaleRamp, quantize, addToInt16};
}  // namespace

const Kernels& PlainKernels() { return kPlain; }

// For g = 1 and step = 0.25, q is 0.25 and the limit is close to 4194304, so n = 1000 with its
// bound of 251 passes. For g = 0 and step = 0.1f, q is 2^-27 and the limit close to 0.125: n = 1
// passes, n = 2 does not.
bool RampIsExact(float g, float step, int32_t n) {
    if (!std::isfinite(g) || !std::isfinite(step)) return false;
    // A constant gain never rounds. Returning here also keeps zero away from quantum, which needs
    // a non-zero argument.
    if (step == 0.0f || n <= 0) return true;
    double q = quantum(step);
    if (g != 0.0f) q = std::fmin(q, quantum(g));
    // Every g + j x step is a multiple of q; below 2^24 q in magnitude it fits a float's
    // 24-bit significand. The bound is taken with a margin for its own rounding.
    const double bound = std::fabs(static_cast<double>(g)) + static_cast<double>(n) * std::fabs(static_cast<double>(step));
    return bound < std::ldexp(q, 24) * (1.0 - 0x1p-40) && bound < 3.0e38;
}

// Declared here rather than in Kernels.h; the signature must stay in step with the definition in
// KernelsAvx2.cpp.
const Kernels& Avx2KernelsUnchecked();

const Kernels* Avx2Kernels() { return kivcpu::Detected().avx2 ? &Avx2KernelsUnchecked() : nullptr; }

const Kernels& BestKernels() {
    switch (kivcpu::ChosenLevel()) {
        case kivcpu::SimdLevel::kPlain: return PlainKernels();
        case kivcpu::SimdLevel::kSse2: return Sse2Kernels();
        case kivcpu::SimdLevel::kAvx2: break;
    }
    // No processor test happens at this point: the level from ChosenLevel is taken as given, so it
    // must not name AVX2 on a processor without it.
    return Avx2KernelsUnchecked();
}

}  // namespace AudioSampleHighPerfRoutines
