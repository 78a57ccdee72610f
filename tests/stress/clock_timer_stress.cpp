// Timer and multi-device proofs on real threads: the SoftDV clock's mean callback period and
// drift at several rates against a device whose position an audio thread advances, stall
// recovery, catch-up after a lag, stopping while a callback runs, the refusal to be destroyed
// from its own callback; and a multi-device clock whose delayed sub-clock starts by timed
// message. Means and drift are judged, never single ticks: a loaded machine delays single ticks
// by milliseconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../clocks/ClockTestDevice.h"
#include "../clocks/SoftDVClockRig.h"
#include "KIVSoftDVPlayerClock.h"
#include "KivKivClock.h"

using namespace kivtest;

namespace {

#if defined(KIV_UNDER_TSAN)
constexpr int64_t kRunMicros = 1200000;
constexpr int kRepeats = 2;
#else
constexpr int64_t kRunMicros = 2000000;
constexpr int kRepeats = 5;
#endif

constexpr int64_t kPeriod = 20000;  // client period, microseconds of media time
constexpr double kRate = 48000.0;
constexpr int64_t kFrameMicros = 1000;  // 48 samples per interrupt at unity

// A device whose audio thread runs its interrupts in real time: its position moves by 48000
// samples a second times its speed, and stands still while the thread is held. The thread is
// started (Resume) once the clock has played the device: an armed device's interrupts already run
// frames and move the position, so a device running before its clock starts it (a delayed
// sub-clock's above all) would be ahead of the position the clock takes as its start.
struct PlayingDevice {
    PlayingDevice() : dev(ClockTestDevice::Make(48000, 48)) { dev->ArmAt(1, 0); }
    ~PlayingDevice() {
        Hold();
        dev->Dispose();
    }
    void Hold() { audio.reset(); }
    void Resume() { audio.reset(new AudioThread(dev, kFrameMicros)); }
    ClockTestDevice* dev;
    std::unique_ptr<AudioThread> audio;
};

// A playing device and a SoftDV clock on it.
struct TimerRig {
    TimerRig() : clock(new KIVSoftDVPlayerClock(device.dev)) {}
    ~TimerRig() {
        clock->StopCBs();
        device.Hold();
        clock->Dispose();
        DrainMainThread();
    }
    void Start(double rate) {
        clock->SetPlayRate(rate);
        clock->SetCBInfo(&client, 0, kPeriod);
        clock->StartCBs();
        device.Resume();
    }
    PlayingDevice device;
    KIVSoftDVPlayerClock* clock;
    RecordingClient client;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Schedule {
    double meanPeriod;  // microseconds between callbacks, over the whole run
    double drift;       // how far the late callbacks sit from the early ones' schedule
    size_t n;
};

// Callback times against the ideal schedule t0 + k x interval: the mean period, and the drift
// over the whole run, as the median of the slopes between every two callbacks' offsets (per
// callback) times the run's length in callbacks. A drifting clock moves the offsets steadily, so
// every pair gives its slope. A stretch in which a loaded machine starves the device's thread
// (callbacks late, then caught up) biases only the pairs with one end inside it, and only those
// with the other end before it all one way, so up to a third of the run can be late before the
// median moves. The medians of the first and last thirds that judged it before moved once a
// sixth was: under the address sanitizer on two CPUs one run put the drift at 58 ms at a 20 ms
// interval while its mean period was right to 3 %.
Schedule judge(const std::vector<int64_t>& times, size_t skip, double interval) {
    Schedule s{0.0, 0.0, 0};
    if (times.size() < skip + 20) return s;
    const int64_t t0 = times[skip];
    std::vector<double> offsets;
    for (size_t k = skip; k < times.size(); ++k)
        offsets.push_back(static_cast<double>(times[k] - t0) - static_cast<double>(k - skip) * interval);
    s.n = offsets.size();
    s.meanPeriod = static_cast<double>(times.back() - t0) / static_cast<double>(s.n - 1);
    std::vector<double> slopes;
    slopes.reserve(s.n * (s.n - 1) / 2);
    for (size_t i = 0; i < s.n; ++i)
        for (size_t j = i + 1; j < s.n; ++j)
            slopes.push_back((offsets[j] - offsets[i]) / static_cast<double>(j - i));
    s.drift = median(slopes) * static_cast<double>(s.n - 1);
    return s;
}

// Runs fn on a helper thread; a call that does not return within the deadline is a deadlock,
// and the binary ends rather than hang.
void RunWithDeadline(const char* what, const std::function<void()>& fn, int64_t deadlineMicros = 10000000) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
    });
    if (!WaitFor([&] { return done.load(); }, deadlineMicros)) {
        std::fprintf(stderr, "%s did not return: deadlock\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    }
    t.join();
}

}  // namespace

TEST(SoftDVTimerStress, MeanPeriodAndNoDriftAtEachRate) {
    // Tolerances: the mean period within 2 %, the drift within one interval.
    for (double rate : {0.5, 1.0, 2.0}) {
        SCOPED_TRACE(rate);
        const double interval = static_cast<double>(kPeriod) / rate;
        TimerRig rig;
        rig.Start(rate);
        SleepMicros(kRunMicros);
        rig.clock->StopCBs();
        const std::vector<int64_t> times = rig.client.Times();
        const double expected = static_cast<double>(kRunMicros) / interval;
        EXPECT_GT(static_cast<double>(times.size()), 0.8 * expected);
        EXPECT_LT(static_cast<double>(times.size()), 1.1 * expected + 3);
        const Schedule s = judge(times, 2, interval);
        ASSERT_GT(s.n, 0u);
        EXPECT_NEAR(interval, s.meanPeriod, 0.02 * interval);
        EXPECT_LT(std::abs(s.drift), interval);
        std::printf("rate %.1f: %zu callbacks, mean period %.1f us (interval %.0f), drift %.0f us, mean tick %lld us\n",
                    rate, times.size(), s.meanPeriod, interval, s.drift,
                    static_cast<long long>(rig.clock->GetMeanTickPeriod()));
    }
}

TEST(SoftDVTimerStress, RecoversFromAStall) {
    const double interval = static_cast<double>(kPeriod);
    TimerRig rig;
    rig.Start(1.0);
    SleepMicros(kRunMicros / 4);
    rig.device.Hold();
    const int64_t heldAt = Threads::TimeAPI::Now();
    EXPECT_TRUE(WaitFor([&] { return rig.clock->GetStallCount() > 0; }, 2000000));
    SleepMicros(kRunMicros / 4);
    const int64_t resumedAt = Threads::TimeAPI::Now();
    // The last moving tick may still call back (with catch-up when it ran late); after that,
    // nothing while the device stands still.
    const int64_t duringStall = rig.client.CountSince(heldAt + 5 * kPeriod);
    EXPECT_LE(duringStall, 1);
    rig.device.Resume();
    SleepMicros(kRunMicros / 2);
    rig.clock->StopCBs();

    std::vector<int64_t> after;
    for (int64_t t : rig.client.Times())
        if (t >= resumedAt) after.push_back(t);
    const double expected = static_cast<double>(kRunMicros / 2) / interval;
    EXPECT_GT(static_cast<double>(after.size()), 0.8 * expected);
    EXPECT_LT(static_cast<double>(after.size()), 1.1 * expected + 3);
    const Schedule s = judge(after, 2, interval);
    ASSERT_GT(s.n, 0u);
    EXPECT_NEAR(interval, s.meanPeriod, 0.03 * interval);
    EXPECT_LT(std::abs(s.drift), interval);
    EXPECT_EQ(0, rig.clock->GetStallCount());
}

TEST(SoftDVTimerStress, CatchesUpAfterALag) {
    const double interval = static_cast<double>(kPeriod);
    TimerRig rig;
    // One callback blocks the timer thread for five periods; each callback notes its tick.
    std::vector<int64_t> ticks;
    std::mutex lock;
    std::atomic<int> calls{0};
    rig.client.iHook = [&] {
        {
            std::lock_guard<std::mutex> g(lock);
            ticks.push_back(rig.clock->GetTickCount());
        }
        if (++calls == 20) SleepMicros(5 * kPeriod);
    };
    const int64_t started = Threads::TimeAPI::Now();
    rig.Start(1.0);
    SleepMicros(kRunMicros);
    rig.clock->StopCBs();
    const int64_t stopped = Threads::TimeAPI::Now();

    // No period is lost to the lag: the callbacks still number one per period.
    const double expected = static_cast<double>(stopped - started) / interval;
    EXPECT_NEAR(expected, static_cast<double>(rig.client.Count()), 3.0);
    // The lag was made up by catch-up callbacks within one tick.
    std::lock_guard<std::mutex> g(lock);
    size_t most = 0;
    for (size_t i = 20; i < ticks.size(); ++i)
        most = std::max<size_t>(most, std::count(ticks.begin(), ticks.end(), ticks[i]));
    EXPECT_GE(most, 3u);
    rig.client.iHook = nullptr;
}

TEST(SoftDVTimerStress, StopsCleanlyWhileACallbackRuns) {
    for (int round = 0; round < kRepeats; ++round) {
        SCOPED_TRACE(round);
        TimerRig rig;
        std::atomic<bool> block{true};
        std::atomic<bool> inFlight{false};
        std::atomic<bool> finished{false};
        rig.client.iHook = [&] {
            if (!block.load()) return;
            block = false;
            inFlight = true;
            SleepMicros(30000 + 10000 * round);
            finished = true;
        };
        rig.Start(1.0);
        ASSERT_TRUE(WaitFor([&] { return inFlight.load(); }, 5000000));
        bool finishedWhenStopped = false;
        RunWithDeadline("StopCBs during a callback", [&] {
            rig.clock->StopCBs();
            finishedWhenStopped = finished.load();
        });
        EXPECT_TRUE(finishedWhenStopped);  // the kill waited for the callback
        const int64_t count = rig.client.Count();
        SleepMicros(5 * kPeriod);
        EXPECT_EQ(count, rig.client.Count());  // and nothing came after it
        EXPECT_EQ(2, rig.clock->GetTimerState());
        rig.client.iHook = nullptr;
    }
}

TEST(SoftDVTimerStress, StopFromInsideTheCallbackAndStartAgain) {
    TimerRig rig;
    std::atomic<int> calls{0};
    rig.client.iHook = [&] {
        if (++calls == 5) rig.clock->StopCBs();
    };
    rig.Start(1.0);
    ASSERT_TRUE(WaitFor([&] { return calls.load() >= 5; }, 5000000));
    SleepMicros(5 * kPeriod);
    EXPECT_EQ(5, calls.load());
    EXPECT_FALSE(rig.clock->AreCBsEnabled());
    RunWithDeadline("StartCBs after a stop from the callback", [&] { rig.clock->StartCBs(); });
    EXPECT_TRUE(WaitFor([&] { return calls.load() >= 10; }, 5000000));
    rig.client.iHook = nullptr;
}

TEST(SoftDVTimerStress, DestroyingFromItsOwnCallbackIsRefused) {
    TimerRig rig;
    std::atomic<int> calls{0};
    std::string refusal;
    std::atomic<bool> tried{false};
    rig.client.iHook = [&] {
        if (++calls != 3) return;
        try {
            rig.clock->Dispose();
        } catch (const XError& e) {
            refusal = e.Code();
        }
        tried = true;
    };
    rig.Start(1.0);
    ASSERT_TRUE(WaitFor([&] { return tried.load(); }, 5000000));
    EXPECT_EQ("KIVSoftDVPlayerClock: cannot be destroyed from the clock callback", refusal);
    // The clock goes on calling back.
    EXPECT_TRUE(WaitFor([&] { return calls.load() >= 8; }, 5000000));
    rig.clock->StopCBs();
    rig.client.iHook = nullptr;
}

TEST(SoftDVTimerStress, RestartsAndRateChangesBesideTheTimer) {
    TimerRig rig;
    std::atomic<bool> stopReaders{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            int64_t t = 0;
            while (!stopReaders.load()) {
                rig.clock->TellTime(&t);
                SleepMicros(100);
            }
        });
    }
    std::mt19937 rng(1234);
    // Forward rates only: reversing a device whose audio thread runs is the device's own affair.
    const double rates[] = {0.5, 1.0, 2.0, 0.0};
    rig.clock->SetCBInfo(&rig.client, 0, 2000);
    for (int i = 0; i < 10 * kRepeats; ++i) {
        rig.clock->StartCBs();  // the clock (and device) keep running across StopCBs
        if (i == 0) rig.device.Resume();
        SleepMicros(rng() % 8000);
        rig.clock->SetPlayRate(rates[rng() % 4]);
        SleepMicros(rng() % 8000);
        RunWithDeadline("StopCBs beside the timer", [&] { rig.clock->StopCBs(); });
        EXPECT_EQ(2, rig.clock->GetTimerState());
    }
    stopReaders = true;
    for (std::thread& t : readers) t.join();
    EXPECT_GT(rig.client.Count(), 0);
}

TEST(SoftDVTimerStress, TimeNeverGoesBackWhileTheTimerReadsItToo) {
#if defined(KIV_UNDER_TSAN)
    constexpr int64_t kReads = 20000;
#else
    constexpr int64_t kReads = 100000;
#endif
    struct Case {
        const char* name;
        bool multi;  // read through a multi-device clock whose master is the SoftDV clock
    };
    const Case cases[] = {{"SoftDV clock", false}, {"multi-device clock over a SoftDV master", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayingDevice device;
        device.dev->iLead = 480;  // rate changes take effect 10 ms ahead, queued
        KIVSoftDVPlayerClock* soft = new KIVSoftDVPlayerClock(device.dev);
        KivKivClock* multi = nullptr;
        APlayerClock* clock = soft;
        RecordingClient client;
        if (c.multi) {
            multi = new KivKivClock(nullptr);
            KIVKernelClock* subs[1] = {soft};
            multi->AddSubClocks(subs, 1);
            multi->ChooseMasterSubClock(0);
            multi->MarkSubClockToRun(0, 1, false);
            clock = multi;
        }
        clock->SetCBInfo(&client, 0, 2000);  // the timer thread reads the time every 2 ms
        clock->StartCBs();
        device.Resume();

        std::atomic<bool> stop{false};
        std::atomic<int> wentBack{0};
        std::vector<std::thread> readers;
        for (int r = 0; r < 2; ++r) {
            readers.emplace_back([&] {
                // At least kReads reads, and over at least 300 ms, so that many ticks and rate
                // changes fall among them.
                const int64_t end = Threads::TimeAPI::Now() + 300000;
                int64_t last = INT64_MIN;
                for (int64_t i = 0; i < kReads || Threads::TimeAPI::Now() < end; ++i) {
                    int64_t t = 0;
                    clock->TellTime(&t);
                    if (t < last) ++wentBack;
                    last = t;
                }
            });
        }
        std::thread control([&] {
            const double rates[] = {1.0, 2.0, 0.5};
            for (int i = 0; !stop.load(); ++i) {
                clock->SetPlayRate(rates[i % 3]);
                SleepMicros(3000);
            }
        });
        for (std::thread& t : readers) t.join();
        stop = true;
        control.join();
        EXPECT_EQ(0, wentBack.load());
        EXPECT_GT(client.Count(), 0);

        clock->StopCBs();
        if (multi) soft->StopCBs();
        device.Hold();
        if (multi) {
            multi->Stop();
            multi->Dispose();
        }
        soft->Dispose();
    }
}

// ---- multi-device clock ----

namespace {

struct TwoDeviceRig {
    TwoDeviceRig() : a(devA.dev), b(devB.dev) {
        subA = new KIVKernelClock(a);
        subB = new KIVKernelClock(b);
        clock = new KivKivClock(nullptr);
        KIVKernelClock* subs[2] = {subA, subB};
        clock->AddSubClocks(subs, 2);
    }
    ~TwoDeviceRig() {
        Stop();
        clock->Dispose();
        subA->Dispose();
        subB->Dispose();
        DrainMainThread();
    }
    // Master A at once, B delayed by delayMicros.
    void Configure(int64_t delayMicros) {
        clock->ChooseMasterSubClock(0);
        clock->MarkSubClockToRun(0, 1, false);
        clock->MarkSubClockToRun(1, 1, true);
        clock->SetPlayOffset(-delayMicros);
    }
    uint32_t Start() {
        const uint32_t r = clock->Start();
        devA.Resume();
        return r;
    }
    uint32_t Stop() {
        devA.Hold();
        devB.Hold();
        return clock->Stop();
    }
    // Drains the main thread's messages until the delayed device plays, then runs its audio.
    bool WaitForB(int64_t timeoutMicros) {
        if (!DrainUntil([&] { return b->IsPlaying(); }, timeoutMicros)) return false;
        devB.Resume();
        return true;
    }
    // Drains the main thread's messages until pred holds or timeoutMicros pass.
    bool DrainUntil(const std::function<bool()>& pred, int64_t timeoutMicros) {
        const int64_t end = Threads::TimeAPI::Now() + timeoutMicros;
        while (!pred()) {
            const int64_t left = end - Threads::TimeAPI::Now();
            if (left <= 0) return false;
            if (Threads::Messaging::WaitForMessages(std::min<int64_t>(left, 2000))) DrainMainThread();
        }
        return true;
    }
    PlayingDevice devA;
    PlayingDevice devB;
    ClockTestDevice* a;
    ClockTestDevice* b;
    KIVKernelClock* subA;
    KIVKernelClock* subB;
    KivKivClock* clock;
};

constexpr int64_t kDelay = 200000;

}  // namespace

TEST(KivKivClockStress, DelayedSubClockStartsAfterThePlayOffset) {
    for (int round = 0; round < kRepeats; ++round) {
        SCOPED_TRACE(round);
        TwoDeviceRig rig;
        rig.Configure(kDelay);
        const int64_t started = Threads::TimeAPI::Now();
        ASSERT_EQ(0u, rig.Start());
        EXPECT_TRUE(rig.a->IsPlaying());
        EXPECT_FALSE(rig.b->IsPlaying());
        ASSERT_TRUE(rig.WaitForB(5000000));
        const int64_t late = Threads::TimeAPI::Now() - started;
        EXPECT_GE(late, kDelay);
        EXPECT_LT(late, kDelay + 500000);  // generous: the main thread drains when it can
        EXPECT_EQ(0u, rig.Stop());
        EXPECT_FALSE(rig.a->IsPlaying());
        EXPECT_FALSE(rig.b->IsPlaying());
    }
}

TEST(KivKivClockStress, StopBeforeTheDelayCancelsTheStart) {
    for (int round = 0; round < kRepeats; ++round) {
        SCOPED_TRACE(round);
        TwoDeviceRig rig;
        rig.Configure(kDelay);
        ASSERT_EQ(0u, rig.Start());
        SleepMicros(kDelay / 4);
        DrainMainThread();
        ASSERT_EQ(0u, rig.Stop());
        EXPECT_FALSE(rig.DrainUntil([&] { return rig.b->IsPlaying(); }, 2 * kDelay));
        EXPECT_FALSE(rig.b->IsPlaying());
        EXPECT_FALSE(rig.a->IsPlaying());
    }
}

TEST(KivKivClockStress, ReportsTheMastersTimeAndRatesReachBothDevices) {
    TwoDeviceRig rig;
    rig.Configure(kDelay / 4);
    ASSERT_EQ(0u, rig.Start());
    ASSERT_TRUE(rig.WaitForB(5000000));

    // B stands still: its time stops, while the clock's goes on with the master's.
    rig.devB.Hold();
    SleepMicros(5000);
    int64_t b0 = 0, k0 = 0, m0 = 0, m1 = 0;
    rig.subB->TellTime(&b0);
    rig.subA->TellTime(&m0);
    rig.clock->TellTime(&k0);
    rig.subA->TellTime(&m1);
    EXPECT_LE(m0, k0);
    EXPECT_LE(k0, m1);
    SleepMicros(100000);
    int64_t b1 = 0, k1 = 0;
    rig.subB->TellTime(&b1);
    rig.clock->TellTime(&k1);
    EXPECT_EQ(b0, b1);
    EXPECT_GT(k1 - k0, 50000);
    rig.devB.Resume();

    rig.clock->SetPlayRate(2.0);
    for (ClockTestDevice* d : {rig.a, rig.b}) EXPECT_EQ(2 * 16777216, d->GetDevParam(4));
    EXPECT_DOUBLE_EQ(2.0, rig.subA->GetPlayRate());
    EXPECT_DOUBLE_EQ(2.0, rig.subB->GetPlayRate());
    // Both devices now run at twice the speed.
    const int64_t pa = rig.a->GetDevParam(6), pb = rig.b->GetDevParam(6);
    SleepMicros(200000);
    const double da = static_cast<double>(rig.a->GetDevParam(6) - pa);
    const double db = static_cast<double>(rig.b->GetDevParam(6) - pb);
    EXPECT_GT(da, 1.5 * 0.2 * kRate);
    EXPECT_GT(db, 1.5 * 0.2 * kRate);
    int64_t k2 = 0;
    rig.clock->TellTime(&k2);
    EXPECT_GT(k2, k1);
    EXPECT_EQ(0u, rig.Stop());
}
