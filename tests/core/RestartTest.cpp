// Restart: every parameter back to its default, always inside a closed batch.
#include <gtest/gtest.h>

#include "RecordingHandlers.h"
#include "TestDevice.h"

using kivtest::DeviceHolder;
using kivtest::TestDevice;

TEST(Restart, DefaultTables) {
    struct Case {
        int32_t par;
        int64_t value;
    } dev[] = {{0, 2},    {1, 0},          {2, 15},     {3, 44100}, {4, 0x1000000}, {7, 147147}, {8, 100},
               {13, 10},  {16, 2},         {17, 0x7FFFFFFF},        {21, 1},        {22, 1024},  {31, 0x7FFFFFFF},
               {32, 0x7FFFFFFF},           {33, 4},     {35, 1},    {45, 0x1000000}, {80, -1},   {81, 8},
               {82, -1},  {92, 0x1000000}, {99, 1},     {98, 0}};
    for (const Case& c : dev) {
        SCOPED_TRACE(c.par);
        EXPECT_EQ(c.value, AAudioDev::kDevParamDefaults[c.par]);
    }
    EXPECT_EQ(0x20000000, AAudioDev::kChnlParamDefaults[1]);
    EXPECT_EQ(0x4000, AAudioDev::kChnlParamDefaults[3]);
    EXPECT_EQ(0x8000, AAudioDev::kChnlParamDefaults[10]);
    EXPECT_EQ(0x4000, AAudioDev::kChnlParamDefaults[12]);
    EXPECT_EQ(0x8000, AAudioDev::kChnlParamDefaults[57]);
    EXPECT_EQ(1, AAudioDev::kChnlParamDefaults[59]);
    EXPECT_EQ(0, AAudioDev::kChnlParamDefaults[58]);
    EXPECT_EQ(0, AAudioDev::kChnlParamDefaults[70]);
    EXPECT_EQ(0x400000, AAudioDev::kBusParamDefaults[3]);
    EXPECT_EQ(0x20000000, AAudioDev::kBusParamDefaults[17]);
    EXPECT_EQ(0, AAudioDev::kBusParamDefaults[5]);
}

TEST(Restart, RestoresDefaultsAndSkipsTheKeptOnes) {
    kivDevInfo_t info = TestDevice::DefaultInfo(2, 4);
    info.kivBusPar9Init = 33;
    DeviceHolder dev(TestDevice::MakeWith(info));
    dev->SetDevParam(40, 7);
    dev->SetDevParam(44, 8);
    dev->SetDevParam(3, 48000);
    dev->SetDevParam(2, 99);
    dev->SetChnlParam(1, 1, 5);
    dev->SetBusParam(3, 4, 9);
    dev->Restart();
    EXPECT_EQ(7, dev->GetDevParam(40));     // kept
    EXPECT_EQ(8, dev->GetDevParam(44));     // kept
    EXPECT_EQ(48000, dev->GetDevParam(3));  // kept
    EXPECT_EQ(15, dev->GetDevParam(2));
    EXPECT_EQ(0x1000000, dev->GetDevParam(4));
    EXPECT_EQ(0x7FFFFFFF, dev->GetDevParam(32));
    EXPECT_EQ(4, dev->GetDevParam(41));
    EXPECT_EQ(4, dev->GetDevParam(63));
    EXPECT_EQ(0x20000000, dev->GetChnlParam(1, 1));
    EXPECT_EQ(0x4000, dev->GetChnlParam(0, 3));
    EXPECT_EQ(1, dev->GetBusParam(3, 4));
    for (int b = 0; b < 4; ++b) EXPECT_EQ(33, dev->GetBusParam(b, 9));
    EXPECT_EQ(0, dev->InParamBatch());
    EXPECT_EQ(0x1000000, dev->iSpeeds.back());
}

namespace {
// A module whose bus parameters 15 and 16 exist and whose mute parameter is supported.
class PairedBusDevice : public TestDevice {
public:
    bool IsBusParamSupported(int32_t par) override { return par >= 0 && par < iNBusParams; }
    bool IsDevParamSupported(int32_t par) override { return par == 21 || TestDevice::IsDevParamSupported(par); }
};

// A module whose bus setter fails on one bus.
class FailingBusDevice : public TestDevice {
public:
    void SetBusParam(int bus, int32_t par, int32_t value) override {
        if (bus == 1 && par == 4) throw std::runtime_error("bus 1 is gone");
        TestDevice::SetBusParam(bus, par, value);
    }
};

template <class D>
D* makeDevice(int32_t nBusses) {
    D* dev = new D();
    dev->SetTableSizes(100, 71, 20, 40);
    kivDevInfo_t info = TestDevice::DefaultInfo(2, nBusses);
    dev->RunIAudioDev(&info);
    return dev;
}
}  // namespace

TEST(Restart, PairsBussesAndClearsMute) {
    PairedBusDevice* dev = makeDevice<PairedBusDevice>(5);
    dev->Restart();
    for (int b = 0; b < 5; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ((b & 1) ? 0x8000 : 0, dev->GetBusParam(b, 16));
        EXPECT_EQ(b & ~1, dev->GetBusParam(b, 15));
    }
    EXPECT_EQ(0, dev->GetDevParam(21));
    dev->Dispose();
}

TEST(Restart, FailureStillEndsTheBatchAndRaisesConverted) {
    kivtest::RecordingHandlers rec;
    FailingBusDevice* dev = makeDevice<FailingBusDevice>(3);
    dev->iCalls.clear();
    try {
        dev->Restart();
        ADD_FAILURE() << "Restart must raise";
    } catch (const XError& e) {
        EXPECT_STREQ("std::exception", e.Code());
        EXPECT_STREQ("bus 1 is gone", e.ContextStr("str what"));
    }
    EXPECT_EQ(0, dev->InParamBatch());
    EXPECT_EQ("EndParamBatch", dev->iCalls.back());
    EXPECT_FALSE(kivtest::RecordingHandlers::CoreEvents().empty());
    dev->Dispose();
}
