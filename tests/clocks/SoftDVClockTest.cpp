// The SoftDV clock's start, its ticks driven one by one against a device position the test sets
// (stall, fast start, corrections and their limits, catch-up, rate 0, position wrap), client
// errors, the refusal to be destroyed from its own callback, and its configuration.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "AlertableTimer.h"
#include "KIVSoftDVPlayerClock.h"
#include "SoftDVClockRig.h"

using namespace kivtest;

namespace {

// Clock times, periods and intervals are in microseconds; device positions are in samples.
constexpr int64_t kSecond = 1000000;
constexpr int64_t kLongPeriod = 10 * kSecond;  // no real tick comes while a test drives them
constexpr int64_t kSampsPerPeriod = 480000;    // one long period at 48 kHz and unity speed

// A device and a SoftDV clock on it; ticks are driven by the test.
struct TickRig {
    explicit TickRig(int64_t startPos = 48000) : dev(MakeArmedDevice()), pos(startPos) {
        // Parameter 6 is the position the clock reads. It is set before any clock starts because
        // StartCBs looks at it: the default 48000 passes for a device already moving, while 0
        // leads to the fast start.
        dev->SetDevParam(6, pos);
    }
    // The order matters. Callbacks stop first, then the clock goes while its device still exists,
    // and the device goes last. The final drain discards errors still queued for the main thread,
    // which would otherwise turn up in the next test's drain.
    ~TickRig() {
        if (clock) {
            clock->StopCBs();
            clock->Dispose();
        }
        dev->Dispose();
        DrainMainThread();
    }
    // Kept apart from Start so that a test can configure the clock before its callbacks begin.
    KIVSoftDVPlayerClock* Make() {
        clock = new KIVSoftDVPlayerClock(dev);
        return clock;
    }
    void Start(double rate, int64_t a, int64_t period) {
        if (!clock) Make();
        // Rate and callback info go in before StartCBs, which works out the first interval from
        // them and may call the client at once.
        clock->SetPlayRate(rate);
        clock->SetCBInfo(&client, a, period);
        clock->StartCBs();
    }
    // Moves the device on by n samples, ticks once and returns the callbacks of that tick.
    int64_t TickAfter(int64_t n) {
        pos += n;
        dev->SetDevParam(6, pos);
        // TimerCallback runs on the calling thread, so the difference in the count belongs to this
        // one tick as long as the real timer stays quiet.
        const int64_t before = client.Count();
        clock->TimerCallback();
        return client.Count() - before;
    }

    TestDevice* dev;
    // Null until Make, which is why the destructor checks it.
    KIVSoftDVPlayerClock* clock = nullptr;
    // A member, so it is destroyed after the destructor body has disposed the clock that calls it.
    RecordingClient client;
    int64_t pos;
};

}  // namespace

TEST(SoftDVClock, ConstructionNamesTheCardAndCountsLiveClocks) {
    // Compared as a difference, so that clocks alive elsewhere in the process do not matter.
    const int32_t before = KIVSoftDVPlayerClock::LiveClockCount();
    {
        TickRig rig;
        rig.Make();
        EXPECT_STREQ("TestKIV", rig.clock->GetCardName());
        EXPECT_EQ(before + 1, KIVSoftDVPlayerClock::LiveClockCount());
        // The timer state reads 2 while callbacks are off and 0 once StartCBs has run.
        EXPECT_EQ(2, rig.clock->GetTimerState());
        EXPECT_STREQ("KIVSoftDVPlayerClock", rig.clock->ClassName());
        for (const char* name : {"KIVSoftDVPlayerClock", "KIVInterpolatedPlayerClock", "KIVPlayerClock", "KIVKernelClock"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(rig.clock->IsInstanceOf(name));
        }
        EXPECT_FALSE(rig.clock->IsInstanceOf("KIVSoftDVDualClock"));
        EXPECT_EQ(Core::AlertableTimer().GetResolutionInMicroSecs(), rig.clock->GetResolution());
    }
    EXPECT_EQ(before, KIVSoftDVPlayerClock::LiveClockCount());

    // With a null device there is no card to ask, so a fixed name is given. Such a clock can still
    // be built and disposed.
    KIVSoftDVPlayerClock* bare = new KIVSoftDVPlayerClock(nullptr);
    EXPECT_STREQ("UnknownKIVCardName", bare->GetCardName());
    bare->Dispose();
}

TEST(SoftDVClock, StartCBsArmsTheTimerAtTheFirstInterval) {
    struct Case {
        const char* name;
        double rate;
        int64_t a;
        int64_t period;
        int64_t startPos;
        int64_t calibration;  // -1: the device has no calibration-tone parameter
        int64_t interval;
        int64_t immediate;    // callbacks made by StartCBs itself
    };
    // The plain first interval is the period divided by the size of the rate: 33366 / 2 = 16683,
    // and 10 s / 0.5 = 20 s. Where the clock must poll, at rate 0 or in the fast start, it is a
    // fifth of the period, 10 s / 5 = 2 s.
    const Case cases[] = {
        {"rate 2 halves the period", 2.0, 0, 33366, 48000, -1, 16683, 1},
        {"rate 0.5 doubles it", 0.5, 0, kLongPeriod, 48000, -1, 2 * kLongPeriod, 1},
        {"reverse play keeps a positive interval", -1.0, 0, kLongPeriod, 48000, -1, kLongPeriod, 1},
        {"the first number replaces the period", 1.0, 5000, kLongPeriod, 48000, -1, 5000, 0},
        {"device at 0: fast start at a fifth", 1.0, 0, kLongPeriod, 0, -1, kLongPeriod / 5, 0},
        {"calibration tone: one now, fast start", 1.0, 0, kLongPeriod, 48000, 3, kLongPeriod / 5, 1},
        {"rate 0: no callback, the timer only polls", 0.0, 0, kLongPeriod, 48000, -1, kLongPeriod / 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig(c.startPos);
        if (c.calibration >= 0) {
            // The device is told of parameter 73 only in the calibration case, so the cases with
            // -1 run on a device that lacks it.
            rig.dev->iExtraDevParams.push_back(73);
            rig.dev->SetRawDevParam(73, c.calibration);
        }
        rig.Start(c.rate, c.a, c.period);
        EXPECT_EQ(c.interval, rig.clock->GetCurrentInterval());
        EXPECT_EQ(c.immediate, rig.client.Count());
        EXPECT_EQ(0, rig.clock->GetTimerState());
        EXPECT_TRUE(rig.clock->AreCBsEnabled());
        rig.clock->StopCBs();
        EXPECT_EQ(2, rig.clock->GetTimerState());
        EXPECT_FALSE(rig.clock->AreCBsEnabled());
    }
}

TEST(SoftDVClock, TickCorrectionsAndTheirLimits) {
    // The first tick, one period on, resynchronises and calls back on time. The second comes
    // after `advance` samples, one period due.
    struct Case {
        const char* name;
        bool incremental;
        int64_t advance;
        int64_t callbacks;
        int64_t interval;
    };
    // Take the 3.5 period case: 35 * 48000 samples are 35 s where 10 s were due, so the clock is
    // 25 s late. Two extra callbacks make up 20 s, and the remaining 5 s plus 1000 us come off the
    // interval, leaving 4999000. Moving 48000 samples is 1 s, so 9 s early. With incremental
    // calculation the change stops at 2000 us and no catch-up callbacks are made.
    const Case cases[] = {
        {"on time", false, kSampsPerPeriod, 1, kLongPeriod},
        {"late within the tolerance", false, kSampsPerPeriod + 24, 1, kLongPeriod},
        {"3.5 periods late: catch-up in the same tick", false, 35 * 48000, 3, kLongPeriod - 5 * kSecond - 1000},
        {"early: the interval grows", false, 48000, 1, kLongPeriod + 9 * kSecond + 1000},
        {"late, incremental: limited to 2 ms", true, 35 * 48000, 1, kLongPeriod - 2000},
        {"early, incremental: limited to 2 ms", true, 48000, 1, kLongPeriod + 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig;
        rig.Make();
        rig.clock->ConfigureForIncrementalTimeCalculation(c.incremental ? 1 : 0);
        rig.Start(1.0, 0, kLongPeriod);
        ASSERT_EQ(1, rig.client.Count());
        EXPECT_EQ(1, rig.TickAfter(kSampsPerPeriod));
        EXPECT_EQ(kLongPeriod, rig.clock->GetCurrentInterval());
        EXPECT_EQ(c.callbacks, rig.TickAfter(c.advance));
        EXPECT_EQ(c.interval, rig.clock->GetCurrentInterval());
        // Neither the callback made by StartCBs nor the catch-up callbacks count as ticks; only
        // the two TimerCallback runs do.
        EXPECT_EQ(2, rig.clock->GetTickCount());
    }
}

TEST(SoftDVClock, RateChangeSetsTheNewInterval) {
    struct Case {
        const char* name;
        double rate;
        int64_t advance;  // samples of the second tick
        int64_t interval;
    };
    // The position moves in proportion to the rate, so a tick 10 s later is on time after 960000
    // samples at 2.0 and after 240000 at 0.5. Moving 120000 at 0.5 is 5 s short, hence 20 s + 5 s
    // + 1000 us. The 0.25 case is also 5 s short, 60000 of 120000, yet gets its 40 s uncorrected.
    const Case cases[] = {
        {"to 2.0, on time", 2.0, 960000, kLongPeriod / 2},
        {"to 0.5, 5 s early", 0.5, 120000, 2 * kLongPeriod + 5 * kSecond + 1000},
        {"1.0 to 0.25 takes the plain interval", 0.25, 60000, 4 * kLongPeriod},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig;
        rig.Start(1.0, 0, kLongPeriod);
        EXPECT_EQ(1, rig.TickAfter(kSampsPerPeriod));
        // Changed between two ticks; the next tick is the one that must come out with the new
        // interval.
        rig.clock->SetPlayRate(c.rate);
        EXPECT_EQ(1, rig.TickAfter(c.advance));
        EXPECT_DOUBLE_EQ(c.rate, rig.clock->GetPlayRate());
        EXPECT_EQ(c.interval, rig.clock->GetCurrentInterval());
    }
}

TEST(SoftDVClock, StallHoldsCallbacksAndLosesNoPeriod) {
    TickRig rig;
    rig.Start(1.0, 0, kLongPeriod);
    EXPECT_EQ(1, rig.TickAfter(kSampsPerPeriod));
    // An unchanged position counts as a stall: the client is not called and the stall count goes
    // up by one.
    EXPECT_EQ(0, rig.TickAfter(0));
    EXPECT_EQ(0, rig.TickAfter(0));
    EXPECT_EQ(2, rig.clock->GetStallCount());
    // Moving again: one tick is skipped, and the next one makes up for it.
    EXPECT_EQ(0, rig.TickAfter(kSampsPerPeriod));
    EXPECT_EQ(0, rig.clock->GetStallCount());
    // One callback for this period and one for the period skipped just before.
    EXPECT_EQ(2, rig.TickAfter(kSampsPerPeriod));
    EXPECT_EQ(1, rig.TickAfter(kSampsPerPeriod));
    EXPECT_EQ(kLongPeriod, rig.clock->GetCurrentInterval());
    // After the start the ticks made 1, 0, 0, 0, 2 and 1 callbacks: 4 for the 4 periods the device
    // moved.
    EXPECT_EQ(1 + 4, rig.client.Count());  // one per period the device moved, and the start
}

TEST(SoftDVClock, FastStartWaitsForTheDeviceToMove) {
    TickRig rig(0);
    rig.Start(1.0, 0, kLongPeriod);
    EXPECT_EQ(0, rig.client.Count());
    // While the position stays at 0 the clock keeps polling every 2 s and holds its callbacks
    // back.
    EXPECT_EQ(0, rig.TickAfter(0));
    EXPECT_EQ(kLongPeriod / 5, rig.clock->GetCurrentInterval());
    // The first movement, 9600 samples or 0.2 s, ends the fast start: the client is called and the
    // interval goes to the full period. Only a lower bound is set on the callbacks of this tick.
    EXPECT_GE(rig.TickAfter(9600), 1);
    EXPECT_EQ(kLongPeriod, rig.clock->GetCurrentInterval());
    EXPECT_EQ(1, rig.TickAfter(kSampsPerPeriod));
}

TEST(SoftDVClock, ZeroIntervalTicksDoNothing) {
    struct Case {
        const char* name;
        double rate;
        int64_t period;
        int64_t atStart;  // the callback StartCBs makes for a device already moving
    };
    // The two zeros differ at the start: rate 0 holds back the immediate callback, while period 0
    // at a normal rate still makes it.
    const Case cases[] = {{"rate 0", 0.0, kLongPeriod, 0}, {"period 0", 1.0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig;
        rig.Start(c.rate, 0, c.period);
        EXPECT_EQ(c.atStart, rig.client.Count());
        EXPECT_EQ(0, rig.TickAfter(kSampsPerPeriod));
        EXPECT_EQ(0, rig.TickAfter(kSampsPerPeriod));
        // Ticks without an interval do not even count as ticks, although the device moved on both
        // times.
        EXPECT_EQ(0, rig.clock->GetTickCount());
    }
}

TEST(SoftDVClock, RateZeroIdlesUntilTheRateMoves) {
    TickRig rig;
    rig.Start(0.0, 0, kLongPeriod);
    EXPECT_EQ(0, rig.TickAfter(kSampsPerPeriod));
    rig.clock->SetPlayRate(1.0);
    int64_t now = 0;
    rig.clock->TellTime(&now);  // the host reads the time, which applies the new rate
    EXPECT_DOUBLE_EQ(1.0, rig.clock->GetPlayRate());
    int64_t made = 0;
    // Three periods must bring at least two callbacks; which of the ticks makes them is left open.
    for (int i = 0; i < 3; ++i) made += rig.TickAfter(kSampsPerPeriod);
    EXPECT_GE(made, 2);
    EXPECT_EQ(kLongPeriod, rig.clock->GetCurrentInterval());
}

TEST(SoftDVClock, PositionWrapKeepsTheCallbacksGoing) {
    struct Case {
        const char* name;
        bool multipleKivs;
    };
    const Case cases[] = {{"one device", false}, {"multiple devices, monitor position", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts 24000 samples below the largest 32-bit value, so the first tick of 480000 goes
        // 456000 past it and the device position turns negative. The clock must still see a step
        // of 480000; a plain difference would look like a jump back of almost 2^32 samples.
        TickRig rig(2147483647LL - 24000);
        rig.Make();
        rig.clock->ConfigureForMultipleKivs(c.multipleKivs ? 1 : 0);
        rig.Start(1.0, 0, kLongPeriod);
        ASSERT_EQ(1, rig.client.Count());
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(1, rig.TickAfter(kSampsPerPeriod));
            EXPECT_EQ(kLongPeriod, rig.clock->GetCurrentInterval());
        }
        // The rig's own pos is 64 bits wide and simply keeps growing, so the wrap is checked on
        // the device's value cut to 32 bits.
        EXPECT_LT(static_cast<int32_t>(rig.dev->GetDevParam(6)), 0);  // the position did wrap
    }
}

TEST(SoftDVClock, ClientErrorsGoToTheMainThread) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        const char* code;
    };
    // An XError keeps its own code, while a standard exception arrives under one common code.
    const Case cases[] = {
        {"XError", [] { throw XError("TEST_CLIENT_FAILURE"); }, "TEST_CLIENT_FAILURE"},
        {"standard exception", [] { throw std::runtime_error("bad"); }, "std::exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig;
        // Set before the start, because StartCBs already calls the client once and that error has
        // to be caught too.
        rig.client.iHook = c.raise;
        EXPECT_NO_THROW(rig.Start(1.0, 0, kLongPeriod));
        EXPECT_NO_THROW(rig.TickAfter(kSampsPerPeriod));
        // The client counts a callback before it runs the hook, so both callbacks that threw are
        // included. They leave two queued errors, one from the start and one from the tick.
        EXPECT_EQ(2, rig.client.Count());
        EXPECT_EQ(std::vector<std::string>({c.code, c.code}), DrainMainThread());
    }
}

TEST(SoftDVClock, DisposeFromItsOwnCallbackIsRefused) {
    const std::string message = "KIVSoftDVPlayerClock: cannot be destroyed from the clock callback";
    TickRig rig;
    rig.Make();
    const int32_t live = KIVSoftDVPlayerClock::LiveClockCount();
    std::string caught;
    bool rethrow = false;
    // The hook disposes the clock from inside its callback. It first swallows the refusal, to show
    // the clock survives, and later rethrows it, to show where an uncaught one goes.
    rig.client.iHook = [&] {
        try {
            rig.clock->Dispose();
        } catch (const XError& e) {
            caught = e.Code();
            if (rethrow) throw;
        }
    };
    // This already runs the hook, since the device counts as moving and StartCBs makes the first
    // callback itself.
    rig.Start(1.0, 0, kLongPeriod);
    EXPECT_EQ(message, caught);
    EXPECT_EQ(live, KIVSoftDVPlayerClock::LiveClockCount());
    // The clock lives on; uncaught, the refusal reaches the main thread.
    caught.clear();
    rethrow = true;
    EXPECT_EQ(1, rig.TickAfter(kSampsPerPeriod));
    EXPECT_EQ(message, caught);
    EXPECT_EQ(std::vector<std::string>({message}), DrainMainThread());
    // The hook refers to locals that are destroyed before rig, so it is removed before the rig's
    // destructor stops and disposes the clock.
    rig.client.iHook = nullptr;
}

TEST(SoftDVClock, WithoutADeviceItOnlyPolls) {
    KIVSoftDVPlayerClock* clock = new KIVSoftDVPlayerClock(nullptr);
    RecordingClient client;
    clock->SetCBInfo(&client, 0, kLongPeriod);
    EXPECT_NO_THROW(clock->StartCBs());
    EXPECT_EQ(kLongPeriod / 5, clock->GetCurrentInterval());
    for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(clock->TimerCallback());
    // Nothing moves: at most the one callback of the fast start, and the timer keeps polling.
    EXPECT_LE(client.Count(), 1);
    EXPECT_EQ(kLongPeriod / 5, clock->GetCurrentInterval());
    // There is no device to pass the offset to, and that must not be an error.
    EXPECT_NO_THROW(clock->SetPlayOffset(5000));
    clock->StopCBs();
    clock->Dispose();
}

TEST(SoftDVClock, PlayOffsetReachesTheDeviceInMilliseconds) {
    struct Case {
        const char* name;
        int64_t offset;
        int64_t msecs;
    };
    // Microseconds become whole milliseconds by integer division: 2999 / 1000 = 2 and -1500 / 1000
    // = -1.
    const Case cases[] = {{"positive", 2999, 2}, {"negative truncates toward zero", -1500, -1}, {"zero", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TickRig rig;
        rig.dev->iExtraDevParams.push_back(59);
        // A value that no case expects, so that the zero case shows the offset was really written.
        rig.dev->SetDevParam(59, 12345);
        rig.Make()->SetPlayOffset(c.offset);
        EXPECT_EQ(c.offset, rig.clock->GetPlayOffset());
        EXPECT_EQ(c.msecs, rig.dev->GetDevParam(59));
    }
    // This device does not have parameter 59: the call must still succeed and the clock keep the
    // offset.
    TickRig without;
    EXPECT_NO_THROW(without.Make()->SetPlayOffset(-7000));
    EXPECT_EQ(-7000, without.clock->GetPlayOffset());
}

TEST(SoftDVClock, MonitorPositionOnlyForIncrementalMultipleDevices) {
    struct Case {
        unsigned char incremental;
        unsigned char multiple;
        unsigned char use;
    };
    // The use flag is 1 only when both settings are on; either one alone leaves it at 0.
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    for (const Case& c : cases) {
        // The flags are turned into int because an unsigned char would be printed as a character.
        SCOPED_TRACE(testing::Message() << int(c.incremental) << int(c.multiple));
        TickRig rig;
        rig.Make();
        rig.clock->ConfigureForMultipleKivs(c.multiple);
        rig.clock->ConfigureForIncrementalTimeCalculation(c.incremental);
        EXPECT_EQ(c.use, rig.clock->GetUse());
        EXPECT_EQ(c.incremental, rig.clock->IsIncremental());
        EXPECT_EQ(c.multiple, rig.clock->IsMultipleKivs());
    }
}
