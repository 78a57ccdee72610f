// The process player clock: registration by New and Dispose, the sample offset of SetCBInfo
// and its refusals, the interrupt hooks of StartCBs/StopCBs/SetTimerCB and their chaining.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClockTestSupport.h"

using namespace kivtest;

namespace {

// Every test leaves the statics as it found them: no registered clock.
struct PlayerFixture : ::testing::Test {
    // As a fixture member the device outlives the clocks a test body creates, so a clock disposed
    // when the body ends can still reach its device to put the hooks back.
    ClockDevice dev{48000, 48};
    void SetUp() override {
        ASSERT_EQ(nullptr, KIVPlayerClock::ClockObjectPtr);
        ASSERT_EQ(0, KIVPlayerClock::NumUsers);
        dev->ArmAt(1, 0);
    }
    void TearDown() override {
        // TearDown also runs after a test body stopped at a failed assertion, so a clock left
        // registered is reported here.
        EXPECT_EQ(nullptr, KIVPlayerClock::ClockObjectPtr);
        EXPECT_EQ(0, KIVPlayerClock::NumUsers);
    }
};

// Both calls to New yield the same clock and together hold one count, so one Dispose ends it for
// both callers. After that b dangles until the next New overwrites it.
TEST_F(PlayerFixture, NewHandsOutOneInstanceCountedOnce) {
    ClockDevice other;
    KIVPlayerClock* a = nullptr;
    KIVPlayerClock* b = nullptr;
    KIVPlayerClock::New(dev.dev, &a);
    KIVPlayerClock::New(other.dev, &b);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(dev.dev, a->GetAttachedKIV());  // the second device is ignored
    EXPECT_EQ(1, KIVPlayerClock::NumUsers);
    a->Dispose();  // the first Dispose destroys it
    EXPECT_EQ(nullptr, KIVPlayerClock::ClockObjectPtr);
    KIVPlayerClock::New(other.dev, &b);  // a fresh one on the device given
    EXPECT_EQ(other.dev, b->GetAttachedKIV());
    b->Dispose();
}

TEST_F(PlayerFixture, NewRefusesWhenTheStaticsDisagree) {
    // The constructor leaves the statics alone. Setting the pointer by hand then gives the state
    // New refuses: a clock present while NumUsers is 0. The refusal must write neither the out
    // pointer nor the statics.
    KIVPlayerClock* stray = new KIVPlayerClock(dev.dev);  // not registered
    KIVPlayerClock::ClockObjectPtr = stray;                // but set, with no holder counted
    KIVPlayerClock* out = nullptr;
    const XError e = CatchXError([&] { KIVPlayerClock::New(dev.dev, &out); });
    EXPECT_STREQ("Audio clock has already been created.", e.Code());
    EXPECT_TRUE(e.Context().empty());
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(stray, KIVPlayerClock::ClockObjectPtr);
    EXPECT_EQ(0, KIVPlayerClock::NumUsers);
    // Cleared before Dispose, so that stray goes as an unregistered clock and TearDown finds no
    // pointer to freed memory.
    KIVPlayerClock::ClockObjectPtr = nullptr;
    stray->Dispose();
}

TEST_F(PlayerFixture, AnUnregisteredClockIsDisposedAtOnce) {
    KIVPlayerClock* registered = nullptr;
    KIVPlayerClock::New(dev.dev, &registered);
    KIVPlayerClock* own = new KIVPlayerClock(dev.dev);
    own->Dispose();  // freed (ASan would see a leak otherwise); the registration is untouched
    EXPECT_EQ(registered, KIVPlayerClock::ClockObjectPtr);
    EXPECT_EQ(1, KIVPlayerClock::NumUsers);
    registered->Dispose();
}

TEST_F(PlayerFixture, InterpolatedNewSharesTheRegistration) {
    KIVInterpolatedPlayerClock* ic = nullptr;
    KIVInterpolatedPlayerClock::New(dev.dev, &ic);
    KIVPlayerClock* pc = nullptr;
    KIVPlayerClock::New(dev.dev, &pc);
    EXPECT_EQ(static_cast<KIVPlayerClock*>(ic), pc);
    // Both calls to New share one count, so this single Dispose also ends the clock pc points to;
    // the next New fills pc again.
    ic->Dispose();
    // A plain player clock registered cannot be handed out as an interpolated one.
    KIVPlayerClock::New(dev.dev, &pc);
    const XError e = CatchXError([&] { KIVInterpolatedPlayerClock::New(dev.dev, &ic); });
    EXPECT_STREQ("Audio clock has already been created.", e.Code());
    pc->Dispose();
}

TEST_F(PlayerFixture, SampleOffsetIsAFractionOfAFrame) {
    ClockHolder<KIVPlayerClock> clock(new KIVPlayerClock(dev.dev));
    CountingClient client;
    dev->SetDevParam(kivDevPar::SpfNum, 147147);  // 1471.47 samples per frame: spf = 1471
    dev->SetDevParam(kivDevPar::SpfDen, 100);
    struct Case {
        int64_t num, den, offset;
    } cases[] = {{1, 2, 735}, {0, 1, 0}, {3, 4, 1103}, {-1, 2, -735}, {1, 1, 1471}};
    // The fraction is taken of the whole 1471: 3/4 gives 4413 / 4 = 1103, and -1/2 gives -735.5,
    // cut toward zero to -735.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
        clock->SetCBInfo(&client, c.num, c.den);
        EXPECT_EQ(c.offset, dev->GetDevParam(kivDevPar::SampleOfst));
        EXPECT_EQ(&client, clock->GetCBClient());
        EXPECT_EQ(c.num, clock->GetCBNumerator());
        EXPECT_EQ(c.den, clock->GetCBDenominator());
    }
    clock->SetCBInfo(nullptr, 5, 0);  // no client: no division, offset 0
    // The last case left 1471 in the device, so a 0 here shows that SetCBInfo wrote the offset and
    // did not merely skip the division.
    EXPECT_EQ(0, dev->GetDevParam(kivDevPar::SampleOfst));
    EXPECT_EQ(nullptr, clock->GetCBClient());
}

TEST_F(PlayerFixture, SampleOffsetRefusesZeroDivisors) {
    ClockHolder<KIVPlayerClock> clock(new KIVPlayerClock(dev.dev));
    CountingClient first, second;
    dev->SetDevParam(kivDevPar::SpfNum, 4800);
    dev->SetDevParam(kivDevPar::SpfDen, 1);
    // Sets the state that each refusal must leave alone: client first, denominator 2 and offset
    // 4800 * 1 / 2 = 2400.
    clock->SetCBInfo(&first, 1, 2);
    struct Case {
        const char* name;
        int64_t spfDen, den;
        const char* divisor;
    } cases[] = {{"KIV_DEVPAR_SPFDEN of 0", 0, 2, "KIV_DEVPAR_SPFDEN"}, {"den of 0", 1, 0, "den"}};
    // Each case zeroes one divisor and keeps the other valid, so the context shows which one was
    // refused. Both have to be checked before anything is stored, or a throw would leave the clock
    // with half of the new settings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->SetDevParam(kivDevPar::SpfDen, c.spfDen);
        const XError e = CatchXError([&] { clock->SetCBInfo(&second, 1, c.den); });
        EXPECT_STREQ("KIV_CLOCK_ZERO_DIVISOR", e.Code());
        EXPECT_STREQ(c.divisor, e.ContextStr("str divisor"));
        // Nothing changed.
        EXPECT_EQ(&first, clock->GetCBClient());
        EXPECT_EQ(2, clock->GetCBDenominator());
        EXPECT_EQ(2400, dev->GetDevParam(kivDevPar::SampleOfst));
    }
    dev->SetDevParam(kivDevPar::SpfDen, 1);
    // A clock can be built on a null device; the refusal comes from the calls that need one.
    ClockHolder<KIVPlayerClock> deviceless(new KIVPlayerClock(nullptr));
    EXPECT_STREQ("Clock has no Audio Device.", CatchXError([&] { deviceless->SetCBInfo(&first, 1, 2); }).Code());
    EXPECT_STREQ("Clock has no Audio Device.", CatchXError([&] { deviceless->StartCBs(); }).Code());
}

// Hooks a test installs before the clock, to see that the clock chains to them.
std::vector<std::string> gOrder;
// Only the addresses of these two are used, as the contexts of the hooks; their values are not
// read.
int gBegContext = 1, gEndContext = 2;
// A wrong context logs "?", so comparing gOrder checks the context handed on as well as the order
// of the calls.
void PriorBegin(AAudioDev*, void* ctx, kivCBInfo_t*) { gOrder.push_back(ctx == &gBegContext ? "prior begin" : "?"); }
void PriorEnd(AAudioDev*, void* ctx, kivCBInfo_t*) { gOrder.push_back(ctx == &gEndContext ? "prior end" : "?"); }

TEST_F(PlayerFixture, TimerCallbackInstallsChainsAndRestoresTheHooks) {
    dev->SetBegIntCallback(PriorBegin, &gBegContext, nullptr);
    dev->SetEndIntCallback(PriorEnd, &gEndContext, nullptr);
    ClockHolder<KIVPlayerClock> clock(new KIVPlayerClock(dev.dev));
    CountingClient client, other;
    client.iOnCall = [] { gOrder.push_back("client"); };
    // gOrder is global and keeps entries from earlier tests, so it is emptied before use.
    gOrder.clear();

    clock->SetTimerCB(&client, 1, 2);
    EXPECT_TRUE(clock->IsStarted());
    EXPECT_TRUE(dev->IsPlaying());
    EXPECT_TRUE(clock->AreCBsEnabled());
    EXPECT_EQ(2, dev->GetDevParam(kivDevPar::IntType));
    dev->Interrupt();
    dev->Interrupt();
    // On each interrupt the client runs before the earlier begin hook, and the earlier end hook is
    // still reached.
    const std::vector<std::string> twice = {"client", "prior begin", "prior end", "client", "prior begin", "prior end"};
    EXPECT_EQ(twice, gOrder);

    // A second client only replaces the client and the offset; the hooks stay as they are.
    dev->SetDevParam(kivDevPar::SpfNum, 4800);
    dev->SetDevParam(kivDevPar::SpfDen, 1);
    // The new offset is 4800 * 1 / 4 = 1200.
    clock->SetTimerCB(&other, 1, 4);
    EXPECT_EQ(1200, dev->GetDevParam(kivDevPar::SampleOfst));
    gOrder.clear();
    dev->Interrupt();
    EXPECT_EQ(1, other.iCalls.load());
    EXPECT_EQ(2, client.iCalls.load());
    // The second client has no iOnCall, so its call shows in iCalls and leaves no entry here.
    EXPECT_EQ((std::vector<std::string>{"prior begin", "prior end"}), gOrder);

    // Null: the hooks found before are back, the offset is 0 and the clock stopped.
    clock->SetTimerCB(nullptr, 0, 0);
    void* ctx = nullptr;
    // The setter returns the hook it replaces and writes that hook's context through the third
    // argument. Installing PriorBegin over itself therefore reads the current hook without
    // changing it.
    EXPECT_EQ(&PriorBegin, dev->SetBegIntCallback(PriorBegin, &gBegContext, &ctx));
    EXPECT_EQ(&gBegContext, ctx);
    EXPECT_EQ(&PriorEnd, dev->SetEndIntCallback(PriorEnd, &gEndContext, &ctx));
    EXPECT_EQ(&gEndContext, ctx);
    EXPECT_EQ(0, dev->GetDevParam(kivDevPar::SampleOfst));
    EXPECT_FALSE(clock->AreCBsEnabled());
    EXPECT_FALSE(dev->IsPlaying());
}

TEST_F(PlayerFixture, StartingCallbacksTwiceDoesNotChainTheClockToItself) {
    ClockHolder<KIVPlayerClock> clock(new KIVPlayerClock(dev.dev));
    CountingClient client;
    clock->SetCBInfo(&client, 0, 1);
    clock->StartCBs();
    // If the second call saved the clock's own hook as the earlier one, the next interrupt would
    // make the clock call itself without end.
    clock->StartCBs();
    dev->Interrupt();
    EXPECT_EQ(1, client.iCalls.load());
    clock->StopCBs();
    // Starts as a non-null value, so that the null found below proves the setter wrote it.
    void* ctx = &ctx;
    EXPECT_EQ(nullptr, dev->SetBegIntCallback(nullptr, nullptr, &ctx));
    EXPECT_EQ(nullptr, ctx);
}

TEST_F(PlayerFixture, DisposingAHookedClockPutsTheHooksBack) {
    dev->SetBegIntCallback(PriorBegin, &gBegContext, nullptr);
    CountingClient client;
    // Held by a bare pointer because the test disposes the clock itself, while its hooks are still
    // installed.
    KIVPlayerClock* clock = new KIVPlayerClock(dev.dev);
    clock->SetTimerCB(&client, 0, 1);
    clock->Dispose();  // without StopCBs
    void* ctx = nullptr;
    EXPECT_EQ(&PriorBegin, dev->SetBegIntCallback(PriorBegin, &gBegContext, &ctx));
    EXPECT_EQ(&gBegContext, ctx);
    dev->ArmAt(1, 0);
    dev->Play();
    gOrder.clear();
    dev->Interrupt();  // reaches no freed clock
    EXPECT_EQ((std::vector<std::string>{"prior begin"}), gOrder);
    dev->SetBegIntCallback(nullptr, nullptr, nullptr);
}

}  // namespace
