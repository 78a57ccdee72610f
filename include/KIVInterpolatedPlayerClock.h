// KIVInterpolatedPlayerClock: a player clock for devices that apply a new speed at a sample of
// their own choosing. Rate changes while running are queued with the sample at which they take
// effect, and TellTime switches to each one when the device passes it, so time stays continuous.
#pragma once

#include <cstdint>

#include "KIVExport.h"
#include "KIVPlayerClock.h"

KIV_API_BEGIN

// One queued rate transition.
struct KIVClockData_t {
    int64_t iTransitionTime;  // microseconds: clock time at which the new rate begins
    int32_t iTransitionPos;   // samples: device position at which the new rate begins
    double iRate;             // the host's requested rate (the new media rate)
    uint8_t iNearUnity;       // 1 when 0.99 <= requested rate <= 1.01
    int32_t iDirection;       // -1 for a negative requested rate, else +1
    double iSampsPerSec;      // abs(device speed) x KIV sample rate of the new rate
    // The speed the device applied for it (read back), so that the rate state published at the
    // transition is whole: a later sample-rate refresh derives samples per second from it.
    double iDeviceSpeed;
};

class KIVInterpolatedPlayerClock : public KIVPlayerClock {
public:
    explicit KIVInterpolatedPlayerClock(AAudioDev* dev);

    // As KIVPlayerClock::New, with the same registration, constructing this class. Raises
    // "Audio clock has already been created." also when the registered instance is not an
    // interpolated clock (it cannot be handed out as one).
    static void New(AAudioDev* dev, KIVInterpolatedPlayerClock** out);

    static constexpr int kRingSize = 100;  // at most kRingSize - 1 transitions pending

    // --- overridden slots ---
    const char* ClassName() const override;                // 4
    bool IsInstanceOf(const char* name) const override;    // 5
    size_t Size() const override;                          // 7
    // 11: microseconds of the description's sample count at the KIV rate. Raises "Clock has no
    // Audio Device." without a device and "KIV_CLOCK_ZERO_SAMPLE_RATE" at a rate of 0.
    int64_t GetResolution() override;
    void TellTime(int64_t* out) override;                  // 12: under the TellTime mutex
    // 15: queued while running. Holds the interrupt gate from the look at the device's position
    // to the queued transition, so the device's GetProjectedSpeedTransitionSample and
    // ChangeSpeed run under it and must not wait for its interrupt.
    void SetPlayRate(double rate) override;
    uint32_t Start() override;                             // 37: empties the ring
    // 38: empties the ring too, so a run never applies transitions queued in the one before.
    uint32_t Start(double seconds) override;

    // Number of transitions queued and not yet applied.
    int32_t PendingTransitions();

protected:
    ~KIVInterpolatedPlayerClock() override;  // 10

private:
    struct PrivateClockData;

    unsigned char StoreTransition(KIVClockData_t* t);
    KIVClockData_t* ReadNextTransition();
    void IncrementReadPointer();
    unsigned char IsNewPlayRateTransitionPending();
    unsigned char IsNewRateRedundant(double rate);
    KIVClockData_t* Advance(KIVClockData_t* p) const { return p == iLast ? iBegin : p + 1; }
    void ResetRing();
    // Whether a transition at pos can be stored now (it replaces the newest pending one, or
    // there is a free entry).
    bool HasRoomFor(int32_t pos) const;
    // The body of TellTime under the mutex: applies the transitions the device has passed and
    // gives the time and the position it was computed at; false (base time) while the clock is
    // stopped or its device is not playing.
    bool TimeLocked(int64_t* out, int32_t* posOut);
    int64_t TransitionTimeAt(int32_t p, int32_t pos, int64_t now);
    bool IsPassed(const KIVClockData_t& t, const kivRateState_t& s, int32_t pos) const;

    KIVClockData_t iRing[kRingSize];
    KIVClockData_t* iBegin;
    KIVClockData_t* iLast;
    KIVClockData_t* iRead;   // oldest pending transition; null when none was stored since start
    KIVClockData_t* iWrite;  // the entry stored last
    KIVClockData_t* iNext;   // the entry after iWrite
    PrivateClockData* iPrivate;  // owned: the TellTime mutex
};

KIV_API_END
