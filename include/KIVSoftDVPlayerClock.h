// KIVSoftDVPlayerClock: an interpolated player clock that calls its client from a timer thread,
// once per client period of media time, the timer interval corrected on every tick so that the
// callbacks stay locked to the clock's time.
#pragma once

#include <atomic>
#include <cstdint>

#include "AlertableTimer.h"
#include "KIVExport.h"
#include "KIVInterpolatedPlayerClock.h"
#include "Threads.h"

KIV_API_BEGIN

class KIVSoftDVPlayerClock : public KIVInterpolatedPlayerClock, public Core::AlertableTimer::AlertableTimerCallback {
public:
    explicit KIVSoftDVPlayerClock(AAudioDev* dev);

    // Refused with "KIVSoftDVPlayerClock: cannot be destroyed from the clock callback" inside
    // this clock's client callback: the callback would return into a destroyed clock. Elsewhere
    // the timer is stopped (waiting for a callback in flight) before the clock is destroyed.
    void Dispose() override;
    const char* ClassName() const override;
    bool IsInstanceOf(const char* name) const override;

    int64_t GetResolution() override;  // the timer's resolution
    void SetPlayOffset(int64_t offset) override;
    void SetPlayRate(double rate) override;
    // a: when not 0, the basis of the first interval; b: the callback period P in microseconds
    // of media time. Stored under the state mutex; nothing is started.
    void SetCBInfo(PlayerClockCBClient* client, int64_t a, int64_t b) override;
    void StartCBs() override;
    void StopCBs() override;
    void ConfigureForIncrementalTimeCalculation(unsigned char on) override;  // slot 44
    void ConfigureForMultipleKivs(unsigned char on);

    // The timer's tick (timer thread).
    void TimerCallback() override;

    // Number of SoftDV clocks alive in the process.
    static int32_t LiveClockCount();
    // Now() at the start of the last client callback of any SoftDV clock; 0 before the first.
    static int64_t LastClientCallbackTime();

    // Observers, for diagnostics and tests.
    int32_t GetTimerState() const { return iTimerState.load(); }  // 0 running, 1 being killed, 2 idle
    int64_t GetCurrentInterval() const { return iCurInterval.load(); }
    int64_t GetTickCount() const { return iTickCount.load(); }
    int64_t GetMeanTickPeriod() const { return iMeanTickPeriod.load(); }
    int32_t GetStallCount() const { return iStallCount.load(); }
    unsigned char IsIncremental() const { return iIncremental.load() ? 1 : 0; }
    unsigned char IsMultipleKivs() const { return iMultipleKivs.load() ? 1 : 0; }
    const char* GetCardName() const { return iCardName; }

protected:
    ~KIVSoftDVPlayerClock() override;

    // Stops the timer and waits for a callback in flight, for a derived destructor that must
    // not run beside a tick.
    void StopCallbackTimer() { KillCallbackTimer(); }
    // True inside this clock's client callback (on the calling thread).
    bool InOwnCallback() const;

private:
    // The callback interval for the current rate: P / |rate| microseconds, 0 when it cannot be
    // formed (no period, rate 0).
    int64_t currentInterval();
    void TellCBTime(int64_t* out);
    void ResetTimer(int64_t interval);
    void KillCallbackTimer();
    void DoClientCallback();
    // The device position as a continuous count: the signed 32-bit position unwrapped from the
    // first read after StartCBs, so a wrap at 2^31 does not jump by 2^32.
    double unwrappedPosition(int64_t raw);
    int64_t calibrationTone();

    // Tick state: written by StartCBs while the timer is stopped and by the timer's thread.
    int64_t iNextCBTime = 0;
    int64_t iCBTimeBase = 0;
    bool iResetPending = false;
    std::atomic<int32_t> iStallCount{0};
    int64_t iStallTime = 0;
    const char* iCardName;
    Core::AlertableTimer* iTimer;
    std::atomic<int32_t> iTimerState{2};
    Threads::Mutex iStateMutex;
    double iSampsPerSec = 0.0;
    std::atomic<bool> iIncremental{false};
    std::atomic<bool> iMultipleKivs{false};
    int64_t iLastCBTime = 0;
    double iLastPosition = 0.0;
    bool iHavePosition = false;
    int32_t iRawPosition = 0;
    int64_t iUnwrapped = 0;
    int32_t iImmediateCBs = 0;
    bool iActive = true;
    bool iFastStart = false;
    bool iResync = false;
    double iLastRate;
    // Tick bookkeeping.
    int64_t iLastTickTime = 0;
    std::atomic<int64_t> iCurInterval{0};
    std::atomic<int64_t> iMeanTickPeriod{0};
    int64_t iTickStartTime = 0;
    std::atomic<int64_t> iTickCount{0};
};

KIV_API_END
