// HandleInterrupt: the callback record, underrun policies, re-entry, the debug stops, errors
// from the module and from callbacks, the speed ceiling, and ChangeDirection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceTestUtil.h"
#include "KIVbiFiFo.h"
#include "RecordingHandlers.h"
#include "TestDevice.h"

using kivtest::CatchXError;
using kivtest::DeviceHolder;
using kivtest::FrameCall;
using kivtest::RecordingHandlers;
using kivtest::TestDevice;

namespace {
// The callbacks reach this record through their void* user argument, and each one appends a copy
// of the kivCBInfo_t it is handed. The device keeps a raw pointer to it, so a test declares its
// Seen before the DeviceHolder and the record outlives the holder.
struct Seen {
    std::vector<kivCBInfo_t> beg, end, dir;
    std::string throwFromBeg, throwFromEnd;
    bool stopInBeg = false;
};

void begCB(AAudioDev* dev, void* user, kivCBInfo_t* info) {
    Seen* s = static_cast<Seen*>(user);
    s->beg.push_back(*info);
    if (s->stopInBeg) dev->Stop();
    if (!s->throwFromBeg.empty()) throw XError(s->throwFromBeg.c_str());
}
// Throws a std::runtime_error where begCB throws an XError, so the two cover both kinds of
// exception that HandleInterrupt must contain. The foreign kind comes out as the code
// std::exception, without its own text.
void endCB(AAudioDev*, void* user, kivCBInfo_t* info) {
    Seen* s = static_cast<Seen*>(user);
    s->end.push_back(*info);
    if (!s->throwFromEnd.empty()) throw std::runtime_error(s->throwFromEnd);
}
void dirCB(AAudioDev*, void* user, kivCBInfo_t* info) { static_cast<Seen*>(user)->dir.push_back(*info); }

// A restarted device, armed in dir and playing, with the callbacks recording into seen.
TestDevice* makePlaying(Seen& seen, int dir = 1) {
    TestDevice* dev = TestDevice::Make();
    // Restart has to come before Arm, which otherwise fails with KIV_DEV_NOT_RESTARTED.
    dev->Restart();
    dev->SetBegIntCallback(begCB, &seen, nullptr);
    dev->SetEndIntCallback(endCB, &seen, nullptr);
    dev->Arm(dir);
    dev->Play();
    // Arm has already preloaded two frames, and dropping them leaves iFrames with just what later
    // interrupts do. It is also why play starts at frame 2 going forward (0 and 1 are loaded) and
    // at frame -3 in reverse (-1 and -2 are loaded).
    dev->iFrames.clear();
    return dev;
}

bool sameFrames(const std::vector<FrameCall>& got, const std::vector<FrameCall>& want) {
    if (got.size() != want.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].processed != want[i].processed || got[i].nSamps != want[i].nSamps ||
            got[i].prevSamps != want[i].prevSamps || got[i].dir != want[i].dir)
            return false;
    return true;
}
}  // namespace

TEST(Interrupt, OneFrameForwardFillsTheRecordAndAdvances) {
    Seen seen;
    DeviceHolder dev(makePlaying(seen));
    dev->iAdvancePos = true;
    ASSERT_EQ(2, dev->CurFrame());
    dev->HandleInterrupt();
    ASSERT_EQ(1u, seen.beg.size());
    ASSERT_EQ(1u, seen.end.size());
    const kivCBInfo_t& b = seen.beg[0];
    EXPECT_EQ(-1, b.kivEndTime);
    EXPECT_EQ(1, b.kivDirection);
    EXPECT_EQ(1471, b.kivPrevFrame);  // frame 0, two behind frame 2
    EXPECT_EQ(1472, b.kivFrameSamps);
    EXPECT_EQ(0, b.kivSkipped);
    EXPECT_EQ(1, b.kivFramesAdvanced);
    EXPECT_EQ(1472, b.kivSampsToConsume);
    EXPECT_GE(seen.end[0].kivEndTime, b.kivBegTime);
    EXPECT_EQ(b.kivBegTime, seen.end[0].kivBegTime);
    EXPECT_TRUE(sameFrames(dev->iFrames, {{true, 1472, 1471, 1}}));
    // The position trails the current frame by the two preloaded frames: 1 against 3 here, and -2
    // against -4 in reverse.
    EXPECT_EQ(1, dev->GetDevParam(kivDevPar::FramePos));
    EXPECT_EQ(3, dev->CurFrame());
    EXPECT_EQ(1472, dev->GetDevParam(kivDevPar::SamplePos));
    EXPECT_EQ(100, dev->GetDevParam(kivDevPar::CpuLoadPcnt));  // the whole frame moved
    EXPECT_EQ(0, dev->InInterrupt());
    EXPECT_EQ(nullptr, dev->GetDefExcepCode());
}

TEST(Interrupt, ReverseFrameUsesTheSignedPreviousFrame) {
    Seen seen;
    DeviceHolder dev(makePlaying(seen, -1));
    ASSERT_EQ(-3, dev->CurFrame());
    dev->HandleInterrupt();
    ASSERT_EQ(1u, seen.beg.size());
    EXPECT_EQ(-1, seen.beg[0].kivDirection);
    // In the callback record the sign of the previous frame's length carries the direction, while
    // the module gets the plain count 1471 and the direction as a separate argument.
    EXPECT_EQ(-1471, seen.beg[0].kivPrevFrame);
    EXPECT_EQ(1472, seen.beg[0].kivFrameSamps);
    EXPECT_TRUE(sameFrames(dev->iFrames, {{true, 1472, 1471, -1}}));
    EXPECT_EQ(-2, dev->GetDevParam(kivDevPar::FramePos));
    EXPECT_EQ(-4, dev->CurFrame());
}

TEST(Interrupt, UnderrunPolicies) {
    // Frame 2 holds 1472 samples; KIV_DEVPAR_MAXPROCSAMPS limits the input to 1000.
    struct Case {
        // Modes 0 and 1 play the frame in full although 1472 exceeds the limit. The others count
        // an underrun and differ in what follows: 2 suspends the frame and carries its 1472
        // samples in SuspSamps, 3 suspends it and carries nothing, 4 plays the first 1000 samples
        // and suspends the other 472, and 5 suspends it and stops the device.
        int32_t mode;
        bool skipped;
        std::vector<FrameCall> frames;
        int32_t susp;
        bool stopped;
    } cases[] = {
        {0, false, {{true, 1472, 1471, 1}}, 0, false},
        {1, false, {{true, 1472, 1471, 1}}, 0, false},
        {2, true, {{false, 1472, 1471, 1}}, 1472, false},
        {3, true, {{false, 1472, 1471, 1}}, 0, false},
        {4, true, {{true, 1000, 1471, 1}, {false, 472, 1471, 1}}, 0, false},
        {5, true, {{false, 1472, 1471, 1}}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Seen seen;
        DeviceHolder dev(makePlaying(seen));
        dev->SetDevParam(kivDevPar::UnderrunMode, c.mode);
        dev->SetDevParam(kivDevPar::MaxProcSamps, 1000);
        dev->HandleInterrupt();
        EXPECT_TRUE(sameFrames(dev->iFrames, c.frames));
        ASSERT_EQ(1u, seen.beg.size());
        EXPECT_EQ(c.skipped ? 1 : 0, seen.beg[0].kivSkipped);
        EXPECT_EQ(c.skipped ? 1 : 0, dev->GetDevParam(kivDevPar::UnderrunCount));
        // Mode 4 also counts the whole 1472 as slipped, though it suspends just 472.
        EXPECT_EQ(c.skipped ? 1472 : 0, dev->GetDevParam(kivDevPar::SamplesSlipped));
        // An underrun shows up as a skip of -1, whereas the speed ceiling records a positive
        // number of frames.
        EXPECT_EQ(c.skipped ? std::vector<int32_t>{-1} : std::vector<int32_t>{}, dev->iSkips);
        EXPECT_EQ(c.susp, dev->SuspSamps());
        EXPECT_EQ(c.stopped, dev->IsStopped());
        EXPECT_EQ(1u, seen.end.size());
        EXPECT_EQ(nullptr, dev->GetDefExcepCode());
    }
}

TEST(Interrupt, UnderrunCountersSaturateAndFramePositionsWrap) {
    // A host may set the counters and the frame position to anything; frames are fixed at 1000
    // samples so that the frame arithmetic stays exact at the ends of the 32-bit range.
    constexpr int64_t kTop = INT64_MAX, kBottom = INT64_MIN;
    struct Case {
        const char* name;
        int dir;
        bool underrun;
        // Start values written into the device, followed by what one interrupt must leave there.
        // Plain addition would take the first row to INT64_MAX + 990, so it must stop at the top;
        // the second row lands on the top exactly, with 1000 more slipped samples and one more
        // underrun.
        int64_t slipped, underruns, framePos;
        int32_t curFrame;
        int64_t wantSlipped, wantUnderruns, wantFramePos;
        int32_t wantCurFrame;
    } cases[] = {
        {"counters at the top stay there", 1, true, kTop - 10, kTop, 7, 7, kTop, kTop, 8, 8},
        {"counters just below the top reach it", 1, true, kTop - 1000, kTop - 1, 7, 7, kTop, kTop, 8, 8},
        {"frame position wraps forward", 1, false, 0, 0, kTop, INT32_MAX, 0, 0, kBottom, INT32_MIN},
        {"frame position wraps backward", -1, false, 0, 0, kBottom, INT32_MIN, 0, 0, kTop, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        DeviceHolder dev(makePlaying(seen, c.dir));
        dev->SetRawDevParam(kivDevPar::AudioFrameSize, 1000);
        dev->SetDevParam(kivDevPar::UnderrunMode, 3);
        dev->SetDevParam(kivDevPar::MaxProcSamps, c.underrun ? 500 : 100000);
        dev->SetRawDevParam(kivDevPar::SamplesSlipped, c.slipped);
        dev->SetRawDevParam(kivDevPar::UnderrunCount, c.underruns);
        // FramePos wraps at 64 bits and the current frame at 32, so the two are set separately:
        // one step forward takes INT64_MAX to INT64_MIN and INT32_MAX to INT32_MIN.
        dev->SetRawDevParam(kivDevPar::FramePos, c.framePos);
        dev->SetCurFrame(c.curFrame);
        dev->HandleInterrupt();
        EXPECT_EQ(nullptr, dev->GetDefExcepCode());
        ASSERT_EQ(1u, seen.beg.size());
        EXPECT_EQ(c.underrun ? 1 : 0, seen.beg[0].kivSkipped);
        EXPECT_EQ(1000, seen.beg[0].kivFrameSamps);
        EXPECT_EQ(c.wantSlipped, dev->GetDevParam(kivDevPar::SamplesSlipped));
        EXPECT_EQ(c.wantUnderruns, dev->GetDevParam(kivDevPar::UnderrunCount));
        EXPECT_EQ(c.wantFramePos, dev->GetDevParam(kivDevPar::FramePos));
        EXPECT_EQ(c.wantCurFrame, dev->CurFrame());
    }
}

// The forced underrun goes by frame number, not by a count of interrupts. Starting at frame 2, 200
// interrupts cover frames 2 to 201, which hold just two multiples of 90.
TEST(Interrupt, DebugUnderrunEveryNinetiethFrame) {
    Seen seen;
    DeviceHolder dev(makePlaying(seen));
    // Mode 3 suspends the whole frame and plays on, so an interrupt adds exactly one FrameCall and
    // the device keeps running through the loop.
    dev->SetDevParam(kivDevPar::UnderrunMode, 3);
    dev->SetDevParam(kivDevPar::DebugInfo, 0x10000);
    std::vector<int32_t> suspendedFrames;
    for (int i = 0; i < 200; ++i) {
        const int32_t frame = dev->CurFrame();
        const size_t before = dev->iFrames.size();
        dev->HandleInterrupt();
        ASSERT_EQ(before + 1, dev->iFrames.size());
        if (!dev->iFrames.back().processed) suspendedFrames.push_back(frame);
    }
    EXPECT_EQ((std::vector<int32_t>{90, 180}), suspendedFrames);
    EXPECT_EQ(2, dev->GetDevParam(kivDevPar::UnderrunCount));
}

TEST(Interrupt, StoppedDeviceRunsCallbacksOnly) {
    Seen seen;
    DeviceHolder dev(makePlaying(seen));
    // Stopping from inside the begin callback takes effect in the same interrupt: the frame is
    // neither processed nor suspended and neither position moves, but the end callback still runs.
    seen.stopInBeg = true;
    dev->HandleInterrupt();
    EXPECT_TRUE(dev->iFrames.empty());
    EXPECT_EQ(0, dev->GetDevParam(kivDevPar::FramePos));
    EXPECT_EQ(2, dev->CurFrame());
    EXPECT_EQ(1u, seen.end.size());
    EXPECT_EQ(0, dev->InInterrupt());

    // Never armed: no direction yet, still no error.
    Seen idle;
    DeviceHolder fresh(TestDevice::Make());
    fresh->Restart();
    fresh->SetBegIntCallback(begCB, &idle, nullptr);
    fresh->HandleInterrupt();
    EXPECT_EQ(1u, idle.beg.size());
    EXPECT_EQ(nullptr, fresh->GetDefExcepCode());
    EXPECT_TRUE(fresh->iFrames.empty());
}

TEST(Interrupt, NestedCallIsDeferredAndStops) {
    Seen seen;
    DeviceHolder dev(makePlaying(seen));
    bool nested = false;
    dev->iOnProcess = [&] {
        // The hook would fire again if the nested interrupt reached a frame, so the flag limits
        // the nesting to one level.
        if (nested) return;
        nested = true;
        dev->HandleInterrupt();
    };
    dev->HandleInterrupt();
    EXPECT_STREQ("KIV_INT_OVERRUN", dev->GetDefExcepCode());
    EXPECT_TRUE(dev->IsStopped());
    EXPECT_EQ(0, dev->InInterrupt());
    EXPECT_EQ(2u, seen.end.size());  // the nested call's end callback ran too
    // CheckException is where a deferred error surfaces; HandleInterrupt itself just stores the
    // code and stops the device.
    EXPECT_STREQ("KIV_INT_OVERRUN", CatchXError([&] { dev->CheckException(); }).Code());
}

TEST(Interrupt, ErrorsOnThePathAreDeferredNeverRaised) {
    struct Case {
        const char* name;
        std::string moduleFault, begFault, endFault;
        const char* code;
        // This is 0 where the error comes before a frame is recorded: the module fails in its
        // frame call, or a throwing begin callback keeps the frame from starting. The end callback
        // runs after the frame, so its error leaves one frame seen.
        size_t framesSeen;
        size_t endCalls;
    } cases[] = {
        {"module", "MODULE_FAULT", "", "", "MODULE_FAULT", 0, 1},
        {"begin callback", "", "BEG_FAULT", "", "BEG_FAULT", 0, 1},
        {"end callback", "", "", "end went wrong", "std::exception", 1, 1},
        {"module and end callback", "MODULE_FAULT", "", "end went wrong", "MODULE_FAULT", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandlers rec;
        Seen seen;
        DeviceHolder dev(makePlaying(seen));
        dev->iFailNextFrame = c.moduleFault;
        seen.throwFromBeg = c.begFault;
        seen.throwFromEnd = c.endFault;
        EXPECT_NO_THROW(dev->HandleInterrupt());
        // With two errors in one interrupt the first is kept: in the last row the module's code
        // survives the later throw from the end callback.
        EXPECT_STREQ(c.code, dev->GetDefExcepCode());
        EXPECT_TRUE(dev->IsStopped());
        EXPECT_EQ(c.framesSeen, dev->iFrames.size());
        // The end callback runs exactly once even after the module or the begin callback has
        // failed, so a host can pair its begin and end work.
        EXPECT_EQ(c.endCalls, seen.end.size());
        EXPECT_EQ(0, dev->InInterrupt());
        EXPECT_FALSE(RecordingHandlers::CoreEvents().empty());  // the barrier logged it
    }
}

TEST(Interrupt, DebugStopAfter300Frames) {
    Seen seen;
    DeviceHolder dev(makePlaying(seen));
    dev->SetDevParam(kivDevPar::DebugInfo, 0x8000);
    // The stop comes past frame 300, not at it: the first interrupt still plays frame 300 and
    // moves on to 301, and the second stops before it touches a frame, which leaves iFrames at one
    // entry.
    dev->SetCurFrame(300);
    dev->HandleInterrupt();
    EXPECT_EQ(nullptr, dev->GetDefExcepCode());
    dev->HandleInterrupt();
    EXPECT_STREQ("Audio Device Stopped after 300 frames because error debugging is on.", dev->GetDefExcepCode());
    EXPECT_TRUE(dev->IsStopped());
    EXPECT_EQ(1u, dev->iFrames.size());
}

TEST(Interrupt, SpeedCeilingSkipsFramesIn24Dot8) {
    Seen seen;
    DeviceHolder dev(makePlaying(seen));
    dev->SetDevParam(kivDevPar::SpeedCeiling, 0x1000000);  // ceiling 1.0
    dev->SetDevParam(kivDevPar::PlaySpeed, 0x2000000);   // speed 2.0: one extra sample per sample
    // Frames 2, 3, 4 accumulate 256 x n excess (24.8); the fourth interrupt skips them.
    const int32_t sizes[4] = {1472, 1471, 1472, 1471};
    int32_t excess = 0;
    for (int i = 0; i < 3; ++i) {
        dev->HandleInterrupt();
        // The speed is 1.0 over the ceiling, which is 256 in 24.8, so a frame adds 256 times its
        // length: 376832 after frame 2 and 1130240 after frame 4.
        excess += 256 * sizes[i];
        EXPECT_EQ(excess, dev->SpeedExcess());
        EXPECT_EQ(1, seen.beg.back().kivFramesAdvanced);
    }
    dev->HandleInterrupt();
    // skip = 4 frames' excess = 5886 samples = 4 video frames, so the position moves 5 frames.
    EXPECT_EQ(5, seen.beg.back().kivFramesAdvanced);
    // The interrupt consumes the skipped samples and its own frame: 5886 + 1471 = 7357, the length
    // of five frames, so no remainder carries over.
    EXPECT_EQ(5886 + 1471, seen.beg.back().kivSampsToConsume);
    EXPECT_EQ(std::vector<int32_t>{4}, dev->iSkips);
    EXPECT_EQ(0, dev->SpeedExcess());
    EXPECT_EQ(0, dev->SkipRemainder());  // 5886 + 1471 - 7357
    // Skipped samples are booked with a negative sign, against the positive 1472 that underrun
    // mode 2 leaves in SuspSamps.
    EXPECT_EQ(-5886, dev->SuspSamps());
    EXPECT_EQ(3 + 5, dev->GetDevParam(kivDevPar::FramePos));
    EXPECT_EQ(4, dev->SkipCountdown());
    EXPECT_EQ(nullptr, dev->GetDefExcepCode());
}

// The skip interval is a 32-bit countdown: intervals at and past 2^31 wrap through the
// positive range (no overflow, no skip on the next interrupts) and 2^32 + n counts n.
TEST(Interrupt, SpeedCeilSkipCountsModulo2To32) {
    struct Case {
        int64_t interval;
        int32_t countdownAfterOne;
    };
    const Case cases[] = {
        {4, 3},
        {2147483647, 2147483646},
        {2147483648LL, 2147483647},   // loads as INT32_MIN, wraps instead of overflowing
        {4294967295LL, -1},           // loads as -1: skips on every interrupt and reloads -1
        {4294967296LL + 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        Seen seen;
        DeviceHolder dev(TestDevice::Make());
        dev->Restart();
        // The interval goes in between Restart and Arm, so the setup cannot use makePlaying, which
        // does both in one go.
        dev->SetDevParam(kivDevPar::SpeedCeilSkip, c.interval);
        dev->SetBegIntCallback(begCB, &seen, nullptr);
        dev->Arm(1);
        dev->Play();
        dev->HandleInterrupt();
        EXPECT_EQ(c.countdownAfterOne, dev->SkipCountdown());
        // With the interrupt above this makes five, enough to take the short intervals, 4 and the
        // wrapped 3, to the end of their countdown and into a reload.
        for (int i = 0; i < 4; ++i) dev->HandleInterrupt();
        EXPECT_EQ(nullptr, dev->GetDefExcepCode());
        EXPECT_EQ(5u, seen.beg.size());
    }
}

TEST(Interrupt, SpeedAboveMaximumSuspends) {
    Seen seen;
    DeviceHolder dev(makePlaying(seen));
    // 0x800000 is 0.5 on the scale where 0x1000000 is 1.0, below the speed at which the device is
    // playing.
    dev->SetDevParam(kivDevPar::MaxAbsSpeed, 0x800000);
    dev->HandleInterrupt();
    EXPECT_TRUE(sameFrames(dev->iFrames, {{false, 1472, 1471, 1}}));
    EXPECT_EQ(nullptr, dev->GetDefExcepCode());
}

TEST(Interrupt, ChangeDirection) {
    Seen seen;
    DeviceHolder dev(TestDevice::Make());
    dev->Restart();
    dev->SetChangeDirCallback(dirCB, &seen);
    // 0 and -2 are refused before anything takes effect, so neither value reaches the callback.
    EXPECT_STREQ("KIV_ILLEGAL_DIRVAL", CatchXError([&] { dev->ChangeDirection(0); }).Code());
    EXPECT_STREQ("KIV_ILLEGAL_DIRVAL", CatchXError([&] { dev->ChangeDirection(-2); }).Code());
    EXPECT_TRUE(seen.dir.empty());
    // Stopped: the direction and the callback only.
    dev->ChangeDirection(-1);
    EXPECT_EQ(-1, dev->Direction());
    ASSERT_EQ(1u, seen.dir.size());
    EXPECT_EQ(-1, seen.dir[0].kivDirection);
    EXPECT_EQ(-1, seen.dir[0].kivEndTime);
    EXPECT_EQ(0, seen.dir[0].kivPrevFrame);
    EXPECT_EQ(0, seen.dir[0].kivSkipped);
    EXPECT_TRUE(dev->iFrames.empty());
    // Playing forward at frame 2 (position 1 after one interrupt): the turn jumps three
    // frames back and processes the frame there in reverse.
    dev->Arm(1);
    dev->Play();
    dev->HandleInterrupt();
    dev->iFrames.clear();
    ASSERT_EQ(3, dev->CurFrame());
    // A play speed of the opposite sign is a turn: setting it runs the ChangeDirection path,
    // callback included.
    dev->SetDevParam(kivDevPar::PlaySpeed, -0x1000000);
    EXPECT_EQ(-1, dev->Direction());
    EXPECT_EQ(-0x1000000, dev->GetDevParam(kivDevPar::PlaySpeed));
    // From frame 3 the turn goes to frame 0, plays its 1471 samples in reverse and steps on to -1.
    EXPECT_EQ(-1, dev->CurFrame());
    EXPECT_TRUE(sameFrames(dev->iFrames, {{true, 1471, 0, -1}}));
    const std::vector<std::string> tail(dev->iCalls.end() - 3, dev->iCalls.end());
    EXPECT_EQ((std::vector<std::string>{"ChangeSpeed", "ChangeDirection", "ChangeSpeed"}), tail);
    // Two and not three: Arm(1) set the direction back to forward without calling dirCB.
    EXPECT_EQ(2u, seen.dir.size());
}

TEST(Interrupt, ChangeDirectionAtTheEndOfTheFrameRange) {
    // The turn's frame arithmetic wraps like the positions: at the last 32-bit frame it jumps
    // three frames back across the wrap and processes the frame there.
    Seen seen;
    DeviceHolder dev(makePlaying(seen));
    dev->SetRawDevParam(kivDevPar::AudioFrameSize, 1000);
    dev->SetRawDevParam(kivDevPar::FramePos, INT32_MAX);
    // Two frames ahead of FramePos, as in normal play: INT32_MAX + 2 wraps to INT32_MIN + 1. Three
    // back from there is INT32_MAX - 1, the frame processed, and the step after it gives INT32_MAX
    // - 2.
    dev->SetCurFrame(INT32_MIN + 1);
    dev->ChangeDirection(-1);
    EXPECT_EQ(INT32_MAX - 2, dev->CurFrame());
    EXPECT_TRUE(sameFrames(dev->iFrames, {{true, 1000, 0, -1}}));
}

TEST(Interrupt, FifoErrorOnThePathIsDeferred) {
    // Underrun mode 0 plays a short frame anyway; above the maximum speed the frame is
    // suspended and the play FIFOs are moved by more than they hold.
    Seen seen;
    DeviceHolder dev(makePlaying(seen));
    dev->CreateBiFifo(0, 1000, kivFifoType::PlaySamp, 1);
    TSbiFiFo<KIVfltSample>* f = dev->GetSampleFiFo(0, kivFifoType::PlaySamp);
    // Just 100 samples are ready to take, while suspending the frame moves the take side by its
    // full 1472.
    f->MoveGivePtr(100, 1);
    dev->SetDevParam(kivDevPar::UnderrunMode, 0);
    dev->SetDevParam(kivDevPar::MaxAbsSpeed, 0x800000);
    EXPECT_NO_THROW(dev->HandleInterrupt());
    EXPECT_STREQ("AFIFO_TAKE_UNDERRUN", dev->GetDefExcepCode());
    EXPECT_TRUE(dev->IsStopped());
    // The failed move must leave the FIFO as it was, with its 100 samples still to take.
    EXPECT_EQ(100, f->AvailToTake(1));
    EXPECT_EQ(1u, seen.end.size());
    EXPECT_EQ(0, dev->InInterrupt());
}
