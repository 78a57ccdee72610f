// The sample routines that are free functions of the routines namespace, and the processor
// capability detector consulted by AudioSampleHighPerfExport::Init. The conversion rules are
// those of AudioSampleHighPerfExport.h; apart from ResampleFlt32ToBEFix24, everything here
// stays in float.
#pragma once

#include <cstdint>

#include "APeakMeter.h"
#include "AudioSampleHighPerfExport.h"
#include "KIVExport.h"
#include "KIVSampleTypes.h"

KIV_API_BEGIN

namespace AudioSampleHighPerfRoutines {

// dst1[k] = dst2[k] = src[k x srcStride].
void CopyFltToKIVsampleWithInStrideToTwoDestinations(KIVfltSample* dst1, KIVfltSample* dst2, KIVfltSample* src,
                                                     int32_t srcStride, int32_t count);
// Two or four channels into frames of dstStride elements, spread evenly; each sample metered.
// The values are copied unchanged.
void CopyMeterTwoFltToTwoKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src1, KIVfltSample* src2,
                                             int32_t dstStride, int32_t srcStride, int32_t count, APeakMeter* meter1,
                                             APeakMeter* meter2);
void CopyMeterFourFltToFourKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src1, KIVfltSample* src2,
                                               KIVfltSample* src3, KIVfltSample* src4, int32_t dstStride,
                                               int32_t srcStride, int32_t count, APeakMeter* meter1,
                                               APeakMeter* meter2, APeakMeter* meter3, APeakMeter* meter4);
// dst[k] = src[k] x g, g ramping by gainStep per sample (single precision, no clipping).
void CopyFltToKIVsampleWithGain(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep);

// An interpolating writer: converts as Flt32ToBEFix24 (x 2^31 rounded, upper 24 bits kept).
void ResampleFlt32ToBEFix24(const float* src, char* dst, double start, double step, uint32_t count,
                            APeakMeter* meter);

// Mixes: dst += src x g in single precision, g ramping by gainStep; no clipping.
void SumToBufferWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep,
                           int32_t dstStride);
void SumToBufferWithTwoStrides(KIVfltSample* dst, KIVfltSample* src, int count, float gain, float gainStep,
                               int dstStride, int srcStride);
// Varispeed read mixed into a strided destination with a gain ramp; positions as the
// varispeed reads (one whose integer part leaves 32 bits, NaN included, reads element 0).
void ResampleSumToBufferWithStride(KIVfltSample* dst, KIVfltSample* src, float gain, float gainStep,
                                   int32_t dstStride, double start, double step, int32_t count,
                                   unsigned char interpolate);
// Varispeed read across a run of frames held in two pieces, forward (dir > 0) or backward,
// mixed into a contiguous destination. A position whose frame or next frame lies outside the
// pieces is reported to the assertion handler and nothing more is read.
void ResampleSumToBufferWithDirAndStride(KIVfltSample* dst, int count, int dir, KIVfltSample* src1, int src1Samps,
                                         KIVfltSample* src2, int src2Samps, double start, double step, int stride,
                                         unsigned char interpolate);

}  // namespace AudioSampleHighPerfRoutines

namespace SIMD {

class DetectSIMDImp {
public:
    DetectSIMDImp() = default;
    virtual ~DetectSIMDImp() = default;
    // Examines the processor. On x86-64 there is nothing to learn: both answers are no.
    virtual void Detect() {}
    virtual bool HasFlushToZero() { return false; }
    virtual bool HasDenormalsAreZero() { return false; }
};

class DetectSIMD {
public:
    // Creates and runs the platform's detector; a failure leaves no implementation.
    DetectSIMD();
    // The same with a caller-supplied implementation factory (for other platforms and tests);
    // whatever the factory or Detect() throws is absorbed.
    explicit DetectSIMD(DetectSIMDImp* (*factory)());
    virtual ~DetectSIMD();
    DetectSIMD(const DetectSIMD&) = delete;
    DetectSIMD& operator=(const DetectSIMD&) = delete;

    bool HasFlushToZero() const { return iImp != nullptr && iImp->HasFlushToZero(); }
    bool HasDenormalsAreZero() const { return iImp != nullptr && iImp->HasDenormalsAreZero(); }
    bool HasImplementation() const { return iImp != nullptr; }

private:
    DetectSIMDImp* iImp;
};

// The process's detector, created on first use and never destroyed.
DetectSIMD& GetSIMDDetector();
// True when the detector has an implementation and both denormal controls are available.
bool DenormalControlSupported(const DetectSIMD& detector);
// Set bit 15 (flush to zero) and bit 6 (denormals are zero) of the calling thread's MXCSR.
void SetFlushToZero();
void SetDenormalsAreZero();

}  // namespace SIMD

KIV_API_END
