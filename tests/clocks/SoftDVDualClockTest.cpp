// The SoftDV dual clock: pairing with a DIO clock, start and stop with and without
// participation, and the rate and sample-rate operations the DIO clock follows.
#include <gtest/gtest.h>

#include "KIVPlayerClock.h"
#include "KIVSoftDVDualClock.h"
#include "SoftDVClockRig.h"

using namespace kivtest;

namespace {

// A dual clock on one device and a SoftDV clock, its DIO clock, on another.
struct DualRig {
    // Each clock gets its own device, so a test can tell which of the two an operation reached.
    DualRig() : mainDev(MakeArmedDevice()), dioDev(MakeArmedDevice()) {
        dual = new KIVSoftDVDualClock(mainDev);
        dio = new KIVSoftDVPlayerClock(dioDev);
    }
    // The dual clock goes before the DIO clock it points to, and both go before their devices.
    // Disposing the dual clock does not dispose the DIO clock, so each needs its own call.
    ~DualRig() {
        dual->Dispose();
        dio->Dispose();
        mainDev->Dispose();
        dioDev->Dispose();
    }
    // Pairing and participation are separate settings: start and stop follow participation, while
    // rate changes need only the pairing.
    void Pair(unsigned char participating) {
        dual->SetDIOClock(dio);
        dual->SetDIOParticipating(participating);
    }
    TestDevice* mainDev;
    TestDevice* dioDev;
    KIVSoftDVDualClock* dual;
    KIVSoftDVPlayerClock* dio;
};

// Takes the common base, so it serves both kinds of clock.
bool running(KIVKernelClock* c) { return c->IsStarted(); }

}  // namespace

TEST(SoftDVDualClock, PairsOnlyWithAnotherSoftDVClock) {
    DualRig rig;
    EXPECT_EQ(nullptr, rig.dual->GetDIOClock());
    EXPECT_EQ(0, rig.dual->GetDIOParticipating());
    // A dual clock answers with the name of its base, so ClassName does not tell the two apart.
    EXPECT_STREQ("KIVSoftDVPlayerClock", rig.dual->ClassName());

    rig.dual->SetDIOClock(rig.dio);
    EXPECT_EQ(rig.dio, rig.dual->GetDIOClock());

    KIVPlayerClock* plain = new KIVPlayerClock(rig.dioDev);
    // The DIO clock was paired just before, so the null shows that a refused clock also clears the
    // pairing instead of keeping the old one.
    rig.dual->SetDIOClock(plain);
    EXPECT_EQ(nullptr, rig.dual->GetDIOClock());
    plain->Dispose();

    // A pairing that leads back to the clock would forward every call round for ever.
    rig.dual->SetDIOClock(rig.dual);
    EXPECT_EQ(nullptr, rig.dual->GetDIOClock());
    KIVSoftDVDualClock* other = new KIVSoftDVDualClock(rig.dioDev);
    other->SetDIOClock(rig.dual);
    // Other already leads to the dual clock, so this would close a loop of two. It is refused
    // here, and the pairing made first stays.
    rig.dual->SetDIOClock(other);
    EXPECT_EQ(nullptr, rig.dual->GetDIOClock());
    EXPECT_EQ(rig.dual, other->GetDIOClock());
    other->Dispose();
}

TEST(SoftDVDualClock, DigitalSubsystemClockOnlyWhileParticipating) {
    DualRig rig;
    rig.Pair(0);
    // Being paired is not enough; the clock is handed out only once participation is switched on.
    EXPECT_EQ(nullptr, rig.dual->GetDigitalSubsystemClock());
    rig.dual->SetDIOParticipating(1);
    EXPECT_EQ(rig.dio, rig.dual->GetDigitalSubsystemClock());
}

TEST(SoftDVDualClock, StartAndStopTakeAParticipatingDIOClockAlong) {
    struct Case {
        const char* name;
        unsigned char participating;
        bool dioRunsAfterStart;
    };
    const Case cases[] = {{"participating", 1, true}, {"not participating", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DualRig rig;
        rig.Pair(c.participating);
        EXPECT_EQ(0u, rig.dual->Start());
        EXPECT_TRUE(running(rig.dual));
        EXPECT_EQ(c.dioRunsAfterStart, running(rig.dio));
        EXPECT_EQ(c.dioRunsAfterStart, rig.dioDev->IsPlaying());
        // Starting a clock that already runs returns 1 and not 0.
        EXPECT_EQ(1u, rig.dual->Start());
        EXPECT_EQ(0u, rig.dual->Stop());
        EXPECT_FALSE(running(rig.dual));
        EXPECT_FALSE(running(rig.dio));
    }
}

TEST(SoftDVDualClock, StopResultComesFromTheDIOClockWhenItFails) {
    struct Case {
        const char* name;
        bool dualRunning;
        bool dioRunning;
        uint32_t result;
    };
    // Stop returns 0 only when both clocks were running. A 2 from either one shows in the result,
    // and the DIO clock ends up stopped in all four cases.
    const Case cases[] = {
        {"both running", true, true, 0},
        {"dual stopped, DIO running", false, true, 2},
        {"dual running, DIO stopped: the DIO's 2", true, false, 2},
        {"both stopped", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DualRig rig;
        rig.Pair(1);
        if (c.dioRunning) rig.dio->Start();
        // The qualified name starts the dual clock alone, without the dual clock's own Start that
        // takes a participating DIO clock along. Otherwise the case with a stopped DIO clock could
        // not be set up.
        if (c.dualRunning) rig.dual->KIVInterpolatedPlayerClock::Start();
        EXPECT_EQ(c.result, rig.dual->Stop());
        EXPECT_FALSE(running(rig.dio));
    }
}

TEST(SoftDVDualClock, RateAndSampleRateReachTheDIOClock) {
    DualRig rig;
    rig.Pair(0);  // a DIO clock that does not participate still follows
    rig.dual->SetPlayRate(2.0);
    EXPECT_DOUBLE_EQ(2.0, rig.dio->GetPlayRate());
    // Parameter 4 holds the speed as a fixed-point number with 16777216, or 2^24, for normal
    // speed, so rate 2.0 gives twice that on both devices.
    EXPECT_EQ(2 * 16777216, rig.dioDev->GetDevParam(4));
    EXPECT_EQ(2 * 16777216, rig.mainDev->GetDevParam(4));

    rig.dual->SetMediaSampleRate(24000.0);
    EXPECT_DOUBLE_EQ(24000.0, rig.dio->GetMediaSampleRate());
    EXPECT_DOUBLE_EQ(24000.0, rig.dual->GetMediaSampleRate());

    rig.dual->PreLoad(48000.0f);
    EXPECT_DOUBLE_EQ(48000.0, rig.dio->GetMediaSampleRate());
    EXPECT_DOUBLE_EQ(48000.0, rig.dual->GetMediaSampleRate());

    // The device's rate changes underneath the DIO clock, which takes it up when ResetSampleRate
    // on the dual clock is passed along.
    rig.dioDev->SetDevParam(3, 44100);
    rig.dual->ResetSampleRate();
    // The DIO clock re-reads its device's rate, and then takes the dual clock's media rate.
    EXPECT_DOUBLE_EQ(44100.0, rig.dio->GetKIVSampleRate());
    EXPECT_DOUBLE_EQ(48000.0, rig.dual->GetMediaSampleRate());
    EXPECT_DOUBLE_EQ(48000.0, rig.dio->GetMediaSampleRate());
    // Media at 48000 on a device at 44100 needs a speed of about 1.0884. The earlier play rate of
    // 2.0 no longer enters it, and the margin allows for the rounding of the fixed-point value.
    EXPECT_NEAR(48000.0 / 44100.0, static_cast<double>(rig.dioDev->GetDevParam(4)) / 16777216.0, 1e-6);

    rig.dual->ConfigureForIncrementalTimeCalculation(1);
    EXPECT_EQ(1, rig.dio->IsIncremental());
    EXPECT_EQ(1, rig.dual->IsIncremental());
}

TEST(SoftDVDualClock, DisposingTheDualClockLeavesTheDIOClock) {
    TestDevice* dev = MakeArmedDevice();
    KIVSoftDVPlayerClock* dio = new KIVSoftDVPlayerClock(dev);
    // Taken after the DIO clock is made and before the dual one. A dual clock counts as a live
    // SoftDV clock too, so getting back to this number means that exactly one clock went.
    const int32_t live = KIVSoftDVPlayerClock::LiveClockCount();
    KIVSoftDVDualClock* dual = new KIVSoftDVDualClock(dev);
    dual->SetDIOClock(dio);
    dual->SetDIOParticipating(1);
    dual->Dispose();
    EXPECT_EQ(live, KIVSoftDVPlayerClock::LiveClockCount());
    // The DIO clock must still work by itself. The 0 also shows that it was not left running.
    EXPECT_EQ(0u, dio->Start());
    EXPECT_EQ(0u, dio->Stop());
    dio->Dispose();
    dev->Dispose();
}
