// KIVSoftDVDualClock: forwarding of transport, rate and sample-rate operations to the DIO clock.
#include "KIVSoftDVDualClock.h"

#include <atomic>

// Pairs a software clock with a second one, the DIO clock, and passes operations on to it.
// SetDIOClock stores the pairing and SetDIOParticipating a separate flag, both held as atomics in
// this struct. Start, Stop and GetDigitalSubsystemClock reach the DIO clock only while the flag is
// set, whereas rate, sample-rate, preload and incremental-mode changes go to it whenever one is
// paired. Time is read from this clock alone.
struct KIVSoftDVDualClock::DualData {
    std::atomic<KIVSoftDVPlayerClock*> dio{nullptr};
    std::atomic<uint8_t> participating{0};
};

KIVSoftDVDualClock::KIVSoftDVDualClock(AAudioDev* dev) : KIVSoftDVPlayerClock(dev), iDual(new DualData) {}

KIVSoftDVDualClock::~KIVSoftDVDualClock() {
    // The DIO clock is not ours; only the pairing goes. The timer is stopped first so that no
    // tick runs while this part of the clock is taken down.
    StopCallbackTimer();
    delete iDual;
}

void KIVSoftDVDualClock::SetDIOClock(APlayerClock* clock) {
    KIVSoftDVPlayerClock* dio = dynamic_cast<KIVSoftDVPlayerClock*>(clock);
    // Walks the chain of pairings from the new clock, since forwarding round a ring would never
    // end. If A already has B as its DIO clock, B.SetDIOClock(A) goes from A to B, finds itself
    // and stores null instead.
    for (KIVSoftDVPlayerClock* c = dio; c;) {
        if (c == this) {
            dio = nullptr;
            break;
        }
        KIVSoftDVDualClock* dual = dynamic_cast<KIVSoftDVDualClock*>(c);
        // A clock that is not a dual clock has no pairing of its own and ends the walk.
        c = dual ? dual->iDual->dio.load() : nullptr;
    }
    iDual->dio.store(dio);
}

APlayerClock* KIVSoftDVDualClock::GetDIOClock() const { return iDual->dio.load(); }

void KIVSoftDVDualClock::SetDIOParticipating(unsigned char on) { iDual->participating.store(on); }

unsigned char KIVSoftDVDualClock::GetDIOParticipating() const { return iDual->participating.load(); }

KIVSoftDVPlayerClock* KIVSoftDVDualClock::participatingDIO() const {
    return iDual->participating.load() ? iDual->dio.load() : nullptr;
}

uint32_t KIVSoftDVDualClock::Start() {
    const uint32_t r = KIVInterpolatedPlayerClock::Start();
    KIVSoftDVPlayerClock* dio = participatingDIO();
    // The DIO clock starts only after this one has returned 0, and its result then becomes the
    // answer.
    if (r == 0 && dio) return dio->Start();
    return r;
}

uint32_t KIVSoftDVDualClock::Stop() {
    const uint32_t r = KIVKernelClock::Stop();
    KIVSoftDVPlayerClock* dio = participatingDIO();
    if (dio) {
        const uint32_t d = dio->Stop();
        // A nonzero result from the DIO clock takes precedence over this clock's own, which is
        // returned otherwise.
        if (d != 0) return d;
    }
    return r;
}

void KIVSoftDVDualClock::SetPlayRate(double rate) {
    if (KIVSoftDVPlayerClock* dio = iDual->dio.load()) dio->SetPlayRate(rate);
    KIVSoftDVPlayerClock::SetPlayRate(rate);
}

void KIVSoftDVDualClock::SetMediaSampleRate(double rate) {
    if (KIVSoftDVPlayerClock* dio = iDual->dio.load()) dio->SetMediaSampleRate(rate);
    KIVKernelClock::SetMediaSampleRate(rate);
}

void KIVSoftDVDualClock::ResetSampleRate() {
    if (KIVSoftDVPlayerClock* dio = iDual->dio.load()) dio->ResetSampleRate();
    KIVKernelClock::ResetSampleRate();
}

void KIVSoftDVDualClock::PreLoad(float mediaSampleRate) {
    if (KIVSoftDVPlayerClock* dio = iDual->dio.load()) dio->PreLoad(mediaSampleRate);
    KIVKernelClock::PreLoad(mediaSampleRate);
}

void KIVSoftDVDualClock::ConfigureForIncrementalTimeCalculation(unsigned char on) {
    if (KIVSoftDVPlayerClock* dio = iDual->dio.load()) dio->ConfigureForIncrementalTimeCalculation(on);
    KIVSoftDVPlayerClock::ConfigureForIncrementalTimeCalculation(on);
}

APlayerClock* KIVSoftDVDualClock::GetDigitalSubsystemClock() { return participatingDIO(); }

void KIVSoftDVDualClock::TellTime(int64_t* out) { KIVInterpolatedPlayerClock::TellTime(out); }
