// The abstract clock's base operations, as a derived clock sees them, and the property map.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "APlayerClock.h"
#include "CoreServices.h"
#include "PropertyMap.h"

namespace {

// The least a derived clock can be; it counts the callback slots it is reached through.
class BareClock : public APlayerClock {
public:
    const char* ClassName() const override { return "BareClock"; }
    // The override counts and then forwards, so the test sees that the base reached the virtual
    // slot while the base still does the enabling.
    void StartCBs() override {
        ++startCBs;
        APlayerClock::StartCBs();
    }
    void StopCBs() override {
        ++stopCBs;
        APlayerClock::StopCBs();
    }
    int startCBs = 0;
    int stopCBs = 0;

protected:
    ~BareClock() override = default;
};

// Its own time source: TellTime through the slot reaches TellTimeSec and Start().
class FixedTimeClock : public APlayerClock {
public:
    // In microseconds, so the clock stands at 2.5 s.
    void TellTime(int64_t* out) override { *out = 2500000; }

protected:
    ~FixedTimeClock() override = default;
};

class Client : public PlayerClockCBClient {
public:
    void ClockCallback() override { ++calls; }
    int calls = 0;
};

TEST(APlayerClock, ConstructedState) {
    BareClock* c = new BareClock;
    EXPECT_EQ(1, c->GetResolution());
    EXPECT_EQ(0, c->GetPlayOffset());
    EXPECT_EQ(1.0, c->GetPlayRate());
    EXPECT_EQ(1, c->IsPlayrateOne());
    EXPECT_EQ(1.0, c->GetTransferRatio());
    EXPECT_EQ(0, c->GetTimeSlip());
    EXPECT_EQ(nullptr, c->GetDigitalSubsystemClock());
    EXPECT_TRUE(c->IsMaster());
    EXPECT_FALSE(c->IsStarted());
    EXPECT_EQ(0.0, c->GetStartTime());
    EXPECT_TRUE(c->IsUnitySequenceSeconds());
    EXPECT_EQ(nullptr, c->GetCBClient());
    EXPECT_FALSE(c->AreCBsEnabled());
    // The values start at -1, which neither result can be, to show that GetTrajectory writes both.
    double off = -1, rate = -1;
    c->GetTrajectory(&off, &rate);
    EXPECT_EQ(0.0, off);
    EXPECT_EQ(1.0, rate);
    EXPECT_TRUE(c->IsInstanceOf("APlayerClock"));
    EXPECT_TRUE(c->IsInstanceOf("AObject"));
    // A longer name with the right beginning must not match.
    EXPECT_FALSE(c->IsInstanceOf("APlayerClockX"));
    EXPECT_FALSE(c->IsInstanceOf(nullptr));
    EXPECT_STREQ("BareClock", c->ClassName());
    c->Dispose();
}

TEST(APlayerClock, TellTimeIsTheMonotonicClock) {
    BareClock* c = new BareClock;
    int64_t before = 0, t = 0, after = 0;
    // The two direct readings bracket the clock's own one: on the same time source t can be
    // neither before the first nor after the second.
    QxMicroseconds(&before);
    c->TellTime(&t);
    QxMicroseconds(&after);
    EXPECT_LE(before, t);
    EXPECT_LE(t, after);
    const double sec = c->TellTimeSec();
    // This reading is taken after the last bracket, so it may be equal or later but not earlier.
    EXPECT_GE(sec, static_cast<double>(after) / 1e6);
    c->TellTime(nullptr);  // tolerated
    c->Dispose();
}

TEST(APlayerClock, StoredValues) {
    BareClock* c = new BareClock;
    // A negative offset must come back with its sign.
    c->SetPlayOffset(-40000);
    EXPECT_EQ(-40000, c->GetPlayOffset());
    c->SetTimeSlip(12345);
    EXPECT_EQ(12345, c->GetTimeSlip());
    c->InitTimeSlip();
    EXPECT_EQ(0, c->GetTimeSlip());
    c->SetTrajectory(1.5, -2.0);
    double off = 0, rate = 0;
    c->GetTrajectory(&off, &rate);
    EXPECT_EQ(1.5, off);
    EXPECT_EQ(-2.0, rate);
    c->Setup(false);
    EXPECT_FALSE(c->IsMaster());
    c->Setup(true);
    EXPECT_TRUE(c->IsMaster());
    // The base versions of these four are called to show that they leave the clock usable and its
    // rate alone.
    c->PreLoad(48000.0f);
    c->PreSync();
    c->Cleanup(true);
    c->ResetSampleRate();
    EXPECT_EQ(1.0, c->GetPlayRate());  // none of these touch the rate
    c->Dispose();
}

TEST(APlayerClock, PlayRateNearUnity) {
    struct Case {
        const char* name;
        double rate;
        unsigned char one;
    };
    // Both edges belong to the window. Testing |rate - 1| <= 0.01 would lose them, because in
    // doubles 1.01 - 1 comes out slightly above 0.01; the rate has to be compared with the bounds
    // themselves.
    const Case cases[] = {
        {"unity", 1.0, 1}, {"lower edge", 0.99, 1}, {"upper edge", 1.01, 1}, {"below", 0.9899, 0},
        {"above", 1.0101, 0}, {"reverse", -1.0, 0}, {"still", 0.0, 0},
    };
    BareClock* c = new BareClock;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c->SetPlayRate(k.rate);
        // Near unity the stored rate is still the exact one given, not rounded to 1.
        EXPECT_EQ(k.rate, c->GetPlayRate());
        EXPECT_EQ(k.one, c->IsPlayrateOne());
    }
    c->Dispose();
}

TEST(APlayerClock, SequenceSecondsFollowTheTransferRatio) {
    BareClock* c = new BareClock;
    EXPECT_EQ(12.5, c->SequenceSeconds(12.5));
    c->SetTransferRatio(1000.0 / 1001.0);
    EXPECT_FALSE(c->IsUnitySequenceSeconds());
    // The comparison is exact, so the result has to be the plain product with the stored ratio,
    // here about 12.4875.
    EXPECT_EQ(12.5 * (1000.0 / 1001.0), c->SequenceSeconds(12.5));
    c->SetTransferRatio(1.0);
    EXPECT_TRUE(c->IsUnitySequenceSeconds());
    c->Dispose();
}

TEST(APlayerClock, StartAndStopCodes) {
    BareClock* c = new BareClock;
    // Start gives 0 when it starts and 1 when the clock already runs; Stop gives 0 when it stops
    // and 2 when there is nothing to stop.
    EXPECT_EQ(2u, c->Stop());  // not started
    EXPECT_EQ(0u, c->Start(3.25));
    EXPECT_TRUE(c->IsStarted());
    EXPECT_EQ(3.25, c->GetStartTime());
    EXPECT_EQ(1u, c->Start(9.0));  // already started: unchanged
    // The form without an argument obeys the same rule: it must not replace 3.25 by the current
    // time.
    EXPECT_EQ(1u, c->Start());
    EXPECT_EQ(3.25, c->GetStartTime());
    EXPECT_EQ(0u, c->Stop());
    EXPECT_FALSE(c->IsStarted());
    EXPECT_EQ(2u, c->Stop());
    c->Dispose();

    FixedTimeClock* f = new FixedTimeClock;
    EXPECT_EQ(0u, f->Start());  // now, through the derived TellTime
    // 2500000 microseconds over 1e6. A base that read the system clock directly would give some
    // other value.
    EXPECT_EQ(2.5, f->GetStartTime());
    f->ClearStart();
    EXPECT_FALSE(f->IsStarted());
    // Setting a start time also marks the clock as started, without going through Start.
    f->SetStartTime(7.0);
    EXPECT_TRUE(f->IsStarted());
    EXPECT_EQ(7.0, f->GetStartTime());
    f->Dispose();
}

TEST(APlayerClock, TimerCallbackClientThroughTheSlots) {
    BareClock* c = new BareClock;
    Client client;
    c->SetCBInfo(&client, 1, 3);
    EXPECT_EQ(&client, c->GetCBClient());
    EXPECT_EQ(1, c->GetCBNumerator());
    EXPECT_EQ(3, c->GetCBDenominator());
    EXPECT_FALSE(c->AreCBsEnabled());  // SetCBInfo starts nothing
    // The client is cleared again so that SetTimerCB below meets a clock without one and takes the
    // path that starts callbacks.
    c->SetCBInfo(nullptr, 0, 0);

    c->SetTimerCB(&client, 2, 5);  // first client: starts callbacks
    EXPECT_EQ(1, c->startCBs);
    EXPECT_TRUE(c->AreCBsEnabled());
    Client other;
    c->SetTimerCB(&other, 4, 7);  // a client already: only the info changes
    EXPECT_EQ(1, c->startCBs);
    EXPECT_EQ(&other, c->GetCBClient());
    EXPECT_EQ(7, c->GetCBDenominator());
    // This also drops the clock's pointer to a client on this test's stack.
    c->SetTimerCB(nullptr, 0, 1);  // stops, then clears the client
    EXPECT_EQ(1, c->stopCBs);
    EXPECT_FALSE(c->AreCBsEnabled());
    EXPECT_EQ(nullptr, c->GetCBClient());
    EXPECT_EQ(0, client.calls + other.calls);  // the base has no tick source of its own
    EXPECT_EQ(0, client.iKernelClockCB);
    c->Dispose();
}

TEST(APlayerClock, TimeSlipIsSharedWithAnotherThread) {
    BareClock* c = new BareClock;
    // The writer stores rising multiples of 1000, from 1000 up to 10000000, so the reader can
    // check each value by itself.
    std::thread writer([c] {
        for (int64_t i = 1; i <= 10000; ++i) c->SetTimeSlip(i * 1000);
    });
    int64_t last = 0;
    // A flag is kept instead of an EXPECT in the loop, so a fault is reported once and not up to
    // 10000 times.
    bool monotonic = true;
    for (int i = 0; i < 10000; ++i) {
        const int64_t v = c->GetTimeSlip();
        // Equal values are fine, as the reader may be faster than the writer. A smaller one went
        // back in time, and one that is no multiple of 1000 was never stored; the initial 0 passes
        // both tests.
        if (v < last || v % 1000 != 0) monotonic = false;
        last = v;
    }
    // The join comes before the final check, which needs the last store, and before Dispose, as
    // the writer uses the clock.
    writer.join();
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(10000000, c->GetTimeSlip());
    c->Dispose();
}

// ---------------------------------------------------------------------------------------------

struct Prop {
    int32_t value;
    std::string text;
};

TEST(PropertyMap, SetGetInsertRemove) {
    CoreServices::PropertyMap<Prop> map;
    // The values stand out so that a failed Get can be seen to leave its output alone.
    Prop out{-1, "untouched"};
    EXPECT_FALSE(map.Get("missing", out));
    EXPECT_EQ(-1, out.value);
    map.Set("b", {2, "two"});
    map.Set("a", {1, "one"});
    map.Set("b", {20, "twenty"});  // replaces
    EXPECT_FALSE(map.Insert("a", {99, "no"}));  // present: kept
    EXPECT_TRUE(map.Insert("c", {3, "three"}));
    ASSERT_TRUE(map.Get("b", out));
    EXPECT_EQ(20, out.value);
    EXPECT_EQ("twenty", out.text);
    ASSERT_TRUE(map.Get("a", out));
    EXPECT_EQ(1, out.value);
    // The keys come back sorted, although they were set in the order b, a, c; ForEach below goes
    // in the same order.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), map.Keys());
    EXPECT_EQ(3u, map.Size());
    std::string seen;
    map.ForEach([&](const std::string& k, const Prop& p) { seen += k + "=" + std::to_string(p.value) + ";"; });
    EXPECT_EQ("a=1;b=20;c=3;", seen);
    EXPECT_TRUE(map.Remove("a"));
    // The second removal finds nothing and says so.
    EXPECT_FALSE(map.Remove("a"));
    EXPECT_FALSE(map.Has("a"));
    EXPECT_TRUE(map.Has("c"));
    map.Clear();
    EXPECT_EQ(0u, map.Size());
}

TEST(PropertyMap, ConcurrentWritersLoseNothing) {
    CoreServices::PropertyMap<int> map;
    // The bases 0 and 1000 give the threads separate keys, k0 to k499 and k1000 to k1499, so
    // exactly 1000 entries must remain. The value is i and not base + i, hence 499 for k1499.
    auto writer = [&map](int base) {
        for (int i = 0; i < 500; ++i) map.Set("k" + std::to_string(base + i), i);
    };
    std::thread a(writer, 0), b(writer, 1000);
    a.join();
    b.join();
    EXPECT_EQ(1000u, map.Size());
    int v = 0;
    EXPECT_TRUE(map.Get("k1499", v));
    EXPECT_EQ(499, v);
}

}  // namespace
