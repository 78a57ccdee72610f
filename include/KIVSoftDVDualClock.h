// KIVSoftDVDualClock: a SoftDV clock paired with the SoftDV clock of a second, digital-I/O
// device, which follows its rate and sample-rate changes and, while participating, its starts
// and stops.
#pragma once

#include <cstdint>

#include "KIVExport.h"
#include "KIVSoftDVPlayerClock.h"

KIV_API_BEGIN

class KIVSoftDVDualClock : public KIVSoftDVPlayerClock {
public:
    explicit KIVSoftDVDualClock(AAudioDev* dev);

    // The DIO clock: clock when it is a SoftDV clock, else none. Never owned. A pairing that
    // would lead back to this clock (itself, or a dual clock whose DIO chain reaches it) leaves
    // no DIO clock, since every forwarded call would go round for ever.
    void SetDIOClock(APlayerClock* clock);
    APlayerClock* GetDIOClock() const;
    void SetDIOParticipating(unsigned char on);
    unsigned char GetDIOParticipating() const;

    // --- overridden slots ---
    void TellTime(int64_t* out) override;                       // 12
    void SetPlayRate(double rate) override;                     // 15
    void ResetSampleRate() override;                            // 23
    APlayerClock* GetDigitalSubsystemClock() override;          // 24
    void PreLoad(float mediaSampleRate) override;               // 30
    uint32_t Start() override;                                  // 37
    uint32_t Stop() override;                                   // 39
    void SetMediaSampleRate(double rate) override;              // 41
    void ConfigureForIncrementalTimeCalculation(unsigned char on) override;  // 44

protected:
    ~KIVSoftDVDualClock() override;

private:
    struct DualData;
    KIVSoftDVPlayerClock* participatingDIO() const;

    DualData* iDual;  // owned
};

KIV_API_END
