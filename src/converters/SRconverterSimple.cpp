// Silence, nearest-neighbour and linear converters.
#include "SRconverterSimple.h"

#include <cstring>

#include "SampleIO.h"
#include "XError.h"

namespace {

// The sum of two positive limits in 32 bits; an overflow wraps below 1 and is refused by
// SetMaxOutputBufInSamples.
int32_t addLimits(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// (src * out - (src + 1)) / dest, the input that surely fits an output buffer below the limit.
int32_t inputForOutput(int64_t src, int64_t dest, int32_t out) {
    return static_cast<int32_t>((src * out - (src + 1)) / dest);
}

// ceil(in * dest / src) in 64 bits, cut to 32.
int32_t outputForInput(int64_t src, int64_t dest, int32_t in) {
    return static_cast<int32_t>((dest * in + src - 1) / src);
}

}  // namespace

// ---------------------------------------------------------------- SameOrSilence

template <class T>
SameOrSilenceSRconverter<T>::SameOrSilenceSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap)
    : SpecificSRconverterBase<T>(srcRate, destRate, srcEndianSwap) {}

template <class T>
void SameOrSilenceSRconverter<T>::PreflightInternals(int32_t maxOutForMaxIn, int32_t) {
    this->SetMaxOutputBufInSamples(maxOutForMaxIn);
}

template <class T>
int32_t SameOrSilenceSRconverter<T>::CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(int32_t out) const {
    if (out < 1) return 0;
    if (out >= this->iMaxOutputBufInSamples) return this->iMaxInputBufInSamples;
    this->RequirePositiveRates("SameOrSilenceSRconverter", "CalcMaxInputSamplesAllowedBasedOnOutputBufferSize");
    return inputForOutput(this->iSrcRate, this->iDestRate, out);
}

template <class T>
int32_t SameOrSilenceSRconverter<T>::CalcMaxOutputSamplesBasedOnNumOfInputSamples(int32_t in) const {
    this->RequirePositiveRates("SameOrSilenceSRconverter", "CalcMaxOutputSamplesBasedOnNumOfInputSamples");
    return outputForInput(this->iSrcRate, this->iDestRate, in);
}

template <class T>
int32_t SameOrSilenceSRconverter<T>::Process(const T* in, int32_t nIn, T* out, void*, bool isLastBuffer) {
    this->CheckProcessCall("SameOrSilenceSRconverter", nIn, in, out);
    // Each call brings the output to ceil(input so far * dest / src). Rounding each buffer up
    // on its own would let the silence grow longer than the stream with every buffer.
    const int64_t src = this->iSrcRate;
    const int64_t dest = this->iDestRate;
    const int64_t due = src == dest ? this->iSamplesInTotal + nIn
                                    : (dest * (this->iSamplesInTotal + nIn) + src - 1) / src;
    int32_t count = static_cast<int32_t>(due - this->iSamplesOutTotal);
    if (isLastBuffer) {
        // A stream whose length was not given learns it from its final buffer.
        this->LastBufferAcquired(nIn);
        count = static_cast<int32_t>(this->iTotalSamplesInDestRate - this->iSamplesOutTotal);
        // A length given at Preflight below what was fed leaves nothing more to write.
        if (count < 0) count = 0;
        if (count > this->iMaxOutputBufInSamples) {
            KivRaise("CORE_GENERIC_BAD_THING", "str className", "SameOrSilenceSRconverter", "str methodName", "Process",
                     "str badThing",
                     "finalAmountOfSamplesLeftToOutput > XX::GetMaxOutputBufInSamples() :: algorithm bad math",
                     "int32 badThingValueOne", count, "int32 badThingValueTwo", this->iMaxOutputBufInSamples, nullptr);
        }
    }
    std::memset(static_cast<void*>(out), 0, static_cast<size_t>(count) * sizeof(T));
    this->AddToSamplesInTotal(nIn);
    this->AddToSamplesOutTotal(count);
    return count;
}

// ---------------------------------------------------------------- NearestNeighbor

template <class T>
NearestNeighborSRconverter<T>::NearestNeighborSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap)
    : SpecificSRconverterBase<T>(srcRate, destRate, srcEndianSwap), iExtraOut(0), iIntDecimation(false), iPhase(0) {}

template <class T>
void NearestNeighborSRconverter<T>::Reset() {
    SRconverter::Reset();
    iPhase = 0;
}

template <class T>
void NearestNeighborSRconverter<T>::PreflightInternals(int32_t maxOutForMaxIn, int32_t extraOut) {
    iExtraOut = extraOut;
    this->SetMaxOutputBufInSamples(addLimits(maxOutForMaxIn, extraOut));
    iIntDecimation = this->iDestRate < this->iSrcRate && this->iSrcRate % this->iDestRate == 0;
}

template <class T>
int32_t NearestNeighborSRconverter<T>::CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(int32_t out) const {
    if (out < iExtraOut) return 0;
    if (out >= this->iMaxOutputBufInSamples) return this->iMaxInputBufInSamples;
    this->RequirePositiveRates("NearestNeighborSRconverter", "CalcMaxInputSamplesAllowedBasedOnOutputBufferSize");
    return inputForOutput(this->iSrcRate, this->iDestRate, out);
}

template <class T>
int32_t NearestNeighborSRconverter<T>::CalcMaxOutputSamplesBasedOnNumOfInputSamples(int32_t in) const {
    this->RequirePositiveRates("NearestNeighborSRconverter", "CalcMaxOutputSamplesBasedOnNumOfInputSamples");
    return outputForInput(this->iSrcRate, this->iDestRate, in);
}

template <class T>
int32_t NearestNeighborSRconverter<T>::Process(const T* in, int32_t nIn, T* out, void*, bool) {
    this->CheckProcessCall("NearestNeighborSRconverter", nIn, in, out);
    typedef kivsrc::SampleIO<T> IO;
    const bool swap = this->iSrcEndianSwap;
    // The output count stays within the limit by construction; the bound only guards the buffer.
    const int32_t limit = this->iMaxOutputBufInSamples;
    int32_t count = 0;
    if (iIntDecimation) {
        // Whole steps: the pattern is exact across buffers.
        const int64_t step = this->iSrcRate / this->iDestRate;
        int64_t j = static_cast<int64_t>(iPhase);
        for (; j < nIn; j += step) {
            if (count < limit) IO::Store(out + count++, IO::Read(in + j, swap));
        }
        iPhase = static_cast<double>(j - nIn);
    } else {
        const double step = static_cast<double>(this->iSrcRate) / static_cast<double>(this->iDestRate);
        double pos = iPhase;
        int64_t i = static_cast<int64_t>(pos + 0.5);
        if (i < 0) {
            KivRaise("CORE_GENERIC_BAD_THING", "str className", "NearestNeighborSRconverter<RAW_FORMAT>",
                     "str methodName", "DoWobbleSkipDownSampling", "str badThing", "i < 0 :: algorithm bad math",
                     "int32 badThingValueOne", static_cast<int32_t>(i), "int32 badThingValueTwo", int32_t(0), nullptr);
        }
        while (i < nIn) {
            if (count < limit) IO::Store(out + count++, IO::Read(in + i, swap));
            pos = pos + step;
            i = static_cast<int64_t>(pos + 0.5);
        }
        // The fraction is kept (pos - nIn >= -0.5, so the next i is never negative): dropping it
        // at every buffer end would shift the output by up to a sample per buffer and change
        // the conversion ratio with the buffer size.
        iPhase = pos - nIn;
    }
    this->AddToSamplesInTotal(nIn);
    this->AddToSamplesOutTotal(count);
    return count;
}

// ---------------------------------------------------------------- Linear

template <class T>
LinearSRconverter<T>::LinearSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap)
    : SpecificSRconverterBase<T>(srcRate, destRate, srcEndianSwap), iExtraOut(0), iLastSample(0) {}

template <class T>
void LinearSRconverter<T>::Reset() {
    SRconverter::Reset();
    iLastSample = 0;
}

template <class T>
void LinearSRconverter<T>::PreflightInternals(int32_t maxOutForMaxIn, int32_t extraOut) {
    iExtraOut = extraOut;
    this->SetMaxOutputBufInSamples(addLimits(maxOutForMaxIn, extraOut));
}

template <class T>
int32_t LinearSRconverter<T>::CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(int32_t out) const {
    if (out < iExtraOut) return 0;
    if (out >= this->iMaxOutputBufInSamples) return this->iMaxInputBufInSamples;
    this->RequirePositiveRates("LinearSRconverter", "CalcMaxInputSamplesAllowedBasedOnOutputBufferSize");
    return inputForOutput(this->iSrcRate, this->iDestRate, out);
}

template <class T>
int32_t LinearSRconverter<T>::CalcMaxOutputSamplesBasedOnNumOfInputSamples(int32_t in) const {
    this->RequirePositiveRates("LinearSRconverter", "CalcMaxOutputSamplesBasedOnNumOfInputSamples");
    return addLimits(outputForInput(this->iSrcRate, this->iDestRate, in), iExtraOut);
}

template <class T>
int32_t LinearSRconverter<T>::Process(const T* in, int32_t nIn, T* out, void*, bool isLastBuffer) {
    this->CheckProcessCall("LinearSRconverter", nIn, in, out);
    typedef kivsrc::SampleIO<T> IO;
    if (isLastBuffer) this->LastBufferAcquired(nIn);
    const bool swap = this->iSrcEndianSwap;
    const int64_t src = this->iSrcRate;
    const int64_t dest = this->iDestRate;
    const double inv = 1.0 / static_cast<double>(dest);
    const int64_t base = this->iSamplesInTotal;  // absolute index of in[0]
    const int64_t end = base + nIn;
    const int64_t outTotal = this->iSamplesOutTotal;
    const int64_t knownOut = this->iTotalSamplesInDestRate;
    const int32_t limit = this->iMaxOutputBufInSamples;

    int32_t k = 0;
    while (k < limit) {
        if (isLastBuffer && outTotal + k >= knownOut) break;
        // Output position in units of 1/dest input samples.
        const int64_t x = (outTotal + k) * src;
        const int64_t i0 = static_cast<int64_t>(static_cast<double>(x) * inv);
        const int64_t frac = x - dest * i0;
        const int64_t i1 = frac == 0 ? i0 : i0 + 1;

        int32_t s0;
        if (i0 < base) {
            s0 = iLastSample;
        } else if (i0 < end) {
            s0 = IO::Read(in + (i0 - base), swap);
        } else if (!isLastBuffer) {
            break;
        } else {
            s0 = 0;
        }

        int32_t s1;
        if (i1 < base) {
            s1 = iLastSample;
        } else if (i1 < end) {
            s1 = IO::Read(in + (i1 - base), swap);
        } else if (!isLastBuffer) {
            iLastSample = s0;
            break;
        } else {
            s1 = 0;
        }

        // The difference wraps in 32 bits; product and rounding in 64; the store keeps T's width.
        const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(s1) - static_cast<uint32_t>(s0));
        const int64_t step = (static_cast<int64_t>(diff) * frac + dest / 2) / dest;
        IO::Store(out + k, static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(s0) + step)));
        ++k;
    }
    this->AddToSamplesInTotal(nIn);
    this->AddToSamplesOutTotal(k);
    return k;
}

template class SameOrSilenceSRconverter<int16_t>;
template class SameOrSilenceSRconverter<Packed24BitSample>;
template class SameOrSilenceSRconverter<int32_t>;
template class NearestNeighborSRconverter<int16_t>;
template class NearestNeighborSRconverter<Packed24BitSample>;
template class NearestNeighborSRconverter<int32_t>;
template class LinearSRconverter<int16_t>;
template class LinearSRconverter<Packed24BitSample>;
template class LinearSRconverter<int32_t>;
