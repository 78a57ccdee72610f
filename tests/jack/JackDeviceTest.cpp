// The JACK device against a live dummy server: what a capture client receives, sample by sample
// against the server's frame time; gains and pans; reverse and varispeed as the file device
// renders them; the clock; a stall; a new period size; the server killed mid-stream; refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../devices/DeviceFixture.h"
#include "ACtrlBiFifo.h"
#include "JackFixture.h"
#include "KIVFilterDesign.h"
#include "KIVJackDevice.h"
#include "XError.h"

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

KIVJackDevice* makeDevice(const JackServer& server, int32_t channels, int32_t buses, int32_t inputs = 0) {
    KIVJackDevice::Config c;
    c.name = "TestJack";
    c.clientName = "kivdev";
    c.serverName = server.Name();
    c.channels = channels;
    c.buses = buses;
    c.inputs = inputs;
    c.autoConnect = false;
    return KIVJackDevice::New(c);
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
    JackServer server(kRate, kPeriod);
    ASSERT_TRUE(server.Up());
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
    ASSERT_TRUE(cap.Ok());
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

    // Every sample that arrived is the signal's sample of its frame time: nothing lost,
    // doubled or moved, before and after the stall.
    const jack_nframes_t t0 = dev->PlayStartFrameTime();
    const size_t span = static_cast<size_t>(kSeconds * kRate);
    int64_t arrived = 0, wrong = 0;
    for (int c = 0; c < 2; ++c) {
        const std::vector<float> got = cap.From(c, t0, span);
        for (size_t f = 0; f < span; ++f) {
            if (std::isnan(got[f])) continue;
            ++arrived;
            if (!sameBits(got[f], ramp(static_cast<int64_t>(f), c)) && wrong++ < 5)
                ADD_FAILURE() << "channel " << c << " frame " << f << ": " << got[f] << " for "
                              << ramp(static_cast<int64_t>(f), c);
        }
    }
    EXPECT_EQ(wrong, 0);
    // Only the stalled periods may be missing.
    EXPECT_GE(arrived, 2 * (static_cast<int64_t>(span) - dev->SkippedFrames() - 8 * kPeriod));
    dev->Dispose();
}
