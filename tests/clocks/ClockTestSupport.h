// Shared pieces of the clock tests: probes that open the clocks' protected operations, a holder
// that disposes of a clock, and a client that counts its callbacks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "ClockTestDevice.h"
#include "DeviceTestUtil.h"
#include "KIVInterpolatedPlayerClock.h"
#include "KIVKernelClock.h"
#include "KIVPlayerClock.h"

namespace kivtest {

template <class Base>
class ClockProbe : public Base {
public:
    explicit ClockProbe(AAudioDev* dev) : Base(dev) {}
    using Base::AdjustPlayRateForPulldown;
    using Base::ForceRateState;
    using Base::IsRunning;
    using Base::ReplaceRateState;
    using Base::TimeFromKIVPosition;
};
using KernelProbe = ClockProbe<KIVKernelClock>;
using InterpolatedProbe = ClockProbe<KIVInterpolatedPlayerClock>;

// Disposes of a clock (before the device it follows) at scope end.
template <class C>
struct ClockHolder {
    explicit ClockHolder(C* c) : clock(c) {}
    ~ClockHolder() {
        if (clock) clock->Dispose();
    }
    ClockHolder(const ClockHolder&) = delete;
    ClockHolder& operator=(const ClockHolder&) = delete;
    C* operator->() const { return clock; }
    C* clock;
};

// A device made with ClockTestDevice::Make, disposed of at scope end.
struct ClockDevice {
    explicit ClockDevice(int32_t rate = 48000, int32_t frame = 48) : dev(ClockTestDevice::Make(rate, frame)) {}
    ~ClockDevice() {
        if (dev) dev->Dispose();
    }
    ClockDevice(const ClockDevice&) = delete;
    ClockDevice& operator=(const ClockDevice&) = delete;
    ClockTestDevice* operator->() const { return dev; }
    ClockTestDevice* dev;
};

class CountingClient : public PlayerClockCBClient {
public:
    void ClockCallback() override {
        ++iCalls;
        if (iOnCall) iOnCall();
    }
    std::atomic<int64_t> iCalls{0};
    std::function<void()> iOnCall;
};

inline int64_t TimeOf(APlayerClock* c) {
    int64_t t = 0;
    c->TellTime(&t);
    return t;
}

}  // namespace kivtest
