// The host's reusable parts: the channel layout, and the feeder's samples and automation in
// either direction as the file device plays them.
#include <gtest/gtest.h>

#include <cmath>

#include "DeviceFixture.h"
#include "Feeder.h"
#include "Player.h"

using namespace kivdevtest;

namespace {
// A source of constant channels, value c + 1 on channel c scaled by 0.1, for n frames.
class ConstSource : public kivplay::Source {
public:
    ConstSource(int32_t channels, int64_t frames) : iChannels(channels), iFrames(frames) {}
    int32_t Channels() const override { return iChannels; }
    int64_t Length() const override { return iFrames; }
    int32_t Read(float* const* out, int32_t maxFrames) override {
        int32_t n = 0;
        for (; n < maxFrames && iPos < iFrames; ++n, ++iPos)
            for (int32_t c = 0; c < iChannels; ++c) out[c][n] = 0.1f * static_cast<float>(c + 1);
        return n;
    }
    std::string Describe() const override { return "constant"; }

private:
    int32_t iChannels;
    int64_t iFrames;
    int64_t iPos = 0;
};
}  // namespace

TEST(HostLayout, ChannelsToBuses) {
    struct Case {
        const char* name;
        std::vector<int32_t> inputs;  // channels of each input
        bool pan;
        bool programme;
        int32_t buses;
        std::vector<int32_t> bus;
        std::vector<uint8_t> panned;
        bool refused;
    };
    const Case cases[] = {
        {"mono stays mono", {1}, false, false, 1, {0}, {0}, false},
        {"mono with a pan", {1}, true, false, 2, {0}, {1}, false},
        {"programme", {1}, false, true, 2, {0}, {1}, false},
        {"stereo", {2}, false, false, 2, {0, 0}, {1, 1}, false},
        {"mono and stereo mixed", {1, 2}, false, false, 2, {0, 0, 0}, {1, 1, 1}, false},
        {"six channels straight", {6}, false, false, 6, {0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0}, false},
        {"six channels and a stereo", {6, 2}, false, false, 6, {0, 1, 2, 3, 4, 5, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"pan on six channels", {6}, true, false, 0, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ConstSource>> owned;
        std::vector<kivplay::Source*> sources;
        for (int32_t ch : c.inputs) {
            owned.emplace_back(new ConstSource(ch, 10));
            sources.push_back(owned.back().get());
        }
        kivplay::PlayOptions o;
        o.panGiven = c.pan;
        std::string why;
        const kivplay::ChannelLayout l = kivplay::PlanLayout(sources, o, c.programme, why);
        EXPECT_EQ(!why.empty(), c.refused) << why;
        if (c.refused) continue;
        EXPECT_EQ(l.buses, c.buses);
        EXPECT_EQ(l.bus, c.bus);
        EXPECT_EQ(l.panned, c.panned);
    }
}

TEST(HostFeeder, FadesFollowThePlayOrderInBothDirections) {
    // A fade-in of 2000 frames and a fade-out of 1000 over 9000 frames: in either direction the
    // output starts silent, rises, holds, and falls to silence at its end.
    // Long frames at speed 8 read 131072 source frames a frame, across many feeder blocks: the
    // fades still come as one gain segment per straight piece, well inside the segment limit.
    struct Case {
        const char* name;
        int dir;
        int32_t frame;
        int32_t speed;  // a whole number, so that every output sample reads one source sample
        int64_t frames, fadeIn, fadeOut;
    };
    const Case cases[] = {
        {"forward", 1, 512, 1, 9000, 2000, 1000},
        {"reverse", -1, 512, 1, 9000, 2000, 1000},
        {"long frames at speed 8", 1, 16384, 8, 800000, 300000, 200000},
        {"long frames at speed 8 in reverse", -1, 16384, 8, 800000, 300000, 200000},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t kN = c.frames;
        ConstSource src(1, kN);
        KIVFileDevice* dev = MakeDevice(1, 1, c.frame);
        kivplay::FeedPlan plan;
        plan.dir = c.dir;
        plan.timeline = kN;
        plan.playFrames = kN;
        plan.fadeInFrames = c.fadeIn;
        plan.fadeOutFrames = c.fadeOut;
        plan.fifoFrames = kivplay::Feeder::FifoFramesFor(c.frame, c.speed);
        dev->SetDevParam(4, int64_t{c.speed} * 0x1000000);
        const int64_t out = kN / c.speed;
        const std::string path = dir.File("f.wav");
        dev->OpenOutput(path, SF_FORMAT_WAV, KIVFileDevice::kFloat32);
        dev->SetRenderLimit(out);
        {
            kivplay::Feeder feeder(dev, {kivplay::ChannelFeed{&src, 0, -1}}, plan);
            feeder.Start();
            kivtest::WaitUntil([&] { return feeder.Given() >= 3 * c.frame * c.speed || feeder.Failed(); }, 20.0,
                               std::chrono::milliseconds(1));
            ASSERT_GE(feeder.Given(), 3 * c.frame * c.speed) << "the feeder gave too little in 20 s";
            ASSERT_TRUE(RenderToEnd(dev, c.dir));
            feeder.Stop();
            EXPECT_FALSE(feeder.Failed());
        }
        EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
        dev->CloseOutput();
        dev->Dispose();
        const FileData d = ReadBack(path, true);
        ASSERT_EQ(d.frames, out);
        for (int64_t k = 0; k < out; ++k) {
            const int64_t q = k * c.speed;  // play position of output sample k
            double g = 1.0;
            if (q < c.fadeIn) g = static_cast<double>(q) / c.fadeIn;
            if (q > kN - c.fadeOut) g = static_cast<double>(kN - q) / c.fadeOut;
            ASSERT_NEAR(d.floats[static_cast<size_t>(k)], 0.1 * g, 2e-6) << "sample " << k;
        }
    }
}

TEST(HostFileSource, FloatInputsKeepOversOrClipNeverWrap) {
    // A float file with peaks of 1.5: at the device's rate it passes unchanged; converted to
    // another rate it goes through the integer converters and comes out clipped at full scale,
    // never wrapped to the other sign.
    ScratchDir dir;
    const std::string path = dir.File("over.wav");
    constexpr int32_t kN = 9600;
    std::vector<float> x(kN);
    for (int32_t k = 0; k < kN; ++k) x[static_cast<size_t>(k)] = 1.5f * std::sin(2.0f * 3.14159265f * 100.0f * k / 48000.0f);
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        sf_writef_float(f, x.data(), kN);
        sf_close(f);
    }
    struct Case {
        const char* name;
        int32_t rate;
        SRConverterQuality quality;
    };
    const Case cases[] = {{"same rate", 48000, kSRConverterSinc257}, {"converted", 44100, kSRConverterSinc129},
                          {"converted linear", 32000, kSRConverterLinear}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivplay::FileSource src(path, c.rate, c.quality, 0.0);
        const int64_t expect = c.rate == 48000 ? kN : (static_cast<int64_t>(kN) * c.rate + 47999) / 48000;
        EXPECT_EQ(src.Length(), expect);
        std::vector<float> got(static_cast<size_t>(src.Length()) + 100);
        int64_t n = 0;
        for (;;) {
            float* out[1] = {got.data() + n};
            const int32_t r = src.Read(out, 1000 < static_cast<int32_t>(got.size() - n) ? 1000 : static_cast<int32_t>(got.size() - n));
            if (r <= 0) break;
            n += r;
        }
        EXPECT_EQ(n, src.Length());
        if (c.rate == 48000) {
            for (int32_t k = 0; k < kN; ++k) ASSERT_EQ(got[static_cast<size_t>(k)], x[static_cast<size_t>(k)]) << k;
        } else {
            // Where the input sits at its positive peak, the output is at full scale.
            const int64_t peakAt = static_cast<int64_t>(std::llround(120.0 * c.rate / 48000.0));
            EXPECT_GT(got[static_cast<size_t>(peakAt)], 0.99f);
            for (int64_t k = 0; k < n; ++k) ASSERT_LE(std::fabs(got[static_cast<size_t>(k)]), 1.0f) << k;
        }
    }
}
