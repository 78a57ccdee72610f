// The three simple converters: silence of the right length, nearest neighbour and linear
// interpolation, each for int16_t, Packed24BitSample and int32_t samples.
#pragma once

#include <cstdint>

#include "KIVExport.h"
#include "SRconverter.h"

KIV_API_BEGIN

template <class T>
class SameOrSilenceSRconverter : public SpecificSRconverterBase<T> {
public:
    SameOrSilenceSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap);

    int32_t CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(int32_t outSamples) const override;
    int32_t CalcMaxOutputSamplesBasedOnNumOfInputSamples(int32_t inSamples) const override;
    SRConverterQuality GetQualityType() const override { return kSRConverterSameOrSilence; }
    // Writes zeros: as many as bring the output to ceil(input so far * dest / src), or on the
    // final buffer what completes the known output length. The input is not read.
    int32_t Process(const T* in, int32_t nIn, T* out, void* reserved, bool isLastBuffer) override;

protected:
    void PreflightInternals(int32_t maxOutForMaxIn, int32_t extraOut) override;
};

template <class T>
class NearestNeighborSRconverter : public SpecificSRconverterBase<T> {
public:
    NearestNeighborSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap);

    // Also clears the kept phase, so that a new stream starts at its first sample.
    void Reset() override;
    int32_t CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(int32_t outSamples) const override;
    int32_t CalcMaxOutputSamplesBasedOnNumOfInputSamples(int32_t inSamples) const override;
    SRConverterQuality GetQualityType() const override { return kSRConverterNearestNeighbor; }
    // Picks the nearest input sample for each output sample; isLastBuffer is not read.
    int32_t Process(const T* in, int32_t nIn, T* out, void* reserved, bool isLastBuffer) override;

    double GetPhase() const { return iPhase; }
    bool IsIntDecimation() const { return iIntDecimation; }

protected:
    void PreflightInternals(int32_t maxOutForMaxIn, int32_t extraOut) override;
    int64_t GetExtraOutputRoom(int32_t extraOut) const override { return extraOut; }

private:
    int32_t iExtraOut;
    bool iIntDecimation;  // dest < src and src a whole multiple of dest
    double iPhase;        // input position, relative to the next buffer, of the next sample to output
};

template <class T>
class LinearSRconverter : public SpecificSRconverterBase<T> {
public:
    LinearSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap);

    // Also clears the kept sample.
    void Reset() override;
    int32_t CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(int32_t outSamples) const override;
    int32_t CalcMaxOutputSamplesBasedOnNumOfInputSamples(int32_t inSamples) const override;
    SRConverterQuality GetQualityType() const override { return kSRConverterLinear; }
    // Interpolates between the two neighbouring input samples in integer arithmetic; the final
    // buffer of a stream of known length is extended with zero neighbours to that length.
    int32_t Process(const T* in, int32_t nIn, T* out, void* reserved, bool isLastBuffer) override;

    int32_t GetLastSample() const { return iLastSample; }

protected:
    void PreflightInternals(int32_t maxOutForMaxIn, int32_t extraOut) override;
    int64_t GetExtraOutputRoom(int32_t extraOut) const override { return extraOut; }

private:
    int32_t iExtraOut;
    int32_t iLastSample;  // left neighbour that the next buffer may still need
};

extern template class SameOrSilenceSRconverter<int16_t>;
extern template class SameOrSilenceSRconverter<Packed24BitSample>;
extern template class SameOrSilenceSRconverter<int32_t>;
extern template class NearestNeighborSRconverter<int16_t>;
extern template class NearestNeighborSRconverter<Packed24BitSample>;
extern template class NearestNeighborSRconverter<int32_t>;
extern template class LinearSRconverter<int16_t>;
extern template class LinearSRconverter<Packed24BitSample>;
extern template class LinearSRconverter<int32_t>;

KIV_API_END
