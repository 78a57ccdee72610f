// Restart: every parameter back to its default, always inside a closed batch.
#include <gtest/gtest.h>

#include "RecordingHandlers.h"
#include "TestDevice.h"
#include "XErrorCheck.h"

using kivtest::DeviceHolder;
using kivtest::TestDevice;

// Reads the static tables with no device made, so a wrong default shows up here even where Restart
// would later put another value in its place.
TEST(Restart, DefaultTables) {
    struct Case {
        int32_t par;
        int64_t value;
    } dev[] = {
        {kivDevPar::IntType, 2},
        {kivDevPar::MeterDcy, 0},
        {kivDevPar::SrTol, 15},
        {kivDevPar::SRate, 44100},
        {kivDevPar::PlaySpeed, 0x1000000},
        {kivDevPar::SpfNum, 147147},
        {kivDevPar::SpfDen, 100},
        {kivDevPar::SwitchMsec, 10},
        {kivDevPar::BlipFramesAfter, 2},
        {kivDevPar::MaxProcSamps, 0x7FFFFFFF},
        {kivDevPar::Mute, 1},
        {kivDevPar::SectorSize, 1024},
        {kivDevPar::MaxAbsSpeed, 0x7FFFFFFF},
        {kivDevPar::SpeedCeiling, 0x7FFFFFFF},
        {kivDevPar::SpeedCeilSkip, 4},
        {kivDevPar::OutLevelPro, 1},
        {kivDevPar::TransferRate, 0x1000000},
        {kivDevPar::CurrentSdEmbeddedFormat, -1},
        {kivDevPar::AvailableSdEmbeddedFormats, 8},
        {kivDevPar::CurrentHdEmbeddedFormat, -1},
        {kivDevPar::ControlPanel, 0x1000000},
        {kivDevPar::AllowSuspendResume, 1},
        {kivDevPar::Downmix, 0},
    };
    for (const Case& c : dev) {
        SCOPED_TRACE(c.par);
        // A parameter's number is its index in the table, so renumbering a parameter without
        // moving its default breaks this check.
        EXPECT_EQ(c.value, AAudioDev::kDevParamDefaults[c.par]);
    }
    EXPECT_EQ(0x20000000, AAudioDev::kChnlParamDefaults[kivChnlPar::GainA]);
    EXPECT_EQ(0x4000, AAudioDev::kChnlParamDefaults[kivChnlPar::Pan0]);
    EXPECT_EQ(0x8000, AAudioDev::kChnlParamDefaults[kivChnlPar::Pan7]);
    EXPECT_EQ(0x4000, AAudioDev::kChnlParamDefaults[kivChnlPar::Pan9]);
    EXPECT_EQ(0x8000, AAudioDev::kChnlParamDefaults[kivChnlPar::RecPan15]);
    EXPECT_EQ(1, AAudioDev::kChnlParamDefaults[kivChnlPar::Interleave]);
    EXPECT_EQ(0, AAudioDev::kChnlParamDefaults[kivChnlPar::Module58]);
    EXPECT_EQ(0, AAudioDev::kChnlParamDefaults[kivChnlPar::Module70]);
    EXPECT_EQ(0x400000, AAudioDev::kBusParamDefaults[kivBusPar::Module3]);
    EXPECT_EQ(0x20000000, AAudioDev::kBusParamDefaults[kivBusPar::Gain]);
    EXPECT_EQ(0, AAudioDev::kBusParamDefaults[kivBusPar::RecEnable]);
}

TEST(Restart, RestoresDefaultsAndSkipsTheKeptOnes) {
    // Two channels and four busses, so channel 1 and bus 3, changed below, are the last rows of
    // their tables.
    kivDevInfo_t info = TestDevice::DefaultInfo(2, 4);
    info.kivBusPar9Init = 33;
    DeviceHolder dev(TestDevice::MakeWith(info));
    dev->SetDevParam(kivDevPar::StartTimecodeForDv, 7);
    dev->SetDevParam(kivDevPar::AudioDeviceOwnership, 8);
    // The table default is 44100, so reading 48000 after Restart shows that the rate was skipped
    // rather than rewritten.
    dev->SetDevParam(kivDevPar::SRate, 48000);
    dev->SetDevParam(kivDevPar::SrTol, 99);
    dev->SetChnlParam(1, kivChnlPar::GainA, 5);
    dev->SetBusParam(3, kivBusPar::Module4, 9);
    dev->Restart();
    EXPECT_EQ(7, dev->GetDevParam(kivDevPar::StartTimecodeForDv));     // kept
    EXPECT_EQ(8, dev->GetDevParam(kivDevPar::AudioDeviceOwnership));     // kept
    EXPECT_EQ(48000, dev->GetDevParam(kivDevPar::SRate));  // kept
    EXPECT_EQ(15, dev->GetDevParam(kivDevPar::SrTol));
    EXPECT_EQ(0x1000000, dev->GetDevParam(kivDevPar::PlaySpeed));
    EXPECT_EQ(0x7FFFFFFF, dev->GetDevParam(kivDevPar::SpeedCeiling));
    // Both counts are expected to match the four busses the device was made with.
    EXPECT_EQ(4, dev->GetDevParam(kivDevPar::NCurrentInputBusses));
    EXPECT_EQ(4, dev->GetDevParam(kivDevPar::NCurrentPunchinBusses));
    EXPECT_EQ(0x20000000, dev->GetChnlParam(1, kivChnlPar::GainA));
    EXPECT_EQ(0x4000, dev->GetChnlParam(0, kivChnlPar::Pan0));
    EXPECT_EQ(1, dev->GetBusParam(3, kivBusPar::Module4));
    // The value 33 was handed in through the device info, so Restart has to take it from there for
    // each of the four busses.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(33, dev->GetBusParam(b, kivBusPar::DevInit));
    EXPECT_EQ(0, dev->InParamBatch());
    // The last speed the device recorded is unity, the same 0x1000000 that PlaySpeed reads back
    // above.
    EXPECT_EQ(0x1000000, dev->iSpeeds.back());
}

namespace {
// A module whose bus parameters 15 and 16 exist and whose mute parameter is supported.
class PairedBusDevice : public TestDevice {
public:
    // Accepts the whole range of bus parameters the device has, which lets Restart write the
    // pairing values checked further down.
    bool IsBusParamSupported(int32_t par) override { return par >= 0 && par < iNBusParams; }
    bool IsDevParamSupported(int32_t par) override { return par == 21 || TestDevice::IsDevParamSupported(par); }
};

// A module whose bus setter fails on one bus.
class FailingBusDevice : public TestDevice {
public:
    // Fails for one bus and parameter pair and forwards the rest to the base, so Restart is
    // interrupted partway through real work. The exception is not an XError, which makes the
    // conversion observable.
    void SetBusParam(int bus, int32_t par, int32_t value) override {
        if (bus == 1 && par == 4) throw std::runtime_error("bus 1 is gone");
        TestDevice::SetBusParam(bus, par, value);
    }
};

// Builds a subclass of TestDevice with the setup the tests need. The caller owns the result and
// must end with Dispose, since no DeviceHolder is involved.
template <class D>
D* makeDevice(int32_t nBusses) {
    D* dev = new D();
    // The table sizes are set before RunIAudioDev, which starts the device up with them.
    dev->SetTableSizes(100, 71, 20, 40);
    kivDevInfo_t info = TestDevice::DefaultInfo(2, nBusses);
    dev->RunIAudioDev(&info);
    return dev;
}
}  // namespace

TEST(Restart, PairsBussesAndClearsMute) {
    PairedBusDevice* dev = makeDevice<PairedBusDevice>(5);
    dev->Restart();
    // An odd bus is paired with the even one below it: bus 3 gets pan 0x8000 and partner 3 & ~1 =
    // 2, while bus 2 gets pan 0 and partner 2. With five busses, bus 4 has no upper neighbour and
    // still names itself as partner.
    for (int b = 0; b < 5; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ((b & 1) ? 0x8000 : 0, dev->GetBusParam(b, kivBusPar::Pan));
        EXPECT_EQ(b & ~1, dev->GetBusParam(b, kivBusPar::Partner));
    }
    // The table default for Mute is 1, so 0 here comes from Restart itself on a module that
    // supports the parameter.
    EXPECT_EQ(0, dev->GetDevParam(kivDevPar::Mute));
    dev->Dispose();
}

TEST(Restart, FailureStillEndsTheBatchAndRaisesConverted) {
    kivtest::RecordingHandlers rec;
    FailingBusDevice* dev = makeDevice<FailingBusDevice>(3);
    // Drops the calls recorded during setup, so that an earlier EndParamBatch cannot satisfy the
    // check below.
    dev->iCalls.clear();
    // The runtime_error must arrive as an XError whose code is "std::exception" and whose context
    // carries the original text.
    kivtest::ExpectXError([&] { dev->Restart(); }, "std::exception", {kivtest::S("str what", "bus 1 is gone")});
    EXPECT_EQ(0, dev->InParamBatch());
    // The batch is closed after the failing setter, and nothing further is recorded once it has
    // ended.
    EXPECT_EQ("EndParamBatch", dev->iCalls.back());
    EXPECT_FALSE(kivtest::RecordingHandlers::CoreEvents().empty());
    dev->Dispose();
}
