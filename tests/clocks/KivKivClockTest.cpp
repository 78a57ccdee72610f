// The multi-device clock: sub-clock management and its errors, start and stop of the marked
// sub-clocks, the master's answers, forwarding, the callback criteria and the incremental mode
// over bare kernel clocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KIVPlayerClock.h"
#include "KIVSoftDVPlayerClock.h"
#include "KivKivClock.h"
#include "SoftDVClockRig.h"

using namespace kivtest;

namespace {

// A multi-device clock without a device of its own over n kernel clocks, each on its own
// armed device.
struct MultiRig {
    // The device of the multi-device clock itself is optional and stays the caller's to dispose.
    // An empty list is an error to AddSubClocks, so a rig of 0 skips that call.
    explicit MultiRig(int n, AAudioDev* own = nullptr) {
        for (int i = 0; i < n; ++i) {
            devs.push_back(MakeArmedDevice());
            subs.push_back(new KIVKernelClock(devs.back()));
        }
        clock = new KivKivClock(own);
        if (n > 0) clock->AddSubClocks(subs.data(), n);
    }
    // The order matters: disposing the multi-device clock can still stop its sub-clocks, and those
    // use their devices. The main thread is drained last, so messages posted during teardown do
    // not reach the next test.
    ~MultiRig() {
        clock->Dispose();
        for (KIVKernelClock* c : subs) c->Dispose();
        for (TestDevice* d : devs) d->Dispose();
        DrainMainThread();
    }
    // Device i drives sub-clock i, which the tests rely on when they check a sub-clock through its
    // device.
    std::vector<TestDevice*> devs;
    std::vector<KIVKernelClock*> subs;
    KivKivClock* clock;
};

// The callback does nothing because the tests check which clock holds a client, not whether it is
// called.
struct CountingClient : PlayerClockCBClient {
    void ClockCallback() override {}
};

std::string codeOf(const std::function<void()>& fn) {
    const XError e = CatchXError(fn);
    // The code can be null when nothing was thrown, and a std::string must not be built from null,
    // so no error becomes an empty string.
    return e.Code() ? e.Code() : "";
}

}  // namespace

TEST(KivKivClock, AddingClocks) {
    MultiRig rig(0);
    std::vector<TestDevice*> devs;
    std::vector<KIVKernelClock*> subs;
    // One more than the 32 sub-clocks that fit, so the last one has no place.
    for (int i = 0; i < 33; ++i) {
        devs.push_back(MakeArmedDevice());
        subs.push_back(new KIVKernelClock(devs.back()));
    }
    // The valid clock comes first on purpose: the count must still be 0 afterwards, so the whole
    // array is checked before anything is added.
    KIVKernelClock* withNull[2] = {subs[0], nullptr};
    KIVKernelClock* withSelf[1] = {rig.clock};
    struct Case {
        const char* name;
        KIVKernelClock** clocks;
        int n;
    };
    const Case bad[] = {
        {"no array", nullptr, 1}, {"no clocks", subs.data(), 0}, {"a null clock", withNull, 2}, {"the clock itself", withSelf, 1}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ("KIVKIVCLOCK_BAD_INPUTS", codeOf([&] { rig.clock->AddSubClocks(c.clocks, c.n); }));
        EXPECT_EQ(0, rig.clock->GetNumSubClocks());
    }

    EXPECT_EQ("KIVKIVCLOCK_TOO_MANY_SUBCLOCKS", codeOf([&] { rig.clock->AddSubClocks(subs.data(), 33); }));
    // Unlike bad input, running out of room is not undone: the first 32 clocks stay, and only the
    // 33rd is left out.
    EXPECT_EQ(32, rig.clock->GetNumSubClocks());
    EXPECT_EQ(31, rig.clock->GetSubClockIndex(subs[31]));
    EXPECT_EQ(-1, rig.clock->GetSubClockIndex(subs[32]));
    EXPECT_EQ("KIVKIVCLOCK_TOO_MANY_SUBCLOCKS", codeOf([&] { rig.clock->AddSubClocks(&subs[32], 1); }));

    rig.clock->RemoveSubClocks();
    EXPECT_EQ(0, rig.clock->GetNumSubClocks());
    EXPECT_EQ(-1, rig.clock->GetMasterSubClockIndex());
    // The clock refused before now gets index 0, which shows that removal frees the places. Its
    // speed ratio starts at 1.
    rig.clock->AddSubClocks(&subs[32], 1);
    EXPECT_EQ(0, rig.clock->GetSubClockIndex(subs[32]));
    EXPECT_DOUBLE_EQ(1.0, rig.clock->GetClockPlaySpeedRatio(0));
    // The sub-clocks are disposed here while the rig lives on to the end of the test, so it must
    // let go of them first.
    rig.clock->RemoveSubClocks();
    for (KIVKernelClock* c : subs) c->Dispose();
    for (TestDevice* d : devs) d->Dispose();
}

TEST(KivKivClock, SubClockIndicesOutOfRange) {
    MultiRig rig(2);
    // The indices cover below the range, one past the two clocks present, one past the capacity,
    // and far outside. The limit is the number of clocks added, not the room for them.
    for (int index : {-1, 2, 32, 1000}) {
        SCOPED_TRACE(index);
        const std::function<void()> calls[] = {
            [&] { rig.clock->MarkSubClockToRun(index, 1, false); },
            [&] { rig.clock->SetClockPlaySpeedRatio(index, 2.0); },
            [&] { rig.clock->ChooseMasterSubClock(index); },
            [&] { rig.clock->GetSubClock(index); },
        };
        for (const auto& call : calls) EXPECT_EQ("KIVKIVCLOCK_INVALID_SUBCLOCKINDEX", codeOf(call));
    }
    // The refused choice must not leave a bad index behind as master.
    EXPECT_EQ(-1, rig.clock->GetMasterSubClockIndex());
    rig.clock->SetClockPlaySpeedRatio(1, 0.5);
    EXPECT_DOUBLE_EQ(0.5, rig.clock->GetClockPlaySpeedRatio(1));
}

TEST(KivKivClock, StartNeedsAMasterAndAMarkedSubClock) {
    MultiRig rig(2);
    EXPECT_EQ("KIVKIVCLOCK_NO_MASTER_CLOCK", codeOf([&] { rig.clock->Start(); }));
    rig.clock->ChooseMasterSubClock(0);
    // Nothing marked: it starts and stops again.
    EXPECT_EQ(0u, rig.clock->Start());
    // Stop returns 2 because the start with nothing marked had already stopped the clock again.
    EXPECT_EQ(2u, rig.clock->Stop());
    EXPECT_FALSE(rig.devs[0]->IsPlaying());

    // The last argument false asks for an immediate start; true would wait for the play offset.
    rig.clock->MarkSubClockToRun(0, 1, false);
    rig.clock->MarkSubClockToRun(1, 1, false);
    EXPECT_EQ(0u, rig.clock->Start());
    EXPECT_EQ(1u, rig.clock->Start());
    EXPECT_TRUE(rig.devs[0]->IsPlaying());
    EXPECT_TRUE(rig.devs[1]->IsPlaying());
    EXPECT_TRUE(rig.clock->IsStarted());

    // Configuration while running.
    KIVKernelClock* more[1] = {rig.subs[0]};
    EXPECT_EQ("KIVKIVCLOCK_INVALID_FCN_WHILE_RUNNING", codeOf([&] { rig.clock->AddSubClocks(more, 1); }));
    EXPECT_EQ("KIVKIVCLOCK_INVALID_FCN_WHILE_RUNNING", codeOf([&] { rig.clock->RemoveSubClocks(); }));
    EXPECT_EQ("KIVKIVCLOCK_CANT_SET_WHILE_RUNNING", codeOf([&] { rig.clock->ChooseMasterSubClock(1); }));
    // Choosing the current master again changes nothing, so it is allowed even while running; a
    // different index is not.
    EXPECT_NO_THROW(rig.clock->ChooseMasterSubClock(0));
    // Index 7 does not exist, yet nothing is raised: the running check comes before the index
    // check.
    EXPECT_NO_THROW(rig.clock->MarkSubClockToRun(7, 1, false));  // ignored while running
    EXPECT_EQ(2, rig.clock->GetNumSubClocks());

    EXPECT_EQ(0u, rig.clock->Stop());
    EXPECT_EQ(2u, rig.clock->Stop());
    EXPECT_FALSE(rig.devs[0]->IsPlaying());
    EXPECT_FALSE(rig.devs[1]->IsPlaying());
    // Stop cleared the marks: the next run must mark again.
    EXPECT_EQ(0u, rig.clock->Start());
    EXPECT_EQ(2u, rig.clock->Stop());
}

TEST(KivKivClock, MasterAnswersTheQueries) {
    MultiRig rig(2);
    rig.clock->ChooseMasterSubClock(1);
    EXPECT_TRUE(rig.subs[1]->IsMaster());
    EXPECT_FALSE(rig.subs[0]->IsMaster());
    rig.clock->MarkSubClockToRun(0, 1, false);
    rig.clock->MarkSubClockToRun(1, 1, false);
    rig.clock->Start();
    // The devices get different values so that their clocks read different times. Otherwise the
    // multi-device clock could match the master by chance.
    rig.devs[0]->SetDevParam(6, 96000);
    rig.devs[1]->SetDevParam(6, 24000);
    int64_t master = 0, multi = 0, other = 0;
    rig.subs[1]->TellTime(&master);
    rig.clock->TellTime(&multi);
    rig.subs[0]->TellTime(&other);
    EXPECT_EQ(master, multi);
    EXPECT_NE(other, multi);
    EXPECT_DOUBLE_EQ(rig.subs[1]->GetStartTime(), rig.clock->GetStartTime());
    EXPECT_TRUE(rig.clock->IsStarted());

    rig.clock->SetTimeSlip(1234);
    // Setting a slip goes to the sub-clocks, here seen on the one that is not master, while
    // reading it back below asks the master alone.
    EXPECT_EQ(1234, rig.subs[0]->GetTimeSlip());
    rig.subs[1]->SetTimeSlip(99);
    EXPECT_EQ(99, rig.clock->GetTimeSlip());
    rig.clock->InitTimeSlip();
    EXPECT_EQ(0, rig.subs[0]->GetTimeSlip());
    EXPECT_EQ(0, rig.clock->GetTimeSlip());

    rig.subs[1]->SetTransferRatio(2.0);
    // The transfer ratio of the master applies: 1.5 s * 2.0 = 3.0 s.
    EXPECT_DOUBLE_EQ(3.0, rig.clock->SequenceSeconds(1.5));
    EXPECT_FALSE(rig.clock->IsUnitySequenceSeconds());

    rig.clock->Setup(false);
    EXPECT_FALSE(rig.subs[1]->IsMaster());
    rig.clock->Setup(true);
    // The role comes back to the chosen sub-clock alone; the other stays a slave, so there are
    // never two masters here.
    EXPECT_TRUE(rig.subs[1]->IsMaster());
    EXPECT_FALSE(rig.subs[0]->IsMaster());
    rig.clock->Stop();
}

TEST(KivKivClock, RateAndSampleRateReachEverySubClock) {
    MultiRig rig(2);
    // No master has been chosen, so the setting must reach the sub-clocks without one.
    rig.clock->SetPlayRate(2.0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The speed is 8.24 fixed point, where 2^24 is 1.0, so 2.0 is 33554432.
        EXPECT_EQ(2 * 16777216, rig.devs[i]->GetDevParam(4));
        EXPECT_DOUBLE_EQ(2.0, rig.subs[i]->GetPlayRate());
    }
    rig.clock->SetMediaSampleRate(24000.0);
    rig.clock->PreLoad(96000.0f);
    for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(96000.0, rig.subs[i]->GetMediaSampleRate());
    rig.devs[1]->SetDevParam(3, 44100);
    rig.clock->ResetSampleRate();
    EXPECT_DOUBLE_EQ(44100.0, rig.subs[1]->GetKIVSampleRate());
    // After the reset the media rate follows each sub-clock's own device, so this one ends at
    // 44100 instead of the 96000 set by PreLoad.
    EXPECT_DOUBLE_EQ(44100.0, rig.subs[1]->GetMediaSampleRate());
}

TEST(KivKivClock, DigitalSubsystemClockIsTheFirstImmediateOne) {
    MultiRig rig(3);
    EXPECT_EQ(nullptr, rig.clock->GetDigitalSubsystemClock());
    rig.clock->MarkSubClockToRun(0, 1, true);
    rig.clock->MarkSubClockToRun(2, 1, false);
    // Sub-clock 0 is marked too, but for a timed start, so it is passed over.
    EXPECT_EQ(rig.subs[2], rig.clock->GetDigitalSubsystemClock());
    rig.clock->MarkSubClockToRun(1, 1, false);
    // The lowest index wins, not the order of marking: 1 was marked after 2 and still replaces it.
    EXPECT_EQ(rig.subs[1], rig.clock->GetDigitalSubsystemClock());
}

TEST(KivKivClock, CallbackCriteria) {
    TestDevice* softDev = MakeArmedDevice();
    KIVSoftDVPlayerClock* soft = new KIVSoftDVPlayerClock(softDev);
    {
        MultiRig rig(2);  // subs 0 and 1: bare kernel clocks; 2: the SoftDV clock
        KIVKernelClock* add[1] = {soft};
        rig.clock->AddSubClocks(add, 1);
        rig.clock->ChooseMasterSubClock(2);
        CountingClient kernelClient, masterClient, old;
        // This flag asks for a bare kernel clock; a client without it is served by the master.
        kernelClient.iKernelClockCB = 1;

        // Nothing marked to run: no sub-clock meets the criteria, and nothing changes.
        rig.clock->SetCBInfo(nullptr, 0, 1);
        EXPECT_EQ("KIVKIVCLOCK_NO_CLOCK_FOR_CBCRITERIA", codeOf([&] { rig.clock->SetCBInfo(&masterClient, 0, 1); }));
        EXPECT_EQ(nullptr, rig.clock->GetCBClient());

        rig.clock->MarkSubClockToRun(0, 1, false);
        rig.clock->MarkSubClockToRun(2, 1, false);
        rig.clock->SetCBInfo(&kernelClient, 3, 4);
        EXPECT_EQ(&kernelClient, rig.clock->GetCBClient());
        EXPECT_EQ(&kernelClient, rig.subs[0]->GetCBClient());
        EXPECT_EQ(nullptr, rig.subs[1]->GetCBClient());  // not marked
        EXPECT_EQ(nullptr, soft->GetCBClient());          // not a bare kernel clock

        rig.clock->SetCBInfo(&masterClient, 0, 20000);
        // The SoftDV clock qualifies because it is both the chosen master and marked to run; the
        // period given goes along with the client.
        EXPECT_EQ(&masterClient, soft->GetCBClient());
        EXPECT_EQ(20000, soft->GetCBDenominator());

        rig.clock->SetCBInfo(nullptr, 0, 0);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(nullptr, rig.subs[i]->GetCBClient());
        EXPECT_EQ(nullptr, soft->GetCBClient());
        // The rig disposes the sub-clocks it made itself, so the added clock is taken out here and
        // disposed, with its device, after the block.
        rig.clock->RemoveSubClocks();
    }
    soft->Dispose();
    softDev->Dispose();
}

TEST(KivKivClock, IncrementalModeOverBareKernelClocks) {
    TestDevice* softDev = MakeArmedDevice();
    KIVSoftDVPlayerClock* soft = new KIVSoftDVPlayerClock(softDev);
    {
        MultiRig rig(2);
        KIVKernelClock* add[1] = {soft};
        rig.clock->AddSubClocks(add, 1);
        // The two bare kernel clocks come first in the list and ignore the mode; it must still get
        // past them to the SoftDV clock.
        EXPECT_NO_THROW(rig.clock->SetIncrementalTimeMode(true));
        EXPECT_EQ(1, soft->IsIncremental());
        rig.clock->SetIncrementalTimeMode(false);
        EXPECT_EQ(0, soft->IsIncremental());
        rig.clock->RemoveSubClocks();
    }
    soft->Dispose();
    softDev->Dispose();
}

TEST(KivKivClock, PlayOffsetReachesItsOwnDevice) {
    TestDevice* own = MakeArmedDevice();
    own->iExtraDevParams.push_back(59);
    {
        MultiRig rig(1, own);
        rig.clock->SetPlayOffset(-250000);
        EXPECT_EQ(-250000, rig.clock->GetPlayOffset());
        // The offset is kept in microseconds but handed to the device in thousandths of it:
        // -250000 becomes -250.
        EXPECT_EQ(-250, own->GetDevParam(59));
    }
    own->Dispose();
}

TEST(KivKivClock, DisposedWhileRunningStopsItsSubClocks) {
    std::vector<TestDevice*> devs = {MakeArmedDevice(), MakeArmedDevice()};
    std::vector<KIVKernelClock*> subs = {new KIVKernelClock(devs[0]), new KIVKernelClock(devs[1])};
    KivKivClock* clock = new KivKivClock(nullptr);
    clock->AddSubClocks(subs.data(), 2);
    clock->ChooseMasterSubClock(0);
    clock->MarkSubClockToRun(0, 1, false);
    clock->MarkSubClockToRun(1, 1, true);
    // The minute keeps the second sub-clock's start pending for the whole test, so disposal meets
    // one playing and one waiting sub-clock.
    clock->SetPlayOffset(-60 * 1000000LL);  // a timed start a minute away
    clock->Start();
    EXPECT_TRUE(devs[0]->IsPlaying());
    EXPECT_FALSE(devs[1]->IsPlaying());
    // Disposing has to stop the playing sub-clock and drop the waiting start, since the sub-clocks
    // and devices live on after it.
    clock->Dispose();
    EXPECT_FALSE(devs[0]->IsPlaying());
    EXPECT_FALSE(subs[0]->IsStarted());
    // Nothing may be left for the main thread that would refer to the disposed clock.
    EXPECT_TRUE(DrainMainThread().empty());
    for (KIVKernelClock* c : subs) c->Dispose();
    for (TestDevice* d : devs) d->Dispose();
}
