// The interpolated clock: rate changes queued at the device's projected sample and applied by
// TellTime as the device passes them, with time continuous across each; the ring's limits;
// GetResolution; errors seen on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "ClockTestSupport.h"
#include "RecordingHandlers.h"

using namespace kivtest;

namespace {

constexpr double kUs = 1e6;

struct InterpFixture : ::testing::Test {
    ClockDevice dev{48000, 48};  // 48 samples = 1 ms per interrupt at unity
    ClockHolder<InterpolatedProbe> clock{new InterpolatedProbe(dev.dev)};
    void SetUp() override { dev->ArmAt(1, 0); }

    // Runs n interrupts and returns the time after each.
    std::vector<int64_t> Run(int n) {
        std::vector<int64_t> times;
        for (int i = 0; i < n; ++i) {
            dev->Interrupt();
            times.push_back(TimeOf(clock.clock));
        }
        return times;
    }
    // Every interrupt moves one frame of real time (1 ms) whatever the speed: the reported time
    // must step by that much, never back and never by a jump. The device moves whole samples,
    // so at speeds that make a fraction of a sample per frame a step is off by up to one
    // sample (about 21 microseconds here).
    static void ExpectSteadySteps(const std::vector<int64_t>& times, int64_t from) {
        constexpr int64_t kStep = 1000, kSlack = 25;
        int64_t last = from;
        for (size_t i = 0; i < times.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_GE(times[i] - last, kStep - kSlack);
            ASSERT_LE(times[i] - last, kStep + kSlack);
            last = times[i];
        }
    }
};

TEST_F(InterpFixture, StoppedRateChangeActsAtOnce) {
    clock->SetPlayRate(2.0);
    EXPECT_EQ(2 * 16777216, dev->GetDevParam(kivDevPar::PlaySpeed));
    EXPECT_EQ(2.0, clock->ReadRateState().iDeviceSpeed);
    EXPECT_EQ(2.0, clock->GetPlayRate());
    EXPECT_EQ(0, clock->PendingTransitions());
}

TEST_F(InterpFixture, RunningRateChangeWaitsForTheProjectedSample) {
    dev->iLead = 480;
    clock->Start(1.0);
    const std::vector<int64_t> before = Run(10);
    const kivRateState_t old = clock->ReadRateState();
    clock->SetPlayRate(2.0);
    EXPECT_EQ(1, clock->PendingTransitions());
    EXPECT_EQ(2 * 16777216, dev->GetDevParam(kivDevPar::PlaySpeed));  // the device was told at once
    EXPECT_EQ(old, clock->ReadRateState());        // the clock's rate waits
    EXPECT_EQ(1.0, clock->GetPlayRate());

    const std::vector<int64_t> across = Run(30);
    ExpectSteadySteps(across, before.back());
    EXPECT_EQ(0, clock->PendingTransitions());
    const kivRateState_t now = clock->ReadRateState();
    EXPECT_EQ(480 + 480, now.iTransitionPos);
    EXPECT_EQ(96000.0, now.iSampsPerSec);
    EXPECT_EQ(2.0, now.iDeviceSpeed);
    EXPECT_EQ(2.0, clock->GetPlayRate());
    EXPECT_EQ(0, clock->IsPlayrateOne());
    // Old and new formula meet at the transition sample: 960 samples at 48 kHz after the start.
    EXPECT_NEAR(1000000 + 960 / 48000.0 * kUs, static_cast<double>(now.iTransitionTime), 1.0);
}

// Transitions queued one after another and passed by the device between two reads are applied
// in order by one read; a read exactly at a transition sample gives the time both rates agree on.
// The position is set by hand: time 0 at sample 0, 48 kHz.
TEST_F(InterpFixture, SeveralTransitionsPassedInOneReadApplyInOrder) {
    dev->iLead = 480;
    clock->Start(0.0);
    clock->SetPlayRate(2.0);  // at 480: 10000 us
    dev->SetDevParam(6, 240);
    clock->SetPlayRate(0.5);  // at 720: 10000 + 240 samples at 96 kHz = 12500 us
    ASSERT_EQ(2, clock->PendingTransitions());
    dev->SetDevParam(6, 480);
    EXPECT_NEAR(10000.0, static_cast<double>(TimeOf(clock.clock)), 1.0);
    EXPECT_EQ(1, clock->PendingTransitions());
    clock->SetPlayRate(1.5);  // at 960: 12500 + 240 samples at 24 kHz = 22500 us
    ASSERT_EQ(2, clock->PendingTransitions());
    dev->SetDevParam(6, 960 + 720);  // past both: 720 samples at 72 kHz = 10000 us more
    EXPECT_NEAR(32500.0, static_cast<double>(TimeOf(clock.clock)), 2.0);
    EXPECT_EQ(0, clock->PendingTransitions());
    const kivRateState_t s = clock->ReadRateState();
    EXPECT_EQ(960, s.iTransitionPos);
    EXPECT_EQ(72000.0, s.iSampsPerSec);
    EXPECT_EQ(1.5, clock->GetPlayRate());
}

struct LateInterruptCase {
    const char* name;
    bool taken;   // the interrupts fall after the device took up the new speed, else before
    double rate;  // from unity: a faster rate showed time running back, a slower one a jump
};

// The audio thread wakes late and runs the interrupts it owes, reading the time after each,
// while the control thread is in the middle of a rate change, between the projection of the
// transition sample and the queued transition. Those interrupts must come wholly before the
// projection or wholly after the transition is queued. Before the device takes up the new
// speed, they carry it past the projected sample at the old speed, so it switches later than
// the clock counts; after it, the reads count the samples past the switch at the old rate, and
// the time drops back (or leaps) once the transition is applied. The clock keeps them out until
// SetPlayRate returns, so the change waits a while for them in vain; a clock that let them in
// would have them done at once.
TEST(InterpolatedClockRace, InterruptsDueDuringARateChangeKeepTimeSteady) {
    const LateInterruptCase cases[] = {
        {"before the device takes the speed, faster", false, 2.0},
        {"before the device takes the speed, slower", false, 0.5},
        {"after the device took the speed, faster", true, 2.0},
        {"after the device took the speed, slower", true, 0.5},
    };
    for (const LateInterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClockDevice dev(48000, 48);
        ClockHolder<KIVInterpolatedPlayerClock> clock(new KIVInterpolatedPlayerClock(dev.dev));
        dev->ArmAt(1, 0);
        dev->iLead = 96;  // two frames at unity
        clock->Start(0.0);
        std::vector<int64_t> times;
        for (int i = 0; i < 5; ++i) {
            dev->Interrupt();
            times.push_back(TimeOf(clock.clock));
        }
        std::vector<int64_t> late;
        std::atomic<bool> done{false};
        bool once = false;
        std::thread audio;
        dev->iOnChangeSpeed = [&](bool taken) {
            if (taken != c.taken || once) return;
            once = true;
            audio = std::thread([&] {
                for (int i = 0; i < 5; ++i) {
                    dev->Interrupt();
                    late.push_back(TimeOf(clock.clock));
                }
                done = true;
            });
            for (int i = 0; i < 100 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        clock->SetPlayRate(c.rate);
        ASSERT_TRUE(audio.joinable());
        audio.join();
        dev->iOnChangeSpeed = nullptr;
        times.insert(times.end(), late.begin(), late.end());
        for (int i = 0; i < 10; ++i) {
            dev->Interrupt();
            times.push_back(TimeOf(clock.clock));
        }
        // One frame of real time (1 ms) per interrupt at every speed.
        for (size_t i = 1; i < times.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(1000.0, static_cast<double>(times[i] - times[i - 1]), 25.0);
        }
        EXPECT_EQ(c.rate, clock->GetPlayRate());
        EXPECT_EQ(0, clock->PendingTransitions());
    }
}

TEST_F(InterpFixture, SameRateTwiceQueuesOnce) {
    dev->iLead = 4800;
    clock->Start(0.0);
    Run(2);
    clock->SetPlayRate(2.0);
    Run(1);
    clock->SetPlayRate(2.0);
    EXPECT_EQ(1, clock->PendingTransitions());
}

TEST_F(InterpFixture, ChangesAtOneSampleLeaveTheLaterValues) {
    dev->iLead = 4800;
    clock->Start(0.0);
    Run(2);
    clock->SetPlayRate(2.0);
    clock->SetPlayRate(0.5);  // the device projects the same sample: it replaces the first
    EXPECT_EQ(1, clock->PendingTransitions());
    const std::vector<int64_t> times = Run(150);
    ExpectSteadySteps(times, times.front() - 1000);
    EXPECT_EQ(0.5, clock->GetPlayRate());
    EXPECT_EQ(96 + 4800, clock->ReadRateState().iTransitionPos);
}

// 99 transitions fill the ring; the 100th is refused with nothing changed, and the 99 are then
// applied in order without a jump.
TEST_F(InterpFixture, FullRingRefusesWithThePendingTransitionsKept) {
    dev->iLead = 48 * 400;
    clock->Start(0.0);
    Run(1);
    for (int i = 1; i <= 99; ++i) {
        clock->SetPlayRate(1.0 + i * 0.002);
        dev->Interrupt();
    }
    ASSERT_EQ(99, clock->PendingTransitions());
    const int64_t speed = dev->GetDevParam(kivDevPar::PlaySpeed);
    const XError e = CatchXError([&] { clock->SetPlayRate(0.25); });
    EXPECT_STREQ("Clock rate change data array overflowed.", e.Code());
    EXPECT_TRUE(e.Context().empty());
    EXPECT_EQ(99, clock->PendingTransitions());
    EXPECT_EQ(speed, dev->GetDevParam(kivDevPar::PlaySpeed));
    const std::vector<int64_t> times = Run(600);
    ExpectSteadySteps(times, times.front() - 1000);
    EXPECT_EQ(0, clock->PendingTransitions());
    EXPECT_EQ(1.0 + 99 * 0.002, clock->GetPlayRate());
    clock->SetPlayRate(0.5);  // room again
    EXPECT_EQ(1, clock->PendingTransitions());
}

TEST_F(InterpFixture, FromAStoppedRateTheNewRateBeginsNow) {
    clock->Start(0.0);
    Run(10);
    clock->SetPlayRate(0.0);
    const std::vector<int64_t> held = Run(10);
    for (int64_t t : held) EXPECT_EQ(held.front(), t);
    EXPECT_EQ(0.0, clock->ReadRateState().iSampsPerSec);
    clock->SetPlayRate(1.0);  // no distance to cover at rate 0: no division by zero
    const std::vector<int64_t> moving = Run(10);
    ExpectSteadySteps(moving, held.back());
}

TEST_F(InterpFixture, StartEmptiesTheRing) {
    dev->iLead = 48000;
    clock->Start(0.0);
    Run(1);
    clock->SetPlayRate(2.0);
    Run(1);
    clock->SetPlayRate(3.0);
    EXPECT_EQ(2, clock->PendingTransitions());
    clock->Stop();
    EXPECT_EQ(2, clock->PendingTransitions());  // Stop leaves the ring
    dev->ArmAt(1, 0);
    clock->Start(0.0);
    EXPECT_EQ(0, clock->PendingTransitions());
    clock->Stop();
    dev->ArmAt(1, 0);
    clock->Start();
    EXPECT_EQ(0, clock->PendingTransitions());
}

TEST_F(InterpFixture, ContinuousAcrossThePositionWrap) {
    dev->iLead = 480;
    dev->ArmAt(1, INT32_MAX - 1000);
    clock->Start(0.0);
    const std::vector<int64_t> first = Run(10);
    clock->SetPlayRate(3.0);  // takes effect past the wrap
    const std::vector<int64_t> times = Run(40);
    ExpectSteadySteps(times, first.back());
    EXPECT_LT(dev->Position(), 0);
    EXPECT_EQ(3.0, clock->GetPlayRate());
}

TEST_F(InterpFixture, ReverseTransitionsAreContinuous) {
    dev->iLead = 480;
    dev->ArmAt(-1, 0);
    clock->SetPlayRate(-1.0);
    clock->Start(0.0);
    const std::vector<int64_t> first = Run(10);
    clock->SetPlayRate(-2.0);
    const std::vector<int64_t> times = Run(30);
    ExpectSteadySteps(times, first.back());
    EXPECT_EQ(-2.0, clock->GetPlayRate());
    EXPECT_EQ(-1, clock->ReadRateState().iDirection);
}

TEST_F(InterpFixture, ReversingKeepsTimeMovingOn) {
    clock->Start(0.0);
    const std::vector<int64_t> first = Run(10);
    clock->SetPlayRate(-1.0);  // the device turns where it stands
    const std::vector<int64_t> times = Run(20);
    ExpectSteadySteps(times, first.back());
    EXPECT_EQ(480 - 20 * 48, dev->Position());
    EXPECT_EQ(-1, clock->ReadRateState().iDirection);
}

TEST_F(InterpFixture, Resolution) {
    dev->SetIntSamples(2000);
    EXPECT_EQ(41666, clock->GetResolution());
    const int32_t zero = 0;
    dev->SetRateList(&zero, 1);
    EXPECT_STREQ("KIV_CLOCK_ZERO_SAMPLE_RATE", CatchXError([&] { clock->GetResolution(); }).Code());
    ClockHolder<KIVInterpolatedPlayerClock> deviceless(new KIVInterpolatedPlayerClock(nullptr));
    const XError e = CatchXError([&] { deviceless->GetResolution(); });
    EXPECT_STREQ("Clock has no Audio Device.", e.Code());
    EXPECT_TRUE(e.Context().empty());
    EXPECT_GT(TimeOf(deviceless.clock), 0);
}

TEST_F(InterpFixture, DeviceErrorOnTheMainThreadStopsAndRaises) {
    RecordingHandlers quiet;
    clock->Start();
    Run(2);
    dev->SetDeferredException(XError("KIV_TEST_FAULT"));
    EXPECT_STREQ("KIV_TEST_FAULT", CatchXError([&] { TimeOf(clock.clock); }).Code());
    EXPECT_FALSE(clock->IsRunning());
    dev->ClearException();
    Threads::Messaging::DispatchMessages();
}

}  // namespace
