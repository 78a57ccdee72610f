// A device module for the clock tests, stress tests and benchmark: its sample position advances
// by the frame's samples times its speed, a speed change takes effect at the sample it
// projects (a configurable lead ahead of the position), and an audio thread can run its
// interrupts on a wall-clock schedule.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "AAudioDev.h"
#include "CoreServices.h"
#include "InterruptThread.h"
#include "KivModuleBase.h"
#include "Threads.h"

namespace kivtest {

class ClockTestDevice : public KivModuleBase<ClockTestDevice> {
public:
    // A stopped device at `rate` Hz whose interrupts move `frame` samples.
    static ClockTestDevice* Make(int32_t rate = 48000, int32_t frame = 48) {
        ClockTestDevice* d = MakeModule("ClockKIV", 1);
        d->SetDevParam(kivDevPar::SRate, rate);
        d->SetDevParam(kivDevPar::AudioFrameSize, frame);
        return d;
    }
    // The same with the description's sample-rate list (for the pulled-rate table).
    void SetRateList(const int32_t* rates, int32_t n) {
        for (int32_t i = 0; i < n && i < 26; ++i) iDevInfo.kivSampleRates[i] = rates[i];
        iDevInfo.kivNSampleRates = n;
    }
    void SetIntSamples(int32_t n) { iDevInfo.kivIntSamples = n; }

    // Prepared and armed in dir, position at `pos`; Play (or a clock's start) makes it play.
    void ArmAt(int dir, int32_t pos) {
        if (!IsStopped()) Stop();
        Prepare();
        Arm(dir);
        SetDevParam(kivDevPar::SamplePos, pos);
    }

    int32_t Position() { return static_cast<int32_t>(GetDevParam(kivDevPar::SamplePos)); }

    // Samples ahead of the position at which a new speed takes effect (0: at once).
    std::atomic<int32_t> iLead{0};

    // One interrupt, as a module's audio thread makes it.
    void Interrupt() {
        StInterruptsOff gate;
        HandleInterrupt();
    }

    void GetProjectedSpeedTransitionSample(int32_t, int64_t* samplePos) override {
        std::lock_guard<std::mutex> g(iSpeedLock);
        const int32_t lead = iLead.load();
        int32_t p = static_cast<int32_t>(static_cast<uint32_t>(Position()) +
                                         static_cast<uint32_t>(lead * (iDirection < 0 ? -1 : 1)));
        // Never before a switch already waiting: switches come in the order they were asked for.
        if (!iSwitches.empty() && lead > 0) {
            const int32_t last = iSwitches.back().pos;
            const int32_t ahead = static_cast<int32_t>(static_cast<uint32_t>(p) - static_cast<uint32_t>(last));
            if (ahead * (iDirection < 0 ? -1 : 1) < 0) p = last;
        }
        iProjected = p;
        iHaveProjected = true;
        *samplePos = p;
    }

    // Called as a new speed arrives, with false before the device takes it up (between the
    // projection of the transition sample and the device knowing of the switch) and with true
    // once it has.
    std::function<void(bool taken)> iOnChangeSpeed;

    void ChangeSpeed(int32_t speed) override {
        if (iOnChangeSpeed) iOnChangeSpeed(false);
        changeSpeed(speed);
        if (iOnChangeSpeed) iOnChangeSpeed(true);
    }

private:
    void changeSpeed(int32_t speed) {
        std::lock_guard<std::mutex> g(iSpeedLock);
        const double s = std::fabs(speed / 16777216.0);
        if (iLead.load() <= 0 || !iHaveProjected) {
            iSwitches.clear();
            iSpeed = s;
        } else if (!iSwitches.empty() && iSwitches.back().pos == iProjected) {
            iSwitches.back().speed = s;
        } else {
            iSwitches.push_back({iProjected, s});
        }
        iHaveProjected = false;
    }

protected:
    void ProcessOneFrame(int32_t nSamps, int32_t, int dir) override {
        std::lock_guard<std::mutex> g(iSpeedLock);
        int32_t pos = Position();
        double out = nSamps;  // output samples of this frame still to play
        while (!iSwitches.empty()) {
            const Switch sw = iSwitches.front();
            const int64_t dist = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(sw.pos) -
                                                                           static_cast<uint32_t>(pos))) * dir;
            if (dist > 0) {
                if (!(iSpeed > 0.0)) break;
                const double need = (dist - iFrac) / iSpeed;
                if (need > out) break;
                out -= need;
                pos = sw.pos;
                iFrac = 0.0;
            }
            // A switch asked for behind the position (too short a lead) takes effect where
            // the device is.
            iSpeed = sw.speed;
            iSwitches.pop_front();
        }
        iFrac += out * iSpeed;
        const int64_t whole = static_cast<int64_t>(std::floor(iFrac));
        iFrac -= static_cast<double>(whole);
        pos = static_cast<int32_t>(static_cast<uint32_t>(pos) + static_cast<uint32_t>(whole * dir));
        SetDevParam(kivDevPar::SamplePos, pos);
    }
    void SuspendOneFrame(int32_t, int32_t, int) override {}

private:
    struct Switch {
        int32_t pos;
        double speed;
    };
    std::mutex iSpeedLock;
    double iSpeed = 1.0;
    double iFrac = 0.0;
    std::deque<Switch> iSwitches;
    int32_t iProjected = 0;
    bool iHaveProjected = false;
};

// Runs the device's interrupts from a thread of its own, one per frame of wall-clock time:
// when the thread wakes late it makes up the frames due, so the position follows real time.
class AudioThread : public InterruptThread {
public:
    AudioThread(ClockTestDevice* dev, int64_t frameMicros)
        : InterruptThread(dev, {Pacing::kWallClock, std::chrono::microseconds(frameMicros), std::chrono::microseconds(100)}) {}
};

}  // namespace kivtest
