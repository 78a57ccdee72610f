// HandleInterrupt, the once-per-frame bookkeeping of the device core, and the operations it
// drives: moving the play FIFOs, changing direction, the interrupt type and hardware rate.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "AAudioDev.h"
#include "AAudioDevInternal.h"
#include "CoreServices.h"

namespace {
// Ticks of 1/60 s of the monotonic clock, truncated.
int32_t ticksNow() {
    int64_t us = 0;
    QxMicroseconds(&us);
    return static_cast<int32_t>(us / 16667);
}

// Truncation to 32 bits that saturates instead of being undefined for values out of range
// (a speed or rate of zero makes the quotients infinite).
int32_t truncSat(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t wrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The frame position (KIV_DEVPAR_FRAMEPOS) wraps on purpose at the ends of the 64-bit range, like the
// 32-bit frame and sample positions: its low 32 bits keep counting as they do.
int64_t wrapAdd64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// The underrun counters (KIV_DEVPAR_SAMPLES_SLIPPED and _UNDERRUNCOUNT) saturate instead: a host may set them to any
// value, and a count pinned at the limit still says "at least this many".
int64_t satAdd64(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
}  // namespace

void AAudioDev::SetInterruptType(kivIntType_t type) { iIntType = type; }

void AAudioDev::SetHWSampleRate(int32_t rate) { iHWSampleRate = rate; }

int32_t AAudioDev::GetHWSampleRate() { return iHWSampleRate; }

void AAudioDev::ChangeDirection(int dir) {
    if (dir != 1 && dir != -1) XRaise("KIV_ILLEGAL_DIRVAL");
    // The turn moves the play FIFOs and runs a frame, which only one thread may do at a time;
    // the callback is told after the gate is given back.
    StInterruptsOff gate;
    if (!IsStopped()) {
        const int32_t f = static_cast<int32_t>(GetDevParam(kivDevPar::FramePos));
        const int32_t m = dir == -1 ? GetSampsBtwnAudioFrames(f, wrapAdd(f, 2))
                                    : GetSampsBtwnAudioFrames(wrapAdd(f, -1), wrapAdd(f, 1));
        MovePlayFifos(wrapMul(m, dir));
        iCurFrame = wrapAdd(iCurFrame, 3 * dir);
        ProcessOneFrame(GetSampsInAudioFrame(iCurFrame), 0, dir);
        iCurFrame = wrapAdd(iCurFrame, dir);
    }
    iDirection = dir;
    gate.Release();
    if (iChangeDirCB) {
        kivCBInfo_t info = {};
        info.kivBegTime = ticksNow();
        info.kivEndTime = -1;
        info.kivDirection = dir;
        info.kivPrevFrame = 0;
        info.kivSkipped = 0;
        iChangeDirCB(this, iChangeDirUser, &info);
    }
}

// What one interrupt works out about its frame, handed from stage to stage.
struct AAudioDev::InterruptFrame {
    int64_t debug;     // KIV_DEVPAR_DEBUG_INFO as the frame began
    int32_t startPos;  // played position (sample position + suspended samples) at the start
    int32_t n;         // samples in this frame
    int32_t prev;      // samples in the frame two frames behind
    int d;             // direction
    int32_t maxProc;   // samples the FIFOs can serve
    int32_t mode;      // KIV_DEVPAR_UNDERRUNMODE
    int32_t excess;    // speed over the ceiling, relative, in 8.24 (0 when under it)
    int32_t skip;      // samples to skip for the speed ceiling this frame
    int32_t advanced;  // frames the frame position moves by
    uint8_t skipped;   // the frame is suspended rather than played
};

// Position and limits: refuses a nested interrupt, then measures the frame and what the FIFOs
// hold for it.
void AAudioDev::beginFrame(InterruptFrame& f) {
    if (iInInterrupt) XRaise("KIV_INT_OVERRUN");
    f.debug = loadDevPar(kivDevPar::DebugInfo);
    if ((f.debug & kivDebugBit::StopAfter300Frames) && iCurFrame > 300)
        XRaise("Audio Device Stopped after 300 frames because error debugging is on.");
    iInInterrupt = 1;

    f.startPos = wrapAdd(static_cast<int32_t>(GetDevParam(kivDevPar::SamplePos)), iSuspSamps);
    f.n = GetSampsInAudioFrame(iCurFrame);
    f.prev = GetSampsInAudioFrame(wrapAdd(iCurFrame, -2 * iDirection));
    f.d = iDirection;
    // Before the first Arm there is no direction to ask the FIFOs in; such an interrupt runs
    // on a stopped device and only the parameter limit applies.
    if (f.d != 0) {
        f.maxProc = GetMaxProcSamps(0x7FFFFFFF, f.d);
    } else {
        const int64_t lim = loadDevPar(kivDevPar::MaxProcSamps);
        f.maxProc = lim < 0x7FFFFFFF ? static_cast<int32_t>(lim) : 0x7FFFFFFF;
    }
    f.excess = 0;
    f.skip = 0;
    f.advanced = 1;
    f.skipped = 0;
}

// Speed ceiling: the relative excess over the ceiling in 8.24 accumulates as excess samples in
// 24.8; every KIV_DEVPAR_SPEEDCEILSKIP interrupts the whole samples of it are skipped, whole
// frames by the module, the rest carried.
void AAudioDev::applySpeedCeiling(InterruptFrame& f, int32_t speed) {
    const int64_t absSpeed = std::llabs(static_cast<int64_t>(speed));
    const int32_t ceiling = static_cast<int32_t>(loadDevPar(kivDevPar::SpeedCeiling));
    if (absSpeed > ceiling) {
        const float over = static_cast<float>(absSpeed - ceiling);
        const float unit = static_cast<float>(ceiling) * (1.0f / 16777216.0f);
        f.excess = truncSat(static_cast<double>(over / unit));
        iSpeedExcess = wrapAdd(iSpeedExcess, wrapMul(f.excess >> 16, f.n));
    }
    // The countdown is 32-bit and counts modulo 2^32: a parameter of 2^31 or more loads as a
    // negative count that wraps through the positive range instead of overflowing.
    iSkipCountdown = wrapAdd(iSkipCountdown, -1);
    if (iSkipCountdown <= 0) {
        f.skip = iSpeedExcess >> 8;
        const int32_t k = CvtSampsToVideoFrames(wrapAdd(f.skip, iSkipRemainder));
        f.advanced = wrapAdd(k, 1);
        SkipFrame(wrapMul(k, f.d));
        iSkipCountdown = static_cast<int32_t>(loadDevPar(kivDevPar::SpeedCeilSkip));
    }
}

// Underrun policy: with less input than the frame and the skip need (or the debug underrun),
// every mode but the two that play anyway suspends the frame, counts the underrun and tells
// the host's clock the time the frame would have taken.
void AAudioDev::applyUnderrunPolicy(InterruptFrame& f) {
    f.mode = static_cast<int32_t>(loadDevPar(kivDevPar::UnderrunMode));
    const bool shortOfInput = static_cast<int64_t>(f.skip) + f.n > f.maxProc;
    const bool debugUnderrun = (f.debug & kivDebugBit::UnderrunEvery90Frames) && iCurFrame % 90 == 0;
    if (!shortOfInput && !debugUnderrun) return;
    if (f.mode == kivUnderrun::PlayAnyway || f.mode == kivUnderrun::PlayAnywayToo) return;
    f.skipped = 1;
    storeDevPar(kivDevPar::UnderrunCount, satAdd64(loadDevPar(kivDevPar::UnderrunCount), 1));
    storeDevPar(kivDevPar::SamplesSlipped, satAdd64(loadDevPar(kivDevPar::SamplesSlipped), f.n));
    if (iClock) {
        const double rate = static_cast<double>(GetDevParam(kivDevPar::SRate));
        const double s = static_cast<double>(GetDevParam(kivDevPar::PlaySpeed));
        iTimeSlipUs = wrapAdd(iTimeSlipUs, truncSat(f.n / (rate * s * (1.0 / 16777216.0)) * 1000000.0));
        KivClockSetTimeSlip(iClock, iTimeSlipUs);
    }
}

// Time slip: a clock that has slipped half a frame more than accounted for gets the frame
// suspended to catch up (not while blipping, nor in the mode that stops on a suspension).
void AAudioDev::catchUpTimeSlip(InterruptFrame& f, kivCBInfo_t& info) {
    if (!iClock || f.skipped || f.mode == kivUnderrun::SuspendAndStop || loadDevPar(kivDevPar::Blipping) != 0) return;
    const double rate = static_cast<double>(GetDevParam(kivDevPar::SRate));
    const int32_t frameUs = truncSat(f.n / rate * 1000000.0);
    const int32_t slip = static_cast<int32_t>(KivClockGetTimeSlip(iClock) - iTimeSlipUs);
    if (slip >= frameUs / 2) {
        f.skipped = 1;
        info.kivSkipped = 1;
        storeDevPar(kivDevPar::SamplesSlipped, satAdd64(loadDevPar(kivDevPar::SamplesSlipped), f.n));
        iTimeSlipUs = wrapAdd(iTimeSlipUs, frameUs);
    }
}

// Process: a frame that is played takes its skip from the play FIFOs first, and is suspended
// (with the FIFOs moved past it) above the maximum speed; a suspended frame follows the
// underrun mode.
void AAudioDev::processFrame(const InterruptFrame& f) {
    const int32_t n = f.n;
    const int d = f.d;
    if (!f.skipped) {
        if (f.skip != 0) {
            iSkipRemainder = wrapAdd(iSkipRemainder, f.skip + n - CvtAudioFramesToSamps(f.advanced));
            iSpeedExcess = wrapAdd(iSpeedExcess, -wrapMul(f.skip, 256));
            MovePlayFifos(wrapMul(f.skip, d));
            iSuspSamps = wrapAdd(iSuspSamps, -wrapMul(f.skip, d));
        }
        const int32_t nowSpeed32 = static_cast<int32_t>(loadDevPar(kivDevPar::PlaySpeed));
        const int64_t nowSpeed = std::llabs(static_cast<int64_t>(nowSpeed32));
        if (nowSpeed > loadDevPar(kivDevPar::MaxAbsSpeed)) {
            SuspendOneFrame(n, f.prev, d);
            MovePlayFifos(wrapMul(n, d));
        } else {
            ProcessOneFrame(n, f.prev, d);
        }
        return;
    }
    SkipFrame(-d);
    iSpeedExcess = wrapAdd(iSpeedExcess, -wrapMul(f.excess >> 16, n));
    // Modes up to SuspendCounted (and a time-slip catch-up in them) count the frame as played.
    if (f.mode <= kivUnderrun::SuspendCounted) iSuspSamps = wrapAdd(iSuspSamps, wrapMul(d, n));
    if (f.mode == kivUnderrun::PlayPartial) {
        const int32_t p = f.maxProc < n ? (f.maxProc > 0 ? f.maxProc : 0) : n;
        if (p != 0) ProcessOneFrame(p, f.prev, d);
        if (n - p != 0) SuspendOneFrame(n - p, f.prev, d);
    } else if (f.mode == kivUnderrun::SuspendAndStop) {
        SuspendOneFrame(n, f.prev, d);
        Stop();
    } else {
        SuspendOneFrame(n, f.prev, d);
    }
}

// Advance: the frame position and number move on, the busses' record-stop marks end with the
// interrupt, and the CPU load keeps its peak (samples moved against the frame's length).
void AAudioDev::advanceFrame(const InterruptFrame& f) {
    const int64_t framePos = loadDevPar(kivDevPar::FramePos);
    storeDevPar(kivDevPar::FramePos, wrapAdd64(framePos, static_cast<int64_t>(f.advanced) * f.d));
    iCurFrame = wrapAdd(iCurFrame, f.d);
    for (int b = 0; b < iDevInfo.kivNBusses; ++b) iBusRecStopped[b] = 0;

    if (f.n > 0) {
        const int32_t nowPos = wrapAdd(static_cast<int32_t>(GetDevParam(kivDevPar::SamplePos)), iSuspSamps);
        const int64_t moved = static_cast<int64_t>(nowPos) - f.startPos;
        const int32_t load = static_cast<int32_t>(std::llabs(moved) * 100 / f.n);
        if (load > loadDevPar(kivDevPar::CpuLoadPcnt)) storeDevPar(kivDevPar::CpuLoadPcnt, load);
    }
}

// One interrupt; anything raised here is deferred by HandleInterrupt. The begin-interrupt
// callback sees the frame as planned; a device it stops plays nothing more.
void AAudioDev::interruptBody(int32_t speed, kivCBInfo_t& info) {
    InterruptFrame f;
    beginFrame(f);
    applySpeedCeiling(f, speed);
    applyUnderrunPolicy(f);

    info.kivDirection = f.d;
    info.kivPrevFrame = wrapMul(f.d, f.prev);
    info.kivFrameSamps = f.n;
    info.kivSkipped = f.skipped;
    info.kivFramesAdvanced = f.advanced;
    info.kivSampsToConsume = static_cast<int64_t>(f.skip) + f.n;
    if (iBegIntCB) iBegIntCB(this, iBegIntUser, &info);
    if (IsStopped()) return;

    catchUpTimeSlip(f, info);
    processFrame(f);
    advanceFrame(f);
}

// Stops the device after an error on the interrupt path; an error of Stop itself is dropped.
void AAudioDev::deferAndStop(const XError& err) {
    SetDeferredException(err);
    (void)XCatchBarrier(kAAudioDevSource, __LINE__, [this] { Stop(); });
}

void AAudioDev::HandleInterrupt() {
    const int32_t speed = static_cast<int32_t>(loadDevPar(kivDevPar::PlaySpeed));
    const XContext saved = XNewContext();
    kivCBInfo_t info = {};
    info.kivBegTime = ticksNow();
    info.kivEndTime = -1;

    XError held = XCatchBarrier(kAAudioDevSource, __LINE__, [&] { interruptBody(speed, info); });
    {
        StSetCurrentException current(held.IsEmpty() ? nullptr : &held);
        if (!held.IsEmpty()) deferAndStop(held);
        info.kivEndTime = ticksNow();
        if (iEndIntCB) {
            XError endErr = XCatchBarrier(kAAudioDevSource, __LINE__, [&] { iEndIntCB(this, iEndIntUser, &info); });
            if (!endErr.IsEmpty()) deferAndStop(endErr);
        }
    }
    iInInterrupt = 0;
    XSetContext(saved);
}

int64_t AAudioDev::loadDevPar(int32_t par) const {
    if (par < iNDevParams) return KivLoadParam(&iDevParams[par]);
    return kDevParamDefaults[par];
}

void AAudioDev::storeDevPar(int32_t par, int64_t value) {
    if (par < iNDevParams) KivStoreParam(&iDevParams[par], value);
}
