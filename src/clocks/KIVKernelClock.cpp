// KIVKernelClock: time from a device's sample position, the lock-free rate-state store, play
// rates with pulled sample rates, start and stop.
#include "KIVKernelClock.h"

#include <cmath>
#include <cstring>

#include "AAudioDev.h"
#include "ClockMath.h"
#include "CoreServices.h"
#include "Threads.h"

using namespace kivclock;

namespace {
constexpr const char* kKernelClockSource = "..\\..\\src\\KIVKernelClock";


// The base rates a device's rate is quantised to by ResetSampleRate.
int32_t kBaseRates[5] = {32000, 44100, 48000, 88200, 96000};

// The device's integer rate as the exact rate it stands for: the pulled rates (1000/1001,
// 1001/1000, 24/25 and 25/24 of the base rates) are reported rounded either way.
double ExactRate(int32_t q) {
    switch (q) {
        case 31968: case 31969: return 31968.031968031966;
        case 33333: case 33334: return 33333.333333333336;
        case 44055: case 44056: return 44055.944055944055;
        case 44144: case 44145: return 44144.1;
        case 45937: case 45938: return 45937.5;
        case 46079: case 46080: return 46080.0;
        case 47952: case 47953: return 47952.04795204795;
        case 88111: case 88112: return 88111.88811188811;
        case 88288: case 88289: return 88288.2;
        case 95904: case 95905: return 95904.0959040959;
        default: return static_cast<double>(q);
    }
}

template <class T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

uint8_t NearUnity(double v) { return v >= 0.99 && v <= 1.01 ? 1 : 0; }
}  // namespace

bool kivRateState_t::operator==(const kivRateState_t& o) const {
    return SameBits(iMediaRate, o.iMediaRate) && SameBits(iDeviceSpeed, o.iDeviceSpeed) &&
           SameBits(iSampsPerSec, o.iSampsPerSec) && iDirection == o.iDirection &&
           iTransitionTime == o.iTransitionTime && iTransitionPos == o.iTransitionPos &&
           iNearUnity == o.iNearUnity;
}

std::atomic<int64_t> KIVKernelClock::sTellTimeLastPrint{0};

KIVKernelClock::KIVKernelClock(AAudioDev* dev) {
    iDevice.store(dev, std::memory_order_release);
    iSlotCount[0].Set(1);
    iSlots[0] = kivRateState_t{1.0, 1.0, 0.0, 1, 0, 0, 1};
    const double k = KIVKernelClock::GetKIVSampleRate();
    iMediaSampleRate.store(k, std::memory_order_relaxed);
    ForceRateState(kivRateState_t{1.0, 1.0, k, 1, 0, 0, 1});
}

KIVKernelClock::~KIVKernelClock() {
    (void)XCatchBarrier(kKernelClockSource, __LINE__, [this] { KIVKernelClock::Stop(); });
}

const char* KIVKernelClock::ClassName() const { return "KIVKernelClock"; }

bool KIVKernelClock::IsInstanceOf(const char* name) const {
    return (name && std::strcmp(name, "KIVKernelClock") == 0) || APlayerClock::IsInstanceOf(name);
}

size_t KIVKernelClock::Size() const { return sizeof(KIVKernelClock); }

int64_t KIVKernelClock::GetResolution() { return 45; }

// ---- the rate-state store ----

kivRateState_t KIVKernelClock::ReadRateState() const {
    auto& self = const_cast<KIVKernelClock&>(*this);
    for (;;) {
        const int64_t i = self.iCurrentSlot.Get();
        const int64_t c = self.iSlotCount[i].Get();
        if (c <= 0 || !self.iSlotCount[i].CompareAndExchange(c, c + 1)) continue;
        // A slot pinned after it stopped being current still holds a whole record, but an
        // older one: take the current one instead.
        if (self.iCurrentSlot.Get() != i) {
            self.iSlotCount[i].Decrement();
            continue;
        }
        const kivRateState_t copy = iSlots[i];
        self.iSlotCount[i].Decrement();
        return copy;
    }
}

// A free slot taken for writing (its counter moved from 0 to -1), searched from the slot the
// writer counter picks, at most 18 attempts; -1 when every one was busy.
int64_t KIVKernelClock::ClaimFreeSlot() {
    const int64_t n = iWriterCount.Increment();
    int64_t slot = (n < 0 ? -n : n) % kNSlots;
    for (int attempt = 0; attempt < 2 * kNSlots; ++attempt, slot = (slot + 1) % kNSlots)
        if (iSlotCount[slot].CompareAndExchange(0, -1)) return slot;
    return -1;
}

bool KIVKernelClock::ForceRateState(const kivRateState_t& s) {
    const int64_t slot = ClaimFreeSlot();
    if (slot < 0) return false;
    iSlots[slot] = s;
    iSlotCount[slot].Set(1);
    const int64_t old = iCurrentSlot.Exchange(slot);
    iSlotCount[old].Decrement();
    return true;
}

bool KIVKernelClock::ReplaceRateState(const kivRateState_t& expected, const kivRateState_t& s) {
    const int64_t i = iCurrentSlot.Get();
    const int64_t c = iSlotCount[i].Get();
    if (c < 1 || !iSlotCount[i].CompareAndExchange(c, c + 1)) return false;
    if (iSlots[i] != expected) {
        iSlotCount[i].Decrement();
        return false;
    }
    const int64_t slot = ClaimFreeSlot();
    if (slot < 0) {
        iSlotCount[i].Decrement();
        return false;
    }
    iSlots[slot] = s;
    iSlotCount[slot].Set(1);
    if (iCurrentSlot.CompareAndExchange(i, slot)) {
        iSlotCount[i].Decrement();  // the pin
        iSlotCount[i].Decrement();  // its status as current
        return true;
    }
    iSlotCount[slot].Decrement();
    iSlotCount[i].Decrement();
    return false;
}

// ---- device access ----

int32_t KIVKernelClock::ReadDevicePosition() {
    AAudioDev* dev = GetAttachedKIV();
    if (!dev) return 0;
    return static_cast<int32_t>(dev->GetDevParam(GetUse() ? kivDevPar::MonClockCbSamplePos : kivDevPar::SamplePos));
}

double KIVKernelClock::ApplyDeviceSpeed(int32_t fixed) {
    AAudioDev* dev = GetAttachedKIV();
    if (!dev) return fixed * kFromFixedSpeed;
    dev->SetDevParam(kivDevPar::PlaySpeed, fixed);
    return static_cast<int32_t>(dev->GetDevParam(kivDevPar::PlaySpeed)) * kFromFixedSpeed;
}

bool KIVKernelClock::DeviceIsPlaying() {
    AAudioDev* dev = GetAttachedKIV();
    return dev && dev->IsPlaying();
}

void KIVKernelClock::OverrideClockKIV(AAudioDev* dev) {
    if (dev) iDevice.store(dev, std::memory_order_release);
}

void KIVKernelClock::AttachDevice(AAudioDev* dev) {
    iDevice.store(dev, std::memory_order_release);
    if (dev) GetKIVSampleRate();
}

// ---- rates ----

double KIVKernelClock::GetKIVSampleRate() {
    AAudioDev* dev = GetAttachedKIV();
    if (!dev) return LoadKIVSampleRate();
    const double k = ExactRate(dev->QuantizeSampleRate(0, nullptr, nullptr, 0));
    StoreKIVSampleRate(k);
    for (;;) {
        const kivRateState_t s = ReadRateState();
        kivRateState_t n = s;
        n.iSampsPerSec = std::fabs(s.iDeviceSpeed) * k;
        if (ReplaceRateState(s, n)) break;
    }
    return k;
}

void KIVKernelClock::SetMediaSampleRate(double rate) {
    const kivRateState_t s = ReadRateState();
    iMediaSampleRate.store(rate, std::memory_order_relaxed);
    SetPlayRate(s.iMediaRate);
}

double KIVKernelClock::GetMediaSampleRate() { return iMediaSampleRate.load(std::memory_order_relaxed); }

double KIVKernelClock::MediaRateOf(double speed) const {
    const double k = LoadKIVSampleRate();
    const double m = iMediaSampleRate.load(std::memory_order_relaxed);
    return k > 0.0 && m > 0.0 ? speed * k / m : speed;
}

void KIVKernelClock::ResetSampleRate() {
    AAudioDev* dev = GetAttachedKIV();
    if (!dev) return;  // no device rate to quantise
    const int32_t q = dev->QuantizeSampleRate(0, nullptr, kBaseRates, 5);
    const double k = GetKIVSampleRate();
    kivRateState_t s = ReadRateState();
    s.iMediaRate = k / q;
    ForceRateState(s);
    SetMediaSampleRate(q);
}

double KIVKernelClock::AdjustPlayRateForPulldown(double rate) {
    if (std::isnan(rate)) XRaise("KIV_CLOCK_ILLEGAL_RATE");
    const double m = iMediaSampleRate.load(std::memory_order_relaxed);
    double r = std::fabs(rate) * m;
    const double k = GetKIVSampleRate();
    StoreKIVSampleRate(k);
    // While either rate is unknown (no device, or a rate of 0) the media and device rates are
    // taken as equal rather than dividing by zero.
    r = k > 0.0 && m > 0.0 ? r / k : std::fabs(rate);
    if (!(r < 255.0)) r = 255.0;
    if (SatInt64(r * 10000.0 + 0.5) == 10000) r = 1.0;
    return rate < 0 ? -r : r;
}

void KIVKernelClock::SetPlayRate(double rate) {
    const double speed = AdjustPlayRateForPulldown(rate);
    const int32_t fixed = SatInt32(speed * kUnitySpeed);
    const int32_t pos = ReadDevicePosition();
    const double applied = ApplyDeviceSpeed(fixed);
    ProjectPlayRateChange(pos, applied);
    ReactToPlayRateChange(pos, applied);
}

double KIVKernelClock::GetPlayRate() { return ReadRateState().iMediaRate; }

unsigned char KIVKernelClock::IsPlayrateOne() { return ReadRateState().iNearUnity; }

void KIVKernelClock::ProjectPlayRateChange(int64_t pos, double speed) {
    if (!IsMaster()) return;
    const kivRateState_t s = ReadRateState();
    if (s.iDeviceSpeed == speed && IsRunning()) return;
    double offset = 0.0;
    if (IsRunning()) {
        offset = static_cast<double>(TimeFromKIVPosition(pos)) / 1e6 - GetStartTime();
    } else if (IsStarted()) {
        return;
    }
    SetTrajectory(offset, MediaRateOf(speed));
}

void KIVKernelClock::BuildRateState(kivRateState_t& n, int64_t pos, double speed) const {
    n.iTransitionPos = static_cast<int32_t>(pos);
    n.iDeviceSpeed = speed;
    n.iMediaRate = MediaRateOf(speed);
    n.iSampsPerSec = std::fabs(speed) * LoadKIVSampleRate();
    n.iDirection = speed < 0 ? -1 : 1;
    n.iNearUnity = NearUnity(speed);
}

bool KIVKernelClock::ReactToPlayRateChange(int64_t pos, double speed) {
    for (;;) {
        const kivRateState_t s = ReadRateState();
        kivRateState_t n = s;
        n.iTransitionTime = TimeFromKIVPosition(pos);
        BuildRateState(n, pos, speed);
        if (ReplaceRateState(s, n)) return n.iSampsPerSec != s.iSampsPerSec;
    }
}

// ---- time ----

int64_t KIVKernelClock::TimeFromKIVPosition(int64_t pos) {
    if (!IsRunning()) {
        const kivRateState_t s = ReadRateState();
        if (!(s.iSampsPerSec > 0.0)) return s.iTransitionTime;
        const double d = std::fabs(static_cast<double>(static_cast<int32_t>(pos)));
        return SatAdd(SatInt64((d + 0.5) / s.iSampsPerSec * 1e6), Threads::TimeAPI::Now());
    }
    return RunningTimeAt(static_cast<int32_t>(pos), GetStartTime());
}

// The time of a position while the clock runs: the rate's start (or the clock's, when the rate
// began before it) plus the samples travelled since at the rate's samples per second.
int64_t KIVKernelClock::RunningTimeAt(int32_t pos, double startSeconds) const {
    const kivRateState_t s = ReadRateState();
    if (!(s.iSampsPerSec > 0.0)) return s.iTransitionTime;
    const double d = static_cast<double>(Travelled(pos, s.iTransitionPos, s.iDirection));
    const int64_t e = SatInt64((d + 0.5) / s.iSampsPerSec * 1e6);
    const int64_t start = SatInt64(startSeconds * 1e6);
    return SatAdd(e, s.iTransitionTime >= start ? s.iTransitionTime : start);
}

void KIVKernelClock::TellTime(int64_t* out) {
    int64_t now = 0;
    APlayerClock::TellTime(&now);
    int64_t t = now;
    AAudioDev* dev = GetAttachedKIV();
    const double start = GetStartTime();
    // A start time in the future, compared in microseconds: a multiplication, where dividing
    // the time by 1e6 would be the most expensive step of the whole call.
    if (start * 1e6 > static_cast<double>(now) || !IsRunning() || !dev || !dev->IsPlaying()) {
        if (out) *out = t;
        return;
    }
    // The time is worked out before the device's error check, which then runs while the
    // division is still in flight; an error raised on the main thread discards it.
    t = RunningTimeAt(ReadDevicePosition(), start);
    try {
        dev->CheckException();
    } catch (...) {
        ReportDeviceError(XErrorFromCurrentException(kKernelClockSource, __LINE__));
    }
    if (out) *out = t;
    // The throttle first: the device's debug bits are looked at once a second at most.
    if (now - sTellTimeLastPrint.load(std::memory_order_relaxed) > 1000000 &&
        (dev->GetDevparDebugInfo() & kivDebugBit::KernelClockLine)) {
        Threads::Logging::Printf("TellTime ms:\t%d\tNow ms:\t%d\tDiff:\t%d\n", static_cast<int32_t>(t / 1000),
                                 static_cast<int32_t>(now / 1000), static_cast<int32_t>((t - now) / 1000));
        sTellTimeLastPrint.store(now, std::memory_order_relaxed);
    }
}

void KIVKernelClock::ReportDeviceError(const XError& err) {
    StSetCurrentException current(&err);
    if (!Threads::ThreadControl::IsMainThread()) {
        Threads::Messaging::RaiseExceptionInMainThread(&err);
        return;
    }
    Stop();
    if (err.Code()) xraisexerror(err);
}

// ---- start and stop ----

uint32_t KIVKernelClock::Start() { return StartGuts(TellTimeSec()); }

uint32_t KIVKernelClock::Start(double seconds) { return StartGuts(seconds); }

uint32_t KIVKernelClock::StartGuts(double seconds) {
    if (IsRunning()) return 1;
    const bool master = IsMaster();
    if (master) SetStartTime(seconds);
    kivRateState_t s = ReadRateState();
    s.iTransitionPos = ReadDevicePosition();
    s.iTransitionTime = SatInt64(seconds * 1e6);
    ForceRateState(s);
    AAudioDev* dev = GetAttachedKIV();
    if (dev) dev->SetDevParam(kivDevPar::PlaySpeed, SatInt32(s.iDeviceSpeed * kUnitySpeed));
    iRunning.store(1, std::memory_order_release);
    if (dev && !dev->IsPlaying()) {
        try {
            dev->Play();
        } catch (...) {
            // The device refused to play: the clock does not count as started either.
            iRunning.store(0, std::memory_order_release);
            if (master) ClearStart();
            throw;
        }
    }
    return 0;
}

uint32_t KIVKernelClock::Stop() {
    if (!IsRunning()) return 2;
    iRunning.store(0, std::memory_order_release);
    ClearStart();
    if (AAudioDev* dev = GetAttachedKIV()) dev->Stop();
    return 0;
}

// ---- callbacks and configuration ----

void KIVKernelClock::StartCBs() { SetCBsEnabled(true); }

void KIVKernelClock::StopCBs() { SetCBsEnabled(false); }

void KIVKernelClock::SetTimerCB(PlayerClockCBClient* client, int64_t, int64_t) {
    APlayerClock::SetCBInfo(client, GetCBNumerator(), GetCBDenominator());
    SetCBsEnabled(true);
}

void KIVKernelClock::PreLoad(float mediaSampleRate) { SetMediaSampleRate(static_cast<double>(mediaSampleRate)); }

void KIVKernelClock::SetUse(unsigned char useMonitorPosition) {
    if (useMonitorPosition != GetUse() && !IsRunning()) iUseMonitorPos.store(useMonitorPosition, std::memory_order_relaxed);
}

void KIVKernelClock::ConfigureForIncrementalTimeCalculation(unsigned char) {}
