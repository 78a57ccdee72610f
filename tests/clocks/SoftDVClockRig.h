// Test rig of the timer-driven and multi-device clocks: an armed test device, a client that
// records its callbacks, and a drain of the errors handed to the main thread.
#pragma once

#include <atomic>
#include <chrono>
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
#include "WaitUntil.h"

namespace kivtest {

// A device ready to play at 48 kHz: parameters at their defaults, prepared and armed forward.
inline TestDevice* MakeArmedDevice() {
    TestDevice* dev = MakeRestarted();
    dev->SetDevParam(3, 48000);
    dev->Prepare();
    dev->Arm(1);
    return dev;
}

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

// Waits until pred holds or timeoutMicros pass, looking every 200 us; true when it held.
inline bool WaitFor(const std::function<bool()>& pred, int64_t timeoutMicros) {
    return WaitUntil(pred, static_cast<double>(timeoutMicros) / 1e6, std::chrono::microseconds(200));
}

}  // namespace kivtest
