// Continuity of the device clocks against a device whose position advances from an audio
// thread in real time: time never runs back while playing, stays with the samples played, and
// readers on many threads see only whole rate states while a control thread changes the rate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../clocks/ClockTestSupport.h"
#include "Threads.h"

using namespace kivtest;

namespace {

#ifdef KIV_UNDER_TSAN
constexpr int64_t kMinInterrupts = 60;
constexpr int kRateChanges = 300;
#else
constexpr int64_t kMinInterrupts = 300;
constexpr int kRateChanges = 3000;
#endif
constexpr int64_t kReads = 100000;
constexpr int32_t kRate = 48000;
constexpr int32_t kFrame = 48;  // 1 ms per interrupt at unity
constexpr int64_t kFrameUs = 1000;

enum class Kind { kKernel, kPlayer, kInterpolated };

KIVKernelClock* MakeClock(Kind kind, AAudioDev* dev) {
    switch (kind) {
        case Kind::kKernel: return new KIVKernelClock(dev);
        case Kind::kPlayer: return new KIVPlayerClock(dev);
        case Kind::kInterpolated: return new KIVInterpolatedPlayerClock(dev);
    }
    return nullptr;
}

// The clock time of sample position pos, for a run that began at startUs at position p0 and
// kept one rate: the kernel clock counts half a sample more (it rounds the sample count).
int64_t ExpectedAt(Kind kind, int64_t startUs, int32_t p0, int32_t pos, int dir, double sps) {
    const double d = static_cast<double>(static_cast<int64_t>(pos - p0) * dir);
    const double half = kind == Kind::kInterpolated ? 0.0 : 0.5;
    return startUs + static_cast<int64_t>((d + half) / sps * 1e6);
}

struct MonotonicCase {
    const char* name;
    Kind kind;
    int dir;
    double rate;
};

// 100,000 consecutive reads while the audio thread plays: each at least the one before, and
// between the times of the positions seen just before and just after it.
TEST(ClockContinuity, NeverBackwardsAndWithThePlayedSamples) {
    const MonotonicCase cases[] = {
        {"kernel forward", Kind::kKernel, 1, 1.0},
        {"kernel reverse", Kind::kKernel, -1, -1.0},
        {"player forward at 2x", Kind::kPlayer, 1, 2.0},
        {"interpolated forward", Kind::kInterpolated, 1, 1.0},
        {"interpolated reverse at 0.5x", Kind::kInterpolated, -1, -0.5},
    };
    for (const MonotonicCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClockDevice dev(kRate, kFrame);
        ClockHolder<KIVKernelClock> clock(MakeClock(c.kind, dev.dev));
        const int32_t p0 = c.dir > 0 ? 1000 : -1000;
        dev->ArmAt(c.dir, p0);
        clock->SetPlayRate(c.rate);
        const double sps = std::fabs(c.rate) * kRate;
        int64_t now = 0;
        QxMicroseconds(&now);
        const int64_t startUs = now;
        clock->Start(static_cast<double>(startUs) / 1e6);
        AudioThread audio(dev.dev, kFrameUs);

        int64_t last = INT64_MIN, reads = 0, worstEarly = 0, worstLate = 0;
        bool ok = true;
        while ((reads < kReads || audio.Interrupts() < kMinInterrupts) && ok) {
            const int32_t before = dev->Position();
            int64_t t = 0;
            clock->TellTime(&t);
            const int32_t after = dev->Position();
            ++reads;
            if (t < last) {
                ADD_FAILURE() << "read " << reads << " went back from " << last << " to " << t;
                ok = false;
            }
            last = t;
            const int64_t lo = ExpectedAt(c.kind, startUs, p0, before, c.dir, sps);
            const int64_t hi = ExpectedAt(c.kind, startUs, p0, after, c.dir, sps);
            if (t < lo - 1) worstEarly = std::max(worstEarly, lo - t);
            if (t > hi + 1) worstLate = std::max(worstLate, t - hi);
            if ((reads & 1023) == 0) std::this_thread::yield();
        }
        audio.Join();
        EXPECT_LT(worstEarly, kFrameUs);  // within one interrupt frame of the samples played
        EXPECT_LT(worstLate, kFrameUs);
        EXPECT_EQ(0, worstEarly);
        EXPECT_EQ(0, worstLate);
        EXPECT_GE(reads, kReads);
        // The position followed real time, so the clock did too (loosely: a loaded machine
        // wakes the audio thread late).
        QxMicroseconds(&now);
        EXPECT_LT(std::llabs(last - now), 200000);
        EXPECT_GT(last, startUs);
    }
}

// The invariant of a whole rate state: a record torn between two publications breaks it.
bool IsWholeState(const kivRateState_t& s) {
    const double k = kRate;
    return s.iSampsPerSec == std::fabs(s.iDeviceSpeed) * k && s.iDirection == (s.iDeviceSpeed < 0 ? -1 : 1) &&
           s.iNearUnity == (s.iDeviceSpeed >= 0.99 && s.iDeviceSpeed <= 1.01 ? 1 : 0) &&
           s.iMediaRate == s.iDeviceSpeed * k / k;
}

struct ReaderCase {
    const char* name;
    Kind kind;
    bool monotonic;  // the interpolated clock switches exactly at the device's sample
};

// Four readers call TellTime and read the rate state while a control thread changes the rate;
// the device's interrupt calls the player clock's client, which reads the time as well.
TEST(ClockContinuity, ReadersSeeOnlyWholeRateStates) {
    const ReaderCase cases[] = {
        {"kernel", Kind::kKernel, false},
        {"player, with a client on the interrupt path", Kind::kPlayer, false},
        {"interpolated", Kind::kInterpolated, true},
    };
    const double rates[] = {1.0, 2.0, 0.5, 1.25, 0.75, 1.5};  // exact in 8.24
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClockDevice dev(kRate, kFrame);
        dev->iLead = 10 * kFrame;  // several frames at the highest rate
        ClockHolder<KIVKernelClock> clock(MakeClock(c.kind, dev.dev));
        dev->ArmAt(1, 0);
        CountingClient client;
        std::atomic<int64_t> clientTorn{0};
        client.iOnCall = [&] {
            TimeOf(clock.clock);
            if (!IsWholeState(clock->ReadRateState())) ++clientTorn;
        };
        if (c.kind == Kind::kPlayer) {
            clock->SetTimerCB(&client, 0, 1);
        } else {
            clock->Start();
        }
        AudioThread audio(dev.dev, kFrameUs);
        std::atomic<bool> stop{false};
        std::atomic<int64_t> torn{0}, backwards{0}, jumps{0}, reads{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 4; ++r) {
            readers.emplace_back([&] {
                int64_t last = INT64_MIN;
                while (!stop.load()) {
                    int64_t t = 0;
                    clock->TellTime(&t);
                    int64_t wall = 0;
                    QxMicroseconds(&wall);
                    if (!IsWholeState(clock->ReadRateState())) ++torn;
                    if (t < last) ++backwards;
                    // No jump ahead: the samples played are never more than real time since
                    // the start (the audio thread runs late, never early), whatever the rate.
                    if (t > wall + 2 * kFrameUs) ++jumps;
                    last = t;
                    ++reads;
                }
            });
        }
        for (int i = 0; i < kRateChanges; ++i) {
            clock->SetPlayRate(rates[i % 6]);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            // Every change is read several times before the next: how many reads a fixed sleep
            // allows depends on how busy the machine is, so the readers are waited for.
            const int64_t seen = reads.load();
            while (reads.load() < seen + 4) std::this_thread::yield();
        }
        stop.store(true);
        for (std::thread& t : readers) t.join();
        audio.Join();
        if (c.kind == Kind::kPlayer) clock->SetTimerCB(nullptr, 0, 1);
        EXPECT_EQ(0, torn.load());
        EXPECT_EQ(0, clientTorn.load());
        EXPECT_GE(reads.load(), 4 * kRateChanges);
        if (c.kind == Kind::kPlayer) {
            EXPECT_GT(client.iCalls.load(), 10);
        }
        if (c.monotonic) {
            EXPECT_EQ(0, backwards.load());
            EXPECT_EQ(0, jumps.load());
        }
    }
}

}  // namespace
