// Transport states, arming with its preload and clamps, the callback setters and the deferred
// exception.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "DeviceTestUtil.h"
#include "RecordingHandlers.h"
#include "TestDevice.h"
#include "Threads.h"

using kivtest::CatchXError;
using kivtest::DeviceHolder;
using kivtest::RecordingHandlers;
using kivtest::TestDevice;

namespace {
// The callbacks do nothing; the setter test only compares their addresses, and needs two of them
// to tell the previous one from the new one.
void cbA(AAudioDev*, void*, kivCBInfo_t*) {}
void cbB(AAudioDev*, void*, kivCBInfo_t*) {}
unsigned char srA(AAudioDev*, void*, int32_t, int32_t) { return 1; }
}  // namespace

// Follows one device through prepared, armed, playing and back to stopped. Armed and playing
// exclude each other, and Stop also drops the prepared state. Prepare is optional before Arm:
// other tests here arm straight after the restart.
TEST(Transport, StateWalk) {
    DeviceHolder dev(kivtest::MakeRestarted());
    EXPECT_TRUE(dev->IsStopped());
    EXPECT_FALSE(dev->IsPrepared());
    dev->Prepare();
    EXPECT_TRUE(dev->IsPrepared());
    EXPECT_TRUE(dev->IsStopped());  // prepared does not count
    EXPECT_TRUE(AAudioDev::sDesignatedResetKiv == dev.dev);
    dev->Arm(1);
    EXPECT_TRUE(dev->IsArmed());
    EXPECT_FALSE(dev->IsStopped());
    dev->Play();
    EXPECT_TRUE(dev->IsPlaying());
    EXPECT_FALSE(dev->IsArmed());
    dev->Stop();
    EXPECT_TRUE(dev->IsStopped());
    EXPECT_FALSE(dev->IsPrepared());
    EXPECT_EQ(kivIntNone, dev->IntType());
}

// Arm processes two frames before Play is called. Forward it starts at frame 0 and ends at 2; in
// reverse it starts at -1 and ends at -3. FramePos reads the starting frame, 0 or -1, not the
// frame reached by the preload.
TEST(Transport, ArmPreloadsTwoFramesInEitherDirection) {
    struct Case {
        int dir;
        int32_t firstFrameSamps, secondFrameSamps, endFrame;
    } cases[] = {{1, 1471, 1471, 2}, {-1, 1471, 1471, -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        DeviceHolder dev(kivtest::MakeRestarted());
        // The positions and counters get nonzero values first, so the zeros expected after Arm
        // prove that it reset them.
        dev->SetDevParam(kivDevPar::FramePos, 77);
        dev->SetDevParam(kivDevPar::SamplePos, 999);
        dev->SetRawDevParam(kivDevPar::SamplesSlipped, 5);
        dev->SetRawDevParam(kivDevPar::UnderrunCount, 6);
        dev->SetRawDevParam(kivDevPar::ErrorCounter, 7);
        dev->Arm(c.dir);
        ASSERT_EQ(2u, dev->iFrames.size());
        for (const kivtest::FrameCall& f : dev->iFrames) {
            EXPECT_TRUE(f.processed);
            EXPECT_EQ(0, f.prevSamps);
            EXPECT_EQ(c.dir, f.dir);
        }
        EXPECT_EQ(c.firstFrameSamps, dev->iFrames[0].nSamps);
        EXPECT_EQ(c.secondFrameSamps, dev->iFrames[1].nSamps);
        EXPECT_EQ(c.endFrame, dev->CurFrame());
        EXPECT_EQ(c.dir, dev->Direction());
        EXPECT_EQ(c.dir == -1 ? -1 : 0, dev->GetDevParam(kivDevPar::FramePos));
        EXPECT_EQ(0, dev->GetDevParam(kivDevPar::SamplePos));
        EXPECT_EQ(0, dev->RawDevParam(kivDevPar::SamplesSlipped));
        EXPECT_EQ(0, dev->RawDevParam(kivDevPar::UnderrunCount));
        EXPECT_EQ(0, dev->RawDevParam(kivDevPar::ErrorCounter));
        EXPECT_EQ(4, dev->SkipCountdown());
        EXPECT_EQ(kivIntTimer, dev->IntType());  // parameter 0 defaults to 2
    }
}

// The offset is limited to 0 through 1470, one less than the 1471 samples of the first frame: -5
// becomes 0, and 1471 becomes 1470. The clamped value is written back to the parameter.
TEST(Transport, ArmClampsTheSampleOffsetAndSnapshotsGainAndPan) {
    struct Case {
        int64_t ofst, expect;
    } cases[] = {{-5, 0}, {0, 0}, {1470, 1470}, {1471, 1470}, {90000, 1470}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ofst);
        DeviceHolder dev(kivtest::MakeRestarted());
        dev->SetDevParam(kivDevPar::SampleOfst, c.ofst);
        dev->SetChnlParam(1, kivChnlPar::GainA, 0x1000);
        dev->SetChnlParam(1, kivChnlPar::GainB, 0x2000);
        dev->SetChnlParam(1, kivChnlPar::Pan15, 0x7000);
        dev->Arm(1);
        EXPECT_EQ(c.expect, dev->GetDevParam(kivDevPar::SampleOfst));
        EXPECT_EQ(0x1000, dev->GainAtArm(1, 0));
        EXPECT_EQ(0x2000, dev->GainAtArm(1, 1));
        // Only Pan15 was changed, so index 0 of the pan snapshot keeps 0x4000. Likewise, channel 0
        // below keeps the gain it had after the restart.
        EXPECT_EQ(0x4000, dev->PanAtArm(1, 0));
        EXPECT_EQ(0x7000, dev->PanAtArm(1, 15));
        EXPECT_EQ(0x20000000, dev->GainAtArm(0, 0));
    }
}

TEST(Transport, RefusalsAndTheirEffects) {
    {
        DeviceHolder dev(kivtest::MakeRestarted());
        EXPECT_STREQ("KIV_PLAY_NOT_ARMED", CatchXError([&] { dev->Play(); }).Code());
        EXPECT_TRUE(dev->IsStopped());
    }
    {
        // Arm while playing stops the device, then refuses.
        DeviceHolder dev(kivtest::MakeRestarted());
        dev->Arm(1);
        dev->Play();
        // Drops the two frames preloaded by the first Arm, so an empty list shows that the refused
        // one preloaded nothing.
        dev->iFrames.clear();
        EXPECT_STREQ("KIV_ARM_NOT_STOPPED", CatchXError([&] { dev->Arm(1); }).Code());
        EXPECT_TRUE(dev->IsStopped());
        EXPECT_TRUE(dev->iFrames.empty());
    }
    {
        // A direction other than +-1 changes nothing.
        DeviceHolder dev(kivtest::MakeRestarted());
        dev->SetDevParam(kivDevPar::FramePos, 12);
        EXPECT_STREQ("KIV_ILLEGAL_DIRVAL", CatchXError([&] { dev->Arm(0); }).Code());
        EXPECT_STREQ("KIV_ILLEGAL_DIRVAL", CatchXError([&] { dev->Arm(2); }).Code());
        EXPECT_EQ(12, dev->GetDevParam(kivDevPar::FramePos));
        EXPECT_EQ(0, dev->Direction());
        EXPECT_TRUE(dev->iFrames.empty());
    }
    {
        // A preload that fails stops the device and raises the error.
        DeviceHolder dev(kivtest::MakeRestarted());
        // The failure happens inside the preload, after the arguments were accepted. Arm passes on
        // the original error code, and the device is left stopped rather than half armed.
        dev->iFailNextFrame = "PRELOAD_BROKE";
        EXPECT_STREQ("PRELOAD_BROKE", CatchXError([&] { dev->Arm(1); }).Code());
        EXPECT_TRUE(dev->IsStopped());
        EXPECT_FALSE(dev->IsArmed());
    }
}

TEST(Transport, PlayClearsBusRecStoppedAndStopClearsCounters) {
    DeviceHolder dev(kivtest::MakeRestarted());
    dev->Arm(1);
    // Disabling record on an armed device marks the bus as stopped; Play then clears the mark, so
    // a change made before playback does not carry over into it.
    dev->SetBusParam(1, kivBusPar::RecEnable, 0);
    EXPECT_EQ(1, dev->BusRecStopped(1));
    dev->Play();
    EXPECT_EQ(0, dev->BusRecStopped(1));
    dev->SetDevParam(kivDevPar::FramePos, 40);
    dev->Stop();
    EXPECT_EQ(0, dev->GetDevParam(kivDevPar::FramePos));
    EXPECT_EQ(0, dev->SuspSamps());
    EXPECT_EQ(0, dev->InInterrupt());
}

namespace {
// The log hook is a plain function without a user pointer, so the captured text has to live at
// namespace scope.
std::string gLogged;
void captureLog(const char* fmt, va_list args) {
    char line[256];
    // vsnprintf cuts a line at 255 characters plus the terminator, so a longer message is
    // shortened instead of overrunning the buffer.
    std::vsnprintf(line, sizeof line, fmt, args);
    gLogged += line;
}
}  // namespace

TEST(Transport, DebugBitLogsTransportChanges) {
    DeviceHolder dev(kivtest::MakeRestarted());
    gLogged.clear();
    Threads::Logging::SetLoggingPrintf(captureLog, false, true);
    dev->Prepare();  // debug bit off: silent
    dev->SetDevParam(kivDevPar::DebugInfo, 0x8);
    dev->Prepare();
    dev->Arm(1);
    dev->Play();
    dev->Stop();
    // Uninstalls the hook before the comparison, so later tests do not write into gLogged.
    Threads::Logging::SetLoggingPrintf(nullptr, false, true);
    // "prepared" appears once although Prepare ran twice, because the first call came before bit
    // 0x8 was set. The second call logs even though the device was already prepared.
    EXPECT_EQ("KIV TestKIV prepared\nKIV TestKIV armed\nKIV TestKIV playing\nKIV TestKIV stopped\n", gLogged);
}

TEST(Transport, CallbackSettersReturnThePrevious) {
    DeviceHolder dev(kivtest::MakeRestarted());
    int u1 = 0, u2 = 0;
    using Setter = kivIntCallback_t (AAudioDev::*)(kivIntCallback_t, void*, void**);
    const Setter setters[] = {&AAudioDev::SetBegIntCallback, &AAudioDev::SetEndIntCallback,
                              &AAudioDev::SetMonIntCallback};
    for (Setter set : setters) {
        // prevUser starts out non-null, so reading null after the first call proves that the
        // setter wrote it.
        void* prevUser = &u2;
        EXPECT_EQ(nullptr, (dev.dev->*set)(cbA, &u1, &prevUser));
        EXPECT_EQ(nullptr, prevUser);
        EXPECT_EQ(&cbA, (dev.dev->*set)(cbB, &u2, &prevUser));
        EXPECT_EQ(&u1, prevUser);
        EXPECT_EQ(&cbB, (dev.dev->*set)(nullptr, nullptr, nullptr));  // null prevUser is allowed
    }
    // These two setters have no output for the previous user pointer, so only the returned
    // function is checked.
    EXPECT_EQ(nullptr, dev->SetChangeDirCallback(cbA, &u1));
    EXPECT_EQ(&cbA, dev->SetChangeDirCallback(nullptr, nullptr));
    EXPECT_EQ(nullptr, dev->SetSRFaultCallback(srA, &u1));
    EXPECT_EQ(&srA, dev->SetSRFaultCallback(nullptr, nullptr));
}

// Two codes are kept: the first pending error, which CheckException raises, and the most recent
// one, which is only remembered. FIRST_ERR followed by SECOND_ERR therefore raises FIRST_ERR.
TEST(Transport, DeferredExceptionsFirstWinsLastRemembered) {
    DeviceHolder dev(kivtest::MakeRestarted());
    EXPECT_EQ(nullptr, dev->GetDefExcepCode());
    EXPECT_NO_THROW(dev->CheckException());
    dev->SetDeferredException(XError("FIRST_ERR", "int32 n", 1, nullptr));
    {
        std::string second = "SECOND_ERR";
        dev->SetDeferredException(XError(second.c_str()));
        second.assign(second.size(), 'x');  // the device keeps its own copy of the code
    }
    EXPECT_STREQ("FIRST_ERR", dev->GetDefExcepCode());
    EXPECT_STREQ("SECOND_ERR", dev->LastDefErrCode());
    XError raised = CatchXError([&] { dev->CheckException(); });
    EXPECT_STREQ("FIRST_ERR", raised.Code());
    // The context value survives the deferral along with the code.
    EXPECT_EQ(1, raised.ContextInt32("int32 n"));
    // Raising does not clear; clearing does, and the last code stays readable.
    EXPECT_STREQ("FIRST_ERR", dev->GetDefExcepCode());
    dev->ClearException();
    EXPECT_EQ(nullptr, dev->GetDefExcepCode());
    EXPECT_NO_THROW(dev->CheckException());
    EXPECT_STREQ("SECOND_ERR", dev->LastDefErrCode());
    // After clearing, the pending slot is free again, so the next error counts as the first.
    dev->SetDeferredException(XError("THIRD_ERR"));
    EXPECT_STREQ("THIRD_ERR", dev->GetDefExcepCode());
}

// GetClock gives the device's own clock; the time-slip clock stays the one the host sets.
TEST(Transport, OwnClockIsNotTheTimeSlipClock) {
    // Repeated calls return the same clock object. Asking for it does not register it as the
    // time-slip clock, which stays null because this test sets none.
    DeviceHolder dev(kivtest::MakeRestarted());
    APlayerClock* own = dev->GetClock();
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(own, dev->GetClock());
    EXPECT_EQ(nullptr, dev->ClockSet());
}
