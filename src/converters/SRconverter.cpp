// The converter base: Preflight and its checks, the totals, the rate arithmetic.
#include "SRconverter.h"

#include <cmath>
#include <limits>
#include <string>

#include "XError.h"

namespace {

// Holds the bookkeeping shared by the sample-rate converters: rates, buffer limits, running totals
// and stream state. A converter is constructed or reconfigured without checks on its rates;
// Preflight then checks them, sizes the worst-case output buffer through PreflightInternals and
// opens the converter for use. A derived Process starts with CheckProcessCall and ends with
// FinishProcess, which advances the totals that the next call measures from. Reset closes the
// converter again, so Preflight must run before more data is accepted.
const char kClassName[] = "SRconverter";

// A double count truncated toward zero to 64 bits, saturating where the cast would be undefined.
int64_t truncateToInt64(double v) {
    // The bound is 2^63, which a double holds exactly. INT64_MAX itself is not representable as a
    // double, so the test is >= against the first value that no longer fits.
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

}  // namespace

// The rates are stored unchecked. CheckRatesForPreflight refuses values below 1 later, before
// anything divides by them.
SRconverter::SRconverter(int32_t srcRate, int32_t destRate, bool srcEndianSwap)
    : iSrcRate(srcRate),
      iDestRate(destRate),
      iSrcEndianSwap(srcEndianSwap),
      iMaxInputBufInSamples(0),
      iMaxOutputBufInSamples(0),
      iTotalSamplesInSrcRate(0),
      iTotalSamplesInDestRate(0),
      iIsPreflighted(false),
      iSamplesInTotal(0),
      iSamplesOutTotal(0),
      iFinalBufferTaken(false) {}

// The qualified call runs the base reset only; the derived part of the object is already gone at
// this point.
SRconverter::~SRconverter() { SRconverter::Reset(); }

void SRconverter::PreAllocInternals(int32_t) {}

uint64_t SRconverter::GetAllocUsageInBytes() const { return 0; }

// Clears limits, totals and both state flags, but keeps the rates and the endian setting, so the
// same conversion can be preflighted again.
void SRconverter::Reset() {
    iMaxInputBufInSamples = 0;
    iMaxOutputBufInSamples = 0;
    iTotalSamplesInSrcRate = 0;
    iTotalSamplesInDestRate = 0;
    iSamplesInTotal = 0;
    iSamplesOutTotal = 0;
    iIsPreflighted = false;
    iFinalBufferTaken = false;
}

int32_t SRconverter::GetMinSafeInputAmountInSamples() const { return 4; }

int32_t SRconverter::GetMinSafePreFeedAmountInSamples() const { return 0; }

// The base knows no finer relation between input and output, so the answer is all or nothing. With
// limits of 1024 in and 1115 out, room for 1114 samples gives 0 and room for 1115 gives 1024.
int32_t SRconverter::CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(int32_t outSamples) const {
    if (!iIsPreflighted) {
        XRaise("CORE_UNABLE_TO_DO", XStr{"className"}, kClassName,
               XStr{"methodName"}, "CalcMaxInputSamplesAllowedBasedOnOutputBufferSize",
               XStr{"preventedAction"}, "continue since ! iIsPreflighted",
               XPtr{"unableValue"}, static_cast<const void*>(this));
    }
    return outSamples < iMaxOutputBufInSamples ? 0 : iMaxInputBufInSamples;
}

// Ignores the input count and reports the worst case, which covers every input that Process
// accepts.
int32_t SRconverter::CalcMaxOutputSamplesBasedOnNumOfInputSamples(int32_t) const {
    if (!iIsPreflighted) {
        XRaise("CORE_UNABLE_TO_DO", XStr{"className"}, kClassName,
               XStr{"methodName"}, "CalcMaxOutputSamplesBasedOnNumOfInputSamples",
               XStr{"preventedAction"}, "continue since ! iIsPreflighted",
               XPtr{"unableValue"}, static_cast<const void*>(this));
    }
    return iMaxOutputBufInSamples;
}

int64_t SRconverter::GetExtraOutputRoom(int32_t) const { return 0; }

void SRconverter::CheckRatesForPreflight() const { RequirePositiveRates(kClassName, "Preflight"); }

// Takes the class and method names as parameters so that the error names the calling converter
// rather than this base.
void SRconverter::RequirePositiveRates(const char* className, const char* methodName) const {
    if (iSrcRate < 1) {
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, className, XStr{"methodName"}, methodName,
               XStr{"valName"}, "srcRateInSamplesPerSec", XInt32{"val"}, iSrcRate, XInt32{"minVal"}, int32_t(1),
               XInt32{"maxVal"}, std::numeric_limits<int32_t>::max());
    }
    if (iDestRate < 1) {
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, className, XStr{"methodName"}, methodName,
               XStr{"valName"}, "destRateInSamplesPerSec", XInt32{"val"}, iDestRate, XInt32{"minVal"}, int32_t(1),
               XInt32{"maxVal"}, std::numeric_limits<int32_t>::max());
    }
}

// The order matters: until Preflight has succeeded the input limit is 0 and the rates may be
// unchecked, and MaxStreamLength divides by one of them.
void SRconverter::CheckProcessCall(const char* className, int32_t nIn, const void* in, const void* out) const {
    if (!iIsPreflighted) {
        XRaise("CORE_UNABLE_TO_DO", XStr{"className"}, className, XStr{"methodName"}, "Process",
               XStr{"preventedAction"}, "continue since ! iIsPreflighted",
               XPtr{"unableValue"}, static_cast<const void*>(this));
    }
    if (nIn < 0 || nIn > iMaxInputBufInSamples) {
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, className, XStr{"methodName"}, "Process",
               XStr{"valName"}, "nIn", XInt32{"val"}, nIn, XInt32{"minVal"}, int32_t(0),
               XInt32{"maxVal"}, iMaxInputBufInSamples);
    }
    if (iFinalBufferTaken && nIn > 0) {
        // The stream has ended: more input would be placed after outputs already delivered
        // past its end.
        XRaise("CORE_UNABLE_TO_DO", XStr{"className"}, className, XStr{"methodName"}, "Process",
               XStr{"preventedAction"}, "take input after the final buffer until Reset",
               XPtr{"unableValue"}, static_cast<const void*>(this));
    }
    // Bounds the running total, not just this buffer. A stream of unknown length had no total for
    // Preflight to check, and products such as dest * (iSamplesInTotal + nIn) must still fit 64
    // bits.
    const int64_t room = MaxStreamLength() - iSamplesInTotal;
    if (nIn > room) {
        // The narrowing loses nothing: this branch needs nIn > room, so room is below INT32_MAX.
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, className, XStr{"methodName"}, "Process",
               XStr{"valName"}, "nIn", XInt32{"val"}, nIn, XInt32{"minVal"}, int32_t(0),
               XInt32{"maxVal"}, static_cast<int32_t>(room < 0 ? 0 : room));
    }
    // A null input is accepted with nIn == 0, which lets a caller end the stream without data. The
    // output pointer is required even then, since a final call may still write samples.
    if (in == nullptr && nIn > 0) {
        XRaise("CORE_PTR_IS_NULL", XStr{"className"}, className, XStr{"methodName"}, "Process",
               XStr{"pointerName"}, "in");
    }
    if (out == nullptr) {
        XRaise("CORE_PTR_IS_NULL", XStr{"className"}, className, XStr{"methodName"}, "Process",
               XStr{"pointerName"}, "out");
    }
}

// Returns false and leaves a running stream untouched when nothing changes. Otherwise all progress
// is dropped and the converter must be preflighted again, which is also when the new rates are
// checked.
bool SRconverter::ReConfigure(int32_t srcRate, int32_t destRate, bool srcEndianSwap) {
    if (srcRate == iSrcRate && destRate == iDestRate && srcEndianSwap == iSrcEndianSwap) return false;
    iSrcRate = srcRate;
    iDestRate = destRate;
    iSrcEndianSwap = srcEndianSwap;
    Reset();
    return true;
}

int32_t SRconverter::Preflight(int32_t maxIn, int64_t total) {
    // A repeated call returns the existing limit and ignores its arguments; new sizes take effect
    // only after a Reset.
    if (iIsPreflighted) return iMaxOutputBufInSamples;
    SRconverter::Reset();
    if (maxIn < 1) {
        XRaise("CORE_INTEGER_TOO_SMALL", XStr{"className"}, kClassName, XStr{"methodName"}, "Preflight",
               XStr{"intName"}, "maxInputBufferSize", XInt32{"intVal"}, maxIn, XInt32{"minIntVal"}, int32_t(1));
    }
    // A negative total means the length is unknown. A known total must be at least maxIn, so maxIn
    // 1024 with total 1000 is refused.
    if (total >= 0 && total < maxIn) {
        XRaise("CORE_INTEGER_TOO_SMALL", XStr{"className"}, kClassName, XStr{"methodName"}, "Preflight",
               XStr{"intName"}, "totalSamplesIn", XInt32{"intVal"}, static_cast<int32_t>(total),
               XInt32{"minIntVal"}, maxIn);
    }
    // Every step below divides by a rate.
    CheckRatesForPreflight();

    const int64_t src = iSrcRate;
    const int64_t dest = iDestRate;
    if (total > MaxStreamLength()) {
        // dest * total and the positions of the stream's samples would not fit 64 bits.
        XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, kClassName, XStr{"methodName"}, "Preflight",
               XStr{"valName"}, "totalSamplesIn", XStr{"val"}, std::to_string(total).c_str(),
               XStr{"maxVal"}, std::to_string(MaxStreamLength()).c_str());
    }
    // ceil(maxIn * dest / src) and ceil(dest / src), formed in 64 bits.
    int64_t maxOutForMaxIn = maxIn;
    int64_t extraOut = 0;
    if (src != dest) {
        // For 44100 to 48000 and maxIn 1024, 49152000 / 44100 is about 1114.6 and rounds up to
        // 1115; extraOut becomes 2. Both factors are below 2^31, so the product fits.
        maxOutForMaxIn = (dest * maxIn + src - 1) / src;
        extraOut = (src + dest - 1) / src;  // at most dest: always fits 32 bits
    }
    const int64_t extraRoom = GetExtraOutputRoom(static_cast<int32_t>(extraOut));
    if (maxOutForMaxIn + extraRoom > std::numeric_limits<int32_t>::max()) RefuseMaxInput(maxIn, extraRoom);

    if (total < 0) {
        iTotalSamplesInSrcRate = -1;
        iTotalSamplesInDestRate = -1;
    } else {
        iTotalSamplesInSrcRate = total;
        iTotalSamplesInDestRate = src == dest ? total : (dest * total + src - 1) / src;
    }
    // Must be set before PreflightInternals, because SetMaxOutputBufForInput reports this value
    // when it refuses the size.
    iMaxInputBufInSamples = maxIn;
    try {
        PreflightInternals(static_cast<int32_t>(maxOutForMaxIn), static_cast<int32_t>(extraOut));
    } catch (...) {
        // No half-set limits survive a refused sizing.
        SRconverter::Reset();
        throw;
    }
    // Catches a PreflightInternals that returned without setting an output limit.
    if (iMaxOutputBufInSamples < 1) {
        Reset();
        XRaise("CORE_CONSISTENCY_CHECK_FAILURE", XStr{"className"}, kClassName, XStr{"methodName"}, "Preflight",
               XInt32{"idNum"}, int32_t(0));
    }
    // Set last, since SetMaxOutputBufInSamples refuses to run once the flag is true.
    iIsPreflighted = true;
    return iMaxOutputBufInSamples;
}

// Counts nIn on top of the samples already taken, so it must be asked before FinishProcess adds
// them. With a total of 1000 and 900 taken, nIn 100 gives true. An unknown length always gives
// false.
bool SRconverter::IsLastInputBuffer(int32_t nIn) const {
    if (iTotalSamplesInSrcRate < 0) return false;
    return iSamplesInTotal + nIn >= iTotalSamplesInSrcRate;
}

// Rounds up, while ConvertToDestRate rounds a non-negative count to the nearest, so the two are
// not exact inverses. From 44100 to 48000, 100 source samples become 109, and 109 converts back to
// 101. Equal rates return early and avoid the precision limit of double.
int64_t SRconverter::ConvertToSrcRate(int64_t destSamples) const {
    if (iSrcRate == iDestRate) return destSamples;
    RequirePositiveRates(kClassName, "ConvertToSrcRate");
    return truncateToInt64(
        std::ceil(static_cast<double>(destSamples) / static_cast<double>(iDestRate) * static_cast<double>(iSrcRate)));
}

int64_t SRconverter::ConvertToDestRate(int64_t srcSamples) const {
    if (iSrcRate == iDestRate) return srcSamples;
    RequirePositiveRates(kClassName, "ConvertToDestRate");
    return truncateToInt64(static_cast<double>(srcSamples) / static_cast<double>(iSrcRate) *
                               static_cast<double>(iDestRate) +
                           0.5);
}

void SRconverter::SetMaxOutputBufInSamples(int32_t n) {
    if (iIsPreflighted) {
        XRaise("CORE_UNABLE_TO_DO", XStr{"className"}, kClassName, XStr{"methodName"}, "Process",
               XStr{"preventedAction"}, "continue since iIsPreflighted",
               XPtr{"unableValue"}, static_cast<const void*>(this));
    }
    if (n < 1) {
        XRaise("CORE_CONSISTENCY_CHECK_FAILURE", XStr{"className"}, kClassName,
               XStr{"methodName"}, "SetMaxOutputBufInSamples", XInt32{"idNum"}, n);
    }
    iMaxOutputBufInSamples = n;
}

// The sum is formed and checked in 64 bits before it is narrowed.
void SRconverter::SetMaxOutputBufForInput(int64_t maxOutForMaxIn, int64_t extra) {
    if (maxOutForMaxIn + extra > std::numeric_limits<int32_t>::max()) RefuseMaxInput(iMaxInputBufInSamples, extra);
    SetMaxOutputBufInSamples(static_cast<int32_t>(maxOutForMaxIn + extra));
}

void SRconverter::RefuseMaxInput(int32_t maxIn, int64_t extra) const {
    // The largest m with ceil(m * dest / src) + extra <= INT32_MAX is
    // floor((INT32_MAX - extra) * src / dest); 0 when even one sample is too many.
    const int64_t room = std::numeric_limits<int32_t>::max() - extra;
    int64_t largest = 0;
    if (room > 0) largest = iSrcRate == iDestRate ? room : room * iSrcRate / iDestRate;
    // When downsampling, the quotient can exceed 32 bits although maxIn cannot, so the reported
    // limit is capped.
    if (largest > std::numeric_limits<int32_t>::max()) largest = std::numeric_limits<int32_t>::max();
    XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, kClassName, XStr{"methodName"}, "Preflight",
           XStr{"valName"}, "maxInputBufferSize", XInt32{"val"}, maxIn, XInt32{"minVal"}, int32_t(1),
           XInt32{"maxVal"}, static_cast<int32_t>(largest));
}

// Uses the faster rate so that a count within the limit can be multiplied by either one. The two
// samples held back leave room for the src - 1 added when rounding up. Both rates must already be
// known to be positive.
int64_t SRconverter::MaxStreamLength() const {
    const int64_t faster = iSrcRate > iDestRate ? iSrcRate : iDestRate;
    return std::numeric_limits<int64_t>::max() / faster - 2;
}

// A length given to Preflight wins. Otherwise it is the samples taken so far plus this buffer, so
// the call must come before FinishProcess or nIn would count twice. With 9000 taken and a final
// 1000, 44100 to 48000 gives 10885 output samples.
void SRconverter::LastBufferAcquired(int32_t nIn) {
    if (iTotalSamplesInSrcRate > 0) return;
    iTotalSamplesInSrcRate = iSamplesInTotal + nIn;
    const int64_t src = iSrcRate;
    iTotalSamplesInDestRate = (static_cast<int64_t>(iDestRate) * iTotalSamplesInSrcRate + src - 1) / src;
}

void SRconverter::AddToSamplesInTotal(int32_t n) {
    if (n < 0) {
        XRaise("CORE_CONSISTENCY_CHECK_FAILURE", XStr{"className"}, kClassName,
               XStr{"methodName"}, "AddToSamplesInTotal", XInt32{"idNum"}, n);
    }
    iSamplesInTotal += n;
}

void SRconverter::AddToSamplesOutTotal(int32_t n) {
    if (n < 0) {
        XRaise("CORE_CONSISTENCY_CHECK_FAILURE", XStr{"className"}, kClassName,
               XStr{"methodName"}, "AddToSamplesOutTotal", XInt32{"idNum"}, n);
    }
    iSamplesOutTotal += n;
}

// Belongs at the end of Process: until then iSamplesInTotal is the stream position of the buffer's
// first sample. Only Reset clears the final flag again.
void SRconverter::FinishProcess(int32_t nIn, int32_t nOut, bool isLastBuffer) {
    AddToSamplesInTotal(nIn);
    AddToSamplesOutTotal(nOut);
    if (isLastBuffer) iFinalBufferTaken = true;
}
