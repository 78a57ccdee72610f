// Exported entry points of the sample routines: byte swaps, Init, the format conversions,
// copies and mixes that call through the routine table, and the width dispatchers.
#pragma once

#include <cstdint>

#include "KIVExport.h"
#include "KIVSampleTypes.h"

KIV_API_BEGIN

class APeakMeter;

namespace AudioSampleHighPerfRoutines {

// Every routine member is static; the object itself holds nothing. Every member below except
// the byte swaps and Init raises "CORE_PTR_IS_NULL" until Init has filled the routine table.
//
// How float samples (full scale +-1.0) become integers and back, wherever a routine converts;
// every rounding is to nearest with ties to even, and the vector paths give the same bits:
// - float to 16-bit "rounded": x x 32768 rounded, saturated to -32768..32767 (1.0 gives 32767);
//   NaN gives -32768.
// - float to 16-bit "truncated": x x 32767 truncated toward zero, saturated (1.0 gives 32767,
//   -1.0 gives -32767); NaN gives 0.
// - float to 24 and 32-bit: x x 2^31 rounded and saturated to a 32-bit word W (NaN gives
//   0x80000000); 24-bit formats keep W's upper 24 bits, so they step toward minus infinity at
//   the 24-bit step (2^-24 gives 0, -2^-24 gives -1); BEFix32 writes W with its lowest byte 0.
// - float to Fix8: x x 128 + 128 truncated toward zero, low 8 bits, no saturation (1.0 and
//   -1.0 give 0x00, 0.0 gives 0x80); NaN and values beyond the 32-bit range give 0x00.
// - integers to float are exact: s / 32768, s / 8388608 (24-bit and BEFix32's upper three
//   bytes), w / 2^31 rounded to float (LEFix32); then x gain unless gain is exactly 1.0.
class AudioSampleHighPerfExport {
public:
    AudioSampleHighPerfExport() {}
    ~AudioSampleHighPerfExport() {}
    AudioSampleHighPerfExport& operator=(const AudioSampleHighPerfExport&) { return *this; }

    static uint16_t SwapShort(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
    static uint32_t SwapLong(uint32_t v) {
        return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
    }

    // Fills the routine table once per process; later calls return at once.
    static void Init();

    // Byte ranges, handled in blocks of 32768 bytes. Source and destination must not overlap.
    static void FastLargeMemZero(void* dst, uint64_t bytes);
    static void FastLargeMemCpy(void* dst, void* src, uint64_t bytes);

    // Strided copies and conversions; strides count elements and are signed. Int16 to float
    // is s / 32768, int32 to float w / 2^31 rounded; KIVsampleToInt16 rounds (x 32768) and
    // FltToInt16 truncates (x 32767), both saturating.
    static void CopyWithStride(KIVfltSample* dst, KIVfltSample* src, int dstStride, int srcStride, int32_t count);
    static void CopyInt16ToInt16WithStride(int16_t* dst, int16_t* src, int32_t dstStride, int32_t count);
    static void CopyInt16ToKIVsampleWithStride(KIVfltSample* dst, int16_t* src, int dstStride, int srcStride,
                                               int32_t count);
    static void CopyInt32ToKIVsampleWithStride(KIVfltSample* dst, int32_t* src, int dstStride, int srcStride,
                                               int32_t count);
    static void CopyKIVsampleToInt16WithStride(int16_t* dst, KIVfltSample* src, int dstStride, int srcStride,
                                               int32_t count);
    static void CopyFltToKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t dstStride, int32_t count);
    static void CopyFltToKIVsampleWithInStride(KIVfltSample* dst, KIVfltSample* src, int32_t srcStride,
                                               int32_t count);
    static void CopyFltToInt16WithStride(int16_t* dst, KIVfltSample* src, int32_t dstStride, int32_t count);

    // Metered interleaving copies; dstStride must be a multiple of 2. The float one truncates
    // (x 32767, saturated, NaN 0) and meters the 16-bit result.
    static void CopyMeterTwoInt16ToTwoInt16WithStride(int16_t* dst, int16_t* src1, int16_t* src2, int32_t dstStride,
                                                      int32_t srcStride, int32_t count, APeakMeter* meter1,
                                                      APeakMeter* meter2);
    static void CopyMeterTwoFltToTwoInt16WithStride(int16_t* dst, KIVfltSample* src1, KIVfltSample* src2,
                                                    int32_t dstStride, int32_t srcStride, int32_t count,
                                                    APeakMeter* meter1, APeakMeter* meter2);

    // Varispeed reads into a strided destination, linear interpolation optional. Int16 results
    // are truncated toward zero and saturated; float to int16 truncates (x 32767). A position
    // whose integer part is NaN, infinite or past the index range reads element 0.
    static void ResampleFltToInt16WithStride(int16_t* dst, KIVfltSample* src, int32_t dstStride, double start,
                                             double step, int32_t count, unsigned char interpolate);
    static void ResampleInt16ToInt16WithStride(int16_t* dst, int16_t* src, int32_t dstStride, double start,
                                               double step, int32_t count, unsigned char interpolate);
    static void ResampleFltToFltWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t dstStride, double start,
                                           double step, int32_t count, unsigned char interpolate);

    // Contiguous format conversions: float to 16-bit rounds (x 32768), to 24 and 32-bit rounds
    // (x 2^31, 24-bit keeping the upper bits), to Fix8 wraps; see the rules above.
    // MoveNbitIntegerToNative16Bit keeps each sample's upper 16 bits, without rounding.
    static void Flt32ToFix8(const float* src, unsigned char* dst, uint32_t count);
    static void Flt32ToBEFix16(const float* src, int16_t* dst, uint32_t count);
    static void Flt32ToBEFix16WithPad(const float* src, int16_t* dst, uint32_t count);
    static void BEFix16ToFlt32(const int16_t* src, float* dst, uint32_t count, float gain);
    static void BEFix16WithPadToFlt32(const int16_t* src, float* dst, uint32_t count, float gain);
    static void Flt32ToLEFix16(const float* src, int16_t* dst, uint32_t count);
    static void LEFix16ToFlt32(const int16_t* src, float* dst, uint32_t count, float gain);
    static void Flt32ToBEFix24(const float* src, char* dst, uint32_t count, APeakMeter* meter);
    static void Flt32ToBEFix24WithPad(const float* src, char* dst, uint32_t count);
    static void BEFix24ToFlt32(const char* src, float* dst, uint32_t count, float gain, APeakMeter* meter);
    static void BEFix24WithPadToFlt32(const char* src, float* dst, uint32_t count, float gain);
    static void Flt32ToLEFix24(const float* src, char* dst, uint32_t count, APeakMeter* meter);
    static void LEFix24ToFlt32(const char* src, float* dst, uint32_t count, float gain, APeakMeter* meter);
    static void Flt32ToBEFix32(const float* src, int32_t* dst, uint32_t count, APeakMeter* meter);
    static void BEFix32ToFlt32(const int32_t* src, float* dst, uint32_t count, float gain, APeakMeter* meter);
    static void Flt32ToLEFix32(const float* src, int32_t* dst, uint32_t count, APeakMeter* meter);
    static void LEFix32ToFlt32(const int32_t* src, float* dst, uint32_t count, float gain, APeakMeter* meter);
    static void MoveNbitIntegerToNative16Bit(const char* src, int16_t* dst, uint32_t count, int32_t bytesPerSample,
                                             bool bigEndian);

    // Interpolating writers: read src at start, start + step, ... (single-precision linear
    // interpolation, always on) and convert as the contiguous conversions of the same format.
    static void ResampleFlt32ToBEFix16WithPad(const float* src, int16_t* dst, double start, double step,
                                              uint32_t count);
    static void ResampleFlt32ToBEFix24WithPad(const float* src, char* dst, double start, double step, uint32_t count,
                                              APeakMeter* meter);
    static void ResampleFlt32ToLEFix24(const float* src, char* dst, double start, double step, uint32_t count,
                                       APeakMeter* meter);
    static void ResampleFlt32ToBEFix32(const float* src, int32_t* dst, double start, double step, uint32_t count,
                                       APeakMeter* meter);
    static void ResampleFlt32ToLEFix32(const float* src, int32_t* dst, double start, double step, uint32_t count,
                                       APeakMeter* meter);

    // Mixes: dst += src x gain ramp (and x fade curve for the crossfades), single precision,
    // no clipping; NaN and infinities pass through.
    static void SumToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep);
    static void SumXFadeToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep,
                                 float fadePos, float fadeStep, float* fadeTable, int32_t fadeTableLen);
    static void SumXFadeToBufferWithTwoStrides(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain,
                                               float gainStep, float fadePos, float fadeStep, float* fadeTable,
                                               int32_t fadeTableLen, int32_t srcStride, int32_t dstStride);

    // Clips to [-1, 1] (NaN passes unchanged); returns the number of clipped samples, *peak the
    // worst clipped magnitude truncated (INT32_MAX for one that does not fit).
    static int32_t QuantizeBuffer(KIVfltSample* src, KIVfltSample* dst, int32_t count, int32_t* peak);
    // dst = saturate(dst + src x 32767 truncated toward zero); NaN adds 0.
    static void AddKIVsampleToInt16(int16_t* dst, KIVfltSample* src, int32_t count);
    // Cascade of biquads: five coefficients (b0 b1 b2 a1 a2) and two state words (z2 z1) per section.
    static void ApplyEQfilter(KIVfltSample* src, KIVfltSample* dst, float* coefs, float* state, int32_t nStages,
                              int32_t count, int32_t stride);

    // Width dispatchers (not table entries; they call the entry points above and convert as
    // they do): 1 to 4 bytes out of float, 2 to 4 into float; any other width writes nothing.
    // clipGain is Q29 (0x20000000 unity); below 1 the samples come out as silence.
    static void MoveKIVsampleToNbitIntegerSample(const KIVfltSample* src, char* dst, uint32_t count,
                                                 int32_t bytesPerSample, bool bigEndian);
    static void MoveNbitIntegerToKIVsampleWithClipGain(const char* src, KIVfltSample* dst, uint32_t count,
                                                       int32_t bytesPerSample, bool bigEndian, int32_t clipGain);
    static void MoveNativeNbitIntegerToKIVsample(const char* src, KIVfltSample* dst, uint32_t count,
                                                 int32_t bytesPerSample);
    static void MoveNativeNbitIntegerToKIVsampleEx(const char* src, KIVfltSample* dst, uint32_t count,
                                                   int32_t bytesPerSample, bool bigEndian);
};

}  // namespace AudioSampleHighPerfRoutines

KIV_API_END
