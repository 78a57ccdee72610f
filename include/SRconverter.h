// Sample-rate converter base: the two rates, the buffer limits fixed by Preflight, the known
// and running totals, the typed layer of one sample type, and the factories.
#pragma once

#include <cstdint>

#include "KIVExport.h"
#include "KIVSampleTypes.h"

KIV_API_BEGIN

// The quality a factory is asked for; each converter reports its own through GetQualityType.
enum SRConverterQuality : int32_t {
    kSRConverterSameOrSilence = 0,
    kSRConverterNearestNeighbor = 1,
    kSRConverterLinear = 2,
    kSRConverterSinc9 = 3,
    kSRConverterSinc17 = 4,
    kSRConverterSinc33 = 5,
    kSRConverterSinc129 = 6,
    kSRConverterSinc257 = 7,
    // The polyphase Kaiser-windowed sinc converters (PolyphaseSRconverter.h).
    kSRConverterHQ = 8,
    kSRConverterVHQ = 9
};

// Threads. A converter is used by one thread at a time. Process is the real-time call: it
// allocates nothing, locks nothing and only reads the filter tables, so converters (even ones
// that share a process-wide table) may each run Process on threads of their own. The set-up
// calls (construction, ReConfigure, Preflight, PreAllocInternals, Reset and the destructor)
// allocate, and for the sinc converter acquire or release the process-wide shared tables
// without a lock: across all converters of the process, run them on one thread (the host's
// control thread) and never while another converter's set-up call is under way; a converter's
// own Process must not be running either.
class SRconverter {
public:
    SRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap);
    SRconverter(const SRconverter& other) = default;
    SRconverter& operator=(const SRconverter& other) = default;

protected:
    // Sizing hook of Preflight: sets the output limit through SetMaxOutputBufInSamples and
    // prepares the converter's own state.
    virtual void PreflightInternals(int32_t maxOutForMaxIn, int32_t extraOut) = 0;

public:
    virtual ~SRconverter();
    virtual void PreAllocInternals(int32_t maxInputBufferSize);
    virtual uint64_t GetAllocUsageInBytes() const;
    // Set-up call: back to the state after construction (not preflighted), totals cleared.
    virtual void Reset();
    virtual int32_t GetMinSafeInputAmountInSamples() const;
    virtual int32_t GetMinSafePreFeedAmountInSamples() const;
    virtual int32_t CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(int32_t outSamples) const;
    virtual int32_t CalcMaxOutputSamplesBasedOnNumOfInputSamples(int32_t inSamples) const;
    virtual SRConverterQuality GetQualityType() const = 0;

protected:
    // The outputs the converter's limit adds to ceil(maxIn * dest / src) for the extraOut that
    // its sizing hook will receive; Preflight refuses a maximum input whose limit would not fit
    // 32 bits before calling the hook. None here.
    virtual int64_t GetExtraOutputRoom(int32_t extraOut) const;
    // Called by Preflight before the first division by a rate; refuses rates the converter
    // cannot divide by (or, for a converter with tighter bounds, rates it cannot serve).
    virtual void CheckRatesForPreflight() const;

public:
    int32_t GetSrcRateInSamplesPerSecond() const { return iSrcRate; }
    int32_t GetDestRateInSamplesPerSecond() const { return iDestRate; }
    bool IsSrcEndianSwapAsPartOfProcess() const { return iSrcEndianSwap; }
    int32_t GetMaxInputBufInSamples() const { return iMaxInputBufInSamples; }
    int32_t GetMaxOutputBufInSamples() const { return iMaxOutputBufInSamples; }
    int64_t GetTotalSamplesInSrcRate() const { return iTotalSamplesInSrcRate; }
    int64_t GetTotalSamplesInDestRate() const { return iTotalSamplesInDestRate; }
    bool IsPreflighted() const { return iIsPreflighted; }
    int64_t GetSamplesInTotal() const { return iSamplesInTotal; }
    int64_t GetSamplesOutTotal() const { return iSamplesOutTotal; }

    // Returns false, changing nothing, when all three equal the current values; otherwise
    // stores them, resets and returns true (Preflight must run again).
    // A set-up call.
    bool ReConfigure(int32_t srcRate, int32_t destRate, bool srcEndianSwap);
    // Fixes the buffer limits; totalSamplesIn < 0 means the stream's length is not known.
    // Returns the output limit. A set-up call (see the class comment). Refuses
    // ("CORE_INTEGER_OUT_OF_RANGE") a maximum input whose output limit does not fit 32 bits and a
    // length above MaxStreamLength().
    int32_t Preflight(int32_t maxInputBufferSize, int64_t totalSamplesIn);
    // True when the stream's length is known and nIn more samples reach or pass it.
    bool IsLastInputBuffer(int32_t nIn) const;
    // The longest stream a converter of these rates takes: its sample positions (a count
    // times the larger rate, plus two rates of rounding) fit 64 bits. Rates must be positive.
    int64_t MaxStreamLength() const;
    // Rounds up.
    int64_t ConvertToSrcRate(int64_t destSamples) const;
    // Rounds to nearest.
    int64_t ConvertToDestRate(int64_t srcSamples) const;

protected:
    void SetMaxOutputBufInSamples(int32_t n);
    // Sets the output limit maxOutForMaxIn + extra, formed in 64 bits; a sum that does not fit
    // 32 bits is refused ("CORE_INTEGER_OUT_OF_RANGE", naming the largest input buffer whose
    // limit would fit).
    void SetMaxOutputBufForInput(int64_t maxOutForMaxIn, int64_t extra);
    // Refuses the maximum input maxIn: its output limit, with extra on top, would not fit.
    [[noreturn]] void RefuseMaxInput(int32_t maxIn, int64_t extra) const;
    void LastBufferAcquired(int32_t nIn);
    void AddToSamplesInTotal(int32_t n);
    void AddToSamplesOutTotal(int32_t n);
    // Ends a Process call: adds its counts to the running totals and marks a final buffer,
    // after which CheckProcessCall refuses input until Reset.
    void FinishProcess(int32_t nIn, int32_t nOut, bool isLastBuffer);

    // Refuses a rate below 1 ("CORE_INTEGER_OUT_OF_RANGE"), naming the given method.
    void RequirePositiveRates(const char* className, const char* methodName) const;
    // Refuses a Process call before Preflight, a count outside 0 ... the input limit, input
    // after a final buffer, input that takes the stream past MaxStreamLength(), and null
    // buffers, before anything is read or written.
    void CheckProcessCall(const char* className, int32_t nIn, const void* in, const void* out) const;

    int32_t iSrcRate;
    int32_t iDestRate;
    bool iSrcEndianSwap;
    int32_t iMaxInputBufInSamples;
    int32_t iMaxOutputBufInSamples;
    int64_t iTotalSamplesInSrcRate;
    int64_t iTotalSamplesInDestRate;
    bool iIsPreflighted;
    int64_t iSamplesInTotal;
    int64_t iSamplesOutTotal;
    bool iFinalBufferTaken;  // a Process call with isLastBuffer set has completed since Reset
};

// The typed layer: one converter family per integer sample type (int16_t, Packed24BitSample,
// int32_t).
template <class T>
class SpecificSRconverterBase : public SRconverter {
public:
    using SRconverter::SRconverter;
    typedef T SampleType;

    // The real-time call: allocates nothing, locks nothing, reads shared tables only.
    // Converts nIn samples (nIn <= GetMaxInputBufInSamples()) into out, which holds at least
    // GetMaxOutputBufInSamples() samples; returns the number written. The fourth argument is
    // not read. Pass isLastBuffer = IsLastInputBuffer(nIn) for the final buffer of a stream;
    // a final call that leaves outputs pending (GetSamplesOutTotal() below
    // GetTotalSamplesInDestRate()) can be called again with nIn = 0 to drain them. After a
    // final buffer, input (nIn > 0) is refused until Reset.
    virtual int32_t Process(const T* in, int32_t nIn, T* out, void* reserved, bool isLastBuffer) = 0;
};

extern template class SpecificSRconverterBase<int16_t>;
extern template class SpecificSRconverterBase<Packed24BitSample>;
extern template class SpecificSRconverterBase<int32_t>;

// The caller owns the converter and deletes it; it comes back not preflighted.
SpecificSRconverterBase<int16_t>* Allocate16BitSRconverter(SRConverterQuality quality, int32_t srcRate,
                                                           int32_t destRate, bool srcEndianSwap);
SpecificSRconverterBase<Packed24BitSample>* Allocate24BitSRconverter(SRConverterQuality quality,
                                                                     int32_t srcRate, int32_t destRate,
                                                                     bool srcEndianSwap);
SpecificSRconverterBase<int32_t>* Allocate32BitSRconverter(SRConverterQuality quality, int32_t srcRate,
                                                           int32_t destRate, bool srcEndianSwap);

KIV_API_END
