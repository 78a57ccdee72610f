// The implementations the routine table points at (one per entry, with the entry's signature),
// and the table's own internals that tests look at.
#pragma once

#include <cstdint>

#include "APeakMeter.h"
#include "KIVSampleTypes.h"
#include "Kernels.h"

namespace AudioSampleHighPerfRoutines {
namespace Impl {

// The inner loops the implementations use; set by Init before any entry is written.
void UseKernels(const Kernels* kernels);

// The size is in bytes and 64 bits wide, unlike the sample counts of the routines below: 1000
// floats are 4000 bytes.
void FastLargeMemZero(void* dst, uint64_t bytes);
void FastLargeMemCpy(void* dst, void* src, uint64_t bytes);
// Destination first, for pointers and strides alike. Both pointers have one type and so do both
// strides, so exchanged arguments compile without complaint.
void CopyWithStride(KIVfltSample* dst, KIVfltSample* src, int dstStride, int srcStride, int32_t count);
// The one stride belongs to the destination; there is none for the source.
void CopyInt16ToInt16WithStride(int16_t* dst, int16_t* src, int32_t dstStride, int32_t count);
void CopyInt16ToKIVsampleWithStride(KIVfltSample* dst, int16_t* src, int dstStride, int srcStride, int32_t count);
void CopyInt32ToKIVsampleWithStride(KIVfltSample* dst, int32_t* src, int dstStride, int srcStride, int32_t count);
void CopyKIVsampleToInt16WithStride(int16_t* dst, KIVfltSample* src, int dstStride, int srcStride, int32_t count);
// The parameter types are identical to those of CopyFltToKIVsampleWithInStride, but the stride
// here is the destination's and there the source's. The name is all that tells the two calls
// apart.
void CopyFltToKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t dstStride, int32_t count);
void CopyFltToKIVsampleWithInStride(KIVfltSample* dst, KIVfltSample* src, int32_t srcStride, int32_t count);
// Three pointers of one type in a row: both destinations come before the source.
void CopyFltToKIVsampleWithInStrideToTwoDestinations(KIVfltSample* dst1, KIVfltSample* dst2, KIVfltSample* src,
                                                     int32_t srcStride, int32_t count);
// A single dst serves both sources, and one srcStride applies to the two of them. The meters come
// last, in the order of the sources.
void CopyMeterTwoFltToTwoKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src1, KIVfltSample* src2,
                                             int32_t dstStride, int32_t srcStride, int32_t count, APeakMeter* meter1,
                                             APeakMeter* meter2);
void CopyMeterFourFltToFourKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src1, KIVfltSample* src2,
                                               KIVfltSample* src3, KIVfltSample* src4, int32_t dstStride,
                                               int32_t srcStride, int32_t count, APeakMeter* meter1,
                                               APeakMeter* meter2, APeakMeter* meter3, APeakMeter* meter4);
// The count precedes the gains here, while ResampleSumToBufferWithStride takes the gains first.
// Integers convert to float implicitly, so a wrong order may still compile.
void CopyFltToKIVsampleWithGain(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep);
void CopyFltToInt16WithStride(int16_t* dst, KIVfltSample* src, int32_t dstStride, int32_t count);
void CopyMeterTwoInt16ToTwoInt16WithStride(int16_t* dst, int16_t* src1, int16_t* src2, int32_t dstStride,
                                           int32_t srcStride, int32_t count, APeakMeter* meter1, APeakMeter* meter2);
void CopyMeterTwoFltToTwoInt16WithStride(int16_t* dst, KIVfltSample* src1, KIVfltSample* src2, int32_t dstStride,
                                         int32_t srcStride, int32_t count, APeakMeter* meter1, APeakMeter* meter2);
// start and step are doubles because a float has 24 significant bits and cannot tell 16777217 from
// 16777216, too coarse for positions in a long buffer.
void ResampleFltToInt16WithStride(int16_t* dst, KIVfltSample* src, int32_t dstStride, double start, double step,
                                  int32_t count, unsigned char interpolate);
void ResampleInt16ToInt16WithStride(int16_t* dst, int16_t* src, int32_t dstStride, double start, double step,
                                    int32_t count, unsigned char interpolate);
void ResampleFltToFltWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t dstStride, double start, double step,
                                int32_t count, unsigned char interpolate);
// From here to the Resample routines the source comes first and is const, and counts are unsigned.
// That is the reverse of the Copy routines above, so argument lists cannot be carried over
// unchanged.
void Flt32ToFix8(const float* src, unsigned char* dst, uint32_t count);
void Flt32ToBEFix16(const float* src, int16_t* dst, uint32_t count);
// Has the signature of Flt32ToBEFix16, so the compiler cannot catch a mix-up between the padded
// and the unpadded form.
void Flt32ToBEFix16WithPad(const float* src, int16_t* dst, uint32_t count);
void BEFix16ToFlt32(const int16_t* src, float* dst, uint32_t count, float gain);
void BEFix16WithPadToFlt32(const int16_t* src, float* dst, uint32_t count, float gain);
void Flt32ToLEFix16(const float* src, int16_t* dst, uint32_t count);
void LEFix16ToFlt32(const int16_t* src, float* dst, uint32_t count, float gain);
// A 24-bit sample has no C++ type of its own, hence the char pointer. count is still in samples:
// the packed kernels place sample k at byte 3 x k, so 100 samples take 300 bytes.
void Flt32ToBEFix24(const float* src, char* dst, uint32_t count, APeakMeter* meter);
void Flt32ToBEFix24WithPad(const float* src, char* dst, uint32_t count);
// The matching loop in Kernels has no meter parameter, so the metering has to be done outside that
// loop.
void BEFix24ToFlt32(const char* src, float* dst, uint32_t count, float gain, APeakMeter* meter);
void BEFix24WithPadToFlt32(const char* src, float* dst, uint32_t count, float gain);
void Flt32ToLEFix24(const float* src, char* dst, uint32_t count, APeakMeter* meter);
void LEFix24ToFlt32(const char* src, float* dst, uint32_t count, float gain, APeakMeter* meter);
// The 32-bit routines carry a meter, while the 16-bit ones above do not, so the two families
// cannot share a function pointer type.
void Flt32ToBEFix32(const float* src, int32_t* dst, uint32_t count, APeakMeter* meter);
void BEFix32ToFlt32(const int32_t* src, float* dst, uint32_t count, float gain, APeakMeter* meter);
void Flt32ToLEFix32(const float* src, int32_t* dst, uint32_t count, APeakMeter* meter);
void LEFix32ToFlt32(const int32_t* src, float* dst, uint32_t count, float gain, APeakMeter* meter);
// Sample width and byte order arrive as run-time arguments, where the other converters fix them in
// the name. There is no gain parameter.
void MoveNbitIntegerToNative16Bit(const char* src, int16_t* dst, uint32_t count, int32_t bytesPerSample,
                                  bool bigEndian);
// Unlike the strided Resample routines, this one has neither a stride nor an interpolate flag, and
// its source comes first. The 24- and 32-bit versions below add a meter at the end.
void ResampleFlt32ToBEFix16WithPad(const float* src, int16_t* dst, double start, double step, uint32_t count);
void ResampleFlt32ToBEFix24WithPad(const float* src, char* dst, double start, double step, uint32_t count,
                                   APeakMeter* meter);
void ResampleFlt32ToBEFix24(const float* src, char* dst, double start, double step, uint32_t count,
                            APeakMeter* meter);
void ResampleFlt32ToLEFix24(const float* src, char* dst, double start, double step, uint32_t count,
                            APeakMeter* meter);
void ResampleFlt32ToBEFix32(const float* src, int32_t* dst, double start, double step, uint32_t count,
                            APeakMeter* meter);
void ResampleFlt32ToLEFix32(const float* src, int32_t* dst, double start, double step, uint32_t count,
                            APeakMeter* meter);
// Destination first again, with a signed count. gain and gainStep correspond to g and step of the
// mixRamp kernel.
void SumToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep);
void SumToBufferWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep,
                           int32_t dstStride);
// The strides are in the order destination, source. SumXFadeToBufferWithTwoStrides has them the
// other way round, and since all four are integers a copied argument list would swap them
// unnoticed.
void SumToBufferWithTwoStrides(KIVfltSample* dst, KIVfltSample* src, int count, float gain, float gainStep,
                               int dstStride, int srcStride);
// The table is passed as a bare pointer, so fadeTableLen is the one thing here that tells how many
// entries it has. It must describe the same table.
void SumXFadeToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep, float fadePos,
                      float fadeStep, float* fadeTable, int32_t fadeTableLen);
// srcStride comes before dstStride, although the pointers go destination first.
void SumXFadeToBufferWithTwoStrides(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep,
                                    float fadePos, float fadeStep, float* fadeTable, int32_t fadeTableLen,
                                    int32_t srcStride, int32_t dstStride);
// The gains stand directly after the pointers, and count follows start and step. Numeric types
// convert into one another, so check the positions one by one when changing a call.
void ResampleSumToBufferWithStride(KIVfltSample* dst, KIVfltSample* src, float gain, float gainStep,
                                   int32_t dstStride, double start, double step, int32_t count,
                                   unsigned char interpolate);
// count comes right after dst, and each source is followed by its own length. The two pairs have
// the same types and can be exchanged without a compile error.
void ResampleSumToBufferWithDirAndStride(KIVfltSample* dst, int count, int dir, KIVfltSample* src1, int src1Samps,
                                         KIVfltSample* src2, int src2Samps, double start, double step, int stride,
                                         unsigned char interpolate);
// Source first, unlike the Copy and Sum routines, and both pointers have the same type. peak is an
// int32_t while the quantize kernel reports a float, so the kernel's result needs a conversion on
// the way out.
int32_t QuantizeBuffer(KIVfltSample* src, KIVfltSample* dst, int32_t count, int32_t* peak);
void AddKIVsampleToInt16(int16_t* dst, KIVfltSample* src, int32_t count);
// Source before destination here too. coefs and state are neighbours of the same type, so
// exchanging them compiles.
void ApplyEQfilter(KIVfltSample* src, KIVfltSample* dst, float* coefs, float* state, int32_t nStages, int32_t count,
                   int32_t stride);
theFPUstate_t GetFPUState();

}  // namespace Impl

namespace TableInternals {
// Entry 58, which no exported entry point reads: the floating-point state token (or the
// fallback's error before Init).
theFPUstate_t CallFPUStateEntry();
// How many times Init has asked the detector.
int32_t DetectorConsultations();
}  // namespace TableInternals

}  // namespace AudioSampleHighPerfRoutines
