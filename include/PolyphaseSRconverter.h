// The high-quality converters: a Kaiser-windowed sinc filter in polyphase form whose stopband
// starts at the lower of the two Nyquist frequencies, summed in float (HQ, and VHQ for 16-bit
// samples) or double (VHQ for 24- and 32-bit samples).
#pragma once

#include <cstdint>

#include "KIVExport.h"
#include "SRconverter.h"

KIV_API_BEGIN

// Output sample n lies at input position n * S / D. Its taps are the inputs i0 - N + A + 1 ... i0 + A
// around i0 = floor(n * S / D), weighted by the filter at their distance from that position; A
// input samples of look-ahead make the converter's latency, and past the known end of a stream
// the taps read zeros. The filter's length and attenuation follow the quality and the output
// width (a 16-bit output needs its error only well below its own rounding). When D / gcd(S, D) is
// small the filter is stored for each of its phases exactly; otherwise each output's
// coefficients come from cubics in the fractional position, fitted to the filter over 64 spans,
// evaluated at the output's exact position, so every rate ratio gets the same quality.
template <class T>
class PolyphaseSRconverter : public SpecificSRconverterBase<T> {
public:
    // quality is kSRConverterHQ or kSRConverterVHQ.
    PolyphaseSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap, SRConverterQuality quality);
    ~PolyphaseSRconverter() override;
    PolyphaseSRconverter(const PolyphaseSRconverter&) = delete;
    PolyphaseSRconverter& operator=(const PolyphaseSRconverter&) = delete;

    // Builds the filter for the current rates and sizes the buffers for maxInputBufferSize, so
    // that a later Preflight with at most that size allocates nothing.
    void PreAllocInternals(int32_t maxInputBufferSize) override;
    uint64_t GetAllocUsageInBytes() const override;
    // Starts a new stream; the filter and the buffers stay allocated.
    void Reset() override;
    int32_t GetMinSafeInputAmountInSamples() const override { return 128; }
    int32_t GetMinSafePreFeedAmountInSamples() const override { return this->GetMinSafeInputAmountInSamples(); }
    SRConverterQuality GetQualityType() const override { return iQuality; }
    // Delivers every output sample whose last tap has arrived; the final buffer of a stream also
    // delivers the held-back ones, to the stream's known output length. Allocates nothing.
    int32_t Process(const T* in, int32_t nIn, T* out, void* reserved, bool isLastBuffer) override;

    // Taps per output (a multiple of 16) and the look-ahead A in input samples.
    int32_t GetTaps() const { return iTaps; }
    int32_t GetLookAhead() const { return iLookAhead; }
    // Stored phases, or 0 when each output's coefficients are interpolated.
    int32_t GetPhases() const { return iPhases; }
    // The iTaps coefficients of an output at fractional input position mu (0 <= mu < 1), the
    // first for input i0 - N + A + 1, as the filter defines them (before any rounding to float).
    void CoefficientsAt(double mu, double* taps) const;

protected:
    void PreflightInternals(int32_t maxOutForMaxIn, int32_t extraOut) override;
    // Refuses a rate outside 1 ... 768000 and a rate fall steeper than 32 : 1.
    void CheckRatesForPreflight() const override;

private:
    void design();
    void prepareBuffers(int32_t maxIn);
    int64_t outputLimit(int32_t maxIn) const;
    void prepareSums(int32_t n);
    void clearStream();
    template <class F>
    int32_t run(const T* in, int32_t nIn, T* out, bool isLastBuffer);

    SRConverterQuality iQuality;
    bool iDouble;  // sums in double (VHQ above 16 bits)
    // The filter, for the rates it was designed for.
    int32_t iDesignSrc;
    int32_t iDesignDest;
    int32_t iTaps;      // N
    int32_t iLookAhead;  // A
    int32_t iPhases;    // L stored rows, 0 when interpolating
    int64_t iStep;      // S / gcd: input advance between outputs of the same phase
    double iScale;      // min(1, D / S): filter time and gain scale
    // The tables start at the first 64-byte boundary of their allocation.
    void* iRows;  // iPhases rows of iTaps floats or doubles, row r for outputs n = r mod L
    int64_t iRowsBytes;
    // Interpolating: for each of 64 spans of the fractional position, four rows of iTaps (the
    // cubic's coefficients in the position within the span, constant term first).
    void* iCubics;
    int64_t iCubicsBytes;
    // The input history as floats or doubles: iHist[0] is input iHistStart.
    void* iHist;
    int32_t iHistCap;
    int32_t iHistCount;
    int64_t iHistStart;
    // One Process call's sums, in output order, before their rounding.
    void* iSums;
    int32_t iSumsCap;
};

extern template class PolyphaseSRconverter<int16_t>;
extern template class PolyphaseSRconverter<Packed24BitSample>;
extern template class PolyphaseSRconverter<int32_t>;

KIV_API_END
