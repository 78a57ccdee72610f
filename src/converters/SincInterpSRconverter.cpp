// The windowed-sinc converter and its coefficient tables, with the process-wide shared tables
// of the common rate pairs.
#include "SincInterpSRconverter.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "CoreServices.h"
#include "SampleIO.h"
#include "SincKernels.h"
#include "SincPosition.h"
#include "XError.h"

namespace {

const double kPi = 3.141592653589793;
const int32_t kMaxRate = 96000;
const int32_t kMaxPhases = 512;
// Shared tables of this many doubles or fewer stay built after their last user leaves.
const int32_t kKeepBuiltDoubles = 5000;
const int32_t kNotCommon = -777;
const int32_t kMaxTaps = 257;

struct FilterDims {
    int32_t phases;    // L
    int32_t buildLen;  // B
    int32_t len;       // doubles stored
};

int64_t gcd64(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

FilterDims filterDims(int32_t q, int32_t src, int32_t dest) {
    FilterDims d;
    const int64_t g = gcd64(src, dest);
    d.phases = static_cast<int32_t>(dest / g < kMaxPhases ? dest / g : kMaxPhases);
    d.buildLen = (q + 2) * d.phases;
    d.len = (d.buildLen % 2 == 1) ? d.buildLen : d.buildLen + 1;
    return d;
}

struct CommonSincTableEntry {
    double* table;
    int32_t len;
    int32_t buildLen;
    int32_t phases;
    int32_t users;
};

const int32_t kCommonPairs[6][2] = {{48000, 44100}, {44100, 48000}, {48000, 32000},
                                    {32000, 48000}, {44100, 32000}, {32000, 44100}};

struct CommonTables {
    CommonSincTableEntry entries[3][6];  // Q = 9, 33, 257
    CommonTables() {
        const int32_t qs[3] = {9, 33, 257};
        for (int qi = 0; qi < 3; ++qi) {
            for (int pi = 0; pi < 6; ++pi) {
                const FilterDims d = filterDims(qs[qi], kCommonPairs[pi][0], kCommonPairs[pi][1]);
                entries[qi][pi] = CommonSincTableEntry{nullptr, d.len, d.buildLen, d.phases, 0};
            }
        }
    }
};

CommonTables& commonTables() {
    static CommonTables sTables;
    return sTables;
}

// The six entries of q, or null when q has no shared tables.
CommonSincTableEntry* commonEntriesFor(int32_t q) {
    switch (q) {
        case 9: return commonTables().entries[0];
        case 33: return commonTables().entries[1];
        case 257: return commonTables().entries[2];
        default: return nullptr;
    }
}

CommonSincTableEntry* commonEntryFor(int32_t q, int32_t src, int32_t dest) {
    CommonSincTableEntry* entries = commonEntriesFor(q);
    if (!entries) return nullptr;
    for (int pi = 0; pi < 6; ++pi) {
        if (kCommonPairs[pi][0] == src && kCommonPairs[pi][1] == dest) return &entries[pi];
    }
    return nullptr;
}

double* allocateDoubles(int32_t n, const char* className, const char* methodName) {
    double* p = static_cast<double*>(QxNewPtr(static_cast<size_t>(n) * sizeof(double)));
    if (!p) {
        XRaise("CORE_MEM_ALLOC_FAILED", XStr{"className"}, className, XStr{"methodName"}, methodName,
               XInt32{"bytesRequested"}, static_cast<int32_t>(static_cast<int64_t>(n) * 8),
               XInt32{"memAllocID"}, int32_t(0));
    }
    return p;
}

// Fills the filter of buildLen points for src -> dest into the capacity doubles at table,
// in the phase-by-phase order of SincInterpolationTable.
void buildTable(double* table, int32_t capacity, int32_t buildLen, int32_t q, int32_t phases, int32_t src,
                int32_t dest) {
    for (int32_t m = 0; m < capacity; ++m) table[m] = 0.0;
    const double ratio = static_cast<double>(dest) / static_cast<double>(src);
    const double cutoff = ratio < 1.0 ? ratio : 1.0;
    const int32_t c = buildLen / 2;
    table[SincInterpolationTable::StoragePosition(c, q, phases)] = cutoff;
    for (int32_t i = 1; i <= c; ++i) {
        const double t = i * kPi / phases;
        double w = 2.0 * t / (q + 2);
        if (w > kPi) w = kPi;
        // Blackman window, 0 at i = c.
        const double window = 0.42 + 0.5 * std::cos(w) + 0.08 * std::cos(2.0 * w);
        const double value = window * cutoff * std::sin(t * cutoff) / (t * cutoff);
        table[SincInterpolationTable::StoragePosition(c - i, q, phases)] = value;
        table[SincInterpolationTable::StoragePosition(c + i, q, phases)] = value;
    }
}

int32_t qualityType(int32_t q) {
    switch (q) {
        case 9: return kSRConverterSinc9;
        case 17: return kSRConverterSinc17;
        case 33: return kSRConverterSinc33;
        case 129: return kSRConverterSinc129;
        case 257: return kSRConverterSinc257;
        default: return -1;
    }
}

// sum + 0.5 truncated toward zero, limited to [lo, hi]; NaN gives hi.
inline int32_t roundAndLimit(double sum, int32_t lo, int32_t hi) {
    const double v = sum + 0.5;
    if (!(v < static_cast<double>(hi) + 1.0)) return hi;
    if (v <= static_cast<double>(lo) - 1.0) return lo;
    return static_cast<int32_t>(v);
}

// What one Process call's output loop needs, held in locals.
struct SincRun {
    const double* ring;
    int32_t ringLen;
    int64_t relBase;       // ring position of input i is i + relBase, modulo ringLen
    const double* taps0;   // the table; phase p's taps start at taps0 + PhaseOffset(p)
    int32_t q;
    int32_t phases;
    int64_t half;
    int64_t src;
    int64_t dest;
    int64_t end;           // absolute index one past the buffer
    int64_t outTotal;
    int64_t knownOut;
    int32_t limit;
    kivsrc::SincDot8Fn dot8;  // null for the plain loop
};

// Writes the outputs of one call, eight at a time: a final call (kLast) runs to the known
// output length and reads zeros past the end; any other stops at the first output whose
// last tap has not arrived. Never more than limit outputs.
template <class T, bool kLast>
int32_t runOutputs(const SincRun& r, T* out) {
    typedef kivsrc::SampleIO<T> IO;
    // Windows that wrap at the ring's end, copied out for the kernel (on the stack: Process
    // allocates nothing).
    double unrolled[8][kMaxTaps];
    int32_t k = 0;
    bool done = false;
    kivsrc::SincPosition at(r.src, r.dest, r.phases, r.outTotal);
    while (!done && k < r.limit) {
        int32_t starts[8];
        int32_t taps[8];
        const double* coefs[8];
        const int32_t want = r.limit - k < 8 ? r.limit - k : 8;
        int32_t nb = 0;
        bool fullWindows = true;
        for (; nb < want; ++nb) {
            const int64_t n = r.outTotal + k + nb;
            if (kLast && n >= r.knownOut) {
                done = true;
                break;
            }
            const int64_t i0 = at.Input();
            if (!kLast && i0 + r.half >= r.end) {  // its last tap is not here yet
                done = true;
                break;
            }
            // Ring position of input i0 - half, within one turn either way but for outputs
            // drained past the end of a final buffer, which may lie further ahead. No window lies
            // further behind (no input is taken after a final buffer); the division there only
            // keeps every read inside the ring.
            int64_t rel = i0 + r.relBase;
            if (rel < 0) {
                rel += r.ringLen;
                if (rel < 0) rel = (rel % r.ringLen + r.ringLen) % r.ringLen;
            } else if (rel >= r.ringLen) {
                rel -= r.ringLen;
                if (rel >= r.ringLen) rel %= r.ringLen;
            }
            const int64_t p = at.Phase();
            at.Next();
            starts[nb] = static_cast<int32_t>(rel);
            coefs[nb] = r.taps0 + (p * r.q + 1);  // PhaseOffset of p < L, in 64 bits
            if (kLast) {
                int64_t t = r.end - (i0 - r.half);
                if (t > r.q) t = r.q;
                if (t < 0) t = 0;
                taps[nb] = static_cast<int32_t>(t);
                if (t != r.q) fullWindows = false;
            }
        }
        double sums[8];
        if (nb == 8 && fullWindows && r.dot8) {
            const double* xs[8];
            for (int32_t b = 0; b < 8; ++b) {
                const int32_t start = starts[b];
                if (start + r.q <= r.ringLen) {
                    xs[b] = r.ring + start;
                } else {
                    // The window wraps at the ring's end: the kernel reads it unrolled.
                    const int32_t head = r.ringLen - start;
                    std::memcpy(unrolled[b], r.ring + start, static_cast<size_t>(head) * sizeof(double));
                    std::memcpy(unrolled[b] + head, r.ring, static_cast<size_t>(r.q - head) * sizeof(double));
                    xs[b] = unrolled[b];
                }
            }
            r.dot8(xs, coefs, r.q, sums);
        } else {
            // A window that wraps at the ring's end is summed in two runs; a ring of exactly q
            // doubles is one full turn.
            for (int32_t b = 0; b < nb; ++b) {
                sums[b] = kivsrc::SincDotRing(r.ring, r.ringLen, starts[b], coefs[b], kLast ? taps[b] : r.q);
            }
        }
        for (int32_t b = 0; b < nb; ++b) IO::Store(out + k + b, roundAndLimit(sums[b], IO::kMin, IO::kMax));
        k += nb;
    }
    return k;
}

}  // namespace

// ---------------------------------------------------------------- SincInterpolationTable

SincInterpolationTable::SincInterpolationTable(int32_t q)
    : iTable(nullptr), iTableLen(0), iIsCommon(false), iCommonUser(kNotCommon), iQuality(q), iPhases(0) {
    if (qualityType(q) < 0) {
        XRaise("CORE_INVALID_VALUE", XStr{"className"}, "SincInterpolationTable",
               XStr{"methodName"}, "SincInterpolationTable", XStr{"valName"}, "theSincInterpQuality", XInt32{"val"}, q);
    }
}

SincInterpolationTable::~SincInterpolationTable() {
    // A table we hold but cannot find among the shared ones is left alone rather than freed.
    try {
        ReleaseSincInterpolationTable();
    } catch (...) {
    }
}

int32_t SincInterpolationTable::StoragePosition(int32_t m, int32_t q, int32_t phases) {
    const int32_t last = q * phases;
    if (m > last) return m;
    if (m % phases == 0) return m / phases;  // phase 0 (and point 0, which phase L starts with)
    const int32_t j = m / phases + 1;        // tap number, 1-based
    const int32_t p = j * phases - m;
    return q + 1 + (p - 1) * q + (j - 1);
}

void SincInterpolationTable::CheckRates(int32_t srcRate, int32_t destRate) {
    if (srcRate < 1 || srcRate > kMaxRate) {
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, "SincInterpolationTable",
               XStr{"methodName"}, "AcquireSincInterpolationTable", XStr{"valName"}, "srcRateInSamplesPerSec",
               XInt32{"val"}, srcRate, XInt32{"minVal"}, int32_t(1), XInt32{"maxVal"}, kMaxRate);
    }
    if (destRate < 1 || destRate > kMaxRate) {
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, "SincInterpolationTable",
               XStr{"methodName"}, "AcquireSincInterpolationTable", XStr{"valName"}, "destRateInSamplesPerSec",
               XInt32{"val"}, destRate, XInt32{"minVal"}, int32_t(1), XInt32{"maxVal"}, kMaxRate);
    }
}

void SincInterpolationTable::AcquireSincInterpolationTable(int32_t src, int32_t dest) {
    CheckRates(src, dest);
    CommonSincTableEntry* entry = commonEntryFor(iQuality, src, dest);
    if (entry) {
        if (iIsCommon && iTable != nullptr && iTable == entry->table) return;
        ReleaseSincInterpolationTable();
        if (!entry->table) {
            double* t = allocateDoubles(entry->len, "SincInterpolationTable", "AcquireSincInterpolationTable");
            buildTable(t, entry->len, entry->buildLen, iQuality, entry->phases, src, dest);
            entry->table = t;
        }
        iTable = entry->table;
        iTableLen = entry->len;
        iPhases = entry->phases;
        iIsCommon = true;
        entry->users += 1;
        iCommonUser = entry->users;
        return;
    }

    if (iIsCommon) ReleaseSincInterpolationTable();
    const FilterDims d = filterDims(iQuality, src, dest);
    iIsCommon = false;
    iCommonUser = kNotCommon;
    if (d.len > iTableLen) {
        QxDisposePtr(iTable);
        iTable = nullptr;
        iTableLen = 0;
        iTable = allocateDoubles(d.len, "SincInterpolationTable", "AcquireSincInterpolationTable");
        iTableLen = d.len;
    }
    iPhases = d.phases;
    buildTable(iTable, iTableLen, d.buildLen, iQuality, d.phases, src, dest);
}

void SincInterpolationTable::ReleaseSincInterpolationTable() {
    if (iIsCommon) {
        CommonSincTableEntry* entries = commonEntriesFor(iQuality);
        CommonSincTableEntry* entry = nullptr;
        for (int pi = 0; entries && pi < 6; ++pi) {
            if (entries[pi].table == iTable) entry = &entries[pi];
        }
        if (!entry) {
            XRaise("CORE_THING_NOT_FOUND", XStr{"className"}, "SincInterpolationTable",
                   XStr{"methodName"}, "ReleaseSincInterpolationTable",
                   XStr{"things"}, "entry for the common table I'm using", XInt32{"thingVal"}, iTableLen);
        }
        entry->users -= 1;
        if (entry->users < 1) {
            if (entry->len > kKeepBuiltDoubles) {
                QxDisposePtr(entry->table);
                entry->table = nullptr;
            }
            entry->users = 0;
        }
    } else {
        QxDisposePtr(iTable);
    }
    iTable = nullptr;
    iTableLen = 0;
    iIsCommon = false;
    iCommonUser = kNotCommon;
}

bool SincInterpolationTable::InspectCommonTable(int32_t q, int32_t src, int32_t dest, int32_t* users, bool* built) {
    const CommonSincTableEntry* entry = commonEntryFor(q, src, dest);
    if (!entry) return false;
    if (users) *users = entry->users;
    if (built) *built = entry->table != nullptr;
    return true;
}

// ---------------------------------------------------------------- SincInterpSRconverter

template <class T>
SincInterpSRconverter<T>::SincInterpSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap, int32_t q)
    : SpecificSRconverterBase<T>(srcRate, destRate, srcEndianSwap),
      iTable(q),
      iHistory(nullptr),
      iHistoryLen(0),
      iWriteIndex(0) {}

template <class T>
SincInterpSRconverter<T>::~SincInterpSRconverter() {
    QxDisposePtr(iHistory);
    iHistory = nullptr;
    iHistoryLen = 0;
    try {
        iTable.ReleaseSincInterpolationTable();
    } catch (...) {
    }
}

template <class T>
SRConverterQuality SincInterpSRconverter<T>::GetQualityType() const {
    const int32_t type = qualityType(iTable.GetQuality());
    if (type < 0) {
        XRaise("CORE_THING_NOT_FOUND", XStr{"className"}, "SincInterpSRconverter", XStr{"methodName"}, "GetQualityType",
               XStr{"things"}, "SincInterpQuality", XInt32{"thingVal"}, iTable.GetQuality());
    }
    return static_cast<SRConverterQuality>(type);
}

template <class T>
uint64_t SincInterpSRconverter<T>::GetAllocUsageInBytes() const {
    uint64_t bytes = static_cast<uint64_t>(iHistoryLen) * 8;
    if (!iTable.IsCommon() || iTable.GetCommonUser() == 1) bytes += static_cast<uint64_t>(iTable.GetTableLen()) * 8;
    return bytes;
}

template <class T>
void SincInterpSRconverter<T>::requireRingFits(int64_t n) const {
    if (n > std::numeric_limits<int32_t>::max()) {
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, "SincInterpSRconverter",
               XStr{"methodName"}, "PreflightInternals", XStr{"valName"}, "maxInputBufferSize",
               XInt32{"val"}, static_cast<int32_t>(n - iTable.GetQuality() + 1), XInt32{"minVal"}, int32_t(1),
               XInt32{"maxVal"}, std::numeric_limits<int32_t>::max() - iTable.GetQuality() + 1);
    }
}

template <class T>
void SincInterpSRconverter<T>::prepareRing(int64_t n) {
    requireRingFits(n);
    if (n > iHistoryLen) {
        QxDisposePtr(iHistory);
        iHistory = nullptr;
        iHistoryLen = 0;
        iHistory = allocateDoubles(static_cast<int32_t>(n), "SincInterpSRconverter", "PreflightInternals");
        iHistoryLen = static_cast<int32_t>(n);
    }
    for (int32_t i = 0; i < iHistoryLen; ++i) iHistory[i] = 0.0;
}

template <class T>
void SincInterpSRconverter<T>::PreAllocInternals(int32_t maxIn) {
    prepareRing(static_cast<int64_t>(maxIn) + iTable.GetQuality() - 1);
    iTable.AcquireSincInterpolationTable(this->iSrcRate, this->iDestRate);
}

template <class T>
void SincInterpSRconverter<T>::CheckRatesForPreflight() const {
    SincInterpolationTable::CheckRates(this->iSrcRate, this->iDestRate);
}

template <class T>
int64_t SincInterpSRconverter<T>::GetExtraOutputRoom(int32_t extraOut) const {
    const int32_t q = iTable.GetQuality();
    // Unequal rates: a final buffer delivers at most ceil((maxIn + Q / 2) * dest / src)
    // outputs, which extraOut * Q / 2 on top of ceil(maxIn * dest / src) covers. Equal rates
    // have no extra room, but the final buffer of a stream also delivers the Q / 2 outputs held
    // back for want of their last taps; plus one to spare.
    if (this->iSrcRate != this->iDestRate) return (static_cast<int64_t>(extraOut) * q) / 2;
    return q / 2 + 1;
}

template <class T>
void SincInterpSRconverter<T>::PreflightInternals(int32_t maxOutForMaxIn, int32_t extraOut) {
    const int64_t ringLen = static_cast<int64_t>(this->iMaxInputBufInSamples) + iTable.GetQuality() - 1;
    requireRingFits(ringLen);
    this->SetMaxOutputBufForInput(maxOutForMaxIn, GetExtraOutputRoom(extraOut));
    prepareRing(ringLen);
    iTable.AcquireSincInterpolationTable(this->iSrcRate, this->iDestRate);
}

template <class T>
void SincInterpSRconverter<T>::Reset() {
    SRconverter::Reset();
    iWriteIndex = 0;
    iTable.ReleaseSincInterpolationTable();
}

template <class T>
int32_t SincInterpSRconverter<T>::Process(const T* in, int32_t nIn, T* out, void*, bool isLastBuffer) {
    this->CheckProcessCall("SincInterpSRconverter", nIn, in, out);
    typedef kivsrc::SampleIO<T> IO;
    if (isLastBuffer) this->LastBufferAcquired(nIn);

    const int32_t q = iTable.GetQuality();
    const int64_t half = q / 2;
    const int32_t ringLen = iHistoryLen;
    const int32_t w = iWriteIndex;
    const int64_t base = this->iSamplesInTotal;
    const int64_t end = base + nIn;  // absolute index one past this buffer
    const int64_t src = this->iSrcRate;
    const int64_t dest = this->iDestRate;
    const int32_t phases = iTable.GetPhases();
    const int64_t outTotal = this->iSamplesOutTotal;
    const int64_t knownOut = this->iTotalSamplesInDestRate;
    const int32_t limit = this->iMaxOutputBufInSamples;
    const bool swap = this->iSrcEndianSwap;
    double* const ring = iHistory;

    int32_t pos = w;
    for (int32_t i = 0; i < nIn; ++i) {
        ring[pos] = static_cast<double>(IO::Read(in + i, swap));
        if (++pos == ringLen) pos = 0;
    }
    // Past the end of the final buffer the taps read zeros; they are left out of the sums
    // rather than written to the ring, where they would cover history still needed.

    SincRun run;
    run.ring = ring;
    run.ringLen = ringLen;
    run.relBase = w - half - base;
    run.taps0 = iTable.PhaseCoefficients(phases);
    run.q = q;
    run.phases = phases;
    run.half = half;
    run.src = src;
    run.dest = dest;
    run.end = end;
    run.outTotal = outTotal;
    run.knownOut = knownOut;
    run.limit = limit;
    run.dot8 = kivsrc::ActiveSincDot8();
    const int32_t k = isLastBuffer ? runOutputs<T, true>(run, out) : runOutputs<T, false>(run, out);

    iWriteIndex = static_cast<int32_t>((static_cast<int64_t>(w) + nIn) % ringLen);
    this->FinishProcess(nIn, k, isLastBuffer);
    return k;
}

template class SincInterpSRconverter<int16_t>;
template class SincInterpSRconverter<Packed24BitSample>;
template class SincInterpSRconverter<int32_t>;
