// APlayerClock, the abstract clock the player clocks derive from, and PlayerClockCBClient, the
// interface through which clocks call their client back.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "AObject.h"
#include "KIVExport.h"

KIV_API_BEGIN

// A client that a clock calls back (at each device interrupt, or at each timer period).
class PlayerClockCBClient {
public:
    PlayerClockCBClient() = default;
    PlayerClockCBClient(const PlayerClockCBClient&) = default;
    PlayerClockCBClient& operator=(const PlayerClockCBClient&) = default;

    // The first virtual operation: the clock callback. Clocks call nothing else.
    virtual void ClockCallback() = 0;
    virtual ~PlayerClockCBClient();

    // Set: a clock built from several devices calls this client from each of its running
    // sub-clocks that is a bare kernel clock; clear: from its master sub-clock only.
    uint8_t iKernelClockCB = 0;
};

// The base clock. Times are signed microseconds of CLOCK_MONOTONIC unless a name says seconds.
// The base keeps the state that every clock shares: start time, master flag, trajectory, play
// offset, play rate, transfer ratio, time slip and the callback client; derived clocks override
// what their time source changes. Values read from other threads (the device's interrupt path
// reads the time slip, any thread may read the start time) are atomics; the trajectory pair is
// read and written as a whole.
class APlayerClock : public AObject {
public:
    const char* ClassName() const override;
    bool IsInstanceOf(const char* name) const override;
    size_t Size() const override;

    // Virtual operations in slot order (10 is the destructor, below).
    virtual int64_t GetResolution();                 // 11: 1 microsecond
    virtual void TellTime(int64_t* out);             // 12: the monotonic time
    virtual void SetPlayOffset(int64_t offset);      // 13: microseconds, stored
    virtual int64_t GetPlayOffset() const;           // 14
    virtual void SetPlayRate(double rate);           // 15: stored; 1.0 at construction
    virtual double GetPlayRate();                    // 16
    virtual unsigned char IsPlayrateOne();           // 17: 1 when 0.99 <= rate <= 1.01
    virtual void SetTransferRatio(double ratio);     // 18: sequence seconds per clock second
    virtual double GetTransferRatio() const;         // 19: 1.0 at construction
    virtual void InitTimeSlip();                     // 20: slip = 0
    virtual void SetTimeSlip(int64_t us);            // 21: microseconds slipped, stored
    virtual int64_t GetTimeSlip() const;             // 22
    virtual void ResetSampleRate();                  // 23: the base has no sample rate: nothing
    virtual APlayerClock* GetDigitalSubsystemClock();  // 24: null
    // 25: stores the client (not owned) and its two numbers; starts nothing.
    virtual void SetCBInfo(PlayerClockCBClient* client, int64_t a, int64_t b);
    virtual void StartCBs();                         // 26: callbacks enabled
    virtual void StopCBs();                          // 27: callbacks disabled
    // 28: a client: SetCBInfo, then StartCBs when there was no client before, and callbacks
    // enabled; null: StopCBs, then SetCBInfo with the null client.
    virtual void SetTimerCB(PlayerClockCBClient* client, int64_t a, int64_t b);
    virtual void Setup(bool master);                 // 29: sets the master flag
    virtual void PreLoad(float mediaSampleRate);     // 30: the base has nothing to preload
    virtual void PreSync();                          // 31: nothing to synchronise
    virtual void Cleanup(bool stopped);              // 32: nothing held
    virtual double SequenceSeconds(double seconds);  // 33: seconds x transfer ratio
    virtual bool IsUnitySequenceSeconds();           // 34: transfer ratio exactly 1.0
    virtual double GetStartTime();                   // 35: seconds; that of the last start
    virtual bool IsStarted();                        // 36
    // 37, 38: 0 started (start time = now, or the given seconds), 1 already started.
    virtual uint32_t Start();
    virtual uint32_t Start(double seconds);
    virtual uint32_t Stop();                         // 39: 0 stopped, 2 not started

    // Non-virtual helpers for derived clocks.
    double TellTimeSec();  // TellTime (through the slot) in seconds
    bool IsMaster() const { return iMaster.load(); }
    void SetMaster(bool master) { iMaster.store(master); }
    // Marks the clock started at the given time (seconds); ClearStart marks it stopped.
    void SetStartTime(double seconds);
    void ClearStart() { iStarted.store(false); }
    // The trajectory a master announces: from offsetSeconds after its start time the clock
    // moves at rate seconds per second. (0.0, 1.0) at construction.
    void SetTrajectory(double offsetSeconds, double rate);
    void GetTrajectory(double* offsetSeconds, double* rate) const;
    PlayerClockCBClient* GetCBClient() const { return iCBClient.load(); }
    int64_t GetCBNumerator() const;
    int64_t GetCBDenominator() const;
    bool AreCBsEnabled() const { return iCBsEnabled.load(); }

protected:
    APlayerClock();
    ~APlayerClock() override;  // slot 10
    APlayerClock(const APlayerClock&) = delete;
    APlayerClock& operator=(const APlayerClock&) = delete;

    void SetCBsEnabled(bool on) { iCBsEnabled.store(on); }

private:
    std::atomic<double> iStartTime{0.0};
    std::atomic<bool> iStarted{false};
    std::atomic<bool> iMaster{true};  // a clock alone is its own master
    std::atomic<int64_t> iPlayOffset{0};
    std::atomic<double> iPlayRate{1.0};
    std::atomic<double> iTransferRatio{1.0};
    std::atomic<int64_t> iTimeSlip{0};
    std::atomic<PlayerClockCBClient*> iCBClient{nullptr};
    std::atomic<bool> iCBsEnabled{false};
    mutable std::mutex iLock;  // the trajectory pair and the callback numbers
    double iTrajectoryOffset = 0.0;
    double iTrajectoryRate = 1.0;
    int64_t iCBNumerator = 0;
    int64_t iCBDenominator = 0;
};

KIV_API_END
