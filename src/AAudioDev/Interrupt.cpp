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
    if (dir != 1 && dir != -1) +XError("KIV_ILLEGAL_DIRVAL");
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

// Steps 1-15 of one interrupt; anything raised here is deferred by HandleInterrupt.
void AAudioDev::interruptBody(int32_t speed, kivCBInfo_t& info) {
    if (iInInterrupt) +XError("KIV_INT_OVERRUN");
    const int64_t debug = loadDevPar(kivDevPar::DebugInfo);
    if ((debug & kivDebugBit::StopAfter300Frames) && iCurFrame > 300)
        +XError("Audio Device Stopped after 300 frames because error debugging is on.");
    iInInterrupt = 1;

    const int32_t startPos = wrapAdd(static_cast<int32_t>(GetDevParam(kivDevPar::SamplePos)), iSuspSamps);
    const int32_t n = GetSampsInAudioFrame(iCurFrame);
    const int32_t prev = GetSampsInAudioFrame(wrapAdd(iCurFrame, -2 * iDirection));
    const int d = iDirection;
    // Before the first Arm there is no direction to ask the FIFOs in; such an interrupt runs
    // on a stopped device and only the parameter limit applies.
    int32_t maxProc;
    if (d != 0) {
        maxProc = GetMaxProcSamps(0x7FFFFFFF, d);
    } else {
        const int64_t lim = loadDevPar(kivDevPar::MaxProcSamps);
        maxProc = lim < 0x7FFFFFFF ? static_cast<int32_t>(lim) : 0x7FFFFFFF;
    }

    int32_t excess = 0;
    int32_t skip = 0;
    int32_t advanced = 1;
    uint8_t skipped = 0;

    // Speed ceiling: the relative excess over the ceiling in 8.24, accumulated as excess
    // samples in 24.8.
    const int64_t absSpeed = std::llabs(static_cast<int64_t>(speed));
    const int32_t ceiling = static_cast<int32_t>(loadDevPar(kivDevPar::SpeedCeiling));
    if (absSpeed > ceiling) {
        const float over = static_cast<float>(absSpeed - ceiling);
        const float unit = static_cast<float>(ceiling) * (1.0f / 16777216.0f);
        excess = truncSat(static_cast<double>(over / unit));
        iSpeedExcess = wrapAdd(iSpeedExcess, wrapMul(excess >> 16, n));
    }
    iSkipCountdown -= 1;
    if (iSkipCountdown <= 0) {
        skip = iSpeedExcess >> 8;
        const int32_t k = CvtSampsToVideoFrames(wrapAdd(skip, iSkipRemainder));
        advanced = wrapAdd(k, 1);
        SkipFrame(wrapMul(k, d));
        iSkipCountdown = static_cast<int32_t>(loadDevPar(kivDevPar::SpeedCeilSkip));
    }

    // Underrun: less input than the frame (and the skip) needs, or the debug underrun.
    const int32_t mode = static_cast<int32_t>(loadDevPar(kivDevPar::UnderrunMode));
    const bool shortOfInput = static_cast<int64_t>(skip) + n > maxProc;
    if (shortOfInput || ((debug & kivDebugBit::UnderrunEvery90Frames) && iCurFrame % 90 == 0)) {
        if (mode != kivUnderrun::PlayAnyway && mode != kivUnderrun::PlayAnywayToo) {
            skipped = 1;
            storeDevPar(kivDevPar::UnderrunCount, satAdd64(loadDevPar(kivDevPar::UnderrunCount), 1));
            storeDevPar(kivDevPar::SamplesSlipped, satAdd64(loadDevPar(kivDevPar::SamplesSlipped), n));
            if (iClock) {
                const double rate = static_cast<double>(GetDevParam(kivDevPar::SRate));
                const double s = static_cast<double>(GetDevParam(kivDevPar::PlaySpeed));
                iTimeSlipUs = wrapAdd(iTimeSlipUs, truncSat(n / (rate * s * (1.0 / 16777216.0)) * 1000000.0));
                KivClockSetTimeSlip(iClock, iTimeSlipUs);
            }
        }
    }

    info.kivDirection = d;
    info.kivPrevFrame = wrapMul(d, prev);
    info.kivFrameSamps = n;
    info.kivSkipped = skipped;
    info.kivFramesAdvanced = advanced;
    info.kivSampsToConsume = static_cast<int64_t>(skip) + n;
    if (iBegIntCB) iBegIntCB(this, iBegIntUser, &info);

    if (IsStopped()) return;

    // Time slip: a clock that has slipped half a frame more than accounted for gets the frame
    // suspended to catch up.
    if (iClock && !skipped && mode != kivUnderrun::SuspendAndStop && loadDevPar(kivDevPar::Blipping) == 0) {
        const double rate = static_cast<double>(GetDevParam(kivDevPar::SRate));
        const int32_t frameUs = truncSat(n / rate * 1000000.0);
        const int32_t slip = static_cast<int32_t>(KivClockGetTimeSlip(iClock) - iTimeSlipUs);
        if (slip >= frameUs / 2) {
            skipped = 1;
            info.kivSkipped = 1;
            storeDevPar(kivDevPar::SamplesSlipped, satAdd64(loadDevPar(kivDevPar::SamplesSlipped), n));
            iTimeSlipUs = wrapAdd(iTimeSlipUs, frameUs);
        }
    }

    if (!skipped) {
        if (skip != 0) {
            iSkipRemainder = wrapAdd(iSkipRemainder, skip + n - CvtAudioFramesToSamps(advanced));
            iSpeedExcess = wrapAdd(iSpeedExcess, -wrapMul(skip, 256));
            MovePlayFifos(wrapMul(skip, d));
            iSuspSamps = wrapAdd(iSuspSamps, -wrapMul(skip, d));
        }
        const int64_t nowSpeed = std::llabs(static_cast<int64_t>(static_cast<int32_t>(loadDevPar(kivDevPar::PlaySpeed))));
        if (nowSpeed > loadDevPar(kivDevPar::MaxAbsSpeed)) {
            SuspendOneFrame(n, prev, d);
            MovePlayFifos(wrapMul(n, d));
        } else {
            ProcessOneFrame(n, prev, d);
        }
    } else {
        SkipFrame(-d);
        iSpeedExcess = wrapAdd(iSpeedExcess, -wrapMul(excess >> 16, n));
        if (mode <= kivUnderrun::SuspendCounted) iSuspSamps = wrapAdd(iSuspSamps, wrapMul(d, n));
        if (mode == kivUnderrun::PlayPartial) {
            const int32_t p = maxProc < n ? (maxProc > 0 ? maxProc : 0) : n;
            if (p != 0) ProcessOneFrame(p, prev, d);
            if (n - p != 0) SuspendOneFrame(n - p, prev, d);
        } else if (mode == kivUnderrun::SuspendAndStop) {
            SuspendOneFrame(n, prev, d);
            Stop();
        } else {
            SuspendOneFrame(n, prev, d);
        }
    }

    storeDevPar(kivDevPar::FramePos, wrapAdd64(loadDevPar(kivDevPar::FramePos), static_cast<int64_t>(advanced) * d));
    iCurFrame = wrapAdd(iCurFrame, d);
    for (int b = 0; b < iDevInfo.kivNBusses; ++b) iBusRecStopped[b] = 0;

    if (n > 0) {
        const int64_t moved = static_cast<int64_t>(wrapAdd(static_cast<int32_t>(GetDevParam(kivDevPar::SamplePos)), iSuspSamps)) - startPos;
        const int32_t load = static_cast<int32_t>(std::llabs(moved) * 100 / n);
        if (load > loadDevPar(kivDevPar::CpuLoadPcnt)) storeDevPar(kivDevPar::CpuLoadPcnt, load);
    }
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
