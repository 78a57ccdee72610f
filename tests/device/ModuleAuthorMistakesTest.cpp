// The first mistakes of a new device module: each ends in an error or a message that names what
// the module left out, never in a bare abort.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AAudioDev.h"
#include "DeviceTestUtil.h"
#include "RecordingHandlers.h"

using kivtest::CatchXError;
using kivtest::DeviceHolder;
using kivtest::RecordingHandlers;
using kivtest::TestDevice;

namespace {
// A module as a new author first writes it: it derives and overrides nothing.
class BareModule : public AAudioDev {
public:
    using AAudioDev::IAudioDev;
    using AAudioDev::ProcessOneFrame;
    using AAudioDev::SuspendOneFrame;
    // A module has to set these four sizes before it calls IAudioDev, which refuses a zero and
    // names the member.
    void SetSizes(int32_t nDev, int32_t nChnl, int32_t nBus, int32_t nFifo) {
        iNDevParams = nDev;
        iNChnlParams = nChnl;
        iNBusParams = nBus;
        iNFifoTypes = nFifo;
    }
    // Input parameter 5 and output parameter 5 declared supported without their setters.
    bool IsInputParamSupported(int32_t source, int32_t par) override {
        // Parameter 5 is let through on top of what the base supports, while its setter stays the
        // base one, so setting it must end in the base's error.
        return par == 5 || AAudioDev::IsInputParamSupported(source, par);
    }
    bool IsOutputParamSupported(int32_t, int32_t par) override { return par == 5; }
};

// The next step of the same author: the speed is handled, the frames not yet.
class SpeedOnlyModule : public BareModule {
public:
    // Doing nothing is enough: Restart sets the play speed through this call and now reaches its
    // end, which leaves the frame calls as the next thing missing.
    void ChangeSpeed(int32_t) override {}
};

// Returns an initialised module that the caller must hand to a ModuleHolder. With restart true, M
// has to override ChangeSpeed, because Restart calls it and would otherwise throw here, before a
// holder owns the module.
template <class M>
M* makeModule(bool restart) {
    M* m = new M();
    m->SetSizes(kKivNDevParams, kKivNChnlParams, kKivNBusParams, 40);
    kivDevInfo_t info = TestDevice::DefaultInfo(2, 2);
    m->IAudioDev(&info);
    if (restart) m->Restart();
    return m;
}

// Owns a module that is not a TestDevice and ends it with Dispose rather than delete. Copying is
// barred because two holders would dispose of the same module twice. It also holds modules whose
// IAudioDev failed, so Dispose has to cope with one that was never initialised.
struct ModuleHolder {
    explicit ModuleHolder(AAudioDev* d) : dev(d) {}
    ~ModuleHolder() { dev->Dispose(); }
    ModuleHolder(const ModuleHolder&) = delete;
    ModuleHolder& operator=(const ModuleHolder&) = delete;
    AAudioDev* dev;
};

// The pointer refers to text inside e, so the error must outlive its use; a temporary from
// CatchXError lasts until the end of the full expression, which is enough for EXPECT_STREQ. An
// absent key gives a readable marker instead of null, and MissingOverridesAreNamed compares
// against that marker too.
const char* contextStr(const XError& e, const char* key) {
    const XErrorContext* c = e.FindContext(key);
    return c ? c->str.c_str() : "(absent)";
}
}  // namespace

TEST(ModuleAuthorMistakes, IAudioDevNamesEverySizeAndCountLeftOut) {
    struct Case {
        const char* name;
        int32_t nDev, nChnl, nBus, nFifo;
        int32_t nChnls, nBusses;
        const char* missing;
        // One expression for each item left out: with all four sizes at zero, IAudioDev reports
        // all four before it throws, not just the first, and joins their names in one context
        // string.
        std::vector<const char*> asserts;
    } cases[] = {
        {"no table sizes at all", 0, 0, 0, 0, 2, 2, "iNDevParams, iNChnlParams, iNBusParams, iNFifoTypes",
         {"iNDevParams > 0", "iNChnlParams > 0", "iNBusParams > 0", "iNFifoTypes > 0"}},
        {"FIFO types forgotten", kKivNDevParams, kKivNChnlParams, kKivNBusParams, 0, 2, 2, "iNFifoTypes",
         {"iNFifoTypes > 0"}},
        {"no channels described", kKivNDevParams, kKivNChnlParams, kKivNBusParams, 40, 0, 2, "kivNChnls",
         {"devSpec->kivNChnls > 0"}},
        {"no busses described", kKivNDevParams, kKivNChnlParams, kKivNBusParams, 40, 2, 0, "kivNBusses",
         {"devSpec->kivNBusses > 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording handlers have to be in place before IAudioDev runs: they note the
        // assertion and let the call go on to its XError, where the default handler aborts, as the
        // death test below shows.
        RecordingHandlers rec;
        BareModule* m = new BareModule();
        ModuleHolder hold(m);
        m->SetSizes(c.nDev, c.nChnl, c.nBus, c.nFifo);
        kivDevInfo_t info = TestDevice::DefaultInfo(c.nChnls, c.nBusses);
        const XError err = CatchXError([&] { m->IAudioDev(&info); });
        EXPECT_STREQ("KIV_BAD_DEVSPEC", err.Code());
        EXPECT_STREQ(c.missing, contextStr(err, "str missing"));
        EXPECT_EQ(c.asserts.size(), RecordingHandlers::Asserts().size());
        for (const char* expr : c.asserts) {
            EXPECT_TRUE(RecordingHandlers::HasAssert(expr)) << expr;
            // Each assertion comes after a line naming the member and when to set it.
            const std::string member = std::string(expr).substr(std::strncmp(expr, "devSpec->", 9) == 0 ? 9 : 0);
            // "iNFifoTypes > 0" gives iNFifoTypes, while "devSpec->kivNChnls > 0" has already lost
            // the nine characters of its prefix and gives kivNChnls.
            const std::string field = member.substr(0, member.find(' '));
            EXPECT_TRUE(RecordingHandlers::DebugContains(field + " is not set")) << field;
        }
        EXPECT_TRUE(RecordingHandlers::DebugContains("before it calls IAudioDev"));
        // Nothing was taken: the module can set the sizes and try again, and an Arm in between
        // names the missing step.
        EXPECT_STREQ("IAudioDev", contextStr(CatchXError([&] { m->Arm(1); }), "str missing"));
    }
}

TEST(ModuleAuthorMistakesDeathTest, DefaultAssertionHandlerExplainsBeforeItAborts) {
    // No RecordingHandlers is created here, so the default handler is the one that runs. The
    // threadsafe style starts the test program afresh for the child instead of just forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            BareModule* m = new BareModule();
            kivDevInfo_t info = TestDevice::DefaultInfo(2, 2);
            m->IAudioDev(&info);
        },
        "iNDevParams is not set .*before it calls IAudioDev");
}

// The accepted range is 1 to 8. A value outside it brings a message rather than an error, so
// MakeWith is expected to return a device in all four rows.
TEST(ModuleAuthorMistakes, GainSegmentLimitOutsideItsRangeIsReported) {
    struct Case {
        const char* name;
        int16_t maxSegs;
        bool warned;
    } cases[] = {
        {"left at zero", 0, true}, {"one", 1, false}, {"the maximum", 8, false}, {"past the maximum", 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandlers rec;
        kivDevInfo_t info = TestDevice::DefaultInfo(2, 2);
        info.kivMaxSegsPerFrame = c.maxSegs;
        DeviceHolder dev(TestDevice::MakeWith(info));
        EXPECT_EQ(c.warned, RecordingHandlers::DebugContains("kivMaxSegsPerFrame is"));
    }
}

TEST(ModuleAuthorMistakes, ArmNamesTheStepTheModuleSkipped) {
    struct Case {
        const char* name;
        // A factory rather than a device, so that each one is built inside the loop, after the
        // recording handlers are in place, and goes straight into its holder.
        std::function<TestDevice*()> make;
        const char* code;  // null: Arm succeeds
        const char* missing;
    } cases[] = {
        {"IAudioDev never called",
         [] {
             TestDevice* d = new TestDevice();
             d->SetTableSizes(kKivNDevParams, kKivNChnlParams, kKivNBusParams, 40);
             return d;
         },
         "KIV_DEV_NOT_INITIALISED", "IAudioDev"},
        {"Restart never called", [] { return TestDevice::Make(); }, "KIV_DEV_NOT_RESTARTED", "Restart"},
        {"frame denominator zeroed",
         [] {
             // SetDevParam takes this 0, and the -5 in the next row; it is Arm that checks the
             // fraction and refuses.
             TestDevice* d = kivtest::MakeRestarted();
             d->SetDevParam(kivDevPar::SpfDen, 0);
             return d;
         },
         "KIV_BAD_FRAME_FRACTION", "KIV_DEVPAR_SPFDEN > 0"},
        {"frame numerator negative",
         [] {
             TestDevice* d = kivtest::MakeRestarted();
             d->SetDevParam(kivDevPar::SpfNum, -5);
             return d;
         },
         "KIV_BAD_FRAME_FRACTION", "KIV_DEVPAR_SPFNUM > 0"},
        {"own frame conversions need no fraction",
         [] {
             // This device was not restarted either, yet Arm accepts it: with both conversions
             // supplied (frame 3 to sample 300 and back) it needs neither the frame fraction nor
             // the Restart that the second row lacks.
             TestDevice* d = TestDevice::Make();
             d->SetSPFConvertCallbacks([](int32_t f, void*) -> int64_t { return int64_t(f) * 100; }, nullptr,
                                       [](int32_t s, void*) -> int64_t { return s / 100; }, nullptr);
             return d;
         },
         nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandlers rec;
        DeviceHolder dev(c.make());
        const XError err = CatchXError([&] { dev->Arm(1); });
        EXPECT_TRUE(RecordingHandlers::Asserts().empty());
        if (!c.code) {
            EXPECT_TRUE(err.IsEmpty()) << err.Describe();
            EXPECT_TRUE(dev->IsArmed());
            EXPECT_EQ(2u, dev->iFrames.size());
            continue;
        }
        EXPECT_STREQ(c.code, err.Code());
        EXPECT_STREQ(c.missing, contextStr(err, "str missing"));
        // Refused before anything changed: no frame preloaded, still stopped at frame 0.
        EXPECT_TRUE(dev->IsStopped());
        EXPECT_TRUE(dev->iFrames.empty());
        EXPECT_EQ(0, dev->CurFrame());
    }
}

TEST(ModuleAuthorMistakes, MissingOverridesAreNamed) {
    // A fixed list: it names all four even when the module has one of them, as SpeedOnlyModule has
    // ChangeSpeed. The two parameter rows expect no list, since a module needs those overrides
    // just when it widens the supported parameters.
    const std::string everyModule = "ProcessOneFrame, SuspendOneFrame, ChangeSpeed, GetProjectedSpeedTransitionSample";
    struct Case {
        const char* name;
        std::function<void(BareModule*)> call;
        bool restartFirst;
        const char* missing;
        bool listsEveryModuleOverride;
    } cases[] = {
        {"Restart sets the play speed", [](BareModule* m) { m->Restart(); }, false, "ChangeSpeed", true},
        {"the host sets the play speed", [](BareModule* m) { m->SetDevParam(kivDevPar::PlaySpeed, 0x800000); }, false, "ChangeSpeed",
         true},
        {"Arm preloads frames", [](BareModule* m) { m->Arm(1); }, true, "ProcessOneFrame", true},
        {"a frame is suspended", [](BareModule* m) { m->SuspendOneFrame(100, 100, 1); }, true, "SuspendOneFrame",
         true},
        {"the speed transition is asked",
         [](BareModule* m) {
             int64_t pos = 0;
             m->GetProjectedSpeedTransitionSample(0x1000000, &pos);
         },
         true, "GetProjectedSpeedTransitionSample", true},
        {"a widened input parameter is set", [](BareModule* m) { m->SetInputParam(0, 5, 1, 0); }, true,
         "SetInputParam", false},
        {"a widened output parameter is read", [](BareModule* m) { m->GetOutputParam(0, 5, 0); }, true,
         "GetOutputParam", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandlers rec;
        // The restarted module handles the speed so that Restart gets through.
        BareModule* m = c.restartFirst ? makeModule<SpeedOnlyModule>(true) : makeModule<BareModule>(false);
        ModuleHolder hold(m);
        const XError err = CatchXError([&] { c.call(m); });
        EXPECT_STREQ("CORE_SUBCLASS_RESPONSIBILITY", err.Code());
        // The class named is the base whose default was reached, not the module's own type.
        EXPECT_STREQ("AAudioDev", contextStr(err, "str class"));
        EXPECT_STREQ(c.missing, contextStr(err, "str missing"));
        EXPECT_EQ(c.listsEveryModuleOverride ? everyModule : std::string("(absent)"),
                  contextStr(err, "str mustOverride"));
        // This holds for Arm too, which fails while it preloads its first frame.
        EXPECT_TRUE(m->IsStopped());
    }
}

TEST(ModuleAuthorMistakes, RestartBeforeIAudioDevIsRefused) {
    TestDevice* d = new TestDevice();
    DeviceHolder dev(d);
    d->SetTableSizes(kKivNDevParams, kKivNChnlParams, kKivNBusParams, 40);
    const XError err = CatchXError([&] { d->Restart(); });
    EXPECT_STREQ("KIV_DEV_NOT_INITIALISED", err.Code());
    EXPECT_STREQ("IAudioDev", contextStr(err, "str missing"));
    // A refused Restart must not leave the device inside a parameter batch.
    EXPECT_EQ(0, d->InParamBatch());
}
