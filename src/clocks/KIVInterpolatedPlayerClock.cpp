// KIVInterpolatedPlayerClock: rate changes queued with the sample at which the device applies
// them, applied by TellTime as the device passes each one.
#include "KIVInterpolatedPlayerClock.h"

#include <cmath>
#include <cstring>

#include "ClockMath.h"
#include "CoreServices.h"
#include "Threads.h"

using namespace kivclock;

namespace {
constexpr const char* kInterpolatedClockSource = "..\\..\\src\\KIVInterpolatedPlayerClock";
}  // namespace

// The TellTime mutex, and what TellTime remembers between calls (both under the mutex).
struct KIVInterpolatedPlayerClock::PrivateClockData {
    PrivateClockData() : iMutex("KIVInterpolatedPlayerClock_TellTimeMutex", true) {}
    virtual ~PrivateClockData() = default;

    Threads::Mutex iMutex;
    bool iHaveLastPos = false;
    int32_t iLastPos = 0;  // device position seen by the last running TellTime
};

KIVInterpolatedPlayerClock::KIVInterpolatedPlayerClock(AAudioDev* dev)
    : KIVPlayerClock(dev), iPrivate(new PrivateClockData()) {
    ResetRing();
    SetUse(0);
}

KIVInterpolatedPlayerClock::~KIVInterpolatedPlayerClock() {
    delete iPrivate;
    iPrivate = nullptr;
}

void KIVInterpolatedPlayerClock::New(AAudioDev* dev, KIVInterpolatedPlayerClock** out) {
    if (!KIVPlayerClockExists()) RegisterOrRefuse(new KIVInterpolatedPlayerClock(dev));
    KIVInterpolatedPlayerClock* registered = dynamic_cast<KIVInterpolatedPlayerClock*>(ClockObjectPtr);
    if (!registered) XRaise("Audio clock has already been created.");
    if (out) *out = registered;
}

const char* KIVInterpolatedPlayerClock::ClassName() const { return "KIVInterpolatedPlayerClock"; }

bool KIVInterpolatedPlayerClock::IsInstanceOf(const char* name) const {
    return (name && std::strcmp(name, "KIVInterpolatedPlayerClock") == 0) || KIVPlayerClock::IsInstanceOf(name);
}

size_t KIVInterpolatedPlayerClock::Size() const { return sizeof(KIVInterpolatedPlayerClock); }

// ---- the transition ring (every operation under the TellTime mutex) ----

void KIVInterpolatedPlayerClock::ResetRing() {
    std::memset(static_cast<void*>(iRing), 0, sizeof iRing);
    iBegin = &iRing[0];
    iLast = &iRing[kRingSize - 1];
    iRead = nullptr;
    iWrite = iBegin;
    iNext = iBegin + 1;
    if (iPrivate) iPrivate->iHaveLastPos = false;
}

bool KIVInterpolatedPlayerClock::HasRoomFor(int32_t pos) const {
    const bool pending = iRead && iRead != iNext;
    if (pending && iWrite->iTransitionPos == pos) return true;
    return !iRead || Advance(iNext) != iRead;
}

unsigned char KIVInterpolatedPlayerClock::StoreTransition(KIVClockData_t* t) {
    if (!t) return 0;
    // A transition at the sample of the newest pending one replaces it. Otherwise it takes the
    // next entry, refused while that would leave no entry between next and read: the pointers
    // and the pending transitions stay as they were.
    const bool pending = iRead && iRead != iNext;
    if (!(pending && iWrite->iTransitionPos == t->iTransitionPos)) {
        if (iRead && Advance(iNext) == iRead) XRaise("Clock rate change data array overflowed.");
        iWrite = iNext;
        iNext = Advance(iNext);
    }
    *iWrite = *t;
    if (!iRead) iRead = iWrite;
    return 1;
}

KIVClockData_t* KIVInterpolatedPlayerClock::ReadNextTransition() {
    return iRead && iRead != iNext ? iRead : nullptr;
}

void KIVInterpolatedPlayerClock::IncrementReadPointer() {
    if (iRead && iRead != iNext) iRead = Advance(iRead);
}

unsigned char KIVInterpolatedPlayerClock::IsNewPlayRateTransitionPending() { return iRead && iRead != iNext ? 1 : 0; }

unsigned char KIVInterpolatedPlayerClock::IsNewRateRedundant(double rate) {
    if (!IsNewPlayRateTransitionPending()) return 0;
    const KIVClockData_t* newest = iNext == iBegin ? iLast : iNext - 1;
    return newest->iRate == rate ? 1 : 0;
}

int32_t KIVInterpolatedPlayerClock::PendingTransitions() {
    Threads::MutexTenure lock(iPrivate->iMutex);
    int32_t n = 0;
    for (KIVClockData_t* p = iRead; p && p != iNext; p = Advance(p)) ++n;
    return n;
}

// ---- start ----

uint32_t KIVInterpolatedPlayerClock::Start() {
    if (IsRunning()) return 1;
    {
        Threads::MutexTenure lock(iPrivate->iMutex);
        ResetRing();
    }
    KIVKernelClock::Start();
    return 0;
}

uint32_t KIVInterpolatedPlayerClock::Start(double seconds) {
    if (IsRunning()) return 1;
    {
        Threads::MutexTenure lock(iPrivate->iMutex);
        ResetRing();
    }
    KIVKernelClock::Start(seconds);
    return 0;
}

// ---- rate changes ----

void KIVInterpolatedPlayerClock::SetPlayRate(double rate) {
    if (!IsRunning()) {
        KIVKernelClock::SetPlayRate(rate);
        return;
    }
    {
        Threads::MutexTenure lock(iPrivate->iMutex);
        if (IsNewRateRedundant(rate)) return;
    }
    AAudioDev* dev = GetAttachedKIV();
    if (!dev) XRaise("Clock has no Audio Device.");
    const double speed = AdjustPlayRateForPulldown(rate);
    KIVClockData_t t;
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    t.iRate = rate;
    const double k = GetKIVSampleRate();
    StoreKIVSampleRate(k);
    t.iSampsPerSec = std::fabs(speed) * k;
    const double c = std::fabs(speed) < 255.0 ? std::fabs(speed) : 255.0;
    t.iDirection = rate < 0 ? -1 : 1;
    const int32_t fixed = SatInt32(t.iDirection * kUnitySpeed * c);
    // The device's interrupt is kept out from the look at its position until the transition is
    // queued. Between the projection and the new speed an interrupt would carry the device past
    // the projected sample at the old speed, so it would switch later than the clock counts; and
    // between the new speed and the queued transition a reader would count samples past the
    // switch at the old rate, then drop back (or forward) once the transition is applied. Both
    // make time jump or run back, and both happen whenever the control thread is slow.
    // The gate comes before the mutex, in the order the interrupt path takes them.
    const StInterruptsOff gate;
    {
        // The time and the position the new transition is measured from come from one look at
        // the device, under the mutex.
        Threads::MutexTenure lock(iPrivate->iMutex);
        int64_t now = 0;
        int32_t pos = 0;
        if (!TimeLocked(&now, &pos)) pos = ReadDevicePosition();
        int64_t projected = pos;
        dev->GetProjectedSpeedTransitionSample(fixed, &projected);
        t.iTransitionPos = static_cast<int32_t>(projected);
        t.iTransitionTime = TransitionTimeAt(t.iTransitionPos, pos, now);
        // Refuse a full ring before the device's speed changes, so nothing changes at all.
        if (!HasRoomFor(t.iTransitionPos)) XRaise("Clock rate change data array overflowed.");
    }
    t.iNearUnity = rate >= 0.99 && rate <= 1.01 ? 1 : 0;
    t.iDeviceSpeed = ApplyDeviceSpeed(fixed);
    ProjectPlayRateChange(t.iTransitionPos, t.iDeviceSpeed);
    Threads::MutexTenure lock(iPrivate->iMutex);
    if (!StoreTransition(&t)) XRaise("Clock lost speed change data.");
}

// The clock time at which the device reaches sample p: from the newest pending transition when
// there is one (the rate in force just before p is that one's), else from the current rate
// state and the time now at position pos. From a rate that does not advance the device there is
// no distance to cover: the new rate begins at once.
int64_t KIVInterpolatedPlayerClock::TransitionTimeAt(int32_t p, int32_t pos, int64_t now) {
    if (IsNewPlayRateTransitionPending()) {
        const KIVClockData_t* newest = iNext == iBegin ? iLast : iNext - 1;
        if (!(newest->iSampsPerSec > 0.0)) return newest->iTransitionTime;
        const double dist = static_cast<double>(Travelled(p, newest->iTransitionPos, newest->iDirection));
        return SatAdd(newest->iTransitionTime, SatInt64(dist / newest->iSampsPerSec * 1000000.0));
    }
    const kivRateState_t s = ReadRateState();
    if (!(s.iSampsPerSec > 0.0)) return now;
    const double dist = std::fabs(static_cast<double>(WrapDistance(p, pos)));
    return SatAdd(now, SatInt64(dist / s.iSampsPerSec * 1000000.0));
}

// ---- time ----

bool KIVInterpolatedPlayerClock::IsPassed(const KIVClockData_t& t, const kivRateState_t& s, int32_t pos) const {
    // Reached: the device is at or beyond the transition sample in the direction it moves now.
    if (static_cast<int64_t>(WrapDistance(pos, t.iTransitionPos)) * s.iDirection >= 0) return true;
    // A reversal: the device may have turned at the sample between two reads; once it moves
    // against the current direction it has passed it.
    return t.iDirection != s.iDirection && iPrivate->iHaveLastPos &&
           static_cast<int64_t>(WrapDistance(pos, iPrivate->iLastPos)) * s.iDirection < 0;
}

void KIVInterpolatedPlayerClock::TellTime(int64_t* out) {
    // The device's error check takes the interrupt gate, and a client called back from the
    // interrupt path (holding the gate) may ask this clock for the time (taking the mutex): the
    // check is made before the mutex, never under it, so the two never wait for each other.
    if (IsRunning() && DeviceIsPlaying() && Threads::ThreadControl::IsMainThread()) {
        try {
            GetAttachedKIV()->CheckException();
        } catch (...) {
            const XError err = XErrorFromCurrentException(kInterpolatedClockSource, __LINE__);
            StSetCurrentException current(&err);
            Stop();
            if (err.Code()) xraisexerror(err);
        }
    }
    Threads::MutexTenure lock(iPrivate->iMutex);
    int32_t pos = 0;
    TimeLocked(out, &pos);
}

bool KIVInterpolatedPlayerClock::TimeLocked(int64_t* out, int32_t* posOut) {
    kivRateState_t s = ReadRateState();
    if (!IsRunning() || !DeviceIsPlaying()) {
        // What the kernel clock reports while it is stopped or its device is not playing.
        iPrivate->iHaveLastPos = false;
        APlayerClock::TellTime(out);
        return false;
    }
    const int32_t pos = ReadDevicePosition();
    if (IsNewPlayRateTransitionPending()) {
        KIVClockData_t* e = ReadNextTransition();
        if (!e) XRaise("Clock lost speed change data.");
        while (e && IsPassed(*e, s, pos)) {
            s.iMediaRate = e->iRate;
            s.iTransitionTime = e->iTransitionTime;
            s.iDirection = e->iDirection;
            s.iNearUnity = e->iNearUnity != 0 ? 1 : 0;
            s.iSampsPerSec = e->iSampsPerSec;
            s.iTransitionPos = e->iTransitionPos;
            s.iDeviceSpeed = e->iDeviceSpeed;
            // Only readers pinning a slot for a copy can keep all of them busy, and only for a
            // moment: a transition is never dropped.
            while (!ForceRateState(s)) {
            }
            IncrementReadPointer();
            e = ReadNextTransition();
        }
    }
    // The time comes from the position the transitions were applied at: a position read again
    // could lie past a further transition not yet applied, and the old rate would count it.
    const int32_t at = pos;
    iPrivate->iLastPos = at;
    iPrivate->iHaveLastPos = true;
    int64_t t = s.iTransitionTime;
    if (s.iSampsPerSec > 0.0) {
        const double d = static_cast<double>(Travelled(at, s.iTransitionPos, s.iDirection));
        t = SatAdd(SatInt64(d / s.iSampsPerSec * 1000000.0), s.iTransitionTime);
    }
    if (out) *out = t;
    if (posOut) *posOut = at;
    return true;
}

int64_t KIVInterpolatedPlayerClock::GetResolution() {
    AAudioDev* dev = GetAttachedKIV();
    if (!dev) XRaise("Clock has no Audio Device.");
    const kivDevInfo_t info = dev->GetDevInfo();
    const double k = GetKIVSampleRate();
    if (!(k > 0.0)) XRaise("KIV_CLOCK_ZERO_SAMPLE_RATE");
    return SatInt64(info.kivIntSamples / k * 1000000.0);
}
