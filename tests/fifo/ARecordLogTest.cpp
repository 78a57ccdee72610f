// The record log: runs extended and started, reading the state back, the full log, and the
// catch convention on failure.
#include <gtest/gtest.h>

#include "ARecordLog.h"
#include "CoreServices.h"
#include "FifoTestUtil.h"
#include "RecordingHandlers.h"

#include <atomic>
#include <chrono>
#include <thread>

using fifotest::Buffer;
using fifotest::CatchXError;
using fifotest::CodeOf;

namespace {
struct Log {
    explicit Log(int32_t records = 16) : buf(size_t(records) * 32), log(buf.data(), records * 32) {}
    Buffer buf;
    ARecordLog log;
    ctrlValue_t* run(int i) { return static_cast<ctrlValue_t*>(static_cast<void*>(buf.data())) + i; }
};
}  // namespace

TEST(ARecordLog, RunsExtendAndStart) {
    Log t;
    auto& l = t.log;
    l.LogSamps(100, 1);
    l.LogSamps(50, 1);
    EXPECT_EQ(150, l.AvailToTake(1));
    EXPECT_EQ(150, l.NFilled());
    EXPECT_EQ(12, l.AvailToGive(1));  // one record used of 13
    l.LogSamps(20, 0);
    EXPECT_EQ(170, l.NFilled());
    EXPECT_EQ(150, l.MaxTakeReq(1));
    // Stored runs: state in both values, the first four extra words cleared, the fifth untouched.
    ctrlValue_t* r0 = t.run(0);
    ctrlValue_t* r1 = t.run(1);
    EXPECT_EQ(150, r0->numSamps);
    EXPECT_EQ(1, r0->begValue);
    EXPECT_EQ(1, r0->endValue);
    EXPECT_EQ(20, r1->numSamps);
    EXPECT_EQ(0, r1->begValue);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, r1->extra[i]);
    EXPECT_EQ(int32_t(0xA5A5A5A5u), r1->extra[4]);
    // A state above 1 is kept as given; reading it back reports 1.
    l.LogSamps(5, 200);
    EXPECT_EQ(200, t.run(2)->begValue);
}

TEST(ARecordLog, UnlogReportsTheState) {
    struct Case {
        const char* name;
        unsigned char state;
        unsigned char want;
    } cases[] = {{"on", 1, 1}, {"off", 0, 0}, {"other non-zero", 7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log t;
        t.log.LogSamps(30, c.state);
        EXPECT_EQ(c.want, t.log.UnlogSamps(10));
        EXPECT_EQ(20, t.log.AvailToTake(1));
    }
    Log t;
    t.log.LogSamps(10, 1);
    t.log.LogSamps(10, 0);
    EXPECT_EQ(1, t.log.UnlogSamps(10));
    EXPECT_EQ(0, t.log.UnlogSamps(4));
    // More than the current run holds is the FIFO's take error, unchanged.
    XError e = CatchXError([&] { t.log.UnlogSamps(7); });
    EXPECT_EQ("AFIFO_TAKE_UNDERRUN", CodeOf(e));
    EXPECT_STREQ("Unnamed", e.ContextStr("str CtrlBiFifo"));
}

TEST(ARecordLog, ExtendsAfterTheReaderCaughtUp) {
    Log t;
    auto& l = t.log;
    l.LogSamps(40, 1);
    EXPECT_EQ(1, l.UnlogSamps(40));
    EXPECT_EQ(0, l.AvailToTake(1));
    EXPECT_EQ(40, l.NFilled());  // counts both sides of the take position
    l.LogSamps(25, 1);           // extends the consumed run
    EXPECT_EQ(25, l.AvailToTake(1));
    EXPECT_EQ(1, l.UnlogSamps(25));
    EXPECT_EQ(0, l.GetCounts().takePos);
    // After a flush nothing is held: the same state starts a new run.
    l.Flush();
    l.LogSamps(5, 1);
    EXPECT_EQ(5, l.NFilled());
    EXPECT_EQ(5, t.run(0)->numSamps);
    // A zero-sample record is stored as a run.
    l.LogSamps(0, 0);
    EXPECT_EQ(2, l.GetCounts().fwdFill / 32);
}

TEST(ARecordLog, FullLogRaisesThroughTheCatchConvention) {
    kivtest::RecordingHandlers rec;
    Log t(6);  // room for three runs
    auto& l = t.log;
    l.SetFifoName("RecLog 4");
    l.LogSamps(10, 1);
    l.LogSamps(10, 0);
    l.LogSamps(10, 1);
    const FifoCounts before = l.GetCounts();
    kivtest::RecordingHandlers::Clear();
    XError e = CatchXError([&] { l.LogSamps(10, 0); });
    EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(e));
    EXPECT_STREQ("RecLog 4", e.ContextStr("str Fifo"));
    EXPECT_EQ(before, l.GetCounts());
    EXPECT_EQ(30, l.NFilled());
    bool logged = false;
    for (const auto& line : kivtest::RecordingHandlers::CoreEvents())
        logged |= line.find("AFIFO_GIVE_OVERRUN") != std::string::npos &&
                  line.find("..\\..\\src\\ARecordLog") != std::string::npos;
    EXPECT_TRUE(logged);
    // The gate was handed back: another thread can take it.
    std::thread([] { StInterruptsOff gate; }).join();
    // The refused call leaves no current run: the same state again starts a new run and the
    // full log refuses it again rather than growing a run it does not hold.
    EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(CatchXError([&] { l.LogSamps(10, 0); })));
    EXPECT_EQ(30, l.NFilled());
    EXPECT_EQ(1, l.UnlogSamps(10));
    EXPECT_EQ(0, l.UnlogSamps(10));
}

TEST(ARecordLog, WaitsForTheInterruptGate) {
    // Both paths of LogSamps, extending and starting a run, wait while the interrupt path
    // holds the gate.
    Log t;
    t.log.LogSamps(10, 1);
    for (unsigned char state : {1, 0}) {
        SCOPED_TRACE(int(state));
        std::atomic<bool> done{false};
        std::thread writer;
        {
            StInterruptsOff gate;
            writer = std::thread([&] {
                t.log.LogSamps(5, state);
                done = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_FALSE(done);
        }
        writer.join();
        EXPECT_TRUE(done);
    }
    EXPECT_EQ(20, t.log.NFilled());
    EXPECT_EQ(15, t.run(0)->numSamps);
    EXPECT_EQ(5, t.run(1)->numSamps);
}
