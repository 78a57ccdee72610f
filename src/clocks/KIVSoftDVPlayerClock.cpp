// KIVSoftDVPlayerClock: client callbacks from the alertable timer, one per period of media time,
// with stall handling, fast start, resynchronisation, bounded corrections and catch-up.
#include "KIVSoftDVPlayerClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "AAudioDev.h"
#include "ClockMath.h"
#include "CoreServices.h"
#include "TimerClockSupport.h"

namespace {

const char* const kSource = "..\\..\\src\\KIVSoftDVPlayerClock";
const char* const kCannotDestroy = "KIVSoftDVPlayerClock: cannot be destroyed from the clock callback";

// The timer never gets a period beyond a day: an interval computed from a vanishing rate would
// otherwise overflow the timer's deadline arithmetic.
constexpr int64_t kMaxTimerInterval = 86400LL * 1000000;
// A tick that finds the clock more than this many periods ahead of its callbacks (a locate, a
// jump of the device position) starts the schedule over instead of calling the client for every
// period it missed.
constexpr int64_t kMaxCatchUpCallbacks = 1000;
// Corrections of the interval: a tick more than this far from its due time changes the period.
constexpr int64_t kToleranceMicros = 1000;
constexpr int64_t kIncrementalLimitMicros = 2000;

std::atomic<int32_t> sLiveClocks{0};
// The clock whose client callback the calling thread is running, if any.
thread_local const KIVSoftDVPlayerClock* tInClientCallback = nullptr;
std::atomic<int64_t> sLastClientCallback{0};

// P / |rate| in whole microseconds; 0 when no interval can be formed (no period, rate 0).
int64_t intervalFor(int64_t period, double rate) {
    if (period <= 0 || rate == 0.0 || std::isnan(rate)) return 0;
    return std::min(kivclock::SatInt64(static_cast<double>(period) / std::fabs(rate)), kMaxTimerInterval);
}

}  // namespace

KIVSoftDVPlayerClock::KIVSoftDVPlayerClock(AAudioDev* dev)
    : KIVInterpolatedPlayerClock(dev),
      iCardName("UnknownKIVCardName"),
      iTimer(new Core::AlertableTimer()),
      iStateMutex("KIVSoftDVPlayerClock state change", true),
      iLastRate(GetPlayRate()) {
    if (dev) {
        const kivDevInfo_t info = dev->GetDevInfo();
        if (info.kivDevName) iCardName = info.kivDevName;
    }
    iTimer->SetClient(this);
    sLiveClocks.fetch_add(1);
}

KIVSoftDVPlayerClock::~KIVSoftDVPlayerClock() {
    // Dispose refuses inside the callback, so this is reached elsewhere; the check stays for a
    // destruction that comes some other way.
    const XError err = XCatchBarrier(kSource, __LINE__, [this] {
        KillCallbackTimer();
        if (InOwnCallback()) XRaise(kCannotDestroy);
    });
    if (!err.IsEmpty()) dprintf1("Exception during KIVSoftDVPlayerClock dtor %s", err.Describe().c_str());
    delete iTimer;
    iTimer = nullptr;
    sLiveClocks.fetch_sub(1);
}

void KIVSoftDVPlayerClock::Dispose() {
    // The callback would return into a destroyed clock: refuse before anything changes.
    if (InOwnCallback()) XRaise(kCannotDestroy);
    // A clock about to go is stopped while it is still whole, so that no tick runs beside the
    // destructors (a registered clock with other holders only loses a count).
    if (this != ClockObjectPtr || NumUsers <= 1) KillCallbackTimer();
    KIVInterpolatedPlayerClock::Dispose();
}

const char* KIVSoftDVPlayerClock::ClassName() const { return "KIVSoftDVPlayerClock"; }

bool KIVSoftDVPlayerClock::IsInstanceOf(const char* name) const {
    return (name && std::strcmp(name, "KIVSoftDVPlayerClock") == 0) || KIVInterpolatedPlayerClock::IsInstanceOf(name);
}

int32_t KIVSoftDVPlayerClock::LiveClockCount() { return sLiveClocks.load(); }

int64_t KIVSoftDVPlayerClock::LastClientCallbackTime() { return sLastClientCallback.load(); }

bool KIVSoftDVPlayerClock::InOwnCallback() const { return tInClientCallback == this; }

int64_t KIVSoftDVPlayerClock::GetResolution() { return iTimer->GetResolutionInMicroSecs(); }

void KIVSoftDVPlayerClock::SetPlayOffset(int64_t offset) { kivclock::SetPlayOffsetAndSubKivGap(this, GetAttachedKIV(), offset); }

void KIVSoftDVPlayerClock::SetPlayRate(double rate) { KIVInterpolatedPlayerClock::SetPlayRate(rate); }

void KIVSoftDVPlayerClock::ConfigureForIncrementalTimeCalculation(unsigned char on) {
    iIncremental.store(on != 0);
    SetUse((on != 0 && iMultipleKivs.load()) ? 1 : 0);
}

void KIVSoftDVPlayerClock::ConfigureForMultipleKivs(unsigned char on) {
    iMultipleKivs.store(on != 0);
    SetUse((iIncremental.load() && on != 0) ? 1 : 0);
}

void KIVSoftDVPlayerClock::SetCBInfo(PlayerClockCBClient* client, int64_t a, int64_t b) {
    Threads::MutexTenure lock(iStateMutex, "SetCBInfo");
    APlayerClock::SetCBInfo(client, a, b);
}

int64_t KIVSoftDVPlayerClock::currentInterval() { return intervalFor(GetCBDenominator(), GetPlayRate()); }

int64_t KIVSoftDVPlayerClock::calibrationTone() {
    AAudioDev* dev = GetAttachedKIV();
    if (!dev || !dev->IsDevParamSupported(kivDevPar::PlayCalibrationTone)) return 0;
    // A negative count would keep the immediate callbacks going for ever.
    return std::max<int64_t>(dev->GetDevParam(kivDevPar::PlayCalibrationTone), 0);
}

double KIVSoftDVPlayerClock::unwrappedPosition(int64_t raw) {
    const int32_t pos = static_cast<int32_t>(raw);
    if (!iHavePosition) {
        iUnwrapped = pos;
        iHavePosition = true;
    } else {
        iUnwrapped += kivclock::WrapDistance(pos, iRawPosition);
    }
    iRawPosition = pos;
    return static_cast<double>(iUnwrapped);
}

void KIVSoftDVPlayerClock::TellCBTime(int64_t* out) {
    AAudioDev* dev = GetAttachedKIV();
    int64_t t = 0;
    int64_t raw = 0;
    if (iMultipleKivs.load()) {
        raw = dev ? dev->GetDevParam(kivDevPar::MonClockCbSamplePos) : 0;
        if (!iIncremental.load()) {
            const double pos = unwrappedPosition(raw);
            // Without a rate the time cannot move: it holds where it was.
            t = iSampsPerSec > 0.0 ? kivclock::SatInt64(pos / iSampsPerSec * 1000000.0) : iLastCBTime;
            iLastPosition = pos;
            iLastCBTime = t;
            *out = t;
            return;
        }
    } else {
        raw = dev ? dev->GetDevParam(kivDevPar::SamplePos) : 0;
    }
    KIVInterpolatedPlayerClock::TellTime(&t);
    iLastPosition = unwrappedPosition(raw);
    iLastCBTime = t;
    *out = t;
}

void KIVSoftDVPlayerClock::ResetTimer(int64_t interval) {
    // A tick whose client stopped the callbacks must not arm the timer again.
    if (iTimerState.load() != 0) return;
    interval = std::min(std::max<int64_t>(interval, 1), kMaxTimerInterval);
    iTimer->SetInterval(interval);
    iCurInterval.store(interval);
}

void KIVSoftDVPlayerClock::KillCallbackTimer() {
    if (iTimerState.load() == 2) {
        // Idle already; but a callback that stopped its own timer may still be finishing its
        // tick on the timer's thread, and the kill waits for that.
        iTimer->KillTimer();
        return;
    }
    iTimerState.store(1);
    iTimer->KillTimer();
    iTimerState.store(2);
    QxMicroseconds(&iLastTickTime);
    iCurInterval.store(currentInterval());
}

void KIVSoftDVPlayerClock::DoClientCallback() {
    Threads::MutexTenure lock(iStateMutex, "DoClientCallback");
    PlayerClockCBClient* client = GetCBClient();
    // No callback once the callbacks are being stopped, also within a tick that began before.
    if (!client || iTimerState.load() != 0) return;
    sLastClientCallback.store(Threads::TimeAPI::Now());
    const KIVSoftDVPlayerClock* outer = tInClientCallback;
    tInClientCallback = this;
    // The client's errors never end the timer thread: they are raised on the main thread.
    const XError err = XCatchBarrier(kSource, __LINE__, [client] { client->ClockCallback(); });
    tInClientCallback = outer;
    if (!err.IsEmpty()) Threads::Messaging::RaiseExceptionInMainThread(&err);
}

void KIVSoftDVPlayerClock::StartCBs() {
    // A restart stops the running timer first, outside the state mutex: the kill waits for a
    // callback in flight, and that callback takes the mutex.
    XError err = XCatchBarrier(kSource, __LINE__, [this] { KillCallbackTimer(); });
    Threads::MutexTenure lock(iStateMutex, "StartCBs");
    if (err.IsEmpty()) {
        err = XCatchBarrier(kSource, __LINE__, [this, &lock] {
            const kivRateState_t s = ReadRateState();
            iTimerState.store(0);
            iNextCBTime = 0;
            iResetPending = false;
            iLastTickTime = 0;
            iCurInterval.store(0);
            iMeanTickPeriod.store(0);
            iTickStartTime = 0;
            iTickCount.store(0);
            iCBTimeBase = 0;
            iStallCount.store(0);
            iStallTime = 0;
            iLastCBTime = 0;
            iLastPosition = 0.0;
            iHavePosition = false;
            iActive = true;
            iResync = true;
            iLastRate = s.iMediaRate;

            const double k = GetKIVSampleRate();
            if (k != 0.0) iSampsPerSec = k;
            KIVInterpolatedPlayerClock::Start();
            TellCBTime(&iCBTimeBase);
            if (iIncremental.load()) iCBTimeBase = s.iTransitionTime;

            int64_t now = 0;
            QxMicroseconds(&now);
            iLastTickTime = now;
            iTickStartTime = now;
            AAudioDev* dev = GetAttachedKIV();
            iImmediateCBs = dev && dev->IsDevParamSupported(kivDevPar::PlayCalibrationTone)
                                ? kivclock::SatInt32(dev->GetDevParam(kivDevPar::PlayCalibrationTone))
                                : 0;

            const int64_t a = GetCBNumerator();
            const int64_t period = GetCBDenominator();
            const bool stillRate = s.iMediaRate == 0.0;
            int64_t x;
            if (a != 0) {
                iFastStart = true;
                x = a;
            } else if (stillRate) {
                // At rate 0 the clock idles without callbacks; the fast start delivers the first
                // one once the rate moves.
                iFastStart = true;
                x = period / 5;
            } else if (iImmediateCBs > 0) {
                iFastStart = true;
                x = period / 5;
                DoClientCallback();
                --iImmediateCBs;
            } else if (iLastPosition <= 0.0) {
                iFastStart = true;
                x = period / 5;
            } else {
                iFastStart = false;
                x = period;
                DoClientCallback();
            }

            if (GetCBClient() && x > 0) {
                // At rate 0 the timer polls at the basis itself, doing nothing until the rate moves.
                const int64_t interval = stillRate ? std::min(x, kMaxTimerInterval) : intervalFor(x, s.iMediaRate);
                if (interval > 0) {
                    iCurInterval.store(interval);
                    // Released before arming, so that a first tick never waits on it.
                    lock.Release();
                    iTimer->SetInterval(interval);
                }
            }
        });
    }
    iTimerState.store(0);
    SetCBsEnabled(true);
    if (!err.IsEmpty()) xraisexerror(err);
}

void KIVSoftDVPlayerClock::StopCBs() {
    // The kill waits for a callback in flight, which takes the state mutex: the mutex must not
    // be held here.
    const XError err = XCatchBarrier(kSource, __LINE__, [this] { KillCallbackTimer(); });
    SetCBsEnabled(false);
    if (!err.IsEmpty()) xraisexerror(err);
}

void KIVSoftDVPlayerClock::TimerCallback() {
    int64_t interval = currentInterval();
    if (interval == 0) return;  // no period, or rate 0: the clock idles
    int64_t now = 0;
    QxMicroseconds(&now);
    iLastTickTime = now;
    const int64_t ticks = iTickCount.load() + 1;
    iTickCount.store(ticks);
    iMeanTickPeriod.store((now - iTickStartTime) / ticks);

    if (!iActive || !IsRunning()) {
        if (iResetPending) {
            ResetTimer(interval);
            iResetPending = false;
        }
        return;
    }

    const int64_t previous = iLastCBTime;
    int64_t t = 0;
    TellCBTime(&t);
    const int64_t elapsed = t - iCBTimeBase;
    interval = currentInterval();
    if (interval == 0) return;
    const bool incremental = iIncremental.load();

    if (!incremental) {
        if (t == previous) {
            // The clock stood still: no callback until it moves again.
            if (iResetPending) {
                ResetTimer(interval);
                iResetPending = false;
            }
            if (elapsed > 0) {
                iStallCount.store(iStallCount.load() + 1);
                iStallTime = t;
            }
            return;
        }
        if (iStallCount.load() > 0) {
            iStallCount.store(0);
            return;  // one tick is skipped after a stall
        }
    }

    const int64_t fifth = std::max<int64_t>(interval / 5, 1);
    if (!iFastStart) {
        if (iLastPosition <= 1.0) {
            ResetTimer(fifth);
            iResetPending = true;  // the next regular tick sets the full interval back
            return;
        }
    } else {
        while (iImmediateCBs >= calibrationTone() && iTimerState.load() == 0) {
            DoClientCallback();
            --iImmediateCBs;
        }
        if (iImmediateCBs > 0 || iLastPosition <= 0.0) {
            ResetTimer(fifth);
            return;
        }
    }

    if (!iFastStart && !iResync) {
        const int64_t step = intervalFor(GetCBDenominator(), iLastRate);
        iNextCBTime += step > 0 ? step : interval;
    } else {
        const kivRateState_t s = ReadRateState();
        const int64_t sincePositionZero =
            s.iSampsPerSec > 0.0 ? kivclock::SatInt64(iLastPosition / s.iSampsPerSec * 1000000.0) : 0;
        iCBTimeBase = t - sincePositionZero;
        iNextCBTime = t - iCBTimeBase;
        iResetPending = true;
        iFastStart = false;
        iResync = false;
    }

    int64_t e = iNextCBTime - (t - iCBTimeBase);
    const double rate = GetPlayRate();
    bool changed = iLastRate != rate;
    const bool exact = iLastRate == 1.0 && rate == 0.25;
    iLastRate = rate;

    if (e > kToleranceMicros) {
        e = incremental ? std::min(e, kIncrementalLimitMicros) : e + kToleranceMicros;
    } else if (e < -kToleranceMicros) {
        changed = true;
        if (!incremental) {
            e -= kToleranceMicros;
            if (e < -interval * kMaxCatchUpCallbacks) {
                // Too far behind to call every missed period: start the schedule over here.
                iNextCBTime = t - iCBTimeBase;
                e = 0;
            }
            while (e < -interval && iTimerState.load() == 0) {
                e += interval;
                iNextCBTime += interval;
                DoClientCallback();
            }
        } else {
            e = std::max(e, -kIncrementalLimitMicros);
        }
    } else if (!changed) {
        if (iResetPending) {
            ResetTimer(interval);
            iResetPending = false;
        }
        DoClientCallback();
        return;
    }

    const int64_t next = exact ? interval : interval + e;
    if (next != iCurInterval.load()) ResetTimer(next);
    iResetPending = true;
    DoClientCallback();
}
