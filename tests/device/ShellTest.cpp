// Listener registries, their notifications and the device shell functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceTestUtil.h"
#include "KIVShell.h"
#include "RecordingHandlers.h"
#include "TestDevice.h"

using kivtest::CatchXError;
using kivtest::DeviceHolder;
using kivtest::RecordingHandlers;
using kivtest::TestDevice;

namespace {
// Turns each notification into one "bus/param/value" string, so a test can check content and order
// with a single vector comparison.
struct BusListener : BusParamListener {
    std::vector<std::string> seen;
    void BusParamChanged(int bus, int32_t param, int32_t value) override {
        seen.push_back(std::to_string(bus) + "/" + std::to_string(param) + "/" + std::to_string(value));
    }
};

// Several listeners can share one order vector, which shows who was called and in what sequence.
// With removeSelf set, the listener unregisters from inside its own callback, while the registry
// is still being walked.
struct RateListener : AudioRateLockListener {
    std::vector<int>* order = nullptr;
    int id = 0;
    SampleRateInfo_t last = {};
    bool removeSelf = false;
    void AudioRateLockChanged(SampleRateInfo_t info) override {
        last = info;
        if (order) order->push_back(id);
        if (removeSelf) AAudioDev::RemoveAudioRateLockListener(this);
    }
};

// A module that accepts the monitor phase, refusing one phase if asked, and records the order.
class PhaseDevice : public TestDevice {
public:
    std::vector<int64_t> iPhasesSet;
    // The phases used here are 0 to 3, so the default of -1 refuses none of them.
    int64_t iRefuse = -1;
    // A refused phase is recorded but not stored, so reading the parameter back still gives the
    // previous phase. Accepted phases are written raw instead of through the base setter, which
    // would keep the parameter unchanged.
    void SetDevParam(int32_t par, int64_t v) override {
        if (par == 48) {
            iPhasesSet.push_back(v);
            if (v != iRefuse) SetRawDevParam(kivDevPar::MonitorPhase, v);
            return;
        }
        TestDevice::SetDevParam(par, v);
    }
    // Builds the device step by step because the tests need the derived type. The record is
    // cleared last, so anything set during start-up does not count as part of a walk. The caller
    // passes the pointer to a DeviceHolder.
    static PhaseDevice* Make() {
        PhaseDevice* d = new PhaseDevice();
        d->SetTableSizes(kKivNDevParams, kKivNChnlParams, kKivNBusParams, 40);
        kivDevInfo_t info = DefaultInfo();
        d->RunIAudioDev(&info);
        d->Restart();
        d->iPhasesSet.clear();
        return d;
    }
};
}  // namespace

// The registry is static: the listener is installed before the device exists and still hears it.
// Since the listener lives on the stack, it has to be removed before the test returns.
TEST(Listeners, BusParamRegistry) {
    BusListener l;
    EXPECT_FALSE(AAudioDev::RemoveBusParamListener(&l));
    EXPECT_FALSE(AAudioDev::InstallBusParamListener(nullptr));
    EXPECT_FALSE(AAudioDev::RemoveBusParamListener(nullptr));
    EXPECT_TRUE(AAudioDev::InstallBusParamListener(&l));
    EXPECT_FALSE(AAudioDev::InstallBusParamListener(&l));
    DeviceHolder dev(TestDevice::Make());
    dev->SetBusParam(1, kivBusPar::RecEnable, 0);
    EXPECT_EQ(std::vector<std::string>{"1/5/0"}, l.seen);  // once, though installed twice
    EXPECT_TRUE(AAudioDev::RemoveBusParamListener(&l));
    EXPECT_FALSE(AAudioDev::RemoveBusParamListener(&l));
    // This changes the value from 0 back to 1, so the count staying at 1 is due to the removal and
    // not to an unchanged parameter.
    dev->SetBusParam(1, kivBusPar::RecEnable, 1);
    EXPECT_EQ(1u, l.seen.size());
}

TEST(Listeners, RateLockNotificationInOrderWithItsOwnCopy) {
    std::vector<int> order;
    RateListener a, b, c;
    a.order = b.order = c.order = &order;
    a.id = 1;
    b.id = 2;
    c.id = 3;
    b.removeSelf = true;  // leaving during the walk must not break it
    ASSERT_TRUE(AAudioDev::InstallAudioRateLockListener(&a));
    ASSERT_TRUE(AAudioDev::InstallAudioRateLockListener(&b));
    ASSERT_TRUE(AAudioDev::InstallAudioRateLockListener(&c));
    SampleRateInfo_t info = {{48000, 1, 2, 3}};
    AAudioDev::NotifyAudioRateLockChanged(info);
    EXPECT_EQ(48000, a.last.iWords[0]);
    EXPECT_EQ(3, a.last.iWords[3]);
    // Only the first entry is checked for this walk, because b leaves partway through it. The
    // second walk below pins down the full order.
    EXPECT_EQ(1, order.front());
    // False because b already removed itself in its callback.
    EXPECT_FALSE(AAudioDev::RemoveAudioRateLockListener(&b));
    order.clear();
    AAudioDev::NotifyAudioRateLockChanged(info);
    EXPECT_EQ((std::vector<int>{1, 3}), order);
    EXPECT_TRUE(AAudioDev::RemoveAudioRateLockListener(&a));
    EXPECT_TRUE(AAudioDev::RemoveAudioRateLockListener(&c));
    order.clear();
    AAudioDev::NotifyAudioRateLockChanged(info);
    EXPECT_TRUE(order.empty());
}

TEST(Shell, RecordEnableMasks) {
    DeviceHolder dev(TestDevice::Make(2, 4));
    dev->Restart();
    EXPECT_EQ(0, KIVGetRecEnbl(dev.dev));
    dev->SetBusParam(1, kivBusPar::RecEnable, 1);
    dev->SetBusParam(3, kivBusPar::RecEnable, 7);
    // Bus n maps to bit n, and a nonzero value counts as enabled: buses 1 and 3 give 0x2 + 0x8 =
    // 0xA, even though bus 3 holds 7.
    EXPECT_EQ(0xA, KIVGetRecEnbl(dev.dev));
    dev->iBusNotes.clear();
    KIVSetRecEnbl(dev.dev, 0xA);  // already in force
    EXPECT_TRUE(dev->iBusNotes.empty());
    KIVSetRecEnbl(dev.dev, 0x3);  // bus 0 on, bus 3 off, buses 1 and 2 untouched
    // Going from 0xA to 0x3 changes bits 0 and 3 only. Each of those buses yields two notes,
    // parameter 5 and then parameter 2 with the same value, in rising bus order.
    EXPECT_EQ((std::vector<std::string>{"0/5/1", "0/2/1", "3/5/0", "3/2/0"}), dev->iBusNotes);
    EXPECT_EQ(0x3, KIVGetRecEnbl(dev.dev));
}

TEST(Shell, RecordEnableBitsWrapAt32) {
    DeviceHolder dev(TestDevice::Make(1, 34));
    dev->Restart();
    dev->SetBusParam(33, kivBusPar::RecEnable, 1);
    // The bit is the bus number modulo 32: 33 gives bit 1, the same bit bus 1 uses.
    EXPECT_EQ(0x2, KIVGetRecEnbl(dev.dev));
    dev->SetBusParam(31, kivBusPar::RecEnable, 1);
    // Bus 31 lands on the sign bit, so the mask is negative as an int32_t and the expected
    // constant needs the cast.
    EXPECT_EQ(static_cast<int32_t>(0x80000002u), KIVGetRecEnbl(dev.dev));
}

TEST(Shell, SetSampleRateNeverRaises) {
    RecordingHandlers rec;
    DeviceHolder dev(TestDevice::Make());
    dev->Restart();
    EXPECT_EQ(1, KIVSetSampleRate(dev.dev, 48000));
    EXPECT_EQ(48000, dev->GetDevParam(kivDevPar::SRate));
    EXPECT_EQ(48000, dev->GetHWSampleRate());
    // A device whose table stops before the rate parameter refuses it.
    DeviceHolder small(TestDevice::Make(2, 2, 3));
    // The call is not wrapped in CatchXError, so an escaping exception would fail the test. The
    // caller learns of the refusal from the 0, and the log scan below finds the reason.
    EXPECT_EQ(0, KIVSetSampleRate(small.dev, 48000));
    bool logged = false;
    for (const std::string& line : RecordingHandlers::CoreEvents())
        if (line.find("KIV_DEVPAR_NOSUPPORT") != std::string::npos && line.find("KIVShell") != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
}

TEST(Shell, PassthroughBitCounter) {
    DeviceHolder dev(TestDevice::Make(2, 4));
    dev->Restart();
    dev->SetBusParam(0, kivBusPar::PassthruA, 1);
    dev->SetBusParam(0, kivBusPar::PassthruB, 1);
    dev->SetBusParam(2, kivBusPar::PassthruB, 5);
    dev->SetBusParam(3, kivBusPar::PassthruA, 1);  // beyond the current input buses below
    dev->SetRawDevParam(kivDevPar::NCurrentInputBusses, 3);
    // Bus 0 adds two and bus 2 adds one. The 5 counts once as a nonzero flag, not once per set
    // bit, and bus 3 lies outside the limit of 3.
    EXPECT_EQ(3, KIVPassthroughBitCounter(dev.dev));
    dev->SetRawDevParam(kivDevPar::NCurrentInputBusses, 0);
    EXPECT_EQ(0, KIVPassthroughBitCounter(dev.dev));
}

// The walk steps down by one and wraps from 0 to 3, setting every phase on the way including the
// target. From 0 to 1 it therefore takes three steps, and when already at the target it sets
// nothing.
TEST(Shell, MonitorPhaseWalk) {
    struct Case {
        const char* name;
        int64_t from;
        kivMonitorPhases_t to;
        std::vector<int64_t> set;
    } cases[] = {
        {"0 to 1 through 3 and 2", 0, kivMonPhase1, {3, 2, 1}},
        {"1 to 2 through 0 and 3", 1, kivMonPhase2, {0, 3, 2}},
        {"3 to 2", 3, kivMonPhase2, {2}},
        {"already there", 2, kivMonPhase2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceHolder holder(nullptr);
        PhaseDevice* dev = PhaseDevice::Make();
        holder.dev = dev;
        // The raw write bypasses the overridden setter, so the starting phase does not appear in
        // iPhasesSet.
        dev->SetRawDevParam(kivDevPar::MonitorPhase, c.from);
        KIVPasshroughPhaseTransition(dev, c.to);
        EXPECT_EQ(c.set, dev->iPhasesSet);
        EXPECT_EQ(c.to, dev->GetDevParam(kivDevPar::MonitorPhase));
    }
}

TEST(Shell, MonitorPhaseWalkFailures) {
    {
        DeviceHolder holder(nullptr);
        PhaseDevice* dev = PhaseDevice::Make();
        holder.dev = dev;
        dev->SetRawDevParam(kivDevPar::MonitorPhase, 0);
        // The step from 0 to 3 succeeds and the step to 2 is refused. The walk reads the phase
        // back after setting it, so the error reports 2 expected and 3 found.
        dev->iRefuse = 2;
        XError e = CatchXError([&] { KIVPasshroughPhaseTransition(dev, kivMonPhase1); });
        EXPECT_STREQ("KIVPasshroughPhaseTransition Failed to make transition\n", e.Code());
        EXPECT_EQ(2, e.ContextInt32("int32 expected"));
        EXPECT_EQ(3, e.ContextInt32("int32 found"));
        EXPECT_EQ(3, dev->GetDevParam(kivDevPar::MonitorPhase));  // stays where the device stopped
    }
    {
        // Phases outside the table are refused before anything is set.
        DeviceHolder holder(nullptr);
        PhaseDevice* dev = PhaseDevice::Make();
        holder.dev = dev;
        XError e = CatchXError([&] { KIVPasshroughPhaseTransition(dev, static_cast<kivMonitorPhases_t>(4)); });
        EXPECT_STREQ("KIV_MONPHASE_BOUNDS", e.Code());
        EXPECT_EQ(4, e.ContextInt32("int32 target"));
        // Here the target is valid and the current phase is out of range, which raises the same
        // code but names the value "phase" instead of "target".
        dev->SetRawDevParam(kivDevPar::MonitorPhase, -1);
        e = CatchXError([&] { KIVPasshroughPhaseTransition(dev, kivMonPhase0); });
        EXPECT_STREQ("KIV_MONPHASE_BOUNDS", e.Code());
        EXPECT_EQ(-1, e.ContextInt32("int32 phase"));
        EXPECT_TRUE(dev->iPhasesSet.empty());
    }
    {
        // The base class keeps the phase read-only, so the first step is reported.
        DeviceHolder dev(TestDevice::Make());
        dev->Restart();
        ASSERT_EQ(0, dev->GetDevParam(kivDevPar::MonitorPhase));
        XError e = CatchXError([&] { KIVPasshroughPhaseTransition(dev.dev, kivMonPhase1); });
        EXPECT_STREQ("KIVPasshroughPhaseTransition Failed to make transition\n", e.Code());
        // From phase 0 the first step is 3, and the parameter still reads 0 afterwards.
        EXPECT_EQ(3, e.ContextInt32("int32 expected"));
        EXPECT_EQ(0, e.ContextInt32("int32 found"));
    }
}
