// The windowed-sinc converter: the polyphase coefficient table (process-wide shared tables
// for the common rate pairs, counted by users) and the converter that reads it.
//
// The shared tables. A converter joins the shared table of its quality and rate pair in
// Preflight (or PreAllocInternals) and leaves it in Reset (also through ReConfigure) and in its
// destructor; the last to leave frees a large table, small ones stay built. The count and the
// table pointers are not locked: those calls, on every sinc converter of the process, belong
// to one thread at a time (the host's control thread). Process only reads a table, so
// converters sharing one may run Process on different threads at once.
#pragma once

#include <cstdint>

#include "KIVExport.h"
#include "SRconverter.h"

KIV_API_BEGIN

// Coefficients of a Blackman-windowed sinc filter in L phases per input sample, for a tap
// count Q of 9, 17, 33, 129 or 257. The filter has B = (Q + 2) * L points (B + 1 when B is
// even), symmetric around c = B / 2; point c + i lies i / L input samples from the centre.
// The points are stored phase by phase so that the Q taps of one phase are contiguous: phase p
// (0 < p < L) uses points L - p, 2L - p, ..., QL - p. Coefficient() reads a point by its
// position in the filter; PhaseCoefficients() gives a phase's Q taps.
class SincInterpolationTable {
public:
    explicit SincInterpolationTable(int32_t theSincInterpQuality);
    ~SincInterpolationTable();
    SincInterpolationTable(const SincInterpolationTable&) = delete;
    SincInterpolationTable& operator=(const SincInterpolationTable&) = delete;

    // Makes the table hold the filter for srcRate -> destRate (each 1 ... 96000), sharing the
    // process-wide one where there is one. Not safe against a concurrent acquire or release of
    // any table of the process (see the rule above).
    void AcquireSincInterpolationTable(int32_t srcRate, int32_t destRate);
    void ReleaseSincInterpolationTable();

    // Refuses a rate outside 1 ... 96000 ("CORE_INTEGER_OUT_OF_RANGE"), the source rate first.
    static void CheckRates(int32_t srcRate, int32_t destRate);

    bool HasTable() const { return iTable != nullptr; }
    int32_t GetTableLen() const { return iTableLen; }
    bool IsCommon() const { return iIsCommon; }
    int32_t GetCommonUser() const { return iCommonUser; }
    int32_t GetQuality() const { return iQuality; }
    int32_t GetPhases() const { return iPhases; }
    // Point m (0 <= m < filter length) of the filter.
    double Coefficient(int32_t m) const { return iTable[StoragePosition(m, iQuality, iPhases)]; }
    // The Q taps of phase p, 0 <= p <= L; phase L is phase 0 moved back by one input sample.
    const double* PhaseCoefficients(int32_t p) const { return iTable + PhaseOffset(p, iQuality, iPhases); }

    // Where point m of the filter is stored.
    static int32_t StoragePosition(int32_t m, int32_t q, int32_t phases);
    // Phase p < L starts at p * q + 1; phase L shares phase 0's run, one point earlier.
    static int32_t PhaseOffset(int32_t p, int32_t q, int32_t phases) { return p == phases ? 0 : p * q + 1; }

    // State of the shared table for q and srcRate -> destRate: its users and whether its
    // coefficients are built; false when that pair and quality have no shared table.
    static bool InspectCommonTable(int32_t q, int32_t srcRate, int32_t destRate, int32_t* users, bool* built);

private:
    double* iTable;
    int32_t iTableLen;  // doubles at iTable; for a private table its capacity
    bool iIsCommon;
    int32_t iCommonUser;  // users of the shared table just after this one joined; -777 otherwise
    int32_t iQuality;
    int32_t iPhases;
};

template <class T>
class SincInterpSRconverter : public SpecificSRconverterBase<T> {
public:
    // theSincInterpQuality is the tap count Q: 9, 17, 33, 129 or 257.
    SincInterpSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap, int32_t theSincInterpQuality);
    ~SincInterpSRconverter() override;
    SincInterpSRconverter(const SincInterpSRconverter&) = delete;
    SincInterpSRconverter& operator=(const SincInterpSRconverter&) = delete;

    // Sets up the ring for maxInputBufferSize and the table for the current rates, so that a
    // later Preflight needs no allocation. Joins the shared table: a set-up call.
    void PreAllocInternals(int32_t maxInputBufferSize) override;
    uint64_t GetAllocUsageInBytes() const override;
    // Also leaves the shared table (or frees a private one); the ring stays allocated. A
    // set-up call, like the destructor, which leaves it too.
    void Reset() override;
    int32_t GetMinSafeInputAmountInSamples() const override { return 128; }
    int32_t GetMinSafePreFeedAmountInSamples() const override { return this->GetMinSafeInputAmountInSamples(); }
    SRConverterQuality GetQualityType() const override;
    // Delivers every output sample whose last tap has arrived; the final buffer of a stream
    // also delivers the held-back ones, reading zeros past the stream's end. Allocates nothing.
    int32_t Process(const T* in, int32_t nIn, T* out, void* reserved, bool isLastBuffer) override;

    const SincInterpolationTable& GetSincTable() const { return iTable; }
    int32_t GetHistoryLen() const { return iHistoryLen; }
    int32_t GetWriteIndex() const { return iWriteIndex; }

protected:
    void PreflightInternals(int32_t maxOutForMaxIn, int32_t extraOut) override;
    int64_t GetExtraOutputRoom(int32_t extraOut) const override;
    void CheckRatesForPreflight() const override;

private:
    // Refuses a ring of more than INT32_MAX doubles, naming the maximum input it serves.
    void requireRingFits(int64_t n) const;
    void prepareRing(int64_t n);

    SincInterpolationTable iTable;
    double* iHistory;     // the input ring, as doubles
    int32_t iHistoryLen;  // ring capacity
    int32_t iWriteIndex;  // where the next input sample goes
};

extern template class SincInterpSRconverter<int16_t>;
extern template class SincInterpSRconverter<Packed24BitSample>;
extern template class SincInterpSRconverter<int32_t>;

KIV_API_END
