// Exported entry points of the sample routines: byte swaps, Init, the format conversions,
// copies and mixes that call through the routine table, and the width dispatchers.
#pragma once

#include <cstdint>

#include "KIVSampleTypes.h"

class APeakMeter;

namespace AudioSampleHighPerfRoutines {

// Every routine member is static; the object itself holds nothing. Every member below except
// the byte swaps and Init raises "CORE_PTR_IS_NULL" until Init has filled the routine table.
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

    // Strided copies and conversions; strides count elements and are signed.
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

    // Metered interleaving copies; dstStride must be a multiple of 2.
    static void CopyMeterTwoInt16ToTwoInt16WithStride(int16_t* dst, int16_t* src1, int16_t* src2, int32_t dstStride,
                                                      int32_t srcStride, int32_t count, APeakMeter* meter1,
                                                      APeakMeter* meter2);
    static void CopyMeterTwoFltToTwoInt16WithStride(int16_t* dst, KIVfltSample* src1, KIVfltSample* src2,
                                                    int32_t dstStride, int32_t srcStride, int32_t count,
                                                    APeakMeter* meter1, APeakMeter* meter2);

    // Varispeed reads into a strided destination.
    static void ResampleFltToInt16WithStride(int16_t* dst, KIVfltSample* src, int32_t dstStride, double start,
                                             double step, int32_t count, unsigned char interpolate);
    static void ResampleInt16ToInt16WithStride(int16_t* dst, int16_t* src, int32_t dstStride, double start,
                                               double step, int32_t count, unsigned char interpolate);
    static void ResampleFltToFltWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t dstStride, double start,
                                           double step, int32_t count, unsigned char interpolate);

    // Contiguous format conversions.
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

    // Interpolating writers: read src at start, start + step, ... and convert.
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

    // Mixes: dst += src x gain ramp (and x fade curve for the crossfades).
    static void SumToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep);
    static void SumXFadeToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep,
                                 float fadePos, float fadeStep, float* fadeTable, int32_t fadeTableLen);
    static void SumXFadeToBufferWithTwoStrides(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain,
                                               float gainStep, float fadePos, float fadeStep, float* fadeTable,
                                               int32_t fadeTableLen, int32_t srcStride, int32_t dstStride);

    // Clips to full scale; returns the number of clipped samples, *peak the worst overshoot.
    static int32_t QuantizeBuffer(KIVfltSample* src, KIVfltSample* dst, int32_t count, int32_t* peak);
    // dst += src x 32767, saturated.
    static void AddKIVsampleToInt16(int16_t* dst, KIVfltSample* src, int32_t count);
    // Cascade of biquads: five coefficients (b0 b1 b2 a1 a2) and two state words (z2 z1) per section.
    static void ApplyEQfilter(KIVfltSample* src, KIVfltSample* dst, float* coefs, float* state, int32_t nStages,
                              int32_t count, int32_t stride);

    // Width dispatchers (not table entries; they call the entry points above).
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
