// The alertable timer's thread: absolute-deadline sleeps on CLOCK_MONOTONIC, a callback per
// period, and stopping that is safe from any thread including the callback itself.
#include "AlertableTimer.h"

#include <time.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include "Threads.h"
#include "XError.h"

namespace Core {

namespace {
// A sleep is cut into slices of at most this length so that a kill or a restart from another
// thread is noticed promptly; each slice still ends on an absolute deadline.
constexpr int64_t kSleepSliceMicros = 10000;

void sleepUntil(int64_t deadlineMicros) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(deadlineMicros / 1000000);
    ts.tv_nsec = static_cast<long>((deadlineMicros % 1000000) * 1000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
}  // namespace

struct AlertableTimer::Shared {
    mutable std::mutex lock;
    AlertableTimerCallback* client = nullptr;
    int64_t interval = 0;
    int64_t nextDeadline = 0;
    bool stop = true;           // the wanted state: no callbacks
    bool threadRunning = false;  // the thread is in its loop (cleared by the thread as it leaves)
    std::thread thread;
    std::thread::id threadId;
    // Bumped by every SetInterval and KillTimer, so a sleeping thread notices between slices.
    std::atomic<uint64_t> generation{0};
    std::atomic<int64_t> missed{0};

    void run();
};

void AlertableTimer::Shared::run() {
    Threads::ThreadControl::Self("KIV timer");
    for (;;) {
        int64_t deadline;
        uint64_t gen;
        {
            std::lock_guard<std::mutex> g(lock);
            if (stop) {
                threadRunning = false;
                return;
            }
            deadline = nextDeadline;
            gen = generation.load();
        }
        bool changed = false;
        for (;;) {
            const int64_t now = Threads::TimeAPI::Now();
            if (now >= deadline) break;
            sleepUntil(deadline - now > kSleepSliceMicros ? now + kSleepSliceMicros : deadline);
            if (generation.load() != gen) {
                changed = true;
                break;
            }
        }
        if (changed) continue;

        AlertableTimerCallback* c;
        {
            std::lock_guard<std::mutex> g(lock);
            if (stop || generation.load() != gen) continue;
            const int64_t now = Threads::TimeAPI::Now();
            nextDeadline += interval;
            while (nextDeadline <= now) {
                nextDeadline += interval;
                missed.fetch_add(1, std::memory_order_relaxed);
            }
            c = client;
        }
        if (!c) continue;
        // A client's error must not end the timer thread: it goes to the main thread.
        XError err = XCatchBarrier(__FILE__, __LINE__, [c] { c->TimerCallback(); });
        if (!err.IsEmpty()) Threads::Messaging::RaiseExceptionInMainThread(&err);
    }
}

AlertableTimer::AlertableTimerCallback::~AlertableTimerCallback() = default;

AlertableTimer::AlertableTimer() : iShared(std::make_shared<Shared>()) {}

AlertableTimer::~AlertableTimer() {
    Shared& s = *iShared;
    std::thread toJoin;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.stop = true;
        s.client = nullptr;
        s.generation.fetch_add(1);
        if (s.thread.joinable()) {
            if (std::this_thread::get_id() == s.threadId) {
                s.thread.detach();  // destroyed by its own callback: the thread ends by itself
            } else {
                toJoin = std::move(s.thread);
            }
        }
    }
    if (toJoin.joinable()) toJoin.join();
}

void AlertableTimer::SetClient(AlertableTimerCallback* client) {
    std::lock_guard<std::mutex> g(iShared->lock);
    iShared->client = client;
}

AlertableTimer::AlertableTimerCallback* AlertableTimer::GetClient() const {
    std::lock_guard<std::mutex> g(iShared->lock);
    return iShared->client;
}

bool AlertableTimer::SetInterval(int64_t micros) {
    if (micros <= 0) return false;
    Shared& s = *iShared;
    std::thread stale;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.interval = micros;
        s.nextDeadline = Threads::TimeAPI::Now() + micros;
        s.stop = false;
        s.generation.fetch_add(1);
        if (s.threadRunning) return true;  // the live thread takes the new period
        stale = std::move(s.thread);       // a thread that has left its loop, or none
    }
    if (stale.joinable()) stale.join();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.threadRunning || s.stop) return true;  // another call got here first
    try {
        s.thread = std::thread([shared = iShared] { shared->run(); });
    } catch (const std::system_error&) {
        s.stop = true;
        return false;
    }
    s.threadId = s.thread.get_id();
    s.threadRunning = true;
    return true;
}

void AlertableTimer::KillTimer() {
    Shared& s = *iShared;
    std::thread toJoin;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.stop = true;
        s.generation.fetch_add(1);
        if (s.thread.joinable() && std::this_thread::get_id() != s.threadId) toJoin = std::move(s.thread);
    }
    if (toJoin.joinable()) toJoin.join();
}

int64_t AlertableTimer::GetResolutionInMicroSecs() const {
    timespec res;
    if (::clock_getres(CLOCK_MONOTONIC, &res) != 0) return 1;
    const int64_t ns = static_cast<int64_t>(res.tv_sec) * 1000000000 + res.tv_nsec;
    const int64_t us = (ns + 999) / 1000;
    return us < 1 ? 1 : us;
}

bool AlertableTimer::IsRunning() const {
    std::lock_guard<std::mutex> g(iShared->lock);
    return !iShared->stop && iShared->threadRunning;
}

int64_t AlertableTimer::GetInterval() const {
    std::lock_guard<std::mutex> g(iShared->lock);
    return iShared->interval;
}

int64_t AlertableTimer::MissedPeriods() const { return iShared->missed.load(std::memory_order_relaxed); }

bool AlertableTimer::IsTimerThread() const {
    std::lock_guard<std::mutex> g(iShared->lock);
    return iShared->threadRunning && std::this_thread::get_id() == iShared->threadId;
}

}  // namespace Core
