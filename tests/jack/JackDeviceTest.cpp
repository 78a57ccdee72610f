// The JACK device against a live dummy server: what a capture client receives, sample by sample
// against the server's frame time; gains and pans; reverse and varispeed as the file device
// renders them; the clock; a stall; a new period size; the server killed mid-stream; refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "../devices/DeviceFixture.h"
#include "ACtrlBiFifo.h"
#include "JackFixture.h"
#include "KIVFilterDesign.h"
#include "KIVJackDevice.h"
#include "XError.h"
#include "XErrorCheck.h"

using namespace kivjacktest;
using kivdevtest::GiveSamples;

namespace {
constexpr int32_t kRate = 48000;
constexpr int32_t kPeriod = 256;

// Sample k of the test signal: (k + 1) / 2^20, exact in a float, never 0, unique over the
// 10 s the streaming test plays. Channel 1 plays its negative.
float ramp(int64_t k, int ch) {
    const float v = static_cast<float>(k + 1) * (1.0f / 1048576.0f);
    return ch == 0 ? v : -v;
}

KIVJackDevice* makeDevice(JackServer& server, int32_t channels, int32_t buses, int32_t inputs = 0) {
    KIVJackDevice::Config c;
    c.name = "TestJack";
    c.clientName = clientName(server.Name(), "kivdev");
    c.serverName = server.Name();
    c.channels = channels;
    c.buses = buses;
    c.inputs = inputs;
    c.autoConnect = false;
    try {
        return KIVJackDevice::New(c);
    } catch (const XError& e) {
        ADD_FAILURE() << e.Describe() << "\n" << server.Health();
        throw;
    }
}

// Channel c straight to bus c, its FIFO holding the given samples.
void feed(KIVJackDevice* dev, const std::vector<std::vector<float>>& ch, int dir = 1, int32_t fifo = 1 << 19) {
    for (size_t c = 0; c < ch.size(); ++c) {
        dev->Engine().SetRoute(static_cast<int32_t>(c), static_cast<int32_t>(c), false);
        dev->CreateBiFifo(static_cast<int>(c), fifo, 0, 1);
        GiveSamples(dev, static_cast<int>(c), ch[c], dir);
    }
}

void start(KIVJackDevice* dev, int dir = 1, double speed = 1.0) {
    dev->SetDevParam(4, static_cast<int64_t>(std::llround(speed * 0x1000000)));
    dev->Prepare();
    dev->Arm(dir);
    dev->SetDevParam(4, static_cast<int64_t>(std::llround(speed * 0x1000000)) * dir);
    dev->Play();
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, 4) == 0; }

// What a capture heard (NaN where a period never came) against what each frame should carry:
// how many frames arrived and how many differ, the first few of them reported.
struct Arrival {
    int64_t arrived = 0;
    int64_t wrong = 0;
};
template <class Want>
Arrival compareArrived(const std::vector<float>& got, Want want, const std::string& what = "") {
    Arrival a;
    for (size_t f = 0; f < got.size(); ++f) {
        if (std::isnan(got[f])) continue;
        ++a.arrived;
        const float w = want(f);
        if (!sameBits(got[f], w) && a.wrong++ < 5) ADD_FAILURE() << what << "frame " << f << ": " << got[f] << " for " << w;
    }
    return a;
}

// Stalls the interrupt once, when the device has played past the given sample.
struct Staller {
    KIVJackDevice* dev;
    int64_t after;
    int ms;
    std::atomic<bool> done{false};
    static void onBegin(AAudioDev*, void* user, kivCBInfo_t*) {
        Staller* s = static_cast<Staller*>(user);
        if (!s->done.load() && s->dev->SamplesPlayed() >= s->after) {
            s->done.store(true);
            sleepMs(s->ms);
        }
    }
};
}  // namespace

TEST(JackDevice, StreamArrivesBitExactInStepWithTheServerThroughAStall) {
    JackServer server(kRate, kPeriod, JackServer::Mode::Asynchronous);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    constexpr int64_t kSeconds = 10;
    constexpr int64_t kN = kSeconds * kRate + kRate / 2;
    std::vector<std::vector<float>> ch(2, std::vector<float>(static_cast<size_t>(kN)));
    for (int64_t k = 0; k < kN; ++k) {
        ch[0][static_cast<size_t>(k)] = ramp(k, 0);
        ch[1][static_cast<size_t>(k)] = ramp(k, 1);
    }
    KIVJackDevice* dev = makeDevice(server, 2, 2);
    EXPECT_EQ(dev->Rate(), kRate);
    EXPECT_EQ(dev->FrameSamps(), kPeriod);
    EXPECT_EQ(dev->GetDevParam(3), kRate);
    EXPECT_EQ(dev->GetDevParam(14), kPeriod);
    ASSERT_EQ(dev->OutputPortNames().size(), 2u);
    EXPECT_NE(dev->OutputPortNames()[1].find(":out_2"), std::string::npos);
    feed(dev, ch);
    CaptureClient cap(server.Name(), 2, kSeconds + 2.0);
    ASSERT_TRUE(cap.Ok()) << cap.Why() << "\n" << server.Health();
    ASSERT_TRUE(cap.ConnectFrom(dev->OutputPortNames()));
    cap.Start();

    // Halfway the interrupt sleeps through several periods: the server runs on without it.
    Staller stall{dev, 5 * kRate, 40};
    dev->SetBegIntCallback(Staller::onBegin, &stall, nullptr);
    start(dev);
    ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() >= kRate; }, 10.0));
    const double clock0 = dev->ClockSeconds();
    const int64_t pos0 = dev->GetDevParam(6);
    const jack_nframes_t ft0 = jack_frame_time(cap.Client());
    ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() + dev->SkippedFrames() >= (kSeconds - 1) * kRate; }, 30.0));
    const double clock1 = dev->ClockSeconds();
    const int64_t pos1 = dev->GetDevParam(6);
    const jack_nframes_t ft1 = jack_frame_time(cap.Client());
    ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() + dev->SkippedFrames() >= kSeconds * kRate; }, 30.0));
    cap.Halt();
    dev->Stop();
    EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
    EXPECT_TRUE(stall.done.load());

    // The clock and the position move with the server's frame time, the stall included.
    const double elapsed = static_cast<double>(static_cast<jack_nframes_t>(ft1 - ft0));
    EXPECT_NEAR((clock1 - clock0) * kRate, elapsed, kPeriod);
    // The position counts what was mixed, which runs up to the two preloaded periods ahead of
    // what is heard; a stall drops what was queued.
    EXPECT_NEAR(static_cast<double>(pos1 - pos0), elapsed, 3 * kPeriod);
    // The periods the server ran without the device were skipped, whole.
    EXPECT_GT(dev->SkippedFrames(), 0);
    EXPECT_EQ(dev->SkippedFrames() % kPeriod, 0);
    EXPECT_EQ(dev->GetDevParam(19), dev->SkippedFrames());
    // The server reported the stall as xruns; they are the device's underruns (its FIFOs never
    // ran short).
    EXPECT_GT(dev->Xruns(), 0);
    EXPECT_EQ(dev->GetDevParam(20), dev->Xruns());

    // Every sample that arrived is the signal's sample of its frame time: nothing lost,
    // doubled or moved, before and after the stall.
    const jack_nframes_t t0 = dev->PlayStartFrameTime();
    const size_t span = static_cast<size_t>(kSeconds * kRate);
    int64_t arrived = 0, wrong = 0;
    for (int c = 0; c < 2; ++c) {
        const Arrival a = compareArrived(cap.From(c, t0, span), [&](size_t f) { return ramp(static_cast<int64_t>(f), c); },
                                         "channel " + std::to_string(c) + " ");
        arrived += a.arrived;
        wrong += a.wrong;
    }
    EXPECT_EQ(wrong, 0);
    // A sample lost or doubled would put every later one off its frame time, which the check
    // above sees; periods the capture client itself missed on a loaded machine are only absent.
    // Most of the stream must have been seen.
    EXPECT_GE(arrived, 2 * static_cast<int64_t>(span) * 9 / 10);
    dev->Dispose();
}

// Holds the start of every 40th period until the server has begun the next one: the period
// runs late, as on a loaded machine, and reads the next period's frame time.
struct LateStarter {
    jack_client_t* watcher;
    std::atomic<int> calls{0};
    std::atomic<int> held{0};
    static void observe(void* user, int phase) {
        LateStarter* s = static_cast<LateStarter*>(user);
        if (phase != 0 || s->calls.fetch_add(1) % 40 != 39) return;
        const jack_nframes_t at = jack_last_frame_time(s->watcher);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (jack_last_frame_time(s->watcher) == at && std::chrono::steady_clock::now() < until) {
        }
        s->held.fetch_add(1);
    }
};

TEST(JackDevice, PeriodsThatStartLateKeepTheStreamInStep) {
    // When a period starts after the server has begun the next one, the server signals the
    // client again for that next period: the client can run twice under one frame time. Its
    // second run must give the same samples again, not the programme's next ones.
    JackServer server(kRate, kPeriod, JackServer::Mode::Asynchronous);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    constexpr int64_t kN = 3 * kRate;
    std::vector<std::vector<float>> ch(1, std::vector<float>(static_cast<size_t>(kN)));
    for (int64_t k = 0; k < kN; ++k) ch[0][static_cast<size_t>(k)] = ramp(k, 0);
    KIVJackDevice* dev = makeDevice(server, 1, 1);
    feed(dev, ch);
    CaptureClient cap(server.Name(), 1, 4.0);
    ASSERT_TRUE(cap.Ok()) << cap.Why() << "\n" << server.Health();
    ASSERT_TRUE(cap.ConnectFrom(dev->OutputPortNames()));
    cap.Start();
    LateStarter late{cap.Client()};
    dev->SetCycleObserver(LateStarter::observe, &late);
    start(dev);
    ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() + dev->SkippedFrames() >= kN - kRate / 4; }, 30.0));
    cap.Halt();
    dev->Stop();
    dev->SetCycleObserver(nullptr, nullptr);
    EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
    EXPECT_GT(late.held.load(), 5);
    EXPECT_GT(dev->RepeatedPeriods(), 0);

    // Each frame time the capture heard carries the signal's sample of that frame time.
    const size_t span = static_cast<size_t>(kN - kRate / 4);
    const Arrival a = compareArrived(cap.From(0, dev->PlayStartFrameTime(), span), [](size_t f) { return ramp(static_cast<int64_t>(f), 0); });
    EXPECT_EQ(a.wrong, 0);
    EXPECT_GT(a.arrived, static_cast<int64_t>(span) * 9 / 10);
    dev->Dispose();
}

TEST(JackDevice, GainAndPanAsSet) {
    JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    struct Case {
        const char* name;
        int32_t gainQ29;
        int32_t pan;  // -1: unpanned, channel to bus 0 alone
    };
    const Case cases[] = {
        {"unity", 0x20000000, -1},    {"half", 0x10000000, -1},    {"-7 dB", 0x0FE4A2C1, -1},
        {"pan left", 0x20000000, 0},  {"pan centre", 0x20000000, 0x4000}, {"pan right, -7 dB", 0x0FE4A2C1, 0x8000},
        {"pan 0x2345", 0x20000000, 0x2345},
    };
    constexpr int64_t kN = kRate;
    std::vector<float> sig(static_cast<size_t>(kN));
    for (int64_t k = 0; k < kN; ++k) sig[static_cast<size_t>(k)] = 0.75f * std::sin(0.0123f * static_cast<float>(k));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVJackDevice* dev = makeDevice(server, 1, 2);
        feed(dev, {sig}, 1, 1 << 17);
        dev->Engine().SetRoute(0, 0, c.pan >= 0);
        dev->SetChnlParam(0, 1, c.gainQ29);
        if (c.pan >= 0) dev->SetChnlParam(0, 3, c.pan);
        CaptureClient cap(server.Name(), 2, 2.0);
        ASSERT_TRUE(cap.Ok()) << cap.Why() << "\n" << server.Health();
        ASSERT_TRUE(cap.ConnectFrom(dev->OutputPortNames()));
        cap.Start();
        start(dev);
        ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() >= kRate / 2 + kPeriod; }, 10.0));
        cap.Halt();
        dev->Stop();
        const size_t span = static_cast<size_t>(kRate / 2);
        const std::vector<float> left = cap.From(0, dev->PlayStartFrameTime(), span);
        const std::vector<float> right = cap.From(1, dev->PlayStartFrameTime(), span);
        const float g = static_cast<float>(c.gainQ29) * (1.0f / 536870912.0f);
        const float cl = c.pan < 0 ? 1.0f : static_cast<float>(GetGainCoef(0x10000, c.pan, 1)) * (1.0f / 65536.0f);
        const float cr = c.pan < 0 ? 0.0f : static_cast<float>(GetGainCoef(0x10000, c.pan, 0)) * (1.0f / 65536.0f);
        const Arrival l = compareArrived(left, [&](size_t f) { return sig[f] * g * cl + 0.0f; }, "left ");
        const Arrival r = compareArrived(right, [&](size_t f) { return sig[f] * g * cr + 0.0f; }, "right ");
        EXPECT_EQ(l.wrong + r.wrong, 0);
        EXPECT_EQ(l.arrived, r.arrived);
        EXPECT_GT(l.arrived, static_cast<int64_t>(span) * 9 / 10);
        dev->Dispose();
    }
}

TEST(JackDevice, ReverseAndVarispeedPlayAsTheFileDeviceRenders) {
    JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    struct Case {
        const char* name;
        int dir;
        double speed;
    };
    const Case cases[] = {{"reverse", -1, 1.0}, {"forward 1.37", 1, 1.37}, {"reverse 0.61", -1, 0.61}};
    constexpr int64_t kN = 2 * kRate;
    std::vector<float> sig(static_cast<size_t>(kN));
    for (int64_t k = 0; k < kN; ++k)
        sig[static_cast<size_t>(k)] = 0.5f * std::sin(0.031f * static_cast<float>(k)) + static_cast<float>(k) / (4.0f * kN);
    constexpr int32_t kCompare = kRate / 2;
    kivdevtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file device's render of the same FIFO at the same frame size.
        KIVFileDevice* ref = kivdevtest::MakeDevice(1, 1, kPeriod);
        ref->CreateBiFifo(0, 1 << 18, 0, 1);
        GiveSamples(ref, 0, sig, c.dir);
        const std::string path = dir.File(std::string(c.name) + ".wav");
        ref->OpenOutput(path, SF_FORMAT_WAV, KIVFileDevice::kFloat32);
        ref->SetRenderLimit(kCompare);
        ref->SetDevParam(4, static_cast<int64_t>(std::llround(c.speed * 0x1000000)));
        ref->Prepare();
        ref->Arm(c.dir);
        ref->SetDevParam(4, static_cast<int64_t>(std::llround(c.speed * 0x1000000)) * c.dir);
        ref->Play();
        ASSERT_TRUE(waitFor([&] { return ref->HasFinished(); }, 20.0));
        ref->Stop();
        ref->CloseOutput();
        ref->Dispose();
        const kivdevtest::FileData want = kivdevtest::ReadBack(path, true);
        ASSERT_EQ(want.frames, kCompare);

        KIVJackDevice* dev = makeDevice(server, 1, 1);
        feed(dev, {sig}, c.dir, 1 << 18);
        CaptureClient cap(server.Name(), 1, 2.0);
        ASSERT_TRUE(cap.Ok()) << cap.Why() << "\n" << server.Health();
        ASSERT_TRUE(cap.ConnectFrom(dev->OutputPortNames()));
        cap.Start();
        start(dev, c.dir, c.speed);
        ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() >= kCompare + kPeriod; }, 10.0));
        cap.Halt();
        dev->Stop();
        EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
        const Arrival a = compareArrived(cap.From(0, dev->PlayStartFrameTime(), kCompare),
                                         [&](size_t f) { return want.floats[f]; });
        EXPECT_EQ(a.wrong, 0);
        EXPECT_GT(a.arrived, kCompare * 9 / 10);
        dev->Dispose();
    }
}

namespace {
struct RateListener : AudioRateLockListener {
    std::atomic<int32_t> frame{0}, rate{0}, what{0};
    void AudioRateLockChanged(SampleRateInfo_t info) override {
        rate.store(info.iWords[KIVJackDevice::kWordRate]);
        what.store(info.iWords[KIVJackDevice::kWordWhat]);
        frame.store(info.iWords[KIVJackDevice::kWordFrame]);
    }
};
}  // namespace

TEST(JackDevice, FollowsANewPeriodSizeOnTheRunningServer) {
    JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    constexpr int64_t kN = 4 * kRate;
    std::vector<float> sig(static_cast<size_t>(kN));
    for (int64_t k = 0; k < kN; ++k) sig[static_cast<size_t>(k)] = ramp(k, 0);
    KIVJackDevice* dev = makeDevice(server, 1, 1);
    feed(dev, {sig});
    RateListener listener;
    AAudioDev::InstallAudioRateLockListener(&listener);
    CaptureClient cap(server.Name(), 1, 5.0);
    ASSERT_TRUE(cap.Ok()) << cap.Why() << "\n" << server.Health();
    ASSERT_TRUE(cap.ConnectFrom(dev->OutputPortNames()));
    cap.Start();
    start(dev);
    ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() >= kRate; }, 10.0));
    ASSERT_EQ(jack_set_buffer_size(cap.Client(), 1024), 0);
    EXPECT_TRUE(waitFor([&] { return dev->FrameSamps() == 1024 && listener.frame.load() == 1024; }, 10.0));
    EXPECT_EQ(dev->GetDevParam(14), 1024);
    EXPECT_EQ(listener.rate.load(), kRate);
    EXPECT_EQ(listener.what.load(), KIVJackDevice::kFrameChanged);
    const int64_t at = dev->SamplesPlayed() + dev->SkippedFrames();
    ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() + dev->SkippedFrames() >= at + kRate; }, 10.0));
    cap.Halt();
    dev->Stop();
    AAudioDev::RemoveAudioRateLockListener(&listener);
    EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
    // Periods of both sizes arrived, each sample still the signal's sample of its frame time.
    bool sawLong = false;
    for (size_t k = 0; k < cap.PeriodCount(); ++k) sawLong = sawLong || cap.PeriodAt(k).n == 1024;
    EXPECT_TRUE(sawLong);
    const size_t span = static_cast<size_t>(at + kRate);
    const Arrival a = compareArrived(cap.From(0, dev->PlayStartFrameTime(), span), [](size_t f) { return ramp(static_cast<int64_t>(f), 0); });
    EXPECT_EQ(a.wrong, 0);
    EXPECT_GT(a.arrived, static_cast<int64_t>(span) * 8 / 10);
    dev->Dispose();
}

TEST(JackDevice, ServerKilledMidStreamIsADeferredErrorAndACleanStop) {
    JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    KIVJackDevice* dev = makeDevice(server, 1, 1);
    feed(dev, {std::vector<float>(static_cast<size_t>(5 * kRate), 0.25f)});
    start(dev);
    ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() >= kRate / 2; }, 10.0));
    server.Stop(true);
    EXPECT_TRUE(waitFor([&] { return dev->ErrorPending() && dev->IsStopped(); }, 10.0));
    EXPECT_TRUE(dev->ServerGone());
    kivtest::ExpectXError([&] { dev->CheckException(); }, "KIV_JACK_SERVER_GONE",
                          {kivtest::S("str server", server.Name())});
    // A stopped device with the server gone refuses to play again, and closes without hanging.
    dev->ClearException();
    dev->Prepare();
    dev->Arm(1);
    EXPECT_THROW(dev->Play(), XError);
    dev->Stop();
    const auto t0 = std::chrono::steady_clock::now();
    dev->Dispose();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

TEST(JackDevice, RefusalsLeaveNothingOpen) {
    JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    const std::string absent = "kivtest-absent-" + std::to_string(getpid());
    struct Case {
        const char* name;
        std::string serverName;
        std::vector<std::string> outputNames;
        std::vector<std::string> connect;
        const char* code;
        const char* key;    // a context entry the error names
        std::string value;  // its text (part of it)
    };
    const Case cases[] = {
        {"no server", absent, {}, {}, "KIV_JACK_NO_SERVER", "str how", "jackd -n " + absent},
        {"a port name too long", server.Name(), {std::string(400, 'p')}, {}, "KIV_JACK_PORT_REGISTER_FAILED", "str port", "ppp"},
        {"no such port", server.Name(), {}, {"nowhere:in"}, "KIV_JACK_NO_SUCH_PORT", "str port", "nowhere:in"},
        {"no such client", server.Name(), {}, {"nobody"}, "KIV_JACK_NO_SUCH_PORT", "str port", "nobody"},
        {"an output as the target", server.Name(), {}, {"system:capture_1"}, "KIV_JACK_CONNECT_FAILED", "str to", "system:capture_1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVJackDevice::Config cfg;
        cfg.clientName = clientName(server.Name(), "kivdev");
        cfg.serverName = c.serverName;
        cfg.channels = 1;
        cfg.buses = 1;
        cfg.outputNames = c.outputNames;
        cfg.connect = c.connect;
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<kivtest::Ctx> expect = {kivtest::Has(c.key, c.value)};
        if (c.serverName == absent) expect.push_back(kivtest::S("str server", absent));
        kivtest::ExpectXError([&] { KIVJackDevice::New(cfg)->Dispose(); }, c.code, expect);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
        jack_client_t* probe = openClient(server.Name(), "kivlook");
        ASSERT_NE(probe, nullptr);
        // A removed port stays in the server's view up to a period longer; one left open stays.
        const std::string pattern = "^" + clientName(server.Name(), "kivdev");
        std::vector<std::string> left;
        waitFor([&] {
            left = takeNames(jack_get_ports(probe, pattern.c_str(), nullptr, 0));
            return left.empty();
        }, 5.0);
        EXPECT_EQ(left, std::vector<std::string>{}) << "ports left open";
        jack_client_close(probe);
    }
}

#ifdef KIV_COUNT_ALLOCS
#include "AllocCounter.h"

namespace {
struct AllocWatch {
    std::atomic<int64_t> allocs{0};
    std::atomic<int64_t> cycles{0};
    int64_t atStart = 0;  // process thread only
    static void observe(void* user, int phase) {
        AllocWatch* w = static_cast<AllocWatch*>(user);
        if (phase == 0) {
            w->atStart = kivtest::ThreadAllocCount();
        } else {
            w->allocs.fetch_add(kivtest::ThreadAllocCount() - w->atStart);
            w->cycles.fetch_add(1);
        }
    }
};
}  // namespace

TEST(JackDevice, ProcessCallbackAllocatesNothing) {
    JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    struct Case {
        const char* name;
        int dir;
        double speed;
    };
    const Case cases[] = {{"forward with capture", 1, 1.0}, {"varispeed", 1, 1.37}, {"reverse varispeed", -1, 0.61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVJackDevice* dev = makeDevice(server, 2, 2, 1);
        feed(dev, {std::vector<float>(2 * kRate, 0.3f), std::vector<float>(2 * kRate, -0.2f)}, c.dir, 1 << 18);
        dev->Engine().SetRoute(0, 0, true);
        dev->Engine().SetRoute(1, 0, true);
        std::vector<kivFilterDesign_t> eq;
        eq.push_back(KIVDesignFilter({kKivFilterPeaking, 1000000, 600, 1000}, kKivFiltDesignDirect, kRate));
        eq.push_back(KIVDesignFilter({kKivFilterLowShelf, 100000, -300, 707}, kKivFiltDesignDirect, kRate));
        dev->Engine().SetEQ(eq);
        for (int ch = 0; ch < 2; ++ch) {
            dev->CreateBiFifo(ch, 256, 2, 1);
            dev->CreateBiFifo(ch, 256, 4, 1);
            for (int r = 0; r < 100; ++r) {
                dev->GetCtrlFiFo(ch, 2)->GiveValue({1000, 0x10000000, 0x20000000, {0, 0, 0, 0, 0}}, c.dir);
                dev->GetCtrlFiFo(ch, 4)->GiveValue({1000, 0, 0x8000, {0, 0, 0, 0, 0}}, c.dir);
            }
        }
        dev->CreateBiFifo(0, 1 << 18, 20, 1);
        // The capture port hears the server's own capture.
        ASSERT_EQ(jack_connect(dev->Client(), "system:capture_1", dev->InputPortNames()[0].c_str()), 0);
        AllocWatch watch;
        dev->SetCycleObserver(AllocWatch::observe, &watch);
        start(dev, c.dir, c.speed);
        ASSERT_TRUE(waitFor([&] { return dev->SamplesPlayed() >= kRate / 2; }, 10.0));
        dev->Stop();
        dev->SetCycleObserver(nullptr, nullptr);
        EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
        EXPECT_GT(watch.cycles.load(), 50);
        EXPECT_EQ(watch.allocs.load(), 0);
        EXPECT_GT(dev->Engine().HeldPeak(0), 0);
        if (c.dir > 0) {
            EXPECT_GT(dev->GetSampleFiFo(0, 20)->AvailToTake(1), 0);
        }
        dev->Dispose();
    }
}
#endif

TEST(JackDevice, OutputsGoWhereAsked) {
    JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    CaptureClient cap(server.Name(), 2, 0.1);
    ASSERT_TRUE(cap.Ok()) << cap.Why() << "\n" << server.Health();
    const std::string capName = cap.Name();
    struct Case {
        const char* name;
        int32_t buses;
        bool autoConnect;
        std::vector<std::string> connect;
        std::vector<std::vector<std::string>> want;  // per output, its connections
    };
    const Case cases[] = {
        {"physical playback", 2, true, {}, {{"system:playback_1"}, {"system:playback_2"}}},
        {"one bus to both sides", 1, true, {}, {{"system:playback_1", "system:playback_2"}}},
        {"a client's inputs", 2, true, {capName}, {{capName + ":in_1"}, {capName + ":in_2"}}},
        {"ports by name, repeated", 2, false, {capName + ":in_2"}, {{capName + ":in_2"}, {capName + ":in_2"}}},
        {"unconnected", 2, false, {}, {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVJackDevice::Config cfg;
        cfg.clientName = clientName(server.Name(), "kivdev");
        cfg.serverName = server.Name();
        cfg.channels = c.buses;
        cfg.buses = c.buses;
        cfg.autoConnect = c.autoConnect;
        cfg.connect = c.connect;
        KIVJackDevice* dev = KIVJackDevice::New(cfg);
        // The server shows other clients a new connection from its next period on: a connection
        // looked for is waited for; where none is wanted, a few periods pass first.
        sleepMs(20);
        for (int32_t b = 0; b < c.buses; ++b) {
            jack_port_t* p = jack_port_by_name(cap.Client(), dev->OutputPortNames()[static_cast<size_t>(b)].c_str());
            ASSERT_NE(p, nullptr);
            std::vector<std::string> got;
            waitFor([&] {
                got = takeNames(jack_port_get_all_connections(cap.Client(), p));
                std::sort(got.begin(), got.end());
                return got == c.want[static_cast<size_t>(b)];
            }, 5.0);
            EXPECT_EQ(got, c.want[static_cast<size_t>(b)]) << "output " << b;
        }
        dev->Dispose();
    }
}

namespace {
// Notes, from the interrupt, where the periods the server ran without the device fall in its
// time (samples played plus frames skipped, which the recording's length follows); optionally
// stalls the interrupt once as the Staller does. A fixed table: nothing allocates there.
struct SkipLog {
    KIVJackDevice* dev;
    Staller* stall = nullptr;
    int64_t seen = 0;  // frames skipped at the last look
    std::array<std::pair<int64_t, int64_t>, 256> ranges{};
    std::atomic<size_t> count{0};
    std::atomic<bool> overflow{false};
    static void onBegin(AAudioDev* d, void* user, kivCBInfo_t* info) {
        SkipLog* l = static_cast<SkipLog*>(user);
        // The skip is counted before the period's callbacks run, ahead of its samples.
        const int64_t skipped = l->dev->SkippedFrames();
        if (skipped > l->seen) {
            const int64_t at = l->dev->SamplesPlayed() + l->seen;
            const size_t i = l->count.load(std::memory_order_relaxed);
            if (i < l->ranges.size()) {
                l->ranges[i] = {at, at + skipped - l->seen};
                l->count.store(i + 1, std::memory_order_release);
            } else {
                l->overflow.store(true);
            }
            l->seen = skipped;
        }
        if (l->stall) Staller::onBegin(d, l->stall, info);
    }
    // Whether time t lies in a skip, or within `after` frames past one.
    bool Covers(int64_t t, int64_t after = 0) const {
        const size_t n = count.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i)
            if (t >= ranges[i].first && t < ranges[i].second + after) return true;
        return false;
    }
    std::string Describe() const {
        std::string out;
        const size_t n = count.load(std::memory_order_acquire);
        for (size_t i = 0; i < n; ++i)
            out += (i ? " " : "") + std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].second);
        return n ? out : "none";
    }
};
}  // namespace

TEST(JackDevice, CapturePortsFeedTheRecordFifos) {
    JackServer server(kRate, kPeriod, JackServer::Mode::Asynchronous);
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    // One device plays the signal; the other records it through its capture port.
    constexpr int64_t kN = kRate;
    std::vector<float> sig(static_cast<size_t>(kN));
    for (int64_t k = 0; k < kN; ++k) sig[static_cast<size_t>(k)] = ramp(k, 0);
    KIVJackDevice* src = makeDevice(server, 1, 1);
    feed(src, {sig}, 1, 1 << 17);
    KIVJackDevice::Config cfg;
    cfg.clientName = clientName(server.Name(), "kivrec");
    cfg.serverName = server.Name();
    cfg.channels = 1;
    cfg.buses = 1;
    cfg.inputs = 1;
    cfg.connect = {"kivcapture"};  // a client that is not there yet: refused
    EXPECT_THROW(KIVJackDevice::New(cfg), XError);
    cfg.connect.clear();
    cfg.autoConnect = false;
    KIVJackDevice* rec = KIVJackDevice::New(cfg);
    ASSERT_EQ(rec->InputPortNames().size(), 1u);
    rec->CreateBiFifo(0, 1 << 18, 20, 1);
    ASSERT_EQ(jack_connect(rec->Client(), src->OutputPortNames()[0].c_str(), rec->InputPortNames()[0].c_str()), 0);
    // Midway the recorder stalls: the periods the server runs without it record as silence. A
    // loaded machine may skip either device at other times too, its start-up most of all; both
    // logs say where.
    Staller stall{rec, kRate / 2, 30};
    SkipLog recSkips{rec, &stall};
    SkipLog srcSkips{src};
    rec->SetBegIntCallback(SkipLog::onBegin, &recSkips, nullptr);
    src->SetBegIntCallback(SkipLog::onBegin, &srcSkips, nullptr);
    start(rec);
    sleepMs(100);
    start(src);
    ASSERT_TRUE(waitFor([&] { return src->SamplesPlayed() >= kN; }, 10.0));
    src->Stop();
    rec->Stop();
    EXPECT_EQ(rec->GetDefExcepCode(), nullptr);
    EXPECT_FALSE(recSkips.overflow.load() || srcSkips.overflow.load()) << "more skips than the logs hold";
    TSbiFiFo<KIVfltSample>* f = rec->GetSampleFiFo(0, 20);
    const int32_t n = f->AvailToTake(1);
    std::vector<float> got(static_cast<size_t>(n));
    int32_t done = 0;
    while (done < n) {
        int32_t k = f->MaxTakeReq(1);
        if (k > n - done) k = n - done;
        const KIVfltSample* p = f->ReqTakePtr(k, 1);
        std::memcpy(got.data() + done, p, static_cast<size_t>(k) * sizeof(float));
        f->AckTakePtr(const_cast<KIVfltSample*>(p), k, 1);
        done += k;
    }
    // Recorded sample j is the capture of the recorder's frame time start + j, which is the
    // player's sample j - lead of that time: silence, then the signal bit for bit. Where the
    // recorder was skipped it recorded silence. Where the player was skipped, and in the first
    // period after a skip of either (the server may then run the recorder before the player has
    // written that period), the port holds what the server left there, which goes unchecked.
    const jack_nframes_t lead = src->PlayStartFrameTime() - rec->PlayStartFrameTime();
    ASSERT_GE(static_cast<int64_t>(got.size()), static_cast<int64_t>(lead) + kN) << "the recording ends early";
    int64_t wrong = 0, signalChecked = 0;
    for (size_t j = 0; j < static_cast<size_t>(lead) + kN; ++j) {
        const int64_t k = static_cast<int64_t>(j) - static_cast<int64_t>(lead);
        float want = k >= 0 ? ramp(k, 0) : 0.0f;
        if (recSkips.Covers(static_cast<int64_t>(j)))
            want = 0.0f;
        else if (recSkips.Covers(static_cast<int64_t>(j), kPeriod) || (k >= 0 && srcSkips.Covers(k, kPeriod)))
            continue;
        else if (k >= 0)
            ++signalChecked;
        if (!sameBits(got[j], want) && wrong++ < 3)
            ADD_FAILURE() << "recorded sample " << j << ": " << got[j] << " for " << want << " (lead " << lead << ")";
    }
    EXPECT_EQ(wrong, 0) << "skipped: recorder " << recSkips.Describe() << ", player " << srcSkips.Describe();
    EXPECT_GE(signalChecked, kN / 2) << "too little of the signal was recorded";
    // Through the stall the recording keeps its length in step with the server's time: a
    // period recorded for each period played, silence for each frame skipped.
    EXPECT_TRUE(stall.done.load());
    EXPECT_GT(rec->SkippedFrames(), 0);
    EXPECT_EQ(static_cast<int64_t>(got.size()), rec->SamplesPlayed() + rec->SkippedFrames());
    src->Dispose();
    rec->Dispose();
}
