// Edge cases of the device parameters: the play-speed turn and clamp, short tables, Restart's
// error conversions and a second IAudioDev.
#include <gtest/gtest.h>

#include <stdexcept>

#include "DeviceTestUtil.h"
#include "RecordingHandlers.h"
#include "TestDevice.h"

using kivtest::DeviceHolder;
using kivtest::TestDevice;

namespace {

// Records direction changes without running the transport.
class TurnDevice : public TestDevice {
public:
    // Only the direction is set, so the sign check in a later speed change sees the turn as done,
    // and iCalls shows where it fell among the ChangeSpeed calls.
    void ChangeDirection(int dir) override {
        iCalls.push_back("ChangeDirection " + std::to_string(dir));
        SetDirection(dir);
    }
};

// Fails in a chosen setter with a chosen kind of exception.
class ThrowingDevice : public TestDevice {
public:
    int iThrowKind = 0;  // 1: XError, 2: a non-exception value
    // The throw hits parameter 3 alone, so a Restart fails partway through the channel defaults
    // and not at their start.
    void SetChnlParam(int chnl, int32_t par, int32_t value) override {
        if (iThrowKind == 1 && par == 3) throw XError("MODULE_REFUSED", "int32 chnl", chnl, nullptr);
        if (iThrowKind == 2 && par == 3) throw 42;
        TestDevice::SetChnlParam(chnl, par, value);
    }
    int iBusReads = 0;
    int32_t GetBusParam(int bus, int32_t par) override {
        ++iBusReads;
        return TestDevice::GetBusParam(bus, par);
    }
};

// The table sizes must be set before RunIAudioDev, which checks them and sets up the parameters.
// The caller owns the returned device and ends it with Dispose.
template <class D>
D* makeDevice(int32_t nDevParams = kKivNDevParams) {
    D* dev = new D();
    dev->SetTableSizes(nDevParams, 71, 20, 40);
    kivDevInfo_t info = TestDevice::DefaultInfo(2, 3);
    dev->RunIAudioDev(&info);
    return dev;
}

}  // namespace

TEST(PlaySpeed, OppositeSignTurnsTheDeviceFirst) {
    TurnDevice* dev = makeDevice<TurnDevice>();
    // The ceiling is raised to the largest 32-bit value so that clamping plays no part in the
    // speeds recorded below.
    dev->SetDevParam(kivDevPar::SpeedCeiling, 0x7FFFFFFF);
    dev->SetDirection(1);
    dev->iCalls.clear();
    dev->iSpeeds.clear();
    dev->SetDevParam(kivDevPar::PlaySpeed, -0x1000000);
    // A turn is made at standstill: speed 0 first, then the change of direction, then the
    // requested speed. A module thus never sees a negative speed while it still runs forwards.
    EXPECT_EQ((std::vector<std::string>{"ChangeSpeed", "ChangeDirection -1", "ChangeSpeed"}), dev->iCalls);
    EXPECT_EQ((std::vector<int32_t>{0, -0x1000000}), dev->iSpeeds);
    EXPECT_EQ(-0x1000000, dev->GetDevParam(kivDevPar::PlaySpeed));
    // Same sign, or a stop, does not turn.
    dev->iCalls.clear();
    dev->SetDevParam(kivDevPar::PlaySpeed, -0x800000);
    dev->SetDevParam(kivDevPar::PlaySpeed, 0);
    EXPECT_EQ((std::vector<std::string>{"ChangeSpeed", "ChangeSpeed"}), dev->iCalls);
    dev->Dispose();
}

// The clamp is symmetric around zero: a ceiling of 0x2000000 turns -0x3000000 into -0x2000000. The
// ceiling has to be compared in 64 bits. Cut to 32 bits, 2^31 would turn negative and 2^32 would
// become 0, and either would spoil an ordinary request of 0x1000000. INT32_MIN has no positive
// counterpart in 32 bits, so it ends at -0x7FFFFFFF.
TEST(PlaySpeed, ClampKeepsTheRangeOfTheCeiling) {
    struct Case {
        const char* name;
        int64_t ceiling;
        int64_t value;
        int32_t seen;
    } cases[] = {
        {"negative request", 0x2000000, -0x3000000, -0x2000000},
        {"ceiling past 32 bits", int64_t(1) << 31, 0x1000000, 0x1000000},
        {"ceiling of 2^32", int64_t(1) << 32, 0x1000000, 0x1000000},
        {"most negative request", 0x7FFFFFFF, INT32_MIN, -0x7FFFFFFF},
        {"zero ceiling", 0, 0x1000000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceHolder dev(TestDevice::Make());
        dev->SetDevParam(kivDevPar::SpeedCeiling, c.ceiling);
        dev->SetDevParam(kivDevPar::PlaySpeed, c.value);
        EXPECT_EQ(c.seen, dev->iSpeeds.back());
        // The parameter table keeps the request as it was made; only the speed handed to the
        // module is clamped.
        EXPECT_EQ(c.value, dev->GetDevParam(kivDevPar::PlaySpeed));
    }
}

TEST(PlaySpeed, ShortTableUsesTheDefaultCeiling) {
    DeviceHolder dev(TestDevice::Make(2, 2, 30));
    dev->SetDevParam(kivDevPar::PlaySpeed, 0x1000000);
    EXPECT_EQ(0x1000000, dev->iSpeeds.back());
    EXPECT_EQ(0, dev->GetDevparDebugInfo());  // parameter 46 lies beyond a 30-entry table
}

TEST(DebugInfo, StateWordPriority) {
    kivtest::RecordingHandlers rec;
    DeviceHolder dev(TestDevice::Make());
    // The read is made for its side effect, the debug text, so the handlers must be in place
    // before it. A fresh device has no deferred error, hence no line about one.
    dev->GetDevParam(kivDevPar::DebugInfo);
    EXPECT_TRUE(kivtest::RecordingHandlers::DebugContains("KIV is stopped."));
    EXPECT_FALSE(kivtest::RecordingHandlers::DebugContains("Last deferred error"));
}

TEST(RestartErrors, ModuleErrorsPassThroughTheBarrier) {
    struct Case {
        const char* name;
        int kind;
        const char* code;
    } cases[] = {
        {"XError unchanged", 1, "MODULE_REFUSED"},
        {"anything else", 2, kXSeriousErrorCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::RecordingHandlers rec;
        ThrowingDevice* dev = makeDevice<ThrowingDevice>();
        dev->iThrowKind = c.kind;
        // Zeroed here so that the count covers the reads made by Restart alone.
        dev->iBusReads = 0;
        XError e = kivtest::CatchXError([&] { dev->Restart(); });
        EXPECT_STREQ(c.code, e.Code());
        if (c.kind == 1) {
            // Channel 0 is the first one Restart sets, and its number arrives with the error, so
            // the context survives the passage through Restart.
            EXPECT_EQ(0, e.ContextInt32("int32 chnl"));
        }
        // The batch is closed on the failing path too; otherwise the device would stay in batch
        // mode after the exception.
        EXPECT_EQ(0, dev->InParamBatch());
        EXPECT_EQ(0, dev->iBusReads);  // the closing bus reads run only after a clean restart
        // The same device is used again, which shows that a failed restart does not block a later
        // one.
        dev->iThrowKind = 0;
        dev->iBusReads = 0;
        dev->Restart();
        EXPECT_EQ(3, dev->iBusReads);  // one closing read per bus
        dev->Dispose();
    }
}

TEST(RestartErrors, KeptParametersStayWhenTheModuleSupportsThem) {
    DeviceHolder dev(TestDevice::Make());
    // Without this, setting Volume (57) would be refused with KIV_DEVPAR_NOSUPPORT, and there
    // would be no value for Restart to keep.
    dev->iExtraDevParams = {57, 91};
    dev->SetDevParam(kivDevPar::Volume, 11);
    dev->Restart();
    EXPECT_EQ(11, dev->GetDevParam(kivDevPar::Volume));
}

TEST(RestartErrors, ChannelAndBusDefaultsReachEverySupportedParameter) {
    DeviceHolder dev(TestDevice::Make(2, 2));
    // Every supported entry first gets a value unlike its default, so a parameter that Restart
    // passes over shows up as 12345.
    for (int c = 0; c < 2; ++c)
        for (int32_t p = 0; p < kKivNChnlParams; ++p)
            if (dev->IsChnlParamSupported(p)) dev->SetChnlParam(c, p, 12345);
    for (int b = 0; b < 2; ++b)
        for (int32_t p = 0; p < kKivNBusParams; ++p)
            if (dev->IsBusParamSupported(p)) dev->SetBusParam(b, p, 12345);
    dev->Restart();
    for (int c = 0; c < 2; ++c)
        for (int32_t p = 0; p < kKivNChnlParams; ++p) {
            if (!dev->IsChnlParamSupported(p) || p == 69) continue;
            SCOPED_TRACE(p);
            EXPECT_EQ(AAudioDev::kChnlParamDefaults[p], dev->GetChnlParam(c, p));
        }
    for (int b = 0; b < 2; ++b)
        for (int32_t p = 0; p < kKivNBusParams; ++p) {
            if (!dev->IsBusParamSupported(p) || p == 9) continue;
            SCOPED_TRACE(p);
            EXPECT_EQ(AAudioDev::kBusParamDefaults[p], dev->GetBusParam(b, p));
        }
}

// The refusal must come before anything is changed: the channel count stays 2 and not 6, and the
// stored parameter keeps its 77.
TEST(Initialisation, SecondIAudioDevIsRefused) {
    DeviceHolder dev(TestDevice::Make());
    dev->SetDevParam(kivDevPar::SampleOfst, 77);
    kivDevInfo_t again = TestDevice::DefaultInfo(6, 6);
    XError e = kivtest::CatchXError([&] { dev->RunIAudioDev(&again); });
    EXPECT_STREQ("KIV_DEV_ALREADY_INITIALISED", e.Code());
    EXPECT_EQ(2, dev->GetDevInfo().kivNChnls);
    EXPECT_EQ(77, dev->GetDevParam(kivDevPar::SampleOfst));
}

TEST(Initialisation, LongCountsAreCutToTheDefaultArrays) {
    int32_t outputs[4] = {0, 0, 0, 0};
    kivDevInfo_t info = TestDevice::DefaultInfo();
    // Far more than the 64 entries of the default input array. Filling 500 entries would write
    // past its end, so the count itself is cut to 64.
    info.kivNInputs = 500;
    // This value fills default arrays only. The outputs have an array from the module, so neither
    // that array nor the unused default output array may receive a 5.
    info.kivDefaultIOValue = 5;
    info.kivOutputValues = outputs;
    info.kivNOutputs = 4;
    static const char* names[4] = {"a", "b", "c", "d"};
    info.kivOutputNames = names;
    DeviceHolder dev(TestDevice::MakeWith(info));
    EXPECT_EQ(64, dev->GetDevInfo().kivNInputs);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(0, dev->OutputValues()[i]);  // nothing spilled over
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, outputs[i]);                // the module's own array is kept
}

// A default replaces a limit only where the module left it at zero, so 9 and 512 come through
// while kivLimitB, not set here, ends at 75000.
TEST(Initialisation, NonZeroLimitsAreKept) {
    kivDevInfo_t info = TestDevice::DefaultInfo();
    info.kivLimitA = 9;
    info.kivIntSamples = 512;
    DeviceHolder dev(TestDevice::MakeWith(info));
    EXPECT_EQ(9, dev->Info().kivLimitA);
    EXPECT_EQ(512, dev->Info().kivIntSamples);
    EXPECT_EQ(75000, dev->Info().kivLimitB);
}
