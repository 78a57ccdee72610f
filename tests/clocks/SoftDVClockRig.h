// Test rig of the timer-driven and multi-device clocks: a test device whose position an audio
// thread advances at 48 kHz times the device's play speed, a client that records its callbacks,
// and a drain of the errors handed to the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "APlayerClock.h"
#include "DeviceTestUtil.h"
#include "TestDevice.h"
#include "Threads.h"

namespace kivtest {

constexpr double kRigRate = 48000.0;

// A device ready to play at 48 kHz: parameters at their defaults, prepared and armed forward.
inline TestDevice* MakeArmedDevice() {
    TestDevice* dev = MakeRestarted();
    dev->SetDevParam(3, 48000);
    dev->Prepare();
    dev->Arm(1);
    return dev;
}

// Advances the device position (parameter 6) from its own thread while the device plays, by
// 48000 x the device's play speed per second, as an audio thread would.
class PositionFeeder {
public:
    explicit PositionFeeder(TestDevice* dev) : iDev(dev) {}
    ~PositionFeeder() { Stop(); }
    PositionFeeder(const PositionFeeder&) = delete;
    PositionFeeder& operator=(const PositionFeeder&) = delete;

    void Start() {
        iStop = false;
        iThread = std::thread([this] { run(); });
    }
    void Stop() {
        iStop = true;
        if (iThread.joinable()) iThread.join();
    }
    // Holds the position still (a stalled device) until Resume.
    void Hold() { iHold = true; }
    void Resume() { iHold = false; }
    // Moves the position on by n samples at once (a device that catches up in a burst).
    void Jump(int64_t n) { iJump.fetch_add(n); }
    int64_t Steps() const { return iSteps.load(); }

private:
    void run() {
        double pos = static_cast<double>(iDev->GetDevParam(6));
        auto last = std::chrono::steady_clock::now();
        while (!iStop.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            const auto now = std::chrono::steady_clock::now();
            const double dt = std::chrono::duration<double>(now - last).count();
            last = now;
            if (!iDev->IsPlaying()) {
                pos = static_cast<double>(iDev->GetDevParam(6));
                continue;
            }
            const int64_t jump = iJump.exchange(0);
            if (iHold.load() && jump == 0) continue;
            const double speed = static_cast<double>(static_cast<int32_t>(iDev->GetDevParam(4))) / 16777216.0;
            if (!iHold.load()) pos += speed * kRigRate * dt;
            pos += static_cast<double>(jump);
            iDev->SetDevParam(6, static_cast<int64_t>(std::floor(pos)));
            iSteps.fetch_add(1);
        }
    }

    TestDevice* iDev;
    std::thread iThread;
    std::atomic<bool> iStop{false};
    std::atomic<bool> iHold{false};
    std::atomic<int64_t> iJump{0};
    std::atomic<int64_t> iSteps{0};
};

// Records the monotonic time of every callback; an optional hook runs inside the callback.
class RecordingClient : public PlayerClockCBClient {
public:
    RecordingClient() { iTimes.reserve(1 << 16); }
    void ClockCallback() override {
        const int64_t now = Threads::TimeAPI::Now();
        {
            std::lock_guard<std::mutex> g(iLock);
            iTimes.push_back(now);
        }
        iCount.fetch_add(1);
        if (iHook) iHook();
    }
    int64_t Count() const { return iCount.load(); }
    std::vector<int64_t> Times() const {
        std::lock_guard<std::mutex> g(iLock);
        return iTimes;
    }
    // Callbacks recorded at or after t.
    int64_t CountSince(int64_t t) const {
        std::lock_guard<std::mutex> g(iLock);
        int64_t n = 0;
        for (int64_t x : iTimes) n += x >= t ? 1 : 0;
        return n;
    }

    std::function<void()> iHook;  // set before callbacks start

private:
    mutable std::mutex iLock;
    std::vector<int64_t> iTimes;
    std::atomic<int64_t> iCount{0};
};

// Runs the messages waiting for the main thread (the calling thread must be it) and returns
// the codes of the errors they raised.
inline std::vector<std::string> DrainMainThread() {
    std::vector<std::string> codes;
    for (int guard = 0; guard < 1000; ++guard) {
        try {
            if (Threads::Messaging::DispatchMessages() == 0) break;
        } catch (const XError& e) {
            codes.push_back(e.Code() ? e.Code() : "");
        }
    }
    return codes;
}

inline void SleepMicros(int64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// Waits until pred holds or timeoutMicros pass; true when it held.
inline bool WaitFor(const std::function<bool()>& pred, int64_t timeoutMicros) {
    const int64_t end = Threads::TimeAPI::Now() + timeoutMicros;
    while (!pred()) {
        if (Threads::TimeAPI::Now() > end) return false;
        SleepMicros(200);
    }
    return true;
}

}  // namespace kivtest
