// The kernel clock: identity, the rate-state store, pulled rates and the pulldown adjustment,
// start and stop, TellTime with its error handling and debug line, sample rates, SetUse, the
// 32-bit position wrap and a clock without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ClockTestSupport.h"
#include "CoreServices.h"
#include "RecordingHandlers.h"
#include "Threads.h"

using namespace kivtest;

namespace {

// TellTime counts in microseconds while Start takes seconds, so the expected values are scaled by
// this: Start(10.0) puts the start at 10000000.
constexpr double kUs = 1e6;

// A kernel clock on a device armed forward at position 0 (not yet playing).
struct KernelFixture : ::testing::Test {
    // At 48000 Hz with 48 samples per interrupt, one interrupt at unity speed is exactly 1 ms. The
    // device is declared before the clock so that it is destroyed after it, because members go in
    // reverse order.
    ClockDevice dev{48000, 48};
    ClockHolder<KernelProbe> clock{new KernelProbe(dev.dev)};
    void SetUp() override { dev->ArmAt(1, 0); }
    // n interrupts of the device.
    void Run(int n) {
        for (int i = 0; i < n; ++i) dev->Interrupt();
    }
};

// The name test has to match a whole class name somewhere along the inheritance chain. A longer
// name (KIVKernelClockX) and a mere prefix (KIVKernel) must both fail, and a base must not claim
// to be one of its derived classes.
TEST(KernelClockIdentity, NamesAndInstanceTests) {
    ClockDevice dev;
    ClockHolder<KIVKernelClock> kernel(new KIVKernelClock(dev.dev));
    ClockHolder<KIVPlayerClock> player(new KIVPlayerClock(dev.dev));
    ClockHolder<KIVInterpolatedPlayerClock> interp(new KIVInterpolatedPlayerClock(dev.dev));
    struct Case {
        const char* name;
        APlayerClock* clock;
        const char* className;
        std::vector<std::pair<const char*, bool>> instanceOf;
    } cases[] = {
        {"kernel", kernel.clock, "KIVKernelClock",
         {{"KIVKernelClock", true}, {"APlayerClock", true}, {"KIVPlayerClock", false}, {"KIVKernelClockX", false},
          {"KIVKernel", false}}},
        {"player", player.clock, "KIVPlayerClock",
         {{"KIVPlayerClock", true}, {"KIVKernelClock", true}, {"KIVInterpolatedPlayerClock", false}}},
        {"interpolated", interp.clock, "KIVInterpolatedPlayerClock",
         {{"KIVInterpolatedPlayerClock", true}, {"KIVPlayerClock", true}, {"KIVKernelClock", true},
          {"APlayerClock", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.className, c.clock->ClassName());
        for (const auto& q : c.instanceOf) EXPECT_EQ(q.second, c.clock->IsInstanceOf(q.first)) << q.first;
    }
    EXPECT_EQ(45, kernel->GetResolution());
}

TEST_F(KernelFixture, InitialStateFollowsTheDeviceRate) {
    const kivRateState_t s = clock->ReadRateState();
    EXPECT_EQ(1.0, s.iMediaRate);
    EXPECT_EQ(1.0, s.iDeviceSpeed);
    EXPECT_EQ(48000.0, s.iSampsPerSec);
    EXPECT_EQ(1, s.iDirection);
    EXPECT_EQ(0, s.iTransitionTime);
    EXPECT_EQ(0, s.iTransitionPos);
    EXPECT_EQ(1, s.iNearUnity);
    EXPECT_EQ(48000.0, clock->GetKIVSampleRate());
    EXPECT_EQ(48000.0, clock->GetMediaSampleRate());
    EXPECT_EQ(1.0, clock->GetPlayRate());
    EXPECT_EQ(1, clock->IsPlayrateOne());
}

// Replacing works as compare and swap. The new record is published if the caller's expected record
// still equals the current one, otherwise nothing changes and false comes back, so a writer that
// lost a race can read again and retry.
TEST_F(KernelFixture, ReplaceSucceedsOnlyOnTheExpectedRecord) {
    const kivRateState_t s = clock->ReadRateState();
    kivRateState_t n = s;
    n.iTransitionPos = 1234;
    kivRateState_t stale = s;
    // One differing field is enough to make the expected record stale, so the comparison has to
    // cover the transition time too.
    stale.iTransitionTime = 99;
    EXPECT_FALSE(clock->ReplaceRateState(stale, n));
    EXPECT_EQ(s, clock->ReadRateState());
    EXPECT_TRUE(clock->ReplaceRateState(s, n));
    EXPECT_EQ(n, clock->ReadRateState());
    // The old record is no longer current.
    EXPECT_FALSE(clock->ReplaceRateState(s, n));
    kivRateState_t forced = n;
    forced.iMediaRate = 0.5;
    // Many publications cycle through every slot without losing the current record.
    for (int i = 0; i < 40; ++i) {
        // Each pass publishes a different position, so a read that returned an older slot would
        // fail the comparison on the next line.
        forced.iTransitionPos = i;
        ASSERT_TRUE(clock->ForceRateState(forced));
        ASSERT_EQ(forced, clock->ReadRateState());
    }
}

// The device reports whole numbers, but a pulled rate is a fraction of a nominal one: 48000 * 1000
// / 1001 = 47952.04795. Both neighbours, 47952 and 47953, must map to that one exact value, or
// time would drift. A rate outside the pulled families, such as 22050, passes through unchanged.
TEST(KernelClockRates, PulledRatesMapToTheirExactValues) {
    struct Case {
        int32_t rate;
        double exact;
    } cases[] = {
        {30720, 30720.0},          {31968, 31968.031968031966}, {31969, 31968.031968031966},
        {32000, 32000.0},          {32032, 32032.0},            {33333, 33333.333333333336},
        {33334, 33333.333333333336}, {42336, 42336.0},          {44055, 44055.944055944055},
        {44056, 44055.944055944055}, {44100, 44100.0},          {44144, 44144.1},
        {44145, 44144.1},          {45937, 45937.5},            {45938, 45937.5},
        {46079, 46080.0},          {46080, 46080.0},            {47952, 47952.04795204795},
        {47953, 47952.04795204795}, {48000, 48000.0},           {48048, 48048.0},
        {50000, 50000.0},          {84672, 84672.0},            {88111, 88111.88811188811},
        {88112, 88111.88811188811}, {88200, 88200.0},           {88288, 88288.2},
        {88289, 88288.2},          {91875, 91875.0},            {92160, 92160.0},
        {95904, 95904.0959040959}, {95905, 95904.0959040959},   {96000, 96000.0},
        {96096, 96096.0},          {100000, 100000.0},          {22050, 22050.0},
    };
    ClockDevice dev;
    ClockHolder<KIVKernelClock> clock(new KIVKernelClock(dev.dev));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        dev->SetRateList(&c.rate, 1);  // the device quantises to exactly this rate
        EXPECT_EQ(c.exact, clock->GetKIVSampleRate());
        // Samples per second follow the new rate at the current speed.
        EXPECT_EQ(c.exact, clock->ReadRateState().iSampsPerSec);
    }
}

// The device speed is the play rate times media rate over device rate, so 44100 Hz media on a
// 48000 Hz device at rate 1.0 runs at 0.91875. The result is then limited to 255 either way, and a
// value very close to 1 becomes exactly 1: 1.00004 snaps, 1.00006 does not.
TEST_F(KernelFixture, PulldownAdjustment) {
    struct Case {
        const char* name;
        int32_t deviceRate;
        double mediaRate;
        double rate;
        double speed;       // AdjustPlayRateForPulldown
        // An 8.24 fixed-point number, where 1.0 is 2^24 = 16777216 and the fraction is cut off,
        // not rounded. A speed of 255 would need 4278190080, which does not fit 32 signed bits, so
        // the parameter saturates just under 128.
        int64_t fixed;      // the play-speed parameter afterwards
    } cases[] = {
        {"pulled device rate", 47952, 48000.0, 1.0, 48000.0 / 47952.04795204795,
         static_cast<int64_t>(48000.0 / 47952.04795204795 * 16777216.0)},
        {"near unity snaps", 48000, 48000.0, 1.00004, 1.0, 16777216},
        {"just outside unity", 48000, 48000.0, 1.00006, 1.00006, static_cast<int64_t>(1.00006 * 16777216.0)},
        {"half speed reverse", 48000, 48000.0, -0.5, -0.5, -8388608},
        {"speed 300 limited to 255, saturating the 8.24 parameter", 48000, 48000.0, 300.0, 255.0, INT32_MAX},
        {"reverse limit", 48000, 48000.0, -300.0, -255.0, INT32_MIN},
        {"media rate differs", 48000, 44100.0, 1.0, 44100.0 / 48000.0,
         static_cast<int64_t>(44100.0 / 48000.0 * 16777216.0)},
        {"zero holds", 48000, 48000.0, 0.0, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same clock runs through every case, so each one sets device rate, media rate and
        // play rate again, and nothing carries over from the case before.
        dev->SetRateList(&c.deviceRate, 1);
        clock->SetMediaSampleRate(c.mediaRate);
        EXPECT_EQ(c.speed, clock->AdjustPlayRateForPulldown(c.rate));
        clock->SetPlayRate(c.rate);
        EXPECT_EQ(c.fixed, dev->GetDevParam(kivDevPar::PlaySpeed));
        // The clock must record the speed the device really runs at, so the expected state is
        // computed back from the fixed-point parameter (the factor is 2^-24), not from the
        // requested rate. For 300.0 that gives about 128, not 255.
        const double applied = static_cast<int32_t>(c.fixed) * 5.960464477539063e-8;
        const kivRateState_t s = clock->ReadRateState();
        EXPECT_EQ(applied, s.iDeviceSpeed);
        EXPECT_EQ(std::fabs(applied) * clock->GetKIVSampleRate(), s.iSampsPerSec);
        // Zero speed counts as forward; the direction is -1 for negative speeds alone.
        EXPECT_EQ(applied < 0 ? -1 : 1, s.iDirection);
        EXPECT_EQ(applied * clock->GetKIVSampleRate() / c.mediaRate, clock->GetPlayRate());
    }
    // Not-a-number cannot be turned into a fixed-point speed and would pass ordinary range
    // comparisons, so it has to raise an error.
    EXPECT_THROW(clock->SetPlayRate(std::nan("")), XError);
}

// Start returns 0 when it starts the clock and 1 when it already runs, even if a start time is
// given. Stop returns 0 when it stops the clock and 2 when it was stopped already.
TEST_F(KernelFixture, StartAndStopResultCodes) {
    EXPECT_EQ(0u, clock->Start());
    EXPECT_TRUE(dev->IsPlaying());
    EXPECT_EQ(1u, clock->Start());
    EXPECT_EQ(1u, clock->Start(5.0));
    EXPECT_EQ(0u, clock->Stop());
    EXPECT_FALSE(dev->IsPlaying());
    EXPECT_EQ(2u, clock->Stop());
    EXPECT_FALSE(clock->IsStarted());
}

TEST_F(KernelFixture, RefusedPlayLeavesTheClockStopped) {
    dev->Stop();  // no longer armed: Play refuses
    const XError e = CatchXError([&] { clock->Start(); });
    EXPECT_STREQ("KIV_PLAY_NOT_ARMED", e.Code());
    // The error leaves Start after the device refused, so neither flag may stay set, or a later
    // Start would take the clock for running.
    EXPECT_FALSE(clock->IsRunning());
    EXPECT_FALSE(clock->IsStarted());
}

// Without a running clock, a playing device and a start time that has been reached, the position
// says nothing about time, so the reading falls back to the system's microsecond counter.
TEST_F(KernelFixture, BaseTimeUnlessRunningOnAPlayingDevice) {
    struct Case {
        const char* name;
        std::function<void()> setup;
    } cases[] = {
        {"stopped clock", [] {}},
        {"device not playing", [&] { clock->Start(); dev->Stop(); }},
        {"start time in the future", [&] { clock->Start(TimeOf(clock.clock) / kUs + 100.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may leave the clock running and the device disarmed, so both are put
        // back before the next setup.
        clock->Stop();
        dev->ArmAt(1, 0);
        c.setup();
        int64_t before = 0, after = 0;
        // The counter is read before and after the clock, so a fallback reading must lie between
        // the two, with no tolerance to choose.
        QxMicroseconds(&before);
        const int64_t t = TimeOf(clock.clock);
        QxMicroseconds(&after);
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }
}

TEST_F(KernelFixture, TimeIsTheStartPlusTheSamplesPlayed) {
    clock->Start(10.0);
    Run(100);  // 4800 samples = 100 ms
    EXPECT_EQ(4800, dev->Position());
    // Half a sample is added to the count before it is divided by the rate: 4800.5 / 48000 s is
    // 100010 whole microseconds, so the clock reads 10100010.
    EXPECT_EQ(10000000 + static_cast<int64_t>((4800 + 0.5) / 48000.0 * kUs), TimeOf(clock.clock));
}

TEST_F(KernelFixture, ZeroSpeedHoldsTheClockStill) {
    clock->Start(10.0);
    Run(10);
    clock->SetPlayRate(0.0);
    const int64_t held = TimeOf(clock.clock);
    // The rate change stores the current time as the new transition time. At zero speed samples
    // per second is 0 and cannot be a divisor, so the reading is that stored time itself.
    EXPECT_EQ(clock->ReadRateState().iTransitionTime, held);
    Run(10);
    EXPECT_EQ(held, TimeOf(clock.clock));
    clock->SetPlayRate(1.0);  // moves on from where it stood
    Run(10);
    // The restart anchors at the held time, and 10 interrupts add 480 samples. With the half
    // sample this is 10010 microseconds after the hold.
    EXPECT_EQ(held + static_cast<int64_t>(480.5 / 48000.0 * kUs), TimeOf(clock.clock));
}

TEST_F(KernelFixture, ReversePlayStillAdvancesTime) {
    clock->Stop();
    // The fixture armed the device forward, so it is armed again with direction -1 before the
    // reverse start.
    dev->ArmAt(-1, 0);
    clock->SetPlayRate(-1.0);
    clock->Start(1.0);
    int64_t last = TimeOf(clock.clock);
    for (int i = 0; i < 50; ++i) {
        Run(1);
        const int64_t t = TimeOf(clock.clock);
        EXPECT_GT(t, last);
        last = t;
    }
    EXPECT_EQ(-2400, dev->Position());
    // The position falls to -2400, but elapsed time uses the distance played: 2400.5 / 48000 s
    // gives 50010 microseconds after the start at 1000000.
    EXPECT_EQ(1000000 + static_cast<int64_t>(2400.5 / 48000.0 * kUs), last);
}

TEST_F(KernelFixture, RateChangeIsContinuous) {
    clock->Start(0.0);
    Run(100);
    const int64_t before = TimeOf(clock.clock);
    clock->SetPlayRate(2.0);
    const kivRateState_t s = clock->ReadRateState();
    // A rate change moves the anchor to the present position and time. Samples played before it
    // keep the old rate; without the new anchor all 4800 would be recounted at 96000 per second
    // and time would jump back.
    EXPECT_EQ(4800, s.iTransitionPos);
    EXPECT_EQ(before, s.iTransitionTime);
    Run(100);  // 9600 samples at double speed: another 100 ms
    EXPECT_EQ(4800 + 9600, dev->Position());
    EXPECT_EQ(before + static_cast<int64_t>(9600.5 / 96000.0 * kUs), TimeOf(clock.clock));
}

// Positions are signed 32-bit: a device playing across 2^31 must not make time jump back.
TEST_F(KernelFixture, TimeIsContinuousAcrossThePositionWrap) {
    // 2000 samples short of the largest position, the wrap falls inside the 42nd interrupt, since
    // 42 * 48 = 2016.
    const int32_t nearEnd = INT32_MAX - 2000;
    dev->ArmAt(1, nearEnd);
    clock->Start(0.0);
    int64_t last = TimeOf(clock.clock);
    for (int i = 0; i < 100; ++i) {
        Run(1);
        const int64_t t = TimeOf(clock.clock);
        ASSERT_GT(t, last);
        // One interrupt is worth about 1000 microseconds, so 2000 leaves room for rounding, while
        // a mishandled wrap would be off by 2^32 samples, roughly a day.
        ASSERT_LT(t - last, 2000);
        last = t;
    }
    EXPECT_LT(dev->Position(), 0);  // wrapped
    EXPECT_EQ(static_cast<int64_t>(4800.5 / 48000.0 * kUs), last);
}

TEST_F(KernelFixture, SetMediaSampleRateKeepsTheHostRate) {
    clock->SetPlayRate(0.5);
    clock->SetMediaSampleRate(24000.0);  // media at half the device rate: device speed halves
    // Speed is 0.5 * 24000 / 48000 = 0.25. The play rate the caller asked for stays 0.5, and the
    // device speed is worked out anew whenever the media rate changes.
    EXPECT_EQ(0.25, clock->ReadRateState().iDeviceSpeed);
    EXPECT_EQ(0.5, clock->GetPlayRate());
    clock->PreLoad(96000.0f);
    EXPECT_EQ(96000.0, clock->GetMediaSampleRate());
    EXPECT_EQ(1.0, clock->ReadRateState().iDeviceSpeed);
    EXPECT_EQ(0.5, clock->GetPlayRate());
}

TEST_F(KernelFixture, ResetSampleRateRunsThePulledDeviceAtUnity) {
    const int32_t pulled = 47952;
    dev->SetRateList(&pulled, 1);
    clock->ResetSampleRate();
    // The media rate becomes the nominal 48000, not the pulled 47952.05. The device itself runs at
    // exactly 1.0, so the play rate reads slightly below one, about 0.999.
    EXPECT_EQ(48000.0, clock->GetMediaSampleRate());
    EXPECT_EQ(16777216, dev->GetDevParam(kivDevPar::PlaySpeed));
    EXPECT_EQ(47952.04795204795 / 48000.0, clock->GetPlayRate());
}

TEST_F(KernelFixture, SetUseOnlyWhileStopped) {
    clock->SetUse(1);
    EXPECT_EQ(1, clock->GetUse());
    clock->Start();
    clock->SetUse(0);
    // While the clock runs the call is ignored without an error, so the old value stays.
    EXPECT_EQ(1, clock->GetUse());
    clock->Stop();
    clock->SetUse(0);
    EXPECT_EQ(0, clock->GetUse());
}

TEST_F(KernelFixture, MasterTrajectoryFollowsRateChanges) {
    clock->SetPlayRate(2.0);
    // Neither starting value is one the test expects, so the call must really write both results.
    double offset = -1, rate = 0;
    clock->GetTrajectory(&offset, &rate);
    EXPECT_EQ(0.0, offset);
    EXPECT_EQ(2.0, rate);
    clock->SetPlayRate(1.0);
    clock->Start(3.0);
    Run(100);
    clock->SetPlayRate(0.5);
    clock->GetTrajectory(&offset, &rate);
    // The offset is the media time since the start, without the start time of 3.0: 4800 samples
    // are 0.1 s. The tolerance covers the extra half sample.
    EXPECT_NEAR(0.1, offset, 1e-4);
    EXPECT_EQ(0.5, rate);
    clock->Setup(false);  // a slave announces nothing
    clock->SetPlayRate(4.0);
    clock->GetTrajectory(&offset, &rate);
    // The rate of 4.0 was set as a slave, so the trajectory still holds the last one announced as
    // master.
    EXPECT_EQ(0.5, rate);
}

// ---- TellTime's error handling ----

std::vector<std::string> gLogLines;
// The captured lines are global and outlive a test, so a test using them clears them first. A line
// longer than 255 characters is cut.
void CaptureLog(const char* fmt, va_list args) {
    char buf[256];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    gLogLines.push_back(buf);
}

TEST_F(KernelFixture, DeviceErrorOnTheMainThreadStopsAndRaises) {
    RecordingHandlers quiet;
    clock->Start();
    dev->SetDeferredException(XError("KIV_TEST_FAULT"));
    const XError e = CatchXError([&] { TimeOf(clock.clock); });
    EXPECT_STREQ("KIV_TEST_FAULT", e.Code());
    EXPECT_FALSE(clock->IsRunning());
    Threads::Messaging::DispatchMessages();  // the debug dump the device posted
}

TEST_F(KernelFixture, DeviceErrorOffTheMainThreadGoesToTheMainThread) {
    RecordingHandlers quiet;
    // Messages left from earlier are delivered first, so what is dispatched later comes from this
    // test.
    Threads::Messaging::DispatchMessages();
    clock->Start(2.0);
    Run(10);
    dev->SetDeferredException(XError("KIV_TEST_FAULT"));
    int64_t t = 0;
    XError offMain;
    // Joining at once guarantees that the thread has finished writing the time and the caught
    // error before they are checked.
    std::thread([&] { offMain = CatchXError([&] { clock->TellTime(&t); }); }).join();
    EXPECT_TRUE(offMain.IsEmpty()) << offMain.Describe();
    EXPECT_EQ(2000000 + static_cast<int64_t>(480.5 / 48000.0 * kUs), t);
    EXPECT_TRUE(clock->IsRunning());
    // The error is raised during one of the dispatch passes on this thread, and that ends the loop
    // early.
    ExpectXError([] { for (int i = 0; i < 4; ++i) Threads::Messaging::DispatchMessages(); }, "KIV_TEST_FAULT");
    dev->ClearException();
}

TEST_F(KernelFixture, DebugLineAtMostOncePerSecond) {
    gLogLines.clear();
    Threads::Logging::SetLoggingPrintf(CaptureLog, false, true);
    clock->Start(0.0);
    Run(10);
    int64_t now = 0;
    QxMicroseconds(&now);
    // Moving the last print two seconds back rules out the once-per-second limit as the reason for
    // the missing line, so the clear debug bit must be.
    KIVKernelClock::sTellTimeLastPrint.store(now - 2000000);
    TimeOf(clock.clock);  // debug bit clear: nothing
    EXPECT_TRUE(gLogLines.empty());
    dev->SetDevParam(kivDevPar::DebugInfo, 0x200);
    TimeOf(clock.clock);
    TimeOf(clock.clock);
    ASSERT_EQ(1u, gLogLines.size());
    const int64_t t = static_cast<int64_t>(480.5 / 48000.0 * kUs);
    int ms = -1, nowMs = -1, diff = 0;
    ASSERT_EQ(3, std::sscanf(gLogLines[0].c_str(), "TellTime ms:\t%d\tNow ms:\t%d\tDiff:\t%d\n", &ms, &nowMs, &diff));
    EXPECT_EQ(t / 1000, ms);
    // Each of the three figures is cut to whole milliseconds by itself, so the printed difference
    // may be off by one.
    EXPECT_NEAR(ms - nowMs, diff, 1);
    // Just over one second back, so the next reading may print again without the test having to
    // wait.
    KIVKernelClock::sTellTimeLastPrint.store(KIVKernelClock::sTellTimeLastPrint.load() - 1000001);
    TimeOf(clock.clock);
    EXPECT_EQ(2u, gLogLines.size());
    // The log function is set for the whole process, so it is taken out again before later tests
    // log anything.
    Threads::Logging::SetLoggingPrintf(nullptr, false, true);
    dev->SetDevParam(kivDevPar::DebugInfo, 0);
}

// ---- a clock without a device ----

TEST(KernelClockWithoutDevice, KeepsReportingSaneTime) {
    ClockHolder<KIVKernelClock> clock(new KIVKernelClock(nullptr));
    EXPECT_EQ(0.0, clock->GetKIVSampleRate());
    clock->SetPlayRate(2.0);
    // With no device rate to scale by, the requested rate is used as the speed as it stands.
    EXPECT_EQ(2.0, clock->ReadRateState().iDeviceSpeed);
    EXPECT_EQ(0u, clock->Start());
    int64_t before = 0;
    QxMicroseconds(&before);
    EXPECT_GE(TimeOf(clock.clock), before);
    clock->ResetSampleRate();
    clock->PreLoad(48000.0f);
    EXPECT_EQ(0u, clock->Stop());
    clock->OverrideClockKIV(nullptr);
    EXPECT_EQ(nullptr, clock->GetAttachedKIV());
}

// A multi-device clock sets the incremental mode on every sub-clock; on a bare kernel clock it
// does nothing.
TEST_F(KernelFixture, IncrementalModeIsANoOpOnABareKernelClock) {
    KIVKernelClock* base = clock.clock;
    const kivRateState_t before = clock->ReadRateState();
    base->ConfigureForIncrementalTimeCalculation(1);
    // Comparing the whole record also shows that no new transition was published.
    EXPECT_EQ(before, clock->ReadRateState());
    EXPECT_EQ(0, clock->GetUse());
}

TEST_F(KernelFixture, TimerCallbackSlotsOnlyFlagTheKernelClock) {
    CountingClient client;
    clock->SetTimerCB(&client, 3, 4);
    EXPECT_EQ(&client, clock->GetCBClient());
    EXPECT_TRUE(clock->AreCBsEnabled());
    // Setting a callback stores the client and enables callbacks, but must not start the clock;
    // starting and stopping callbacks then switches the flag alone.
    EXPECT_FALSE(clock->IsRunning());
    clock->StopCBs();
    EXPECT_FALSE(clock->AreCBsEnabled());
    clock->StartCBs();
    EXPECT_TRUE(clock->AreCBsEnabled());
}

}  // namespace
