// The routines the table points at: format conversions, strided and metered copies, mixes,
// crossfades, varispeed reads, clipping and the biquad cascade. Contiguous loops go to the
// chosen inner-loop set (Kernels.h); the rest are plain loops.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CoreServices.h"
#include "RoutineImpl.h"
#include "SampleMath.h"
#include "XError.h"

namespace AudioSampleHighPerfRoutines {
namespace Impl {
namespace {
using namespace SampleMath;

std::atomic<const Kernels*> sKernels{nullptr};

const Kernels& K() { return *sKernels.load(std::memory_order_relaxed); }

constexpr uint64_t kMemBlock = 32768;

// Element k x stride, in 64 bits so that long strided runs cannot wrap the index.
inline int64_t at(int64_t k, int64_t stride) { return k * stride; }

// A varispeed position split into its integer part (toward zero) and the fraction p - i.
// Positions are the caller's to keep inside the source; one whose integer part the index type
// cannot hold (NaN, infinite, or beyond the type's range, as a non-finite step soon makes it)
// reads element 0 with fraction 0, so the result stays a defined sample value and no
// conversion to an integer leaves its range.
struct Pos32 {
    int32_t i;
    double f;
};
inline Pos32 splitPos32(double p) {
    if (!(p > -2147483649.0 && p < 2147483648.0)) return {0, 0.0};
    const int32_t i = static_cast<int32_t>(p);
    return {i, p - i};
}
struct Pos64 {
    uint64_t i;
    double f;
};
inline Pos64 splitPos64(double p) {
    if (!(p > -1.0 && p < 18446744073709551616.0)) return {0, 0.0};
    const uint64_t i = static_cast<uint64_t>(p);  // (-1, 0) truncates to 0
    return {i, p - static_cast<double>(i)};
}

// Linear interpolation of float sources: the difference in single precision, the rest in
// double, rounded to float once.
inline float lerpFlt(float s0, float s1, double f) {
    return static_cast<float>(static_cast<double>(s1 - s0) * f + static_cast<double>(s0));
}

void monitorAll(APeakMeter* meter, const float* v, uint32_t n) {
    if (meter == nullptr) return;
    for (uint32_t k = 0; k < n; ++k) meter->Monitor(v[k]);
}

// Interpolating writers: the single-precision lerp of the slot's position, the meter fed the
// sample at the integer part, then the format's store.
template <class Store>
void resampleWrite(const float* src, double start, double step, uint32_t count, APeakMeter* meter, Store store) {
    double p = start;
    for (uint32_t k = 0; k < count; ++k) {
        const Pos32 pos = splitPos32(p);
        const int32_t i = pos.i;
        const float f = static_cast<float>(pos.f);
        const float s0 = src[i];
        const float v = f * (src[int64_t{i} + 1] - s0) + s0;
        if (meter) meter->Monitor(s0);
        store(k, v);
        p = p + step;
    }
}

// Sequences of gains g, g + step, ... when step is zero: adding a zero changes g at most once
// (-0 + +0 is +0), so after the first sample the gain is constant.
template <class Plain, class Const>
void constantGain(float* dst, const float* src, int32_t count, float gain, float step, Plain plain, Const cnst) {
    const float next = gain + step;
    if (floatBits(next) == floatBits(gain)) {
        cnst(dst, src, count, gain);
        return;
    }
    plain(dst, src, 1, gain, step);
    cnst(dst + 1, src + 1, count - 1, next);
}

void raiseBadStride(const char* code) { XRaise(code); }

using RampLoop = void (*)(float* dst, const float* src, int32_t n, float g, float step);

// Gain ramps whose serial sums round. While |g| stays inside one binade [2^e, 2^(e+1)) with a
// margin of one unit u on either side, every exact sum |g| + step lands inside the binade too,
// where it rounds to the grid of u: as |g| is on that grid, the sum rounds to |g| plus step
// rounded to a multiple of u, the same amount every sample (unless step / u is a half-integer,
// when ties-to-even would depend on |g|). So the serial ramp is, stretch by stretch, an exact
// arithmetic ramp that the vector loop can form in parallel; what fits no stretch (zero or
// denormal gains, the margins, half-integer steps, steps wider than the binade) goes serially.
void rampInStretches(float* dst, const float* src, int32_t n, float g, float step, RampLoop vec, RampLoop plain) {
    int32_t k = 0;
    auto serial = [&](int32_t count) {
        plain(dst + k, src + k, count, g, step);
        for (int32_t i = 0; i < count; ++i) g = g + step;
        k += count;
    };
    while (k < n) {
        const int32_t left = n - k;
        if (!std::isfinite(g) || !std::isfinite(step)) return serial(left);
        if (RampIsExact(g, step, left)) return vec(dst + k, src + k, left, g, step);
        const double a = std::fabs(static_cast<double>(g));
        if (!(a >= 1.1754943508222875e-38)) {  // zero or denormal
            serial(left < 16 ? left : 16);
            continue;
        }
        int ex;
        std::frexp(a, &ex);  // a in [2^(ex-1), 2^ex)
        const double u = std::ldexp(1.0, ex - 24);
        const double lo = std::ldexp(1.0, ex - 1) + u;
        const double hi = std::ldexp(1.0, ex) - u;
        const double t = (g < 0.0f ? -static_cast<double>(step) : static_cast<double>(step)) / u;  // exact
        const double r = std::nearbyint(t);
        if (a < lo || a > hi || std::fabs(t - r) == 0.5) {
            serial(1);
            continue;
        }
        const double d = r * u;  // what each sample adds to |g|
        double reach = static_cast<double>(left);
        if (d > 0.0) reach = std::floor((hi - a) / d);
        if (d < 0.0) reach = std::floor((a - lo) / -d);
        const int32_t stretch = reach < left ? static_cast<int32_t>(reach) : left;
        if (stretch < 8) {
            serial(stretch < 1 ? 1 : stretch);
            continue;
        }
        const double end = a + stretch * d;  // exact: a multiple of u inside the binade
        vec(dst + k, src + k, stretch, g, static_cast<float>(g < 0.0f ? -d : d));
        g = static_cast<float>(g < 0.0f ? -end : end);
        k += stretch;
    }
}

}  // namespace

void UseKernels(const Kernels* kernels) { sKernels.store(kernels, std::memory_order_relaxed); }

// ---------------------------------------------------------------- byte ranges

void FastLargeMemZero(void* dst, uint64_t bytes) {
    if (bytes == 0) return;
    char* d = static_cast<char*>(dst);
    if (bytes > kMemBlock) {
        const uint64_t blocks = (bytes - (kMemBlock + 1)) / kMemBlock + 1;
        for (uint64_t b = 0; b < blocks; ++b, d += kMemBlock) std::memset(d, 0, kMemBlock);
        bytes -= blocks * kMemBlock;
    }
    std::memset(d, 0, bytes);
}

void FastLargeMemCpy(void* dst, void* src, uint64_t bytes) {
    if (bytes == 0) return;
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    if (bytes > kMemBlock) {
        const uint64_t blocks = (bytes - (kMemBlock + 1)) / kMemBlock + 1;
        for (uint64_t b = 0; b < blocks; ++b, d += kMemBlock, s += kMemBlock) std::memcpy(d, s, kMemBlock);
        bytes -= blocks * kMemBlock;
    }
    std::memcpy(d, s, bytes);
}

// ---------------------------------------------------------------- strided copies

void CopyWithStride(KIVfltSample* dst, KIVfltSample* src, int dstStride, int srcStride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) dst[at(k, dstStride)] = src[at(k, srcStride)];
}

void CopyInt16ToInt16WithStride(int16_t* dst, int16_t* src, int32_t dstStride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) dst[at(k, dstStride)] = src[k];
}

void CopyInt16ToKIVsampleWithStride(KIVfltSample* dst, int16_t* src, int dstStride, int srcStride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) dst[at(k, dstStride)] = expand16(src[at(k, srcStride)]);
}

void CopyInt32ToKIVsampleWithStride(KIVfltSample* dst, int32_t* src, int dstStride, int srcStride, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        dst[at(k, dstStride)] = static_cast<float>(src[at(k, srcStride)] * 4.656612873077393e-10);
}

void CopyKIVsampleToInt16WithStride(int16_t* dst, KIVfltSample* src, int dstStride, int srcStride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) dst[at(k, dstStride)] = roundTo16(src[at(k, srcStride)]);
}

void CopyFltToKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t dstStride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) dst[at(k, dstStride)] = src[k];
}

void CopyFltToKIVsampleWithInStride(KIVfltSample* dst, KIVfltSample* src, int32_t srcStride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) dst[k] = src[at(k, srcStride)];
}

void CopyFltToKIVsampleWithInStrideToTwoDestinations(KIVfltSample* dst1, KIVfltSample* dst2, KIVfltSample* src,
                                                     int32_t srcStride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const float v = src[at(k, srcStride)];
        dst1[k] = v;
        dst2[k] = v;
    }
}

void CopyFltToInt16WithStride(int16_t* dst, KIVfltSample* src, int32_t dstStride, int32_t count) {
    for (int32_t k = 0; k < count; ++k) dst[at(k, dstStride)] = truncTo16(src[k]);
}

void CopyFltToKIVsampleWithGain(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep) {
    if (count <= 0) return;
    const Kernels& k = K();
    if (gainStep == 0.0f)
        constantGain(dst, src, count, gain, gainStep, k.scaleRamp, k.scaleConst);
    else
        rampInStretches(dst, src, count, gain, gainStep, k.scaleRamp, PlainKernels().scaleRamp);
}

// ---------------------------------------------------------------- metered interleaving copies

void CopyMeterTwoFltToTwoKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src1, KIVfltSample* src2,
                                             int32_t dstStride, int32_t srcStride, int32_t count, APeakMeter* meter1,
                                             APeakMeter* meter2) {
    if (dstStride % 2 != 0) raiseBadStride("KIV_SAMPLE_COPY_TWO_FLT_TO_TWO_KIVSAMPLE_BAD_STRIDE");
    const int64_t ch = dstStride / 2;
    for (int32_t k = 0; k < count; ++k) {
        KIVfltSample* frame = dst + at(k, dstStride);
        const float a = src1[at(k, srcStride)];
        frame[0] = a;
        if (meter1) meter1->Monitor(a);
        const float b = src2[at(k, srcStride)];
        frame[ch] = b;
        if (meter2) meter2->Monitor(b);
    }
}

void CopyMeterFourFltToFourKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src1, KIVfltSample* src2,
                                               KIVfltSample* src3, KIVfltSample* src4, int32_t dstStride,
                                               int32_t srcStride, int32_t count, APeakMeter* meter1,
                                               APeakMeter* meter2, APeakMeter* meter3, APeakMeter* meter4) {
    if (dstStride % 4 != 0) raiseBadStride("KIV_SAMPLE_COPY_FOUR_FLT_TO_FOUR_KIVSAMPLE_BAD_STRIDE");
    const int64_t ch = dstStride / 4;
    KIVfltSample* const srcs[4] = {src1, src2, src3, src4};
    APeakMeter* const meters[4] = {meter1, meter2, meter3, meter4};
    for (int32_t k = 0; k < count; ++k) {
        KIVfltSample* frame = dst + at(k, dstStride);
        for (int j = 0; j < 4; ++j) {
            const float v = srcs[j][at(k, srcStride)];
            frame[j * ch] = v;
            if (meters[j]) meters[j]->Monitor(v);
        }
    }
}

void CopyMeterTwoInt16ToTwoInt16WithStride(int16_t* dst, int16_t* src1, int16_t* src2, int32_t dstStride,
                                           int32_t srcStride, int32_t count, APeakMeter* meter1, APeakMeter* meter2) {
    if (dstStride % 2 != 0) raiseBadStride("KIV_SAMPLE_COPY_FLT_TO_TWO_INT16_BAD_STRIDE");
    const int64_t ch = dstStride / 2;
    for (int32_t k = 0; k < count; ++k) {
        int16_t* frame = dst + at(k, dstStride);
        const int16_t a = src1[at(k, srcStride)];
        frame[0] = a;
        if (meter1) meter1->Monitor(static_cast<short>(a));
        const int16_t b = src2[at(k, srcStride)];
        frame[ch] = b;
        if (meter2) meter2->Monitor(static_cast<short>(b));
    }
}

void CopyMeterTwoFltToTwoInt16WithStride(int16_t* dst, KIVfltSample* src1, KIVfltSample* src2, int32_t dstStride,
                                         int32_t srcStride, int32_t count, APeakMeter* meter1, APeakMeter* meter2) {
    if (dstStride % 2 != 0) raiseBadStride("KIV_SAMPLE_COPY_TWO_INT16_BAD_STRIDE");
    const int64_t ch = dstStride / 2;
    for (int32_t k = 0; k < count; ++k) {
        int16_t* frame = dst + at(k, dstStride);
        const int16_t a = truncTo16(src1[at(k, srcStride)]);
        frame[0] = a;
        if (meter1) meter1->Monitor(static_cast<short>(a));
        const int16_t b = truncTo16(src2[at(k, srcStride)]);
        frame[ch] = b;
        if (meter2) meter2->Monitor(static_cast<short>(b));
    }
}

// ---------------------------------------------------------------- varispeed reads

void ResampleFltToInt16WithStride(int16_t* dst, KIVfltSample* src, int32_t dstStride, double start, double step,
                                  int32_t count, unsigned char interpolate) {
    double p = start;
    for (int32_t k = 0; k < count; ++k) {
        const Pos64 pos = splitPos64(p);
        const uint64_t i = pos.i;
        const double f = pos.f;
        const float v = interpolate ? lerpFlt(src[i], src[i + 1], f) : src[i];
        dst[at(k, dstStride)] = truncTo16(v);
        p = p + step;
    }
}

void ResampleInt16ToInt16WithStride(int16_t* dst, int16_t* src, int32_t dstStride, double start, double step,
                                    int32_t count, unsigned char interpolate) {
    double p = start;
    for (int32_t k = 0; k < count; ++k) {
        const Pos64 pos = splitPos64(p);
        const uint64_t i = pos.i;
        const double f = pos.f;
        int32_t v = src[i];
        if (interpolate) {
            const int32_t diff = int32_t{src[i + 1]} - int32_t{src[i]};
            v = static_cast<int32_t>(static_cast<double>(diff) * f + static_cast<double>(src[i]));
        }
        dst[at(k, dstStride)] = saturate16(v);
        p = p + step;
    }
}

void ResampleFltToFltWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t dstStride, double start, double step,
                                int32_t count, unsigned char interpolate) {
    double p = start;
    for (int32_t k = 0; k < count; ++k) {
        const Pos64 pos = splitPos64(p);
        const uint64_t i = pos.i;
        const double f = pos.f;
        dst[at(k, dstStride)] = interpolate ? lerpFlt(src[i], src[i + 1], f) : src[i];
        p = p + step;
    }
}

void ResampleSumToBufferWithStride(KIVfltSample* dst, KIVfltSample* src, float gain, float gainStep,
                                   int32_t dstStride, double start, double step, int32_t count,
                                   unsigned char interpolate) {
    double p = start;
    float g = gain;
    for (int32_t k = 0; k < count; ++k) {
        const Pos32 pos = splitPos32(p);
        const int32_t i = pos.i;
        const float v = interpolate ? lerpFlt(src[i], src[int64_t{i} + 1], pos.f) : src[i];
        float& d = dst[at(k, dstStride)];
        d = v * g + d;
        g = g + gainStep;
        p = p + step;
    }
}

void ResampleSumToBufferWithDirAndStride(KIVfltSample* dst, int count, int dir, KIVfltSample* src1, int src1Samps,
                                         KIVfltSample* src2, int src2Samps, double start, double step, int stride,
                                         unsigned char interpolate) {
    // The bounds are checked in frames, not in elements: for a positive stride that is the
    // same test, and for a zero or negative stride (or two empty pieces) it still keeps every
    // read inside the pieces. A negative piece length holds nothing.
    const int64_t n1 = src1Samps > 0 ? src1Samps : 0;
    const int64_t n2 = src2Samps > 0 ? src2Samps : 0;
    const int64_t frames = n1 + n2;
    // Frame j of the logical run; backward, each piece is walked from its last frame.
    auto frame = [&](int64_t j) -> float {
        if (dir > 0) return j < n1 ? src1[at(j, stride)] : src2[at(j - n1, stride)];
        return j < n1 ? src1[at(n1 - 1 - j, stride)] : src2[at(frames - 1 - j, stride)];
    };
    double p = start;
    for (int k = 0; k < count; ++k) {
        const Pos32 pos = splitPos32(p);
        const int64_t i = pos.i;
        if (!(i + 1 < frames)) {
            if (__FtlAssertFailed("succIndex < src1Samps + src2Samps",
                                  "..\\..\\src\\PerformanceRoutines\\NonAsmAudioSampleMix", 350))
                std::abort();
            return;  // the handler chose to go on: stop here rather than read past the pieces
        }
        if (i < 0) {
            if (__FtlAssertFailed("idx >= 0", "..\\..\\src\\PerformanceRoutines\\NonAsmAudioSampleMix", 350))
                std::abort();
            return;
        }
        const float s0 = frame(i);
        const float v = interpolate ? lerpFlt(s0, frame(i + 1), pos.f) : s0;
        p = p + step;
        dst[k] = v + dst[k];
    }
}

// ---------------------------------------------------------------- contiguous conversions

void Flt32ToFix8(const float* src, unsigned char* dst, uint32_t count) { K().f2fix8(src, dst, count); }

void Flt32ToBEFix16(const float* src, int16_t* dst, uint32_t count) { K().f2be16(src, dst, count); }

void Flt32ToBEFix16WithPad(const float* src, int16_t* dst, uint32_t count) {
    // Bytes 2-3 of each slot are padding and are never written.
    for (uint32_t k = 0; k < count; ++k)
        storeI16(dst + 2 * size_t{k}, static_cast<int16_t>(swap16(static_cast<uint16_t>(roundTo16(src[k])))));
}

void BEFix16ToFlt32(const int16_t* src, float* dst, uint32_t count, float gain) { K().be16f(src, dst, count, gain); }

void BEFix16WithPadToFlt32(const int16_t* src, float* dst, uint32_t count, float gain) {
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t raw = static_cast<uint16_t>(loadI16(src + 2 * size_t{k}));
        dst[k] = applyGain(expand16(static_cast<int16_t>(swap16(raw))), gain);
    }
}

void Flt32ToLEFix16(const float* src, int16_t* dst, uint32_t count) { K().f2le16(src, dst, count); }

void LEFix16ToFlt32(const int16_t* src, float* dst, uint32_t count, float gain) { K().le16f(src, dst, count, gain); }

void Flt32ToBEFix24(const float* src, char* dst, uint32_t count, APeakMeter* meter) {
    K().f2be24(src, dst, count);
    monitorAll(meter, src, count);
}

void Flt32ToBEFix24WithPad(const float* src, char* dst, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) storeBE24(dst + 4 * size_t{k}, roundTo32(src[k]));  // byte 3 untouched
}

void BEFix24ToFlt32(const char* src, float* dst, uint32_t count, float gain, APeakMeter* meter) {
    K().be24f(src, dst, count, gain);
    monitorAll(meter, dst, count);
}

void BEFix24WithPadToFlt32(const char* src, float* dst, uint32_t count, float gain) {
    for (uint32_t k = 0; k < count; ++k) dst[k] = applyGain(expandWord(loadBE24(src + 4 * size_t{k})), gain);
}

void Flt32ToLEFix24(const float* src, char* dst, uint32_t count, APeakMeter* meter) {
    K().f2le24(src, dst, count);
    monitorAll(meter, src, count);
}

void LEFix24ToFlt32(const char* src, float* dst, uint32_t count, float gain, APeakMeter* meter) {
    K().le24f(src, dst, count, gain);
    monitorAll(meter, dst, count);
}

void Flt32ToBEFix32(const float* src, int32_t* dst, uint32_t count, APeakMeter* meter) {
    K().f2be32(src, dst, count);
    monitorAll(meter, src, count);
}

void BEFix32ToFlt32(const int32_t* src, float* dst, uint32_t count, float gain, APeakMeter* meter) {
    K().be32f(src, dst, count, gain);
    monitorAll(meter, dst, count);
}

void Flt32ToLEFix32(const float* src, int32_t* dst, uint32_t count, APeakMeter* meter) {
    K().f2le32(src, dst, count);
    monitorAll(meter, src, count);
}

void LEFix32ToFlt32(const int32_t* src, float* dst, uint32_t count, float gain, APeakMeter* meter) {
    K().le32f(src, dst, count, gain);
    monitorAll(meter, dst, count);
}

void MoveNbitIntegerToNative16Bit(const char* src, int16_t* dst, uint32_t count, int32_t bytesPerSample,
                                  bool bigEndian) {
    auto put = [dst](uint32_t k, uint8_t upper, uint8_t lower) {
        storeI16(dst + k, static_cast<int16_t>((uint16_t{upper} << 8) | lower));
    };
    const auto* b = reinterpret_cast<const uint8_t*>(src);
    switch (bytesPerSample) {
        case 2:
            for (uint32_t k = 0; k < count; ++k) {
                const uint16_t v = static_cast<uint16_t>(loadI16(b + 2 * size_t{k}));
                storeI16(dst + k, static_cast<int16_t>(bigEndian ? swap16(v) : v));
            }
            break;
        case 3:
            for (uint32_t k = 0; k < count; ++k) {
                const uint8_t* s = b + 3 * size_t{k};
                if (bigEndian)
                    put(k, s[0], s[1]);
                else
                    put(k, s[2], s[1]);
            }
            break;
        case 4:
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t w = static_cast<uint32_t>(loadI32(b + 4 * size_t{k}));
                const uint32_t native = bigEndian ? swap32(w) : w;
                storeI16(dst + k, static_cast<int16_t>(native >> 16));
            }
            break;
        default:
            FastLargeMemZero(dst, uint64_t{count} * 2);
            break;
    }
}

// ---------------------------------------------------------------- interpolating writers

void ResampleFlt32ToBEFix16WithPad(const float* src, int16_t* dst, double start, double step, uint32_t count) {
    resampleWrite(src, start, step, count, nullptr, [dst](uint32_t k, float v) {
        storeI16(dst + 2 * size_t{k}, static_cast<int16_t>(swap16(static_cast<uint16_t>(roundTo16(v)))));
    });
}

void ResampleFlt32ToBEFix24WithPad(const float* src, char* dst, double start, double step, uint32_t count,
                                   APeakMeter* meter) {
    resampleWrite(src, start, step, count, meter,
                  [dst](uint32_t k, float v) { storeBE24(dst + 4 * size_t{k}, roundTo32(v)); });
}

void ResampleFlt32ToBEFix24(const float* src, char* dst, double start, double step, uint32_t count,
                            APeakMeter* meter) {
    resampleWrite(src, start, step, count, meter,
                  [dst](uint32_t k, float v) { storeBE24(dst + 3 * size_t{k}, roundTo32(v)); });
}

void ResampleFlt32ToLEFix24(const float* src, char* dst, double start, double step, uint32_t count,
                            APeakMeter* meter) {
    resampleWrite(src, start, step, count, meter,
                  [dst](uint32_t k, float v) { storeLE24(dst + 3 * size_t{k}, roundTo32(v)); });
}

void ResampleFlt32ToBEFix32(const float* src, int32_t* dst, double start, double step, uint32_t count,
                            APeakMeter* meter) {
    resampleWrite(src, start, step, count, meter, [dst](uint32_t k, float v) {
        storeI32(dst + k, static_cast<int32_t>(swap32(static_cast<uint32_t>(roundTo32(v)) & 0xFFFFFF00u)));
    });
}

void ResampleFlt32ToLEFix32(const float* src, int32_t* dst, double start, double step, uint32_t count,
                            APeakMeter* meter) {
    resampleWrite(src, start, step, count, meter, [dst](uint32_t k, float v) { storeI32(dst + k, roundTo32(v)); });
}

// ---------------------------------------------------------------- mixes

void SumToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep) {
    if (count <= 0) return;
    const Kernels& k = K();
    if (gainStep == 0.0f)
        constantGain(dst, src, count, gain, gainStep, k.mixRamp, k.mixConst);
    else
        rampInStretches(dst, src, count, gain, gainStep, k.mixRamp, PlainKernels().mixRamp);
}

void SumToBufferWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep,
                           int32_t dstStride) {
    float g = gain;
    for (int32_t k = 0; k < count; ++k) {
        float& d = dst[at(k, dstStride)];
        d = src[k] * g + d;
        g = g + gainStep;
    }
}

void SumToBufferWithTwoStrides(KIVfltSample* dst, KIVfltSample* src, int count, float gain, float gainStep,
                               int dstStride, int srcStride) {
    float g = gain;
    for (int k = 0; k < count; ++k) {
        float& d = dst[at(k, dstStride)];
        d = src[at(k, srcStride)] * g + d;
        g = g + gainStep;
    }
}

void SumXFadeToBufferWithTwoStrides(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep,
                                    float fadePos, float fadeStep, float* fadeTable, int32_t fadeTableLen,
                                    int32_t srcStride, int32_t dstStride) {
    if (fadeTableLen < 1) return;  // an empty curve has no entry to clamp to
    const int32_t last = fadeTableLen - 1;
    float g = gain;
    float pos = fadePos;
    for (int32_t k = 0; k < count; ++k) {
        // Toward zero, then clamped into the table; the comparisons also catch NaN and
        // positions past the 32-bit range.
        int32_t idx;
        if (!(pos > -1.0f))
            idx = 0;
        else if (static_cast<double>(pos) >= static_cast<double>(last))
            idx = last;
        else
            idx = static_cast<int32_t>(pos);
        float& d = dst[at(k, dstStride)];
        const float v = (g * fadeTable[idx]) * src[at(k, srcStride)];
        d = v + d;
        g = g + gainStep;
        pos = pos + fadeStep;
    }
}

void SumXFadeToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep, float fadePos,
                      float fadeStep, float* fadeTable, int32_t fadeTableLen) {
    SumXFadeToBufferWithTwoStrides(dst, src, count, gain, gainStep, fadePos, fadeStep, fadeTable, fadeTableLen, 1, 1);
}

// ---------------------------------------------------------------- clipping, int16 mix, EQ

int32_t QuantizeBuffer(KIVfltSample* src, KIVfltSample* dst, int32_t count, int32_t* peak) {
    if (count < 1) {
        if (peak) *peak = 0;
        return 0;
    }
    float worst = 0.0f;
    const int32_t clipped = K().quantize(src, dst, count, &worst);
    // An infinite or huge overshoot would not fit: report the largest value instead.
    if (peak) *peak = worst >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(worst);
    return clipped;
}

void AddKIVsampleToInt16(int16_t* dst, KIVfltSample* src, int32_t count) {
    if (count <= 0) return;
    K().addToInt16(dst, src, count);
}

namespace {
// One sample through sections [0, count) in transposed direct form II; z holds z2, z1 per section.
inline float eqSample(float x, const float* coefs, float* z, int32_t count) {
#pragma GCC unroll 8
    for (int32_t s = 0; s < count; ++s) {
        const float* c = coefs + 5 * static_cast<size_t>(s);
        const float y = x * c[0] + z[2 * s + 1];
        z[2 * s + 1] = (x * c[1] - y * c[3]) + z[2 * s];
        z[2 * s] = x * c[2] - y * c[4];
        x = y;
    }
    return x;
}

// Cascades of a known length, with coefficients and state in locals the compiler keeps in
// registers; the arithmetic is eqSample's, operation for operation.
template <int32_t kStages>
void eqFixed(const float* src, float* dst, const float* coefs, float* state, int32_t count, int32_t stride) {
    float c[5 * kStages];
    float z[2 * kStages];
    std::memcpy(c, coefs, sizeof c);
    std::memcpy(z, state, sizeof z);
    for (int32_t k = 0; k < count; ++k) dst[at(k, stride)] = eqSample(src[at(k, stride)], c, z, kStages);
    std::memcpy(state, z, sizeof z);
}
}  // namespace

void ApplyEQfilter(KIVfltSample* src, KIVfltSample* dst, float* coefs, float* state, int32_t nStages, int32_t count,
                   int32_t stride) {
    if (count <= 0) return;
    switch (nStages) {
        case 1: return eqFixed<1>(src, dst, coefs, state, count, stride);
        case 2: return eqFixed<2>(src, dst, coefs, state, count, stride);
        case 3: return eqFixed<3>(src, dst, coefs, state, count, stride);
        case 4: return eqFixed<4>(src, dst, coefs, state, count, stride);
        case 5: return eqFixed<5>(src, dst, coefs, state, count, stride);
        case 6: return eqFixed<6>(src, dst, coefs, state, count, stride);
        case 7: return eqFixed<7>(src, dst, coefs, state, count, stride);
        case 8: return eqFixed<8>(src, dst, coefs, state, count, stride);
        default: break;
    }
    if (nStages <= 0) {  // no sections: the samples pass unchanged
        for (int32_t k = 0; k < count; ++k) dst[at(k, stride)] = src[at(k, stride)];
        return;
    }
    for (int32_t k = 0; k < count; ++k) dst[at(k, stride)] = eqSample(src[at(k, stride)], coefs, state, nStages);
}

theFPUstate_t GetFPUState() { return -1; }

}  // namespace Impl
}  // namespace AudioSampleHighPerfRoutines
