// Time slip with the clock a host set, and the debug dump CheckException sends to the main
// thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "APlayerClock.h"
#include "CoreServices.h"
#include "DeviceTestUtil.h"
#include "TestDevice.h"
#include "Threads.h"

using kivtest::CatchXError;
using kivtest::DeviceHolder;
using kivtest::FrameCall;
using kivtest::TestDevice;

namespace {
// Adds no behaviour, so the tests exercise the time slip kept by APlayerClock itself.
class TestClock : public APlayerClock {
public:
    TestClock() = default;
};

// Releases the clock through Dispose at the end of the scope. Tests declare it before the
// DeviceHolder, so the device goes first and does not outlive the clock it was given.
struct ClockHolder {
    TestClock* clock = new TestClock();
    ~ClockHolder() { clock->Dispose(); }
};

// Global because the callback is a plain function. The info is copied, so the tests do not depend
// on how long the pointer stays valid.
std::vector<kivCBInfo_t> gEnds;
void endCB(AAudioDev*, void*, kivCBInfo_t* info) { gEnds.push_back(*info); }

// Returns a playing device with empty recordings. The clock is set before Play, which resets its
// slip, and the frames and end records are cleared after Play, so what a test finds there comes
// from its own interrupts.
TestDevice* makePlayingWithClock(APlayerClock* clock) {
    TestDevice* dev = TestDevice::Make();
    dev->Restart();
    dev->SetDevParam(kivDevPar::SRate, 44100);  // Restart leaves the rate to the module
    dev->SetClock(clock);
    dev->Arm(1);
    dev->Play();
    dev->iFrames.clear();
    gEnds.clear();
    dev->SetEndIntCallback(endCB, nullptr, nullptr);
    return dev;
}

std::vector<std::string> gLog;
void captureLog(const char* text) { gLog.emplace_back(text); }
}  // namespace

TEST(TimeSlip, PlayResetsTheClockAndUnderrunsAddTheirTime) {
    ClockHolder h;
    // A nonzero start value makes the reset by Play visible.
    h.clock->SetTimeSlip(777);
    DeviceHolder dev(makePlayingWithClock(h.clock));
    EXPECT_EQ(0, h.clock->GetTimeSlip());
    dev->SetDevParam(kivDevPar::UnderrunMode, 2);
    // A limit of 100 samples falls short of the 1472 the frame needs, which turns the interrupt
    // into an underrun.
    dev->SetDevParam(kivDevPar::MaxProcSamps, 100);
    dev->HandleInterrupt();
    // 1472 samples at 44100 Hz and unity speed.
    EXPECT_EQ(33378, dev->TimeSlipUs());
    EXPECT_EQ(33378, h.clock->GetTimeSlip());
    dev->SetDevParam(kivDevPar::PlaySpeed, 0x2000000);  // twice the speed: half the time
    dev->HandleInterrupt();
    // 1471 samples at 88200 per second take 16678 microseconds, so the second step is slightly
    // less than half of 33378, which would be 16689.
    EXPECT_EQ(33378 + 16678, h.clock->GetTimeSlip());
}

// A frame lasts 33378 microseconds, so half is 16689: that slip suspends the frame and 16688 does
// not. The two last cases exceed the threshold by far and show that blipping or mode 5 overrides
// it.
TEST(TimeSlip, ClockAheadByHalfAFrameSuspendsToCatchUp) {
    struct Case {
        const char* name;
        int64_t clockSlip;
        int64_t blipping;
        int32_t mode;
        bool skipped;
    } cases[] = {
        {"half a frame ahead", 16689, 0, 0, true},
        {"just under half", 16688, 0, 0, false},
        {"blipping turns it off", 40000, 1, 0, false},
        {"mode 5 turns it off", 40000, 0, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockHolder h;
        DeviceHolder dev(makePlayingWithClock(h.clock));
        dev->SetDevParam(kivDevPar::Blipping, c.blipping);
        dev->SetDevParam(kivDevPar::UnderrunMode, c.mode);
        // Has to follow makePlayingWithClock, because Play sets the slip back to 0.
        h.clock->SetTimeSlip(c.clockSlip);
        dev->HandleInterrupt();
        ASSERT_EQ(1u, dev->iFrames.size());
        // A skipped frame is still recorded, but as not processed.
        EXPECT_EQ(!c.skipped, dev->iFrames[0].processed);
        ASSERT_EQ(1u, gEnds.size());
        EXPECT_EQ(c.skipped ? 1 : 0, gEnds[0].kivSkipped);
        // The device's own slip grows by the suspended frame, which closes the gap to the clock.
        EXPECT_EQ(c.skipped ? 33378 : 0, dev->TimeSlipUs());
        EXPECT_EQ(c.skipped ? 1472 : 0, dev->GetDevParam(kivDevPar::SamplesSlipped));
        EXPECT_EQ(0, dev->GetDevParam(kivDevPar::UnderrunCount));  // not an underrun
        EXPECT_EQ(c.skipped ? 1472 : 0, dev->SuspSamps());
    }
}

TEST(DebugDump, CheckExceptionSendsTheDumpToTheMainThread) {
    Threads::Messaging::DispatchMessages();  // start from an empty queue
    DeviceHolder dev(TestDevice::Make());
    dev->Restart();
    Threads::Logging::PerfCounter counter("core dump test counter");
    counter.Add(5);
    gLog.clear();
    // The previous sink is kept and put back before the checks, so later tests do not write into
    // gLog.
    KivPrintSink old = LogFile::SetSink(captureLog);
    dev->CheckException();  // nothing held: nothing sent
    EXPECT_EQ(0, Threads::Messaging::PendingMessageCount(Threads::ThreadControl::GetMainThread()));
    dev->SetDeferredException(XError("DUMP_ERR"));
    // CheckException raises the held error to its caller and also queues the dump, so the message
    // must be pending even though the call threw.
    EXPECT_STREQ("DUMP_ERR", CatchXError([&] { dev->CheckException(); }).Code());
    EXPECT_EQ(1, Threads::Messaging::PendingMessageCount(Threads::ThreadControl::GetMainThread()));
    // Runs the queued dump here, while captureLog is still the sink; the return value counts the
    // messages handled.
    EXPECT_EQ(1, Threads::Messaging::DispatchMessages());
    LogFile::SetSink(old);
    bool found = false;
    for (const std::string& line : gLog)
        if (line.find("core dump test counter") != std::string::npos && line.find("5") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
    // The logging printer is back to the default after the dump.
    EXPECT_EQ(nullptr, Threads::Logging::GetLoggingPrintf());
}
