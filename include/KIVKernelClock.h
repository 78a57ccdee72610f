// KIVKernelClock: the player clock whose time comes from one audio device's sample position,
// with its lock-free rate-state store. Every clock of the family derives from it.
#pragma once

#include <atomic>
#include <cstdint>

#include "APlayerClock.h"
#include "KIVExport.h"
#include "SysAtomic.h"
#include "XError.h"

KIV_API_BEGIN

class AAudioDev;

// The state of the current play rate, compared and copied as a whole.
struct kivRateState_t {
    double iMediaRate;         // play rate as the host sees it (GetPlayRate)
    double iDeviceSpeed;       // play speed the device applies (read back after setting it)
    double iSampsPerSec;       // abs(device speed) x KIV sample rate; 0.0: the clock holds still
    int32_t iDirection;        // -1 for a negative device speed, else +1
    int64_t iTransitionTime;   // microseconds: clock time at which this rate began
    int32_t iTransitionPos;    // samples: device position at which this rate began
    uint8_t iNearUnity;        // 1 when 0.99 <= device speed <= 1.01

    // Field by field and bit for bit, so that padding never takes part and a NaN equals itself.
    bool operator==(const kivRateState_t& o) const;
    bool operator!=(const kivRateState_t& o) const { return !(*this == o); }
};

class KIVKernelClock : public APlayerClock {
public:
    explicit KIVKernelClock(AAudioDev* dev);

    // --- virtual interface in slot order (0-10 are AObject's and the destructor) ---
    const char* ClassName() const override;                    // 4
    bool IsInstanceOf(const char* name) const override;        // 5
    size_t Size() const override;                              // 7
    int64_t GetResolution() override;                          // 11: 45
    void TellTime(int64_t* out) override;                      // 12
    void SetPlayRate(double rate) override;                    // 15
    double GetPlayRate() override;                             // 16
    unsigned char IsPlayrateOne() override;                    // 17
    void ResetSampleRate() override;                           // 23
    void StartCBs() override;                                  // 26
    void StopCBs() override;                                   // 27
    void SetTimerCB(PlayerClockCBClient* client, int64_t a, int64_t b) override;  // 28
    void PreLoad(float mediaSampleRate) override;              // 30
    uint32_t Start() override;                                 // 37: 0 started, 1 running
    uint32_t Start(double seconds) override;                   // 38
    uint32_t Stop() override;                                  // 39: 0 stopped, 2 not running
    virtual double GetKIVSampleRate();                         // 40: exact rate, Hz
    virtual void SetMediaSampleRate(double rate);              // 41
    virtual double GetMediaSampleRate();                       // 42
    virtual void SetUse(unsigned char useMonitorPosition);     // 43: only while stopped
    // 44: the incremental-time switch of the timer-driven clocks. A bare kernel clock has no
    // such mode, so here it does nothing (a multi-device clock calls it on every sub-clock).
    virtual void ConfigureForIncrementalTimeCalculation(unsigned char on);

    // --- non-virtual ---
    AAudioDev* GetAttachedKIV() const { return iDevice.load(std::memory_order_acquire); }
    // Replaces the device unless dev is null.
    void OverrideClockKIV(AAudioDev* dev);
    // The current rate state, whole (any thread).
    kivRateState_t ReadRateState() const;
    // Whether positions come from "KIV_DEVPAR_MONCLOCKCB_SAMPLEPOS" (1) or "KIV_DEVPAR_SAMPLEPOS".
    unsigned char GetUse() const { return iUseMonitorPos.load(std::memory_order_relaxed); }

    // Process-wide throttle of the TellTime debug line (base-clock microseconds of the last one).
    static std::atomic<int64_t> sTellTimeLastPrint;

protected:
    ~KIVKernelClock() override;  // 10: stops the clock; the device is never disposed

    bool IsRunning() const { return iRunning.load(std::memory_order_acquire) != 0; }

    // Microseconds of the clock at device sample position pos, from the current rate state.
    int64_t TimeFromKIVPosition(int64_t pos);
    // A media play rate as a device speed: pulled rates, the 255 limit, unity snapping.
    double AdjustPlayRateForPulldown(double rate);
    // Tells the base clock the new trajectory (masters only).
    void ProjectPlayRateChange(int64_t pos, double speed);
    // Records the rate state that begins at pos with the given device speed; true when the
    // samples per second changed.
    bool ReactToPlayRateChange(int64_t pos, double speed);

    // Publishes a record outright; false (old state kept) after 18 slots found busy.
    bool ForceRateState(const kivRateState_t& s);
    // Publishes s only while the current record still equals expected.
    bool ReplaceRateState(const kivRateState_t& expected, const kivRateState_t& s);

    // The device position (the parameter SetUse chose) as a signed 32-bit number; 0 without a
    // device.
    int32_t ReadDevicePosition();
    // Sets the device's play speed parameter (8.24 fixed point) and returns the speed it applied.
    double ApplyDeviceSpeed(int32_t fixed);
    bool DeviceIsPlaying();
    // The device pointer, null allowed (OverrideClockKIV keeps the old one for null).
    void AttachDevice(AAudioDev* dev);
    // What TellTime does with an error of the device's CheckException, already converted and
    // logged: off the main thread it goes to the main thread and TellTime carries on; on the
    // main thread the clock is stopped (Stop, slot 39) and an error with a code raised again.
    void ReportDeviceError(const XError& err);

    void StoreKIVSampleRate(double k) { iKIVSampleRate.store(k, std::memory_order_relaxed); }
    double LoadKIVSampleRate() const { return iKIVSampleRate.load(std::memory_order_relaxed); }
    // Media rate of a device speed (speed x KIV rate / media rate; the speed itself while
    // either rate is unknown).
    double MediaRateOf(double speed) const;

private:
    uint32_t StartGuts(double seconds);
    int64_t ClaimFreeSlot();
    int64_t RunningTimeAt(int32_t pos, double startSeconds) const;
    void BuildRateState(kivRateState_t& s, int64_t pos, double speed) const;

    static constexpr int kNSlots = 9;

    std::atomic<uint8_t> iRunning{0};
    std::atomic<AAudioDev*> iDevice{nullptr};
    // The rate-state store: current slot, writer counter, slot counters (0 free, -1 being
    // written, n >= 1 published and pinned n - 1 times) and the records.
    Sys_AtomicIntPtr iCurrentSlot{0};
    Sys_AtomicIntPtr iWriterCount{0};
    Sys_AtomicIntPtr iSlotCount[kNSlots];
    kivRateState_t iSlots[kNSlots];
    std::atomic<double> iKIVSampleRate{0.0};
    std::atomic<double> iMediaSampleRate{0.0};
    std::atomic<uint8_t> iUseMonitorPos{0};
};

KIV_API_END
