// The alertable timer: period and lateness, restart, refusal, stopping from outside and from
// inside the callback, and client errors handed to the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "AlertableTimer.h"
#include "Threads.h"
#include "XError.h"

using Core::AlertableTimer;

namespace {

#if defined(KIV_UNDER_TSAN)
// Sanitizers slow the code down; the flag widens the limit for lateness and leaves the other
// checks as they are.
constexpr bool kSlowBuild = true;
#elif defined(__SANITIZE_ADDRESS__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

// Notes the time and the skipped-period count at each callback; optional action per call.
class Recorder : public AlertableTimer::AlertableTimerCallback {
public:
    // Without a timer the recorder still notes times and counts, with 0 for the skipped periods.
    explicit Recorder(AlertableTimer* timer = nullptr) : iTimer(timer) {}
    void TimerCallback() override {
        // The time is taken first, so that waiting for the lock does not count as lateness.
        const int64_t now = Threads::TimeAPI::Now();
        const int64_t missed = iTimer ? iTimer->MissedPeriods() : 0;
        int n;
        {
            std::lock_guard<std::mutex> g(iLock);
            iTimes.push_back(now);
            iMissed.push_back(missed);
            // The number handed to the action counts from 1 and includes this call.
            n = static_cast<int>(iTimes.size());
        }
        // The action runs after the lock is released. It may sleep, throw or delete the timer, and
        // meanwhile the test thread must still be able to call Count.
        if (action) action(n);
    }
    // A copy is returned, so the caller can go through it while callbacks still add to the
    // original.
    std::vector<int64_t> Times() {
        std::lock_guard<std::mutex> g(iLock);
        return iTimes;
    }
    std::vector<int64_t> Missed() {
        std::lock_guard<std::mutex> g(iLock);
        return iMissed;
    }
    int Count() {
        std::lock_guard<std::mutex> g(iLock);
        return static_cast<int>(iTimes.size());
    }
    // Polls every 0.5 ms and gives up with false after the timeout, 5 s by default. The count
    // rises before the action runs, so a true result does not mean that the action of callback n
    // has finished.
    bool WaitForCount(int n, int64_t timeoutMicros = 5000000) {
        const int64_t end = Threads::TimeAPI::Now() + timeoutMicros;
        while (Count() < n) {
            if (Threads::TimeAPI::Now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return true;
    }

    // Set this before the timer starts: the timer's thread reads it without the lock.
    std::function<void(int)> action;

private:
    AlertableTimer* iTimer;
    std::mutex iLock;
    std::vector<int64_t> iTimes;
    std::vector<int64_t> iMissed;
};

TEST(AlertableTimer, KeepsItsPeriodAndIsNeverEarly) {
    // 50 periods of 2 ms. Tolerances fit a loaded two-core machine: the mean period, counted
    // over the periods that passed (skipped ones included), within 10%; no callback before its
    // deadline; the worst lateness under 40 ms (100 ms in sanitizer builds).
    constexpr int64_t kPeriod = 2000;
    constexpr int kCallbacks = 50;
    AlertableTimer timer;
    Recorder rec(&timer);
    timer.SetClient(&rec);
    // Taken before SetInterval, so t0 is no later than the real start, and the deadlines computed
    // from it cannot be too late for the check on early callbacks.
    const int64_t t0 = Threads::TimeAPI::Now();
    ASSERT_TRUE(timer.SetInterval(kPeriod));
    ASSERT_TRUE(rec.WaitForCount(kCallbacks));
    // The recorder is declared after the timer and so is destroyed first; the timer has to be
    // stopped before that happens.
    timer.KillTimer();

    const std::vector<int64_t> times = rec.Times();
    const std::vector<int64_t> missed = rec.Missed();
    ASSERT_GE(times.size(), static_cast<size_t>(kCallbacks));
    int64_t worstLate = 0;
    for (int k = 0; k < kCallbacks; ++k) {
        // Callback k is due at (k + 1 + periods skipped before it) periods after the start.
        const int64_t due = t0 + (k + 1 + missed[k]) * kPeriod;
        EXPECT_GE(times[k], due) << "callback " << k << " came early";
        worstLate = std::max(worstLate, times[k] - due);
    }
    // 50 callbacks span 49 periods, plus those skipped between the first and the last. With 2
    // skipped the time is divided by 51, so skipping does not make the mean look longer.
    const int64_t periods = kCallbacks - 1 + (missed[kCallbacks - 1] - missed[0]);
    const double mean = static_cast<double>(times[kCallbacks - 1] - times[0]) / static_cast<double>(periods);
    EXPECT_NEAR(static_cast<double>(kPeriod), mean, kPeriod * 0.10);
    EXPECT_LT(worstLate, kSlowBuild ? 100000 : 40000);
    RecordProperty("mean_period_us", std::to_string(mean));
    RecordProperty("worst_lateness_us", std::to_string(worstLate));
    std::printf("timer: mean period %.1f us over %lld periods, worst lateness %lld us, skipped %lld\n", mean,
                static_cast<long long>(periods), static_cast<long long>(worstLate),
                static_cast<long long>(missed[kCallbacks - 1]));
}

TEST(AlertableTimer, RefusesNonPositiveIntervals) {
    AlertableTimer timer;
    Recorder rec;
    timer.SetClient(&rec);
    EXPECT_FALSE(timer.SetInterval(0));
    EXPECT_FALSE(timer.SetInterval(-5));
    EXPECT_FALSE(timer.IsRunning());
    // An interval that was refused is not stored; a timer that was never set reports 0.
    EXPECT_EQ(0, timer.GetInterval());
    ASSERT_TRUE(timer.SetInterval(3000));
    EXPECT_FALSE(timer.SetInterval(-1));  // refused: the running timer keeps its period
    EXPECT_EQ(3000, timer.GetInterval());
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_TRUE(rec.WaitForCount(2));
    timer.KillTimer();  // before the client goes
}

TEST(AlertableTimer, SetIntervalRestartsWithTheNewPeriod) {
    AlertableTimer timer;
    Recorder rec;
    timer.SetClient(&rec);
    ASSERT_TRUE(timer.SetInterval(10000000));  // 10 s: would not fire within the test
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, rec.Count());
    // Taken before the restart, so the lower limit below holds even if SetInterval itself takes
    // long.
    const int64_t restarted = Threads::TimeAPI::Now();
    ASSERT_TRUE(timer.SetInterval(5000));
    ASSERT_TRUE(rec.WaitForCount(3));
    EXPECT_GE(rec.Times()[0] - restarted, 5000);
    // One second is generous for a 5 ms period but far below the old 10 s, so a thread still
    // sleeping out the old period fails.
    EXPECT_LT(rec.Times()[0] - restarted, 1000000);
    timer.KillTimer();
}

TEST(AlertableTimer, KillFromAnotherThreadWaitsForTheCallbackAndEndsThem) {
    AlertableTimer timer;
    Recorder rec;
    // Both flags are written on the timer's thread and read on this one, hence atomic.
    std::atomic<bool> inside{false}, finished{false};
    rec.action = [&](int n) {
        if (n == 1) {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }
    };
    timer.SetClient(&rec);
    ASSERT_TRUE(timer.SetInterval(1000));
    while (!inside.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The flag shows that the first callback is in its 50 ms sleep, so this call arrives in the
    // middle of it.
    timer.KillTimer();
    EXPECT_TRUE(finished.load());  // the callback in flight finished before KillTimer returned
    EXPECT_FALSE(timer.IsRunning());
    const int count = rec.Count();
    // Thirty periods pass here; a timer that still ran would show up in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(count, rec.Count());
    // It starts again afterwards.
    ASSERT_TRUE(timer.SetInterval(1000));
    // The recorder goes on counting from before, so two further callbacks are asked for. The sleep
    // belongs to callback 1 and does not come again.
    EXPECT_TRUE(rec.WaitForCount(count + 2));
    timer.KillTimer();
}

TEST(AlertableTimer, KillAndRestartFromInsideTheCallback) {
    AlertableTimer timer;
    Recorder rec;
    rec.action = [&](int n) {
        EXPECT_TRUE(timer.IsTimerThread());
        if (n == 3) timer.KillTimer();  // must not wait for itself
    };
    timer.SetClient(&rec);
    ASSERT_TRUE(timer.SetInterval(1000));
    ASSERT_TRUE(rec.WaitForCount(3));
    // Time for some thirty more callbacks, had the kill from inside not taken effect.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(3, rec.Count());
    EXPECT_FALSE(timer.IsRunning());
    // The same question asked from the test's thread must give the opposite answer.
    EXPECT_FALSE(timer.IsTimerThread());

    // A callback that kills and at once sets a new interval keeps the timer going.
    Recorder again;
    again.action = [&](int n) {
        if (n == 1) {
            timer.KillTimer();
            EXPECT_TRUE(timer.SetInterval(1500));
        }
    };
    // The client is exchanged while the timer stands still, so no callback can fall between the
    // two recorders.
    timer.SetClient(&again);
    ASSERT_TRUE(timer.SetInterval(1000));
    // Callback 1 kills and restarts; reaching 4 takes three more callbacks under the new interval.
    EXPECT_TRUE(again.WaitForCount(4));
    EXPECT_EQ(1500, timer.GetInterval());
    timer.KillTimer();
}

TEST(AlertableTimer, DestroyedFromInsideItsCallback) {
    // On the heap, so that the callback can delete it. The recorder stays on the stack and
    // outlives the timer.
    auto* timer = new AlertableTimer;
    Recorder rec;
    std::atomic<bool> destroyed{false};
    rec.action = [&](int n) {
        if (n == 2) {
            delete timer;  // the thread must finish without touching the object
            destroyed = true;
        }
    };
    timer->SetClient(&rec);
    ASSERT_TRUE(timer->SetInterval(1000));
    // The second count is visible before the action deletes the timer, so the flag has to be
    // awaited too.
    ASSERT_TRUE(rec.WaitForCount(2));
    while (!destroyed.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(2, rec.Count());
}

TEST(AlertableTimer, DestructorStopsARunningTimer) {
    // Declared outside the block, so the recorder is still there while the timer's destructor
    // stops the thread, without a KillTimer.
    Recorder rec;
    {
        AlertableTimer timer;
        timer.SetClient(&rec);
        ASSERT_TRUE(timer.SetInterval(500));
        ASSERT_TRUE(rec.WaitForCount(2));
    }
    const int count = rec.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count, rec.Count());
}

TEST(AlertableTimer, WithoutAClientTheThreadIdles) {
    AlertableTimer timer;
    ASSERT_TRUE(timer.SetInterval(1000));
    // Several periods pass with no client to call, and the thread must survive them.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Recorder rec;
    timer.SetClient(&rec);  // picked up at the next period
    EXPECT_EQ(&rec, timer.GetClient());
    EXPECT_TRUE(rec.WaitForCount(2));
    timer.KillTimer();
}

TEST(AlertableTimer, ClientErrorsGoToTheMainThreadAndTheTimerGoesOn) {
    AlertableTimer timer;
    Recorder rec;
    // The first callback throws on the timer's thread. Reaching a count of 3 shows that the
    // exception ended neither the thread nor the timer.
    rec.action = [](int n) {
        if (n == 1) throw std::runtime_error("client failed");
    };
    timer.SetClient(&rec);
    ASSERT_TRUE(timer.SetInterval(1000));
    ASSERT_TRUE(rec.WaitForCount(3));
    timer.KillTimer();
    // The error is waiting for the main thread, so dispatching from another one would prove
    // nothing.
    ASSERT_TRUE(Threads::ThreadControl::IsMainThread());
    try {
        Threads::Messaging::DispatchMessages();
        FAIL() << "the client's error did not reach the main thread";
    } catch (const XError& e) {
        // The exception arrives as an XError: its kind becomes the error's name and its what()
        // text travels in the context.
        EXPECT_TRUE(e.Is("std::exception"));
        EXPECT_STREQ("client failed", e.ContextStr("str what"));
    }
}

TEST(AlertableTimer, ResolutionIsAtLeastOneMicrosecond) {
    AlertableTimer timer;
    const int64_t res = timer.GetResolutionInMicroSecs();
    EXPECT_GE(res, 1);
    // The upper limit of 10 ms leaves room for systems with a coarse clock tick.
    EXPECT_LE(res, 10000);
}

}  // namespace
