// Silence, nearest-neighbour and linear converters.
#include "SRconverterSimple.h"

#include <cstring>

#include "SampleIO.h"
#include "XError.h"

namespace {

// A count formed in 64 bits, saturated to 32: past the limits Preflight accepted the
// calculations report the largest count rather than a wrapped one.
int32_t saturate32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// (src * out - (src + 1)) / dest, the input that surely fits an output buffer below the limit.
int32_t inputForOutput(int64_t src, int64_t dest, int32_t out) {
    return saturate32((src * out - (src + 1)) / dest);
}

// ceil(in * dest / src) in 64 bits.
int64_t outputForInput(int64_t src, int64_t dest, int32_t in) { return (dest * in + src - 1) / src; }

}  // namespace

// ---------------------------------------------------------------- SameOrSilence

template <class T>
SameOrSilenceSRconverter<T>::SameOrSilenceSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap)
    : SpecificSRconverterBase<T>(srcRate, destRate, srcEndianSwap) {}

template <class T>
void SameOrSilenceSRconverter<T>::PreflightInternals(int32_t maxOutForMaxIn, int32_t) {
    this->SetMaxOutputBufForInput(maxOutForMaxIn, 0);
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
    return saturate32(outputForInput(this->iSrcRate, this->iDestRate, in));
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
    // Never negative: a final buffer may already have written past what the input owes. Never
    // above the limit: the output lags what the input owes by at most one buffer's worth
    // (ceil(maxIn * dest / src)), and after a final buffer no input is taken.
    int64_t count = due - this->iSamplesOutTotal;
    if (count < 0) count = 0;
    if (isLastBuffer) {
        // A stream whose length was not given learns it from its final buffer.
        this->LastBufferAcquired(nIn);
        count = this->iTotalSamplesInDestRate - this->iSamplesOutTotal;
        // A length given at Preflight below what was fed leaves nothing more to write.
        if (count < 0) count = 0;
        if (count > this->iMaxOutputBufInSamples) {
            XRaise("CORE_GENERIC_BAD_THING", XStr{"className"}, "SameOrSilenceSRconverter",
                   XStr{"methodName"}, "Process", XStr{"badThing"},
                   "finalAmountOfSamplesLeftToOutput > XX::GetMaxOutputBufInSamples() :: algorithm bad math",
                   XInt32{"badThingValueOne"}, saturate32(count),
                   XInt32{"badThingValueTwo"}, this->iMaxOutputBufInSamples);
        }
    }
    std::memset(static_cast<void*>(out), 0, static_cast<size_t>(count) * sizeof(T));
    this->FinishProcess(nIn, static_cast<int32_t>(count), isLastBuffer);
    return static_cast<int32_t>(count);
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
    this->SetMaxOutputBufForInput(maxOutForMaxIn, GetExtraOutputRoom(extraOut));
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
    return saturate32(outputForInput(this->iSrcRate, this->iDestRate, in));
}

template <class T>
int32_t NearestNeighborSRconverter<T>::Process(const T* in, int32_t nIn, T* out, void*, bool isLastBuffer) {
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
            XRaise("CORE_GENERIC_BAD_THING", XStr{"className"}, "NearestNeighborSRconverter<RAW_FORMAT>",
                   XStr{"methodName"}, "DoWobbleSkipDownSampling", XStr{"badThing"}, "i < 0 :: algorithm bad math",
                   XInt32{"badThingValueOne"}, static_cast<int32_t>(i), XInt32{"badThingValueTwo"}, int32_t(0));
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
    // The flag does not change the output; it only ends the stream.
    this->FinishProcess(nIn, count, isLastBuffer);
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
    this->SetMaxOutputBufForInput(maxOutForMaxIn, GetExtraOutputRoom(extraOut));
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
    return saturate32(outputForInput(this->iSrcRate, this->iDestRate, in) + iExtraOut);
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
        int64_t i0 = static_cast<int64_t>(static_cast<double>(x) * inv);
        int64_t frac = x - dest * i0;
        // The quotient through the double may come out one off either way; a remainder outside
        // 0 ... dest - 1 is redone exactly. (One short on an input sample leaves frac == dest,
        // whose rounded step of a negative difference truncates to the wrong neighbour.)
        if (frac < 0 || frac >= dest) {
            i0 = x / dest;
            frac = x - dest * i0;
        }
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

        // Difference, product and rounding in 64 bits, so that the value lies between its
        // neighbours even for 32-bit samples of opposite sign (a 32-bit difference would wrap).
        // |diff| < 2^32 and 0 <= frac <= dest < 2^31: the product fits. The store keeps T's width.
        const int64_t diff = static_cast<int64_t>(s1) - static_cast<int64_t>(s0);
        const int64_t step = (diff * frac + dest / 2) / dest;
        IO::Store(out + k, static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(s0) + step)));
        ++k;
    }
    this->FinishProcess(nIn, k, isLastBuffer);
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
