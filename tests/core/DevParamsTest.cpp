// Device description, construction and the four parameter families of the device base class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "AudioSampleHighPerfExport.h"
#include "DeviceTestUtil.h"
#include "RecordingHandlers.h"
#include "TestDevice.h"

using kivtest::DeviceHolder;
using kivtest::RecordingHandlers;
using kivtest::TestDevice;

// The values are chosen to show a rule each. A count of -5 is raised to 1 while 7 stays; a limit
// of 0 takes its default while 12 stays. The state fields and kivOpenLimit are overwritten
// whatever the module put there, so 9 becomes 0 and 3 becomes 0x7FFFFFFF.
TEST(DeviceDescription, IAudioDevAppliesDefaults) {
    kivDevInfo_t info = TestDevice::DefaultInfo(4, 3);
    info.kivCountA = -5;
    info.kivCountB = 7;
    info.kivLimitA = 0;
    info.kivLimitB = 12;
    info.kivIntSamples = 0;
    info.kivStateA = 9;
    info.kivStateB = 9;
    info.kivOpenLimit = 3;
    info.kivNInputs = 5;
    info.kivDefaultIOValue = 77;
    DeviceHolder dev(TestDevice::MakeWith(info));
    const kivDevInfo_t& d = dev->Info();
    EXPECT_EQ(1, d.kivInitialised);
    EXPECT_EQ(0x7FFFFFFF, d.kivOpenLimit);
    EXPECT_EQ(2000, d.kivIntSamples);
    EXPECT_EQ(65535, d.kivLimitA);
    EXPECT_EQ(12, d.kivLimitB);
    EXPECT_EQ(1, d.kivCountA);
    EXPECT_EQ(7, d.kivCountB);
    EXPECT_EQ(0, d.kivStateA);
    EXPECT_EQ(0, d.kivStateB);
    ASSERT_NE(nullptr, d.kivOutputNames);
    // With no names from the module, the device supplies a single output called "Audio Output" and
    // sets the output count to match.
    EXPECT_STREQ("Audio Output", d.kivOutputNames[0]);
    EXPECT_EQ(1, d.kivNOutputs);
    ASSERT_NE(nullptr, d.kivTableA);
    // Both fields point at the same zero-filled block, so a write through one would show through
    // the other.
    EXPECT_EQ(d.kivTableA, d.kivTableB);
    const uint8_t* zeros = static_cast<const uint8_t*>(d.kivTableA);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(0, zeros[i]);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(1, d.kivTableC[i]);
    // Default per-input array: the first kivNInputs entries hold the default value.
    EXPECT_EQ(dev->InputValues(), d.kivInputValues);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(77, d.kivInputValues[i]);
    // The fill stops at the input count: entries 0 to 4 hold 77 and entry 5 is still zero.
    EXPECT_EQ(0, d.kivInputValues[5]);
    EXPECT_EQ(dev->OutputValues(), d.kivOutputValues);
    EXPECT_EQ(77, d.kivOutputValues[0]);
    // The output count ended as 1, so only the first output entry takes the default value.
    EXPECT_EQ(0, d.kivOutputValues[1]);
    // Current input, output and punch-in busses follow the bus count.
    EXPECT_EQ(3, dev->RawDevParam(kivDevPar::NCurrentInputBusses));
    EXPECT_EQ(3, dev->RawDevParam(kivDevPar::NCurrentOutputBusses));
    EXPECT_EQ(3, dev->RawDevParam(kivDevPar::NCurrentPunchinBusses));
    EXPECT_EQ(1, dev->RawDevParam(kivDevPar::CorruptFrameCount));
    EXPECT_EQ(0, dev->RawDevParam(kivDevPar::SRate));  // zero-filled until Restart
}

// Pointers the module supplies are kept as they are, not replaced by the built-in arrays. The
// arrays behind them must therefore outlive the device.
TEST(DeviceDescription, ModuleArraysAndNamesAreKept) {
    static const char* names[2] = {"Main", "Aux"};
    int32_t inputs[3] = {1, 2, 3};
    kivDevInfo_t info = TestDevice::DefaultInfo();
    info.kivOutputNames = names;
    info.kivNOutputs = 2;
    info.kivInputValues = inputs;
    info.kivNInputs = 3;
    info.kivDefaultIOValue = 9;
    DeviceHolder dev(TestDevice::MakeWith(info));
    kivDevInfo_t d = dev->GetDevInfo();
    EXPECT_EQ(names, d.kivOutputNames);
    EXPECT_EQ(2, d.kivNOutputs);
    EXPECT_EQ(inputs, d.kivInputValues);
    EXPECT_EQ(1, inputs[0]);  // a module's own array is not overwritten
    // No output values were given, so the default array is used and filled for both of the
    // module's outputs.
    EXPECT_EQ(9, d.kivOutputValues[0]);
    EXPECT_EQ(9, d.kivOutputValues[1]);
}

TEST(DeviceDescription, LongIOCountsStayInsideTheDefaultArrays) {
    kivDevInfo_t info = TestDevice::DefaultInfo();
    info.kivNInputs = 500;
    info.kivDefaultIOValue = 5;
    DeviceHolder dev(TestDevice::MakeWith(info));
    // With 500 inputs requested, the fill covers the whole default array and ends at its 64th
    // entry.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(5, dev->InputValues()[i]);
}

TEST(DeviceDescription, ShortParameterTableIsNotWrittenPastItsEnd) {
    // 41, 42, 53 and 63 are set by IAudioDev only where the table holds them.
    DeviceHolder dev(TestDevice::Make(2, 2, 50));
    EXPECT_EQ(2, dev->RawDevParam(kivDevPar::NCurrentInputBusses));
    EXPECT_EQ(2, dev->RawDevParam(kivDevPar::NCurrentOutputBusses));
    // Support also depends on the table size. An entry numbered 50 or higher has no storage in
    // this device, so it must be reported as unsupported.
    EXPECT_FALSE(dev->IsDevParamSupported(kivDevPar::CorruptFrameCount));
    EXPECT_FALSE(dev->IsDevParamSupported(kivDevPar::NCurrentPunchinBusses));
}

// Each case spoils one value and leaves the others valid, so the recorded expression shows which
// check fired. A failed check does two things: it reports the assertion to the handler and then
// throws KIV_BAD_DEVSPEC, so a handler that merely returns does not let construction go on.
TEST(DeviceDescription, BadDescriptionAssertsAndIsRefused) {
    struct Case {
        const char* name;
        int32_t nChnls, nBusses, nDev, nChnl, nBus, nFifo;
        const char* expr;
    } cases[] = {
        {"no channels", 0, 2, 100, 71, 20, 40, "devSpec->kivNChnls > 0"},
        {"no busses", 2, -1, 100, 71, 20, 40, "devSpec->kivNBusses > 0"},
        {"no device params", 2, 2, 0, 71, 20, 40, "iNDevParams > 0"},
        {"no channel params", 2, 2, 100, 0, 20, 40, "iNChnlParams > 0"},
        {"no bus params", 2, 2, 100, 71, 0, 40, "iNBusParams > 0"},
        {"no fifo types", 2, 2, 100, 71, 20, 0, "iNFifoTypes > 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandlers rec;
        // The exception leaves Make before it returns a device, so there is nothing to dispose of
        // here.
        XError err = kivtest::CatchXError([&] { TestDevice::Make(c.nChnls, c.nBusses, c.nDev, c.nChnl, c.nBus, c.nFifo); });
        EXPECT_TRUE(RecordingHandlers::HasAssert(c.expr));
        EXPECT_STREQ("KIV_BAD_DEVSPEC", err.Code());
    }
}

TEST(DeviceObject, ClassIdentityAndConstructionDefaults) {
    DeviceHolder dev(TestDevice::Make());
    EXPECT_STREQ("AAudioDev", dev->ClassName());
    EXPECT_TRUE(dev->IsInstanceOf("AAudioDev"));
    EXPECT_TRUE(dev->IsInstanceOf("AObject"));
    // Class names are matched in full and with case: neither a lower-case spelling nor a name one
    // letter short may pass.
    EXPECT_FALSE(dev->IsInstanceOf("aaudiodev"));
    EXPECT_FALSE(dev->IsInstanceOf("AAudioDe"));
    EXPECT_EQ(2, static_cast<AClaim*>(dev.dev)->ClaimKey());
    EXPECT_EQ(44100, dev->GetHWSampleRate());
    EXPECT_TRUE(dev->IsStopped());
    EXPECT_EQ(0, dev->Direction());
}

// Entry i is 2^29 * cos(i / 256 * pi / 2), rounded. The table has 257 entries, so both ends are
// exact: full gain at 0 and silence at 256. Entries i and 256 - i act as cosine and sine of the
// same angle, so their squares add up to 2^58 apart from rounding, which keeps the power of a pan
// constant.
TEST(DeviceObject, GainTableIsConstantPower) {
    DeviceHolder dev(TestDevice::Make());
    const int32_t* t = dev->GainTable();
    EXPECT_EQ(0x20000000, t[0]);
    EXPECT_EQ(379625062, t[128]);  // round(2^29 * cos(pi/4))
    EXPECT_EQ(0, t[256]);
    for (int i = 0; i <= 256; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::llround(536870912.0 * std::cos(i / 256.0 * M_PI / 2)), t[i]);
    }
}

TEST(DeviceObject, PeripheralNames) {
    DeviceHolder dev(TestDevice::Make());
    EXPECT_STREQ("No peripheral", dev->GetPeriphName(kivPeriphNone));
    for (int t = 1; t < 7; ++t) {
        SCOPED_TRACE(t);
        EXPECT_STRNE("No peripheral", dev->GetPeriphName(static_cast<kivPeriphType_t>(t)));
    }
    // Values just outside the enum on either side get the fallback name, so the number is checked
    // before it can index a name table.
    EXPECT_STREQ("No peripheral", dev->GetPeriphName(static_cast<kivPeriphType_t>(7)));
    EXPECT_STREQ("No peripheral", dev->GetPeriphName(static_cast<kivPeriphType_t>(-1)));
}

// A copy points at the same parameter tables as its source, so a 5 written through the copy
// replaces the 123 seen by the original. Only one of the two may free those tables.
TEST(DeviceObject, CopySharesTables) {
    DeviceHolder dev(TestDevice::Make());
    dev->SetDevParam(kivDevPar::SampleOfst, 123);
    TestDevice* copy = new TestDevice(*dev.dev);
    EXPECT_EQ(123, copy->GetDevParam(kivDevPar::SampleOfst));
    copy->SetDevParam(kivDevPar::SampleOfst, 5);  // shared, not duplicated
    EXPECT_EQ(5, dev->GetDevParam(kivDevPar::SampleOfst));
    // The copy's description and its accessor must agree on where the input values are.
    EXPECT_EQ(copy->InputValues(), copy->GetDevInfo().kivInputValues);
    // The copy's memory is the original's: free the object only, not the tables.
    copy->AObject::Dispose();
}

TEST(DeviceObject, PropertyMapIsProcessWide) {
    auto& a = AAudioDev::GetKIVPropertyMap();
    auto& b = AAudioDev::GetKIVPropertyMap();
    EXPECT_EQ(&a, &b);
    a.Set("k", kivStaticProperty_t{42, nullptr});
    kivStaticProperty_t v{};
    EXPECT_TRUE(b.Get("k", v));
    EXPECT_EQ(42, v.kivValue);
    // The map outlives this test, so the key is removed to leave nothing behind for others that
    // use the map.
    EXPECT_TRUE(a.Remove("k"));
}

// The two static pointers are set to different devices on purpose. Disposing of one device clears
// both, even the reporter pointer that names the other device, so code that uses either pointer
// must be ready for null.
TEST(DeviceObject, DisposeClearsDesignatedDevices) {
    TestDevice* a = TestDevice::Make();
    DeviceHolder b(TestDevice::Make());
    AAudioDev::sDesignatedReportKiv = b.dev;
    AAudioDev::sDesignatedResetKiv = a;
    a->Dispose();
    EXPECT_EQ(nullptr, AAudioDev::sDesignatedReportKiv);
    EXPECT_EQ(nullptr, AAudioDev::sDesignatedResetKiv);
}

// ---- device parameters ----

TEST(DeviceParams, NamesTable) {
    // The number, the identifier and the name of an entry come from one row of the catalogue.
    struct Case {
        int32_t id;
        int32_t number;
        const char* name;
    } cases[] = {
        {kivDevPar::IntType, 0, "KIV_DEVPAR_INTTYPE"},
        {kivDevPar::SamplePos, 6, "KIV_DEVPAR_SAMPLEPOS"},
        {kivDevPar::UnderrunMode, 18, "KIV_DEVPAR_UNDERRUNMODE"},
        {kivDevPar::DebugInfo, 46, "KIV_DEVPAR_DEBUG_INFO"},
        {kivDevPar::MonClockCbSamplePos, 52, "KIV_DEVPAR_MONCLOCKCB_SAMPLEPOS"},
        {kivDevPar::HasInputClock, 89, "KIV_HAS_INPUT_CLOCK"},
        {kivDevPar::AllowSuspendResume, 99, "KIV_DEVPAR_ALLOW_SUSPEND_RESUME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.number, c.id);
        EXPECT_STREQ(c.name, AAudioDev::sKivDevparamNames[c.id]);
    }
    // The prefix checked is only "KIV_" because not every name goes on with "DEVPAR_"; entry 89,
    // for instance, is KIV_HAS_INPUT_CLOCK.
    for (int i = 0; i < kKivNDevParams; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(nullptr, AAudioDev::sKivDevparamNames[i]);
        EXPECT_EQ(0, std::strncmp(AAudioDev::sKivDevparamNames[i], "KIV_", 4));
    }
    EXPECT_STREQ("KIV_CHNLPAR_INTERLEAVE", AAudioDev::sKivChnlparNames[kivChnlPar::Interleave]);
    EXPECT_STREQ("KIV_BUSPAR_RECENABLE", AAudioDev::sKivBusparNames[kivBusPar::RecEnable]);
    for (int i = 0; i < kKivNChnlParams; ++i)
        EXPECT_EQ(0, std::strncmp(AAudioDev::sKivChnlparNames[i], "KIV_CHNLPAR_", 12)) << i;
    for (int i = 0; i < kKivNBusParams; ++i)
        EXPECT_EQ(0, std::strncmp(AAudioDev::sKivBusparNames[i], "KIV_BUSPAR_", 11)) << i;
}

TEST(DeviceParams, SupportedSet) {
    DeviceHolder dev(TestDevice::Make());
    const int supported[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22,
                             31, 32, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 51, 52, 53, 54,
                             63, 66, 69, 72, 77, 78, 83, 84, 85, 86, 88, 89, 92, 93, 96, 99};
    // Starts all false, then the listed numbers are switched on. Comparing all 100 entries catches
    // a parameter that gains support by mistake as well as one that loses it.
    bool expect[100] = {};
    for (int p : supported) expect[p] = true;
    for (int p = 0; p < 100; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(expect[p], dev->IsDevParamSupported(p));
    }
    EXPECT_FALSE(dev->IsDevParamSupported(-1));
    EXPECT_FALSE(dev->IsDevParamSupported(100));
}

// Bit 0 of the flags opens parameters 23 to 26 and bit 1 opens 27 to 30, independently of each
// other. Flags of 2, for example, give the generator group without the reader group.
TEST(DeviceParams, TimecodeParamsFollowCapabilityBits) {
    struct Case {
        uint8_t flags;
        bool reader, generator;
    } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        kivDevInfo_t info = TestDevice::DefaultInfo();
        info.kivCapFlags = c.flags;
        DeviceHolder dev(TestDevice::MakeWith(info));
        for (int p = 23; p <= 26; ++p) EXPECT_EQ(c.reader, dev->IsDevParamSupported(p));
        for (int p = 27; p <= 30; ++p) EXPECT_EQ(c.generator, dev->IsDevParamSupported(p));
    }
}

// 21 and 57 lie inside the name table but are not supported, so the error can name them. 100 and
// -3 lie outside it, so the name must not be looked up by index; the context entry is still
// present, and the number is reported as given.
TEST(DeviceParams, UnsupportedIsRefusedWithNumberAndName) {
    DeviceHolder dev(TestDevice::Make());
    struct Case {
        int32_t par;
        const char* name;
    } cases[] = {{21, "KIV_DEVPAR_MUTE"}, {57, "KIV_DEVPAR_VOLUME"}, {100, nullptr}, {-3, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.par);
        for (int op = 0; op < 2; ++op) {
            XError e = kivtest::CatchXError([&] {
                if (op == 0)
                    dev->SetDevParam(c.par, 1);
                else
                    dev->GetDevParam(c.par);
            });
            EXPECT_STREQ("KIV_DEVPAR_NOSUPPORT", e.Code());
            EXPECT_EQ(c.par, e.ContextInt32("int32 parNo"));
            if (c.name) {
                EXPECT_STREQ(c.name, e.ContextStr("str parName"));
            } else {
                EXPECT_TRUE(e.HasContext("str parName"));
            }
        }
    }
}

// The read-only check comes before the support check. Parameter 64, for one, is not supported by
// this device, yet setting it returns quietly where another unsupported number would throw
// KIV_DEVPAR_NOSUPPORT.
TEST(DeviceParams, ReadOnlyParamsReturnSilently) {
    DeviceHolder dev(TestDevice::Make(2, 5));
    for (int32_t par : {41, 42, 48, 63, 64, 65, 67, 68, 70, 71, 73, 87, 91}) {
        SCOPED_TRACE(par);
        EXPECT_NO_THROW(dev->SetDevParam(par, 999));
    }
    // The bus counts still show the 5 busses of the description, so the 999 was dropped and not
    // stored.
    EXPECT_EQ(5, dev->GetDevParam(kivDevPar::NCurrentInputBusses));
    EXPECT_EQ(5, dev->GetDevParam(kivDevPar::NCurrentOutputBusses));
    EXPECT_EQ(5, dev->GetDevParam(kivDevPar::NCurrentPunchinBusses));
    EXPECT_EQ(0, dev->GetDevParam(kivDevPar::MonitorPhase));
}

// Setting the parameter changes the hardware rate at once, from the 44100 of a new device to
// 48000, with no Restart in between.
TEST(DeviceParams, SampleRateGoesToHardwareFirst) {
    DeviceHolder dev(TestDevice::Make());
    dev->SetDevParam(kivDevPar::SRate, 48000);
    EXPECT_EQ(48000, dev->GetHWSampleRate());
    EXPECT_EQ(48000, dev->GetDevParam(kivDevPar::SRate));
}

// Speeds are fixed point with 24 fraction bits, so 0x1000000 is 1.0 and the ceiling of 0x2000000
// is 2.0. The table holds 64-bit values but the module takes 32: a request of 2^32 + 0x100 reaches
// it as 0x100, while reading the parameter back gives the full number.
TEST(DeviceParams, PlaySpeedClampsWhatTheModuleSeesButStoresTheRequest) {
    DeviceHolder dev(TestDevice::Make());
    dev->SetDevParam(kivDevPar::SpeedCeiling, 0x2000000);  // ceiling: speed 2.0
    struct Case {
        const char* name;
        int64_t value;
        int32_t seen;
    } cases[] = {
        {"unity", 0x1000000, 0x1000000},
        {"above ceiling", 0x3000000, 0x2000000},
        {"stop", 0, 0},
        {"low 32 bits only", (int64_t(1) << 32) | 0x100, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dev->iSpeeds.clear();
        dev->SetDevParam(kivDevPar::PlaySpeed, c.value);
        // Exactly one call per request: with no turn involved, there is no extra stop before the
        // new speed.
        ASSERT_EQ(1u, dev->iSpeeds.size());
        EXPECT_EQ(c.seen, dev->iSpeeds[0]);
        EXPECT_EQ(c.value, dev->GetDevParam(kivDevPar::PlaySpeed));
    }
}

// A turn needs a current direction to differ from. At direction 0 a negative speed is passed
// straight on, without the stop and turn that a device running forwards would make.
TEST(DeviceParams, PlaySpeedOfOtherSignAtIdleDirectionDoesNotTurn) {
    DeviceHolder dev(TestDevice::Make());
    dev->SetDevParam(kivDevPar::SpeedCeiling, 0x7FFFFFFF);
    dev->SetDevParam(kivDevPar::PlaySpeed, -0x1000000);  // direction 0 before the first Arm: no turn
    EXPECT_EQ((std::vector<std::string>{"ChangeSpeed"}), dev->iCalls);
    EXPECT_EQ(-0x1000000, dev->iSpeeds.back());
}

TEST(DeviceParams, DebugInfoDumpsStateAndDesignatesReporter) {
    RecordingHandlers rec;
    DeviceHolder dev(TestDevice::Make());
    // The pointer is shared by all devices and is taken only while empty, so one left by an
    // earlier test would keep this device from becoming the reporter.
    AAudioDev::sDesignatedReportKiv = nullptr;
    dev->SetDevParam(kivDevPar::DebugInfo, 0x8);
    dev->SetDevParam(kivDevPar::SamplePos, 1234);
    dev->SetDevParam(kivDevPar::PlaySpeed, 0x800000);
    // Reading the parameter is what writes the dump, so position and speed are set before it. The
    // speed is printed as a fraction of unity: 0x800000 / 0x1000000 gives 0.500000.
    EXPECT_EQ(0x8, dev->GetDevParam(kivDevPar::DebugInfo));
    EXPECT_TRUE(RecordingHandlers::DebugContains("The TestKIV KIV is stopped. Pos 1234 Susp. 0 Speed 0.500000\n"));
    EXPECT_EQ(dev.dev, AAudioDev::sDesignatedReportKiv);
    // Another device does not take the reporter's place.
    DeviceHolder other(TestDevice::Make());
    other->GetDevParam(kivDevPar::DebugInfo);
    EXPECT_EQ(dev.dev, AAudioDev::sDesignatedReportKiv);
}

// The value written to this parameter does not come back. A read returns the current sample
// position, here 777 and not the 1 just set.
TEST(DeviceParams, MonitorClockPositionReadsSamplePosition) {
    DeviceHolder dev(TestDevice::Make());
    dev->SetDevParam(kivDevPar::SamplePos, 777);
    dev->SetDevParam(kivDevPar::MonClockCbSamplePos, 1);
    EXPECT_EQ(777, dev->GetDevParam(kivDevPar::MonClockCbSamplePos));
}

// A module can add to the supported set, but the table size has the last word. Parameter 21 fits
// the 30 entries and is accepted; 40 would be stored past the end and is refused.
TEST(DeviceParams, ModuleWidenedSupportStillStaysInsideTheTable) {
    DeviceHolder dev(TestDevice::Make(2, 2, 30));
    dev->iExtraDevParams = {21, 40};  // 40 lies beyond this module's 30-entry table
    EXPECT_NO_THROW(dev->SetDevParam(kivDevPar::Mute, 1));
    XError e = kivtest::CatchXError([&] { dev->SetDevParam(kivDevPar::StartTimecodeForDv, 1); });
    EXPECT_STREQ("KIV_DEVPAR_NOSUPPORT", e.Code());
}

// ---- channel parameters ----

TEST(ChannelParams, BoundsAndSupport) {
    DeviceHolder dev(TestDevice::Make(3, 2));
    struct Case {
        const char* name;
        int chnl;
        int32_t par;
        const char* code;
        bool hasParNoOnGet;
    } cases[] = {
        {"channel below", -1, 1, "KIV_CHNL_BOUNDS", false},
        {"channel above", 3, 1, "KIV_CHNL_BOUNDS", false},
        {"interleave is not a plain parameter", 0, 59, "KIV_CHNLPAR_NOSUPPORT", true},
        {"past the table", 0, 71, "KIV_CHNLPAR_NOSUPPORT", true},
        {"negative", 0, -1, "KIV_CHNLPAR_NOSUPPORT", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XError s = kivtest::CatchXError([&] { dev->SetChnlParam(c.chnl, c.par, 1); });
        EXPECT_STREQ(c.code, s.Code());
        EXPECT_TRUE(s.Context().empty());
        XError g = kivtest::CatchXError([&] { dev->GetChnlParam(c.chnl, c.par); });
        EXPECT_STREQ(c.code, g.Code());
        if (c.hasParNoOnGet) {
            EXPECT_EQ(c.par, g.ContextInt32("int32 parNo"));
        }
    }
    // The highest valid channel takes the value and its neighbour stays at 0, so the channels do
    // not share storage.
    dev->SetChnlParam(2, kivChnlPar::Pan4, 99);
    EXPECT_EQ(99, dev->GetChnlParam(2, kivChnlPar::Pan4));
    EXPECT_EQ(0, dev->GetChnlParam(1, kivChnlPar::Pan4));
}

TEST(ChannelParams, InterleaveIndexWithoutSupportIsZero) {
    DeviceHolder dev(TestDevice::Make());
    // The index can be read even where the interleave parameter itself is unsupported; the answer
    // is then 0 and not an exception.
    EXPECT_EQ(0, dev->GetChnlParam(0, kivChnlPar::InterleaveCode));
}

namespace {
// A module that supports the interleave parameter.
class InterleaveDevice : public TestDevice {
public:
    // Support covers the whole table but stops at iNChnlParams, because a number accepted beyond
    // it would index past the storage.
    bool IsChnlParamSupported(int32_t par) override { return par >= 0 && par < iNChnlParams; }
};
}  // namespace

TEST(ChannelParams, InterleaveMapsToIndex) {
    InterleaveDevice* dev = new InterleaveDevice();
    dev->SetTableSizes(100, 71, 20, 40);
    kivDevInfo_t info = TestDevice::DefaultInfo();
    dev->RunIAudioDev(&info);
    struct Case {
        int32_t il;
        // The index numbers the four accepted interleaves in order; it is not the interleave
        // itself, so 6 channels give 2 and 8 give 3.
        int32_t index;
    } cases[] = {{1, 0}, {2, 1}, {6, 2}, {8, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.il);
        dev->SetChnlParam(1, kivChnlPar::Interleave, c.il);
        EXPECT_EQ(c.index, dev->GetChnlParam(1, kivChnlPar::InterleaveCode));
    }
    // The setter stores an interleave of 4 without complaint. The error appears only when the
    // index is read, since that is where the value is mapped.
    dev->SetChnlParam(1, kivChnlPar::Interleave, 4);
    EXPECT_STREQ("Invalid CHNLPAR_INTERLEAVE", kivtest::CatchXError([&] { dev->GetChnlParam(1, kivChnlPar::InterleaveCode); }).Code());
    dev->Dispose();
}

// The gain is saved when a mute parameter changes to a new non-zero value. The first switch to 1
// saves 0x1000. After the gain moves to 0x5555, a repeated 1 and a 0 save nothing, and the step
// from 0 to 2 saves 0x5555. Each channel has separate slots for the A and B gains.
TEST(ChannelParams, MuteSwitchOnKeepsTheGain) {
    DeviceHolder dev(TestDevice::Make());
    dev->SetChnlParam(1, kivChnlPar::GainA, 0x1000);
    dev->SetChnlParam(1, kivChnlPar::GainB, 0x2000);
    dev->SetChnlParam(1, kivChnlPar::MuteA, 1);
    dev->SetChnlParam(1, kivChnlPar::MuteB, 1);
    EXPECT_EQ(0x1000, dev->HeldGain(1, 0));
    EXPECT_EQ(0x2000, dev->HeldGain(1, 1));
    // Setting the same non-zero value again, or switching off, keeps the snapshot.
    dev->SetChnlParam(1, kivChnlPar::GainA, 0x5555);
    dev->SetChnlParam(1, kivChnlPar::MuteA, 1);
    dev->SetChnlParam(1, kivChnlPar::MuteA, 0);
    EXPECT_EQ(0x1000, dev->HeldGain(1, 0));
    dev->SetChnlParam(1, kivChnlPar::MuteA, 2);
    EXPECT_EQ(0x5555, dev->HeldGain(1, 0));
    EXPECT_EQ(0, dev->HeldGain(0, 0));
}

// ---- bus parameters ----

TEST(BusParams, BoundsSupportAndNotification) {
    DeviceHolder dev(TestDevice::Make(2, 4));
    for (int32_t par = 0; par < 20; ++par) {
        SCOPED_TRACE(par);
        // Supported bus parameters are 0 to 10 and 18. The gap matters: a plain upper limit would
        // let 11 to 17 through.
        EXPECT_EQ(par < 11 || par == 18, dev->IsBusParamSupported(par));
    }
    EXPECT_STREQ("KIV_BUS_BOUNDS", kivtest::CatchXError([&] { dev->SetBusParam(4, kivBusPar::PassthruA, 1); }).Code());
    EXPECT_STREQ("KIV_BUS_BOUNDS", kivtest::CatchXError([&] { dev->GetBusParam(-1, kivBusPar::PassthruA); }).Code());
    XError e = kivtest::CatchXError([&] { dev->SetBusParam(0, kivBusPar::Module12, 1); });
    EXPECT_STREQ("KIV_BUSPAR_NOSUPPORT", e.Code());
    EXPECT_EQ(12, e.ContextInt32("int32 parNo"));
    EXPECT_TRUE(dev->iBusNotes.empty());  // refused calls notify nobody

    // Turning record enable off marks that bus alone as stopped, and turning it on leaves the mark
    // at 0.
    dev->SetBusParam(3, kivBusPar::RecEnable, 0);
    EXPECT_EQ(1, dev->BusRecStopped(3));
    EXPECT_EQ(0, dev->BusRecStopped(2));
    dev->SetBusParam(2, kivBusPar::RecEnable, 1);
    EXPECT_EQ(0, dev->BusRecStopped(2));
    // Each note reads bus/parameter/value, in call order. One is made for every accepted set, and
    // bus and parameter are checked before it is sent.
    EXPECT_EQ((std::vector<std::string>{"3/5/0", "2/5/1"}), dev->iBusNotes);
    EXPECT_EQ(1, dev->GetBusParam(2, kivBusPar::RecEnable));
}

// ---- input and output parameters ----

TEST(IOParams, InputsAndOutputs) {
    DeviceHolder dev(TestDevice::Make());
    // Input parameter 16 has no storage of its own: it reads back the device's sync source, so the
    // 3 set here is what the reads below return. Parameter 17 reads as 1.
    dev->SetDevParam(kivDevPar::SyncSrc, 3);
    EXPECT_TRUE(dev->IsInputParamSupported(0, 16));
    EXPECT_TRUE(dev->IsInputParamSupported(5, 17));
    EXPECT_FALSE(dev->IsInputParamSupported(0, 15));
    EXPECT_EQ(3, dev->GetInputParam(0, 16, 0));
    EXPECT_EQ(1, dev->GetInputParam(0, 17, 0));
    // Setting a supported input parameter is accepted without effect, so callers need not expect
    // an exception, nor should they count on the value.
    EXPECT_NO_THROW(dev->SetInputParam(0, 16, 5, 0));
    EXPECT_EQ(3, dev->GetInputParam(0, 16, 0));  // nothing is stored

    XError in = kivtest::CatchXError([&] { dev->SetInputParam(2, 4, 0, 0); });
    EXPECT_STREQ("KIV_INPPAR_NOT_SUPPORTED", in.Code());
    EXPECT_EQ(2, in.ContextInt32("int32 source"));
    EXPECT_EQ(4, in.ContextInt32("int32 parNo"));
    EXPECT_STREQ("KIV_INPPAR_NOT_SUPPORTED", kivtest::CatchXError([&] { dev->GetInputParam(2, 4, 0); }).Code());

    EXPECT_FALSE(dev->IsOutputParamSupported(0, 0));
    // Setter and getter must refuse alike, with the same code and with the device and parameter
    // numbers in the context.
    for (int op = 0; op < 2; ++op) {
        XError out = kivtest::CatchXError([&] {
            if (op == 0)
                dev->SetOutputParam(1, 6, 0, 0);
            else
                dev->GetOutputParam(1, 6, 0);
        });
        EXPECT_STREQ("KIV_OUTPAR_NOT_SUPPORTED", out.Code());
        EXPECT_EQ(1, out.ContextInt32("int32 device"));
        EXPECT_EQ(6, out.ContextInt32("int32 parNo"));
    }
}

// Restart relies on this flag being cleared again, also when it fails, so the pair has to leave
// the device exactly as it was.
TEST(ParamBatch, StartAndEnd) {
    DeviceHolder dev(TestDevice::Make());
    dev->StartParamBatch();
    EXPECT_EQ(1, dev->InParamBatch());
    dev->EndParamBatch();
    EXPECT_EQ(0, dev->InParamBatch());
}

TEST(DeviceDescription, IAudioDevFillsTheRoutineTable) {
    DeviceHolder dev(TestDevice::Make());
    float dst[2] = {1.0f, 2.0f};
    float src[2] = {0.5f, 0.25f};
    AudioSampleHighPerfRoutines::AudioSampleHighPerfExport::SumToBuffer(dst, src, 2, 1.0f, 0.0f);
    EXPECT_EQ(1.5f, dst[0]);
    EXPECT_EQ(2.25f, dst[1]);
}
