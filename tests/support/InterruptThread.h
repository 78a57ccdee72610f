// A device's audio thread for the tests: interrupts from a thread of its own, each under the
// interrupt gate as a module takes it, at the pace the test sets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "AAudioDev.h"
#include "CoreServices.h"

namespace kivtest {

class InterruptThread {
public:
    struct Pacing {
        enum Kind {
            kPeriodic,    // one interrupt every step, slept for until it is due
            kBackToBack,  // one after another, a busy pause of step between them (the host gets the gate too)
            kWallClock,   // one per step of time since the start: a late wake makes up the interrupts due
        };
        Kind kind;
        std::chrono::microseconds step;
        std::chrono::microseconds poll;  // WaitFor's pause between looks at the count; zero yields
    };

    InterruptThread(AAudioDev* dev, Pacing pacing) : iDev(dev), iPacing(pacing), iThread([this] { run(); }) {}
    ~InterruptThread() { Join(); }
    InterruptThread(const InterruptThread&) = delete;
    InterruptThread& operator=(const InterruptThread&) = delete;

    // Ends the thread after the interrupt in progress.
    void Join() {
        iQuit.store(true);
        if (iThread.joinable()) iThread.join();
    }
    int64_t Interrupts() const { return iCount.load(); }
    // Returns once `more` interrupts have run after the call.
    void WaitFor(int64_t more) const {
        const int64_t target = iCount.load() + more;
        while (iCount.load() < target) {
            if (iPacing.poll.count() > 0) std::this_thread::sleep_for(iPacing.poll);
            else std::this_thread::yield();
        }
    }

private:
    void interrupt() {
        {
            StInterruptsOff gate;
            iDev->HandleInterrupt();
        }
        iCount.fetch_add(1);
    }

    void run() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point t0 = Clock::now();
        Clock::time_point next = t0;
        while (!iQuit.load()) {
            switch (iPacing.kind) {
                case Pacing::kPeriodic:
                    next += iPacing.step;
                    std::this_thread::sleep_until(next);
                    interrupt();
                    break;
                case Pacing::kBackToBack: {
                    interrupt();
                    const Clock::time_point until = Clock::now() + iPacing.step;
                    while (Clock::now() < until) {
                    }
                    break;
                }
                case Pacing::kWallClock: {
                    const int64_t due = (Clock::now() - t0) / iPacing.step;
                    while (iCount.load() < due && !iQuit.load()) interrupt();
                    std::this_thread::sleep_for(iPacing.step / 2);
                    break;
                }
            }
        }
    }

    AAudioDev* iDev;
    const Pacing iPacing;
    std::atomic<bool> iQuit{false};
    std::atomic<int64_t> iCount{0};
    std::thread iThread;  // last: the thread starts once the rest is set up
};

}  // namespace kivtest
