// Core::AlertableTimer: a periodic timer whose own thread sleeps to absolute CLOCK_MONOTONIC
// deadlines and calls its client once per period.
#pragma once

#include <cstdint>
#include <memory>

#include "KIVExport.h"

KIV_API_BEGIN

namespace Core {

class AlertableTimer {
public:
    // The client interface: TimerCallback runs on the timer's thread at each period.
    class AlertableTimerCallback {
    public:
        virtual ~AlertableTimerCallback();
        virtual void TimerCallback() = 0;
    };

    AlertableTimer();
    // Stops the timer. From another thread it waits for a callback in flight to return; from
    // inside the callback it lets the thread finish on its own after the callback returns.
    virtual ~AlertableTimer();
    AlertableTimer(const AlertableTimer&) = delete;
    AlertableTimer& operator=(const AlertableTimer&) = delete;

    // The client is not owned. A change reaches the next period; a callback in flight finishes
    // with the old client.
    void SetClient(AlertableTimerCallback* client);
    AlertableTimerCallback* GetClient() const;

    // Starts the timer, or restarts it with the new period: the first callback comes one period
    // after the call and the next ones follow at whole periods from it (missed periods are
    // skipped, never made up in a burst). False, changing nothing, for micros <= 0 or when the
    // thread cannot be started. May be called from inside the callback.
    bool SetInterval(int64_t micros);

    // Stops the periodic callbacks. From another thread it returns once the timer thread has
    // ended, so no callback runs after it; called inside the callback it returns at once, and
    // no further callback follows. Do not call it from another thread while holding a lock that
    // the callback takes: it would wait for the callback, which waits for the lock.
    void KillTimer();

    // The granularity of the clock the timer sleeps on, in microseconds (at least 1).
    int64_t GetResolutionInMicroSecs() const;

    bool IsRunning() const;
    int64_t GetInterval() const;  // 0 before the first SetInterval
    int64_t MissedPeriods() const;  // periods skipped because a callback or the system ran late
    bool IsTimerThread() const;     // true on the timer's own thread

    struct Shared;  // state shared with the timer thread, which may outlive the object

private:
    std::shared_ptr<Shared> iShared;
};

}  // namespace Core

KIV_API_END
