// APlayerClock's base operations and the callback client's destructor.
#include "APlayerClock.h"

#include <cstring>

#include "CoreServices.h"

// Keeps a clock's state: single values sit in atomics and are read without a lock, while values
// set together (callback numerator and denominator, trajectory offset and rate) are written under
// iLock. Start and Stop flip the started flag around a recorded start time, which the Start
// without an argument takes from TellTime through TellTimeSec. SetTimerCB ties the client, its
// pair of numbers and the enabled flag together.
PlayerClockCBClient::~PlayerClockCBClient() = default;

APlayerClock::APlayerClock() = default;

APlayerClock::~APlayerClock() = default;

const char* APlayerClock::ClassName() const { return "APlayerClock"; }

bool APlayerClock::IsInstanceOf(const char* name) const {
    return (name && std::strcmp(name, "APlayerClock") == 0) || AObject::IsInstanceOf(name);
}

size_t APlayerClock::Size() const { return sizeof(APlayerClock); }

int64_t APlayerClock::GetResolution() { return 1; }

void APlayerClock::TellTime(int64_t* out) {
    if (out) QxMicroseconds(out);
}

void APlayerClock::SetPlayOffset(int64_t offset) { iPlayOffset.store(offset); }

int64_t APlayerClock::GetPlayOffset() const { return iPlayOffset.load(); }

void APlayerClock::SetPlayRate(double rate) { iPlayRate.store(rate); }

double APlayerClock::GetPlayRate() { return iPlayRate.load(); }

unsigned char APlayerClock::IsPlayrateOne() {
    const double r = iPlayRate.load();
    // One percent either way still counts as normal speed: 1.005 gives 1, 1.02 gives 0.
    return r >= 0.99 && r <= 1.01 ? 1 : 0;
}

void APlayerClock::SetTransferRatio(double ratio) { iTransferRatio.store(ratio); }

double APlayerClock::GetTransferRatio() const { return iTransferRatio.load(); }

void APlayerClock::InitTimeSlip() { iTimeSlip.store(0); }

void APlayerClock::SetTimeSlip(int64_t us) { iTimeSlip.store(us); }

int64_t APlayerClock::GetTimeSlip() const { return iTimeSlip.load(); }

void APlayerClock::ResetSampleRate() {}

APlayerClock* APlayerClock::GetDigitalSubsystemClock() { return nullptr; }

void APlayerClock::SetCBInfo(PlayerClockCBClient* client, int64_t a, int64_t b) {
    {
        std::lock_guard<std::mutex> g(iLock);
        iCBNumerator = a;
        iCBDenominator = b;
    }
    // Stored after the pair, so a thread that loads the new client and then asks for the numerator
    // or denominator does not get values from before this call.
    iCBClient.store(client);
}

void APlayerClock::StartCBs() { iCBsEnabled.store(true); }

void APlayerClock::StopCBs() { iCBsEnabled.store(false); }

void APlayerClock::SetTimerCB(PlayerClockCBClient* client, int64_t a, int64_t b) {
    if (client) {
        const bool hadClient = GetCBClient() != nullptr;
        SetCBInfo(client, a, b);
        if (!hadClient) StartCBs();
        iCBsEnabled.store(true);
    } else {
        // Callbacks are switched off before the client is cleared, the reverse of the order above,
        // so the flag does not stay true over a null client.
        StopCBs();
        SetCBInfo(nullptr, a, b);
    }
}

void APlayerClock::Setup(bool master) { iMaster.store(master); }

void APlayerClock::PreLoad(float) {}

void APlayerClock::PreSync() {}

void APlayerClock::Cleanup(bool) {}

double APlayerClock::SequenceSeconds(double seconds) { return seconds * iTransferRatio.load(); }

bool APlayerClock::IsUnitySequenceSeconds() { return iTransferRatio.load() == 1.0; }

double APlayerClock::GetStartTime() { return iStartTime.load(); }

bool APlayerClock::IsStarted() { return iStarted.load(); }

uint32_t APlayerClock::Start() {
    // A running clock keeps its start time: the call changes nothing and returns 1.
    if (iStarted.load()) return 1;
    SetStartTime(TellTimeSec());
    return 0;
}

uint32_t APlayerClock::Start(double seconds) {
    if (iStarted.load()) return 1;
    SetStartTime(seconds);
    return 0;
}

uint32_t APlayerClock::Stop() {
    // The exchange lets just one of two racing calls return 0; the other gets 2, as does a Stop on
    // a clock that is not running.
    if (!iStarted.exchange(false)) return 2;
    return 0;
}

double APlayerClock::TellTimeSec() {
    int64_t t = 0;
    TellTime(&t);
    return static_cast<double>(t) / 1e6;
}

void APlayerClock::SetStartTime(double seconds) {
    // The time goes in before the flag, so a thread that sees IsStarted() true finds a start time
    // already stored.
    iStartTime.store(seconds);
    iStarted.store(true);
}

void APlayerClock::SetTrajectory(double offsetSeconds, double rate) {
    std::lock_guard<std::mutex> g(iLock);
    iTrajectoryOffset = offsetSeconds;
    iTrajectoryRate = rate;
}

void APlayerClock::GetTrajectory(double* offsetSeconds, double* rate) const {
    std::lock_guard<std::mutex> g(iLock);
    if (offsetSeconds) *offsetSeconds = iTrajectoryOffset;
    if (rate) *rate = iTrajectoryRate;
}

int64_t APlayerClock::GetCBNumerator() const {
    std::lock_guard<std::mutex> g(iLock);
    return iCBNumerator;
}

int64_t APlayerClock::GetCBDenominator() const {
    std::lock_guard<std::mutex> g(iLock);
    return iCBDenominator;
}
