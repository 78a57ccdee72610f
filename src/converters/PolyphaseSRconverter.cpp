// The high-quality polyphase converters: filter design (Kaiser-windowed sinc), the exact phase
// rows or the per-span cubics, and the output loop that groups outputs sharing a row.
#include "PolyphaseSRconverter.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>

#include "CoreServices.h"
#include "PolyphaseKernels.h"
#include "SampleIO.h"
#include "XError.h"

namespace {

const char kClassName[] = "PolyphaseSRconverter";
const double kPi = 3.141592653589793;
const int32_t kMaxRate = 768000;
const int32_t kMaxFall = 32;  // largest source / destination ratio
// Exact rows are kept up to this many phases and bytes; beyond, outputs are interpolated.
const int64_t kMaxExactPhases = 1024;
const int64_t kMaxExactBytes = 8 << 20;
// Spans of the fractional position with a cubic each, when interpolating.
const int32_t kSpans = 64;

// The filter of one quality, in lower-rate samples: half its length and its stopband
// attenuation. The stopband starts at the lower Nyquist frequency; the transition band is what
// the Kaiser length formula gives for that attenuation over that length (it starts at 0.45 of the
// lower rate or above). The attenuation follows the output width: 16-bit outputs need the error
// only well below their own rounding noise (HQ: 14 dB below, within 0.2 dB of exact rounding;
// VHQ: 35 dB below), wider ones get the full figure.
struct QualityDesign {
    int32_t halfLength;
    double attenuationDb;
};

QualityDesign designOf(SRConverterQuality q, size_t sampleBytes) {
    if (sampleBytes == 2) return q == kSRConverterVHQ ? QualityDesign{88, 132.0} : QualityDesign{72, 111.0};
    return q == kSRConverterVHQ ? QualityDesign{112, 160.0} : QualityDesign{96, 140.0};
}

// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x) {
    const double q = x * x / 4.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The prototype at u lower-rate samples from the centre: sinc of cutoff fc (cycles per sample)
// under a Kaiser window of half-length h.
struct Prototype {
    double fc;
    double beta;
    double i0Beta;
    double h;
    explicit Prototype(const QualityDesign& d) {
        const double a = d.attenuationDb;
        h = d.halfLength;
        const double transition = (a - 7.95) / (14.36 * 2.0 * h);
        fc = 0.5 - transition / 2.0;
        beta = 0.1102 * (a - 8.7);
        i0Beta = besselI0(beta);
    }
    double operator()(double u) const {
        if (!(std::fabs(u) < h)) return 0.0;
        const double r = u / h;
        const double w = besselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
        const double arg = 2.0 * fc * u;
        const double sinc = arg == 0.0 ? 1.0 : std::sin(kPi * arg) / (kPi * arg);
        return 2.0 * fc * sinc * w;
    }
};

void* allocateBytes(int64_t bytes, const char* methodName) {
    void* p = QxNewPtr(static_cast<size_t>(bytes));
    if (!p) {
        XRaise("CORE_MEM_ALLOC_FAILED", XStr{"className"}, kClassName, XStr{"methodName"}, methodName,
               XInt32{"bytesRequested"}, static_cast<int32_t>(bytes > INT32_MAX ? INT32_MAX : bytes),
               XInt32{"memAllocID"}, int32_t(0));
    }
    return p;
}

// The tables are read in whole vectors: their start is rounded up to 64 bytes inside an
// allocation that much larger, so that no row straddles a cache line more than it must.
const int64_t kAlignBytes = 64;
template <class F>
F* aligned(void* raw) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
    return reinterpret_cast<F*>((at + kAlignBytes - 1) & ~static_cast<uintptr_t>(kAlignBytes - 1));
}

// Rounds to nearest (ties to even) and limits to [lo, hi].
inline int32_t roundToSample(double v, int32_t lo, int32_t hi) {
    if (v >= static_cast<double>(hi)) return hi;
    if (v <= static_cast<double>(lo)) return lo;
    return _mm_cvtsd_si32(_mm_set_sd(v));
}

// The same for a float sum; limits of 16 and 24 bits are exact floats.
inline int32_t roundToSample(float v, int32_t lo, int32_t hi) {
    if (hi > (1 << 24)) return roundToSample(static_cast<double>(v), lo, hi);
    const __m128 c = _mm_min_ss(_mm_max_ss(_mm_set_ss(v), _mm_set_ss(static_cast<float>(lo))),
                                _mm_set_ss(static_cast<float>(hi)));
    return _mm_cvtss_si32(c);
}

// Unswapped samples to floats or doubles; 16-bit samples to floats eight at a time.
template <class T, class F>
inline void readNative(const T* in, int32_t n, F* dst) {
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<F>(kivsrc::SampleIO<T>::Read(in + i, false));
}

template <>
inline void readNative<int16_t, float>(const int16_t* in, int32_t n, float* dst) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Each 16-bit value to the top of a 32-bit lane, then shifted down with its sign.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(lo));
        _mm_storeu_ps(dst + i + 4, _mm_cvtepi32_ps(hi));
    }
    for (; i < n; ++i) dst[i] = static_cast<float>(in[i]);
}

// Packed 24-bit samples: one four-byte little-endian load per sample (the fourth byte belongs to
// the next sample and is shifted out), the last one read byte by byte.
template <>
inline void readNative<Packed24BitSample, float>(const Packed24BitSample* in, int32_t n, float* dst) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(in);
    int32_t i = 0;
    for (; i + 1 < n; ++i) {
        uint32_t v;
        std::memcpy(&v, p + 3 * i, 4);
        dst[i] = static_cast<float>(static_cast<int32_t>(v << 8) >> 8);
    }
    for (; i < n; ++i) dst[i] = static_cast<float>(kivsrc::SampleIO<Packed24BitSample>::Read(in + i, false));
}

// Sums rounded to nearest (ties to even) and limited to the type's range, as samples.
template <class T, class F>
inline void storeRounded(const F* sums, int32_t n, T* out) {
    typedef kivsrc::SampleIO<T> IO;
    for (int32_t i = 0; i < n; ++i) IO::Store(out + i, roundToSample(sums[i], IO::kMin, IO::kMax));
}

// Sixteen-bit outputs of float sums, eight at a time: the same clamp and rounding as the
// scalar form (the processor's round to nearest even), packed with a saturation that cannot
// change the clamped values.
template <>
inline void storeRounded<int16_t, float>(const float* sums, int32_t n, int16_t* out) {
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(sums + i), lo), hi));
        const __m128i b = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(sums + i + 4), lo), hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
    }
    for (; i < n; ++i) out[i] = static_cast<int16_t>(roundToSample(sums[i], -32768, 32767));
}

// Packed 24-bit outputs of float sums, four at a time: the same clamp and rounding as the scalar
// form; each value is written as four little-endian bytes whose last one the next value
// overwrites, and the last value of the call as three.
template <>
inline void storeRounded<Packed24BitSample, float>(const float* sums, int32_t n, Packed24BitSample* out) {
    const __m128 lo = _mm_set1_ps(-8388608.0f), hi = _mm_set1_ps(8388607.0f);
    uint8_t* p = reinterpret_cast<uint8_t*>(out);
    int32_t i = 0;
    for (; i + 5 <= n; i += 4) {
        int32_t r[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r),
                         _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(sums + i), lo), hi)));
        for (int b = 0; b < 4; ++b) std::memcpy(p + 3 * (i + b), &r[b], 4);
    }
    for (; i < n; ++i) kivsrc::SampleIO<Packed24BitSample>::Store(out + i, roundToSample(sums[i], -8388608, 8388607));
}

// Every kernel set, chosen once at load time so that Process only indexes a table.
const kivsrc::PolyDotKernels<float> sFloatKernels[4] = {
    kivsrc::PolyKernelsFloat(kivsrc::kPolyKernelAuto), kivsrc::PolyKernelsFloat(kivsrc::kPolyKernelPlain),
    kivsrc::PolyKernelsFloat(kivsrc::kPolyKernelSse2), kivsrc::PolyKernelsFloat(kivsrc::kPolyKernelAvx2)};
const kivsrc::PolyDotKernels<double> sDoubleKernels[4] = {
    kivsrc::PolyKernelsDouble(kivsrc::kPolyKernelAuto), kivsrc::PolyKernelsDouble(kivsrc::kPolyKernelPlain),
    kivsrc::PolyKernelsDouble(kivsrc::kPolyKernelSse2), kivsrc::PolyKernelsDouble(kivsrc::kPolyKernelAvx2)};

template <class F>
const kivsrc::PolyDotKernels<F>& kernelsFor(kivsrc::PolyKernel k);
template <>
const kivsrc::PolyDotKernels<float>& kernelsFor<float>(kivsrc::PolyKernel k) {
    return sFloatKernels[k];
}
template <>
const kivsrc::PolyDotKernels<double>& kernelsFor<double>(kivsrc::PolyKernel k) {
    return sDoubleKernels[k];
}

}  // namespace

template <class T>
PolyphaseSRconverter<T>::PolyphaseSRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap,
                                              SRConverterQuality quality)
    : SpecificSRconverterBase<T>(srcRate, destRate, srcEndianSwap),
      iQuality(quality),
      iDouble(quality == kSRConverterVHQ && sizeof(T) > 2),
      iDesignSrc(0),
      iDesignDest(0),
      iTaps(0),
      iLookAhead(0),
      iPhases(0),
      iStep(0),
      iScale(1.0),
      iRows(nullptr),
      iRowsBytes(0),
      iCubics(nullptr),
      iCubicsBytes(0),
      iHist(nullptr),
      iHistCap(0),
      iHistCount(0),
      iHistStart(0),
      iSums(nullptr),
      iSumsCap(0) {
    if (quality != kSRConverterHQ && quality != kSRConverterVHQ) {
        XRaise("CORE_INVALID_VALUE", XStr{"className"}, kClassName, XStr{"methodName"}, kClassName,
               XStr{"valName"}, "quality", XInt32{"val"}, static_cast<int32_t>(quality));
    }
}

template <class T>
PolyphaseSRconverter<T>::~PolyphaseSRconverter() {
    QxDisposePtr(iRows);
    QxDisposePtr(iCubics);
    QxDisposePtr(iHist);
    QxDisposePtr(iSums);
}

template <class T>
uint64_t PolyphaseSRconverter<T>::GetAllocUsageInBytes() const {
    const uint64_t elem = iDouble ? sizeof(double) : sizeof(float);
    return static_cast<uint64_t>(iRowsBytes) + static_cast<uint64_t>(iCubicsBytes) +
           (static_cast<uint64_t>(iHistCap) + static_cast<uint64_t>(iSumsCap)) * elem;
}

template <class T>
void PolyphaseSRconverter<T>::CheckRatesForPreflight() const {
    const int32_t s = this->iSrcRate, d = this->iDestRate;
    if (s < 1 || s > kMaxRate) {
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, kClassName, XStr{"methodName"}, "Preflight",
               XStr{"valName"}, "srcRateInSamplesPerSec", XInt32{"val"}, s, XInt32{"minVal"}, int32_t(1),
               XInt32{"maxVal"}, kMaxRate);
    }
    const int32_t minDest = (s + kMaxFall - 1) / kMaxFall;
    if (d < minDest || d > kMaxRate) {
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, kClassName, XStr{"methodName"}, "Preflight",
               XStr{"valName"}, "destRateInSamplesPerSec", XInt32{"val"}, d, XInt32{"minVal"}, minDest,
               XInt32{"maxVal"}, kMaxRate);
    }
}

template <class T>
void PolyphaseSRconverter<T>::CoefficientsAt(double mu, double* taps) const {
    const int32_t first = iLookAhead - iTaps + 1;
    if (iPhases > 0 || iCubics == nullptr) {
        const Prototype proto(designOf(iQuality, sizeof(T)));
        for (int32_t j = 0; j < iTaps; ++j) taps[j] = iScale * proto((first + j - mu) * iScale);
        return;
    }
    double pos = mu * kSpans;
    int32_t span = static_cast<int32_t>(pos);
    if (span >= kSpans) span = kSpans - 1;
    const double f = pos - span;
    const size_t rowLen = static_cast<size_t>(iTaps);
    for (int32_t j = 0; j < iTaps; ++j) {
        double a[4];
        for (int e = 0; e < 4; ++e) {
            const size_t at = (static_cast<size_t>(span) * 4 + e) * rowLen + j;
            a[e] = iDouble ? aligned<double>(iCubics)[at] : aligned<float>(iCubics)[at];
        }
        taps[j] = ((a[3] * f + a[2]) * f + a[1]) * f + a[0];
    }
}

template <class T>
void PolyphaseSRconverter<T>::design() {
    const int64_t s = this->iSrcRate, d = this->iDestRate;
    if (iDesignSrc == s && iDesignDest == d && (iRows || iCubics)) return;
    const QualityDesign qd = designOf(iQuality, sizeof(T));
    const Prototype proto(qd);
    iScale = d < s ? static_cast<double>(d) / static_cast<double>(s) : 1.0;
    // Taps span the filter's half-length on each side of the output's position, in input
    // samples; the extra ones that round the count up to the lanes sit in the past.
    const int64_t reach = static_cast<int64_t>(std::ceil(qd.halfLength / iScale - 1e-9));
    const int64_t lanes = kivsrc::kPolyTapMultiple;
    const int64_t taps = (2 * reach + lanes - 1) / lanes * lanes;
    const int64_t g = std::gcd(s, d);
    const int64_t phases = d / g;
    const int64_t elem = iDouble ? sizeof(double) : sizeof(float);

    QxDisposePtr(iRows);
    iRows = nullptr;
    iRowsBytes = 0;
    QxDisposePtr(iCubics);
    iCubics = nullptr;
    iCubicsBytes = 0;
    iDesignSrc = 0;
    iDesignDest = 0;
    iTaps = static_cast<int32_t>(taps);
    iLookAhead = static_cast<int32_t>(reach);
    iStep = s / g;

    // One row in double while it is built; freed however this ends.
    const std::unique_ptr<double, void (*)(void*)> rowHolder(
        static_cast<double*>(allocateBytes(taps * static_cast<int64_t>(sizeof(double)), "Preflight")), &QxDisposePtr);
    double* const row = rowHolder.get();
    // Into the table just allocated, rows or cubics.
    auto put = [&](int64_t at, double v) {
        void* table = iRows ? iRows : iCubics;
        if (iDouble) {
            aligned<double>(table)[at] = v;
        } else {
            aligned<float>(table)[at] = static_cast<float>(v);
        }
    };
    if (phases <= kMaxExactPhases && phases * taps * elem <= kMaxExactBytes) {
        iPhases = static_cast<int32_t>(phases);
        iRowsBytes = phases * taps * elem;
        iRows = allocateBytes(iRowsBytes + kAlignBytes, "Preflight");
        for (int64_t r = 0; r < phases; ++r) {
            // Outputs n = r (mod L) sit (r * S mod D) / D past their i0.
            const double mu = static_cast<double>((r * s) % d) / static_cast<double>(d);
            CoefficientsAt(mu, row);
            for (int64_t j = 0; j < taps; ++j) put(r * taps + j, row[j]);
        }
    } else {
        // For each span, the cubic in f (0 ... 1) through the filter at f = 0, 1/3, 2/3 and 1.
        iPhases = 0;
        iCubicsBytes = static_cast<int64_t>(kSpans) * 4 * taps * elem;
        iCubics = allocateBytes(iCubicsBytes + kAlignBytes, "Preflight");
        const int32_t first = iLookAhead - iTaps + 1;
        for (int32_t span = 0; span < kSpans; ++span) {
            for (int64_t j = 0; j < taps; ++j) {
                double y[4];
                for (int e = 0; e < 4; ++e) {
                    const double mu = (span + e / 3.0) / kSpans;
                    y[e] = iScale * proto((first + j - mu) * iScale);
                }
                // Newton's divided differences on the nodes 0, 1/3, 2/3, 1, expanded to powers of f.
                const double h = 1.0 / 3.0;
                const double d1 = (y[1] - y[0]) / h, d2 = (y[2] - y[1]) / h, d3 = (y[3] - y[2]) / h;
                const double e1 = (d2 - d1) / (2 * h), e2 = (d3 - d2) / (2 * h);
                const double f3 = (e2 - e1) / (3 * h);
                // y0 + d1 f + e1 f (f - h) + f3 f (f - h)(f - 2h)
                const double c0 = y[0];
                const double c1 = d1 - e1 * h + f3 * 2 * h * h;
                const double c2 = e1 - f3 * 3 * h;
                const double c3 = f3;
                const double cs[4] = {c0, c1, c2, c3};
                for (int e = 0; e < 4; ++e) put((static_cast<int64_t>(span) * 4 + e) * taps + j, cs[e]);
            }
        }
    }
    iDesignSrc = static_cast<int32_t>(s);
    iDesignDest = static_cast<int32_t>(d);
}

template <class T>
void PolyphaseSRconverter<T>::prepareBuffers(int32_t maxIn) {
    // History of at most taps - 1 samples, a full buffer, and the zeros that windows reaching
    // past a stream's end read (up to a window's length beyond).
    const int64_t cap = 2 * static_cast<int64_t>(iTaps) + maxIn + iLookAhead + kivsrc::kPolyTapMultiple;
    if (cap > std::numeric_limits<int32_t>::max() / 8) {
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, kClassName, XStr{"methodName"}, "PreflightInternals",
               XStr{"valName"}, "maxInputBufferSize", XInt32{"val"}, maxIn, XInt32{"minVal"}, int32_t(1),
               XInt32{"maxVal"},
               static_cast<int32_t>(std::numeric_limits<int32_t>::max() / 8 - iTaps - iLookAhead - 16));
    }
    if (cap > iHistCap) {
        QxDisposePtr(iHist);
        iHist = nullptr;
        iHistCap = 0;
        iHist = allocateBytes(cap * (iDouble ? 8 : 4), "PreflightInternals");
        iHistCap = static_cast<int32_t>(cap);
    }
}

template <class T>
void PolyphaseSRconverter<T>::clearStream() {
    // The first output's window reaches taps - A - 1 samples before the stream: zeros.
    const int32_t before = iTaps - iLookAhead - 1;
    iHistStart = -before;
    iHistCount = before;
    if (iDouble) {
        double* h = static_cast<double*>(iHist);
        for (int32_t i = 0; i < before; ++i) h[i] = 0.0;
    } else {
        float* h = static_cast<float*>(iHist);
        for (int32_t i = 0; i < before; ++i) h[i] = 0.0f;
    }
}

template <class T>
void PolyphaseSRconverter<T>::PreAllocInternals(int32_t maxIn) {
    CheckRatesForPreflight();
    design();
    prepareBuffers(maxIn < 1 ? 1 : maxIn);
    const int64_t outLimit = outputLimit(maxIn < 1 ? 1 : maxIn);
    if (outLimit <= std::numeric_limits<int32_t>::max()) prepareSums(static_cast<int32_t>(outLimit));
}

template <class T>
void PolyphaseSRconverter<T>::prepareSums(int32_t n) {
    if (n <= iSumsCap) return;
    QxDisposePtr(iSums);
    iSums = nullptr;
    iSumsCap = 0;
    iSums = allocateBytes(static_cast<int64_t>(n) * (iDouble ? 8 : 4), "PreflightInternals");
    iSumsCap = n;
}

template <class T>
int64_t PolyphaseSRconverter<T>::outputLimit(int32_t maxIn) const {
    // The final buffer also delivers the outputs held back for want of their look-ahead.
    const int64_t src = this->iSrcRate;
    const int64_t dest = this->iDestRate;
    return (dest * (static_cast<int64_t>(maxIn) + iLookAhead + 1) + src - 1) / src + 2;
}

template <class T>
void PolyphaseSRconverter<T>::PreflightInternals(int32_t maxOutForMaxIn, int32_t) {
    design();
    int64_t limit = outputLimit(this->iMaxInputBufInSamples);
    if (maxOutForMaxIn < 1) limit = maxOutForMaxIn;
    if (limit > std::numeric_limits<int32_t>::max()) limit = std::numeric_limits<int32_t>::min();
    this->SetMaxOutputBufInSamples(static_cast<int32_t>(limit));
    prepareBuffers(this->iMaxInputBufInSamples);
    prepareSums(this->iMaxOutputBufInSamples);
    clearStream();
}

template <class T>
void PolyphaseSRconverter<T>::Reset() {
    SRconverter::Reset();
    iHistCount = 0;
    iHistStart = 0;
}

template <class T>
int32_t PolyphaseSRconverter<T>::Process(const T* in, int32_t nIn, T* out, void*, bool isLastBuffer) {
    this->CheckProcessCall(kClassName, nIn, in, out);
    if (nIn > 0 && iHistCount + nIn > iHistCap - iTaps - iLookAhead - kivsrc::kPolyTapMultiple) {
        // Only after a final buffer whose outputs are still pending: they need the history.
        XRaise("CORE_UNABLE_TO_DO", XStr{"className"}, kClassName, XStr{"methodName"}, "Process",
               XStr{"preventedAction"}, "take input while outputs of the final buffer are pending",
               XPtr{"unableValue"}, static_cast<const void*>(this));
    }
    if (isLastBuffer) this->LastBufferAcquired(nIn);
    return iDouble ? run<double>(in, nIn, out, isLastBuffer) : run<float>(in, nIn, out, isLastBuffer);
}

template <class T>
template <class F>
int32_t PolyphaseSRconverter<T>::run(const T* in, int32_t nIn, T* out, bool isLastBuffer) {
    typedef kivsrc::SampleIO<T> IO;
    const kivsrc::PolyDotKernels<F>& kern = kernelsFor<F>(kivsrc::GetPolyKernel());
    F* const hist = static_cast<F*>(iHist);
    const bool swap = this->iSrcEndianSwap;
    const int64_t src = this->iSrcRate;
    const int64_t dest = this->iDestRate;
    const int32_t taps = iTaps;
    const int64_t first = iLookAhead - taps + 1;  // first tap relative to i0

    F* dst = hist + iHistCount;
    if (swap) {
        for (int32_t i = 0; i < nIn; ++i) dst[i] = static_cast<F>(IO::Read(in + i, true));
    } else {
        readNative(in, nIn, dst);
    }
    const int64_t end = this->iSamplesInTotal + nIn;  // one past the last input
    const int32_t count = iHistCount + nIn;
    if (isLastBuffer) {
        // Past the stream's end the taps read zeros (not counted as history).
        for (int32_t i = count; i < iHistCap; ++i) hist[i] = F(0);
    }

    const int64_t nStart = this->iSamplesOutTotal;
    int64_t nEnd;
    if (isLastBuffer) {
        nEnd = this->iTotalSamplesInDestRate;
    } else {
        // Output n is ready when i0(n) + A < end, that is n * S < (end - A) * D.
        const int64_t room = end - iLookAhead;
        nEnd = room <= 0 ? 0 : (room * dest + src - 1) / src;
    }
    if (nEnd < nStart) nEnd = nStart;
    if (nEnd - nStart > this->iMaxOutputBufInSamples) nEnd = nStart + this->iMaxOutputBufInSamples;
    const int32_t k = static_cast<int32_t>(nEnd - nStart);
    // Outputs whose whole window lies past the end read only zeros: they are 0.
    int32_t kData = k;
    if (isLastBuffer) {
        const int64_t firstEmpty = ((end - first) * dest + src - 1) / src;
        if (firstEmpty - nStart < kData) kData = static_cast<int32_t>(firstEmpty - nStart < 0 ? 0 : firstEmpty - nStart);
    }

    auto windowOf = [&](int64_t n) { return hist + ((n * src) / dest + first - iHistStart); };
    F* const sumsOut = static_cast<F*>(iSums);

    if (iPhases > 0) {
        // Outputs L apart share a row and their windows lie S / gcd apart: walk each row's
        // outputs, up to eight at a time. Row and window of the first output of each row follow from
        // the previous one's without a division.
        const int64_t phases = iPhases;
        const int64_t step = iStep;
        const F* const rows = aligned<F>(iRows);
        const int32_t starts = kData < phases ? kData : static_cast<int32_t>(phases);
        const int64_t whole = src / dest, part = src % dest;
        int64_t residue = nStart % phases;
        int64_t i0 = (nStart * src) / dest;
        int64_t rem = (nStart * src) % dest;
        for (int32_t g = 0; g < starts; ++g) {
            const F* row = rows + residue * taps;
            const F* x = hist + (i0 + first - iHistStart);
            int32_t idx = g;
            const int32_t outs = (kData - 1 - g) / static_cast<int32_t>(phases) + 1;
            const int32_t most = kivsrc::kPolyMaxWindows;
            for (int32_t done = 0; done < outs; done += most) {
                const int32_t m = outs - done < most ? outs - done : most;
                const F* xs[kivsrc::kPolyMaxWindows];
                for (int b = 0; b < m; ++b) xs[b] = x + b * step;
                kern.sameRow[m - 1](xs, row, taps, sumsOut + idx, phases);
                idx += static_cast<int32_t>(most * phases);
                x += most * step;
            }
            if (++residue == phases) residue = 0;
            i0 += whole;
            rem += part;
            if (rem >= dest) {
                rem -= dest;
                ++i0;
            }
        }
    } else {
        // Each output: four sums against its span's cubic rows, combined at its position.
        const F* const cubics = aligned<F>(iCubics);
        for (int32_t idx = 0; idx < kData; ++idx) {
            const int64_t n = nStart + idx;
            const int64_t x = n * src;
            const int64_t i0 = x / dest;
            const double pos = static_cast<double>(x - i0 * dest) / static_cast<double>(dest) * kSpans;
            int32_t span = static_cast<int32_t>(pos);
            if (span >= kSpans) span = kSpans - 1;
            const F f = static_cast<F>(pos - span);
            const F* w = windowOf(n);
            const F* xs[4] = {w, w, w, w};
            const F* base = cubics + static_cast<int64_t>(span) * 4 * taps;
            const F* cs[4] = {base, base + taps, base + 2 * taps, base + 3 * taps};
            F y[4];
            kern.dot4(xs, cs, taps, y);
            sumsOut[idx] = ((y[3] * f + y[2]) * f + y[1]) * f + y[0];
        }
    }

    storeRounded<T>(sumsOut, kData, out);
    for (int32_t idx = kData; idx < k; ++idx) IO::Store(out + idx, 0);

    // Keep what the next output's window reaches back to.
    int64_t keepFrom = (nEnd * src) / dest + first;
    if (keepFrom > end) keepFrom = end;
    int64_t drop = keepFrom - iHistStart;
    if (drop < 0) drop = 0;
    if (drop > count) drop = count;
    std::memmove(hist, hist + drop, static_cast<size_t>(count - drop) * sizeof(F));
    iHistCount = static_cast<int32_t>(count - drop);
    iHistStart += drop;

    this->AddToSamplesInTotal(nIn);
    this->AddToSamplesOutTotal(k);
    return k;
}

template class PolyphaseSRconverter<int16_t>;
template class PolyphaseSRconverter<Packed24BitSample>;
template class PolyphaseSRconverter<int32_t>;
