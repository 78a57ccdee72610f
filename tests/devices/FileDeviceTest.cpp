// The file device: renders checked sample by sample against the library's conversion of the
// same mix in every output format, underrun modes, write failures, varispeed and reverse
// reads, gains and pans, recording, and the real-time pacing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ACtrlBiFifo.h"
#include "ARecordLog.h"
#include "AudioSampleHighPerfExport.h"
#include "DeviceFixture.h"
#include "XError.h"
#include "XErrorCheck.h"

using namespace kivdevtest;
using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;

namespace {
constexpr int32_t kFrame = 256;

// Three channels into two buses: 0 and 2 into bus 0, 1 into bus 1. Channel 0 overshoots full
// scale so that saturation (not wrapping) shows in every integer format.
struct Mix {
    std::vector<float> ch[3];
    std::vector<float> interleaved;  // the expected buses, summed as the mix routine sums
};
Mix makeMix(int32_t n) {
    Mix m;
    for (auto& c : m.ch) c.resize(static_cast<size_t>(n));
    m.interleaved.resize(static_cast<size_t>(n) * 2);
    for (int32_t k = 0; k < n; ++k) {
        m.ch[0][k] = 1.6f * std::sin(0.013f * static_cast<float>(k));
        m.ch[1][k] = (static_cast<float>(k) - n / 2.0f) / static_cast<float>(n) * 1.999f;
        m.ch[2][k] = 0.25f * std::cos(0.1f * static_cast<float>(k));
        // dst = src x 1 + dst, channel by channel, from a zeroed bus.
        float b0 = 0.0f;
        b0 = m.ch[0][k] * 1.0f + b0;
        b0 = m.ch[2][k] * 1.0f + b0;
        float b1 = 0.0f;
        b1 = m.ch[1][k] * 1.0f + b1;
        m.interleaved[2 * k] = b0;
        m.interleaved[2 * k + 1] = b1;
    }
    return m;
}

KIVFileDevice* mixDevice(const Mix& m) {
    KIVFileDevice* dev = MakeDevice(3, 2, kFrame);
    dev->Engine().SetRoute(0, 0, false);
    dev->Engine().SetRoute(1, 1, false);
    dev->Engine().SetRoute(2, 0, false);
    for (int c = 0; c < 3; ++c) {
        dev->CreateBiFifo(c, 8192, 0, 1);
        GiveSamples(dev, c, m.ch[c]);
    }
    return dev;
}
}  // namespace

TEST(FileDevice, RenderMatchesTheLibraryConversionOfTheMix) {
    struct Case {
        const char* name;
        int major;
        KIVFileDevice::SampleFormat format;
    };
    const Case cases[] = {
        {"wav 16", SF_FORMAT_WAV, KIVFileDevice::kInt16},    {"wav 24", SF_FORMAT_WAV, KIVFileDevice::kInt24},
        {"wav 32", SF_FORMAT_WAV, KIVFileDevice::kInt32},    {"wav float", SF_FORMAT_WAV, KIVFileDevice::kFloat32},
        {"aiff 16", SF_FORMAT_AIFF, KIVFileDevice::kInt16},  {"aiff 24", SF_FORMAT_AIFF, KIVFileDevice::kInt24},
        {"aiff 32", SF_FORMAT_AIFF, KIVFileDevice::kInt32},  {"flac 16", SF_FORMAT_FLAC, KIVFileDevice::kInt16},
        {"flac 24", SF_FORMAT_FLAC, KIVFileDevice::kInt24},  {"caf float", SF_FORMAT_CAF, KIVFileDevice::kFloat32},
    };
    constexpr int32_t kN = 3001;  // not a whole number of frames: the last one is cut
    const Mix m = makeMix(kN);
    E::Init();
    const uint32_t total = static_cast<uint32_t>(m.interleaved.size());
    std::vector<int16_t> e16(total);
    std::vector<char> e24(total * 3);
    std::vector<int32_t> e32(total);
    E::Flt32ToLEFix16(m.interleaved.data(), e16.data(), total);
    E::Flt32ToLEFix24(m.interleaved.data(), e24.data(), total, nullptr);
    E::Flt32ToLEFix32(m.interleaved.data(), e32.data(), total, nullptr);
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string(c.name) + ".out");
        KIVFileDevice* dev = mixDevice(m);
        dev->OpenOutput(path, c.major, c.format);
        dev->SetRenderLimit(kN);
        ASSERT_TRUE(RenderToEnd(dev));
        EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
        dev->CloseOutput();
        EXPECT_EQ(dev->SamplesWritten(), kN);
        dev->Dispose();

        const FileData d = ReadBack(path, c.format == KIVFileDevice::kFloat32);
        ASSERT_EQ(d.frames, kN);
        ASSERT_EQ(d.channels, 2);
        int32_t mismatches = 0;
        for (uint32_t k = 0; k < total; ++k) {
            bool same = true;
            switch (c.format) {
                case KIVFileDevice::kInt16: same = d.ints[k] == static_cast<int32_t>(e16[k]) * 65536; break;
                case KIVFileDevice::kInt24: {
                    const uint8_t* b = reinterpret_cast<const uint8_t*>(&e24[k * 3]);
                    const int32_t v = static_cast<int32_t>((uint32_t{b[0]} << 8) | (uint32_t{b[1]} << 16) |
                                                           (uint32_t{b[2]} << 24));
                    same = d.ints[k] == v;
                    break;
                }
                case KIVFileDevice::kInt32: same = d.ints[k] == e32[k]; break;
                case KIVFileDevice::kFloat32:
                    same = std::memcmp(&d.floats[k], &m.interleaved[k], 4) == 0;
                    break;
            }
            if (!same && mismatches++ < 3) ADD_FAILURE() << "sample " << k << " differs";
        }
        EXPECT_EQ(mismatches, 0);
        if (c.format == KIVFileDevice::kInt16) {
            // Channel 0 reaches 1.6: the file holds full scale there, never a wrapped value.
            int32_t top = 0;
            for (uint32_t k = 0; k < total; k += 2) top = std::max(top, d.ints[k]);
            EXPECT_EQ(top, 32767 * 65536);
        }
    }
}

// The clip count is the number of bus samples beyond full scale: exactly +-1 and NaN are not
// clips, infinities are. The smallest overshoot has a frame to itself; the last frame reaches
// full scale without clipping.
TEST(FileDevice, ClipCountIsTheBusSamplesBeyondFullScale) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> v(static_cast<size_t>(4 * kFrame), 0.25f);
    const std::vector<std::vector<float>> frames = {{}, {1.0000001f}, {-1.5f, inf, -inf, nan}, {1.0f, -1.0f, nan, -0.0f}};
    for (size_t f = 0; f < frames.size(); ++f)
        for (size_t k = 0; k < frames[f].size(); ++k) v[f * kFrame + 7 * k + 3] = frames[f][k];
    int64_t want = 0;
    for (float x : v) want += (x < -1.0f || x > 1.0f) ? 1 : 0;
    ASSERT_EQ(want, 4);
    ScratchDir dir;
    KIVFileDevice* dev = MakeDevice(1, 1, kFrame);
    dev->Engine().SetRoute(0, 0, false);
    dev->CreateBiFifo(0, 4096, 0, 1);
    GiveSamples(dev, 0, v);
    dev->SetRenderLimit(4 * kFrame);
    dev->OpenOutput(dir.File("clip.wav"), SF_FORMAT_WAV, KIVFileDevice::kFloat32);
    ASSERT_TRUE(RenderToEnd(dev));
    EXPECT_EQ(dev->Engine().ClipCount(), want);
    dev->CloseOutput();
    dev->Dispose();
}

TEST(FileDevice, UnderrunModes) {
    // Two frames preloaded by Arm plus 88 samples; five frames to render, nobody feeding.
    struct Case {
        const char* name;
        int64_t mode;
        int64_t played;     // samples of signal in the file
        int64_t frames;     // samples in the file
        int64_t underruns;  // device parameter 20
    };
    const Case cases[] = {
        {"mode 0 plays what is there", 0, 600, 1280, 0},
        {"mode 3 suspends short frames", 3, 512, 1280, 3},
        {"mode 4 plays the part that is there", 4, 600, 1280, 3},
        {"mode 5 stops at the first underrun", 5, 512, 768, 1},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVFileDevice* dev = MakeDevice(1, 1, kFrame);
        dev->CreateBiFifo(0, 4096, 0, 1);
        GiveSamples(dev, 0, std::vector<float>(600, 0.5f));
        dev->SetDevParam(18, c.mode);
        dev->SetWaitForInput(false);
        dev->SetRenderLimit(5 * kFrame);
        const std::string path = dir.File("u.wav");
        dev->OpenOutput(path, SF_FORMAT_WAV, KIVFileDevice::kFloat32);
        ASSERT_TRUE(RenderToEnd(dev));
        EXPECT_EQ(dev->GetDevParam(20), c.underruns);
        EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
        dev->CloseOutput();
        dev->Dispose();
        const FileData d = ReadBack(path, true);
        ASSERT_EQ(d.frames, c.frames);
        int64_t played = 0;
        for (float v : d.floats) played += v == 0.5f ? 1 : 0;
        EXPECT_EQ(played, c.played);
        // What was played comes first, silence after it.
        for (int64_t k = played; k < d.frames; ++k) ASSERT_EQ(d.floats[static_cast<size_t>(k)], 0.0f) << k;
    }
}

TEST(FileDevice, WriteFailureBecomesADeferredError) {
    // A file-size limit makes the disk "fill" after 16 KiB; the writes then fail as on a full
    // disk. The signal that would end the process is ignored, as a host does.
    ScratchDir dir;
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    void (*prev)(int) = signal(SIGXFSZ, SIG_IGN);
    KIVFileDevice* dev = MakeDevice(1, 1, kFrame);
    dev->CreateBiFifo(0, 65536, 0, 1);
    GiveSamples(dev, 0, std::vector<float>(48000, 0.25f));
    dev->SetRenderLimit(48000);
    dev->OpenOutput(dir.File("full.wav"), SF_FORMAT_WAV, KIVFileDevice::kInt16);
    struct rlimit small = old;
    small.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool finished = RenderToEnd(dev);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, prev);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(dev->ErrorPending());
    EXPECT_TRUE(dev->IsStopped());
    EXPECT_LT(dev->SamplesWritten(), 48000);
    kivtest::ExpectXError([&] { dev->CheckException(); }, "KIV_FILE_WRITE_FAILED",
                          {kivtest::Has("str path", "full.wav")});
    // Closing the cut-off file may fail as well (KIV_FILE_CLOSE_FAILED); the write failure is
    // what this test checks.
    (void)kivtest::CatchXError([&] { dev->CloseOutput(); });
    dev->Dispose();
}

TEST(FileDevice, OutputRefusals) {
    ScratchDir dir;
    KIVFileDevice* dev = MakeDevice(1, 1, kFrame);
    struct Case {
        const char* name;
        std::string path;
        int major;
        KIVFileDevice::SampleFormat format;
        const char* code;
    };
    const Case cases[] = {
        {"flac has no floats", dir.File("x.flac"), SF_FORMAT_FLAC, KIVFileDevice::kFloat32, "KIV_FILE_FORMAT_UNSUPPORTED"},
        {"flac has no 32-bit", dir.File("x.flac"), SF_FORMAT_FLAC, KIVFileDevice::kInt32, "KIV_FILE_FORMAT_UNSUPPORTED"},
        {"missing folder", dir.File("no/such/x.wav"), SF_FORMAT_WAV, KIVFileDevice::kInt16, "KIV_FILE_OPEN_FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::ExpectXError([&] { dev->OpenOutput(c.path, c.major, c.format); }, c.code);
        EXPECT_EQ(access(c.path.c_str(), F_OK), -1);
    }
    kivtest::ExpectXError([&] { dev->OpenRecordInput(dir.File("absent.wav")); }, "KIV_FILE_OPEN_FAILED");
    dev->Dispose();
}

TEST(FileDevice, VarispeedAndReverseReads) {
    // A ramp of exact floats: positions that land on whole samples read them unchanged, and
    // half-way positions read the midpoint.
    constexpr int32_t kN = 4096;
    std::vector<float> ramp(kN);
    for (int32_t k = 0; k < kN; ++k) ramp[static_cast<size_t>(k)] = static_cast<float>(k) / 65536.0f;
    struct Case {
        const char* name;
        double speed;
        int dir;
        int32_t out;
    };
    const Case cases[] = {
        {"speed 2", 2.0, 1, 1500}, {"reverse", 1.0, -1, 3000}, {"reverse at speed 2", 2.0, -1, 1500},
        {"speed 0.5", 0.5, 1, 3000},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVFileDevice* dev = MakeDevice(1, 1, kFrame);
        dev->CreateBiFifo(0, 8192, 0, 1);
        GiveSamples(dev, 0, ramp, c.dir);
        dev->SetDevParam(4, static_cast<int64_t>(std::lround(c.speed * 0x1000000)));
        dev->SetRenderLimit(c.out);
        const std::string path = dir.File("v.wav");
        dev->OpenOutput(path, SF_FORMAT_WAV, KIVFileDevice::kFloat32);
        ASSERT_TRUE(RenderToEnd(dev, c.dir));
        // The position counts the source samples consumed, signed by the direction.
        const int64_t pos = dev->GetDevParam(6);
        EXPECT_EQ(pos * c.dir > 0, true);
        dev->CloseOutput();
        dev->Dispose();
        const FileData d = ReadBack(path, true);
        ASSERT_EQ(d.frames, c.out);
        for (int32_t k = 0; k < c.out; ++k) {
            const double at = k * c.speed;
            const int32_t i = static_cast<int32_t>(at);
            const int32_t src = c.dir > 0 ? i : kN - 1 - i;
            float want = ramp[static_cast<size_t>(src)];
            if (at != i) {
                const float next = ramp[static_cast<size_t>(c.dir > 0 ? src + 1 : src - 1)];
                want = static_cast<float>(static_cast<double>(next - want) * (at - i) + want);
            }
            ASSERT_EQ(d.floats[static_cast<size_t>(k)], want) << "output sample " << k;
        }
    }
}

TEST(FileDevice, GainsAndPans) {
    const float centre = static_cast<float>(GetGainCoef(0x10000, 0x4000, 1)) / 65536.0f;
    struct Case {
        const char* name;
        int32_t pan;         // given through the pan FIFO
        int32_t staticGain;  // channel parameter 1
        int32_t mute;        // channel parameter 19
        float left, right;   // expected after the first frame
    };
    const Case cases[] = {
        {"hard left", 0, 0x20000000, 0, 0.5f, 0.0f},
        {"hard right", 0x8000, 0x20000000, 0, 0.0f, 0.5f},
        {"centre", 0x4000, 0x20000000, 0, 0.5f * centre, 0.5f * centre},
        {"half gain", 0, 0x10000000, 0, 0.25f, 0.0f},
        {"muted", 0x4000, 0x20000000, 1, 0.0f, 0.0f},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVFileDevice* dev = MakeDevice(1, 2, kFrame);
        dev->Engine().SetRoute(0, 0, true);
        dev->CreateBiFifo(0, 4096, 0, 1);
        dev->CreateBiFifo(0, 64, 4, 1);
        GiveSamples(dev, 0, std::vector<float>(2048, 0.5f));
        dev->GetCtrlFiFo(0, 4)->GiveValue({2048, c.pan, c.pan, {0, 0, 0, 0, 0}}, 1);
        dev->SetChnlParam(0, 1, c.staticGain);
        dev->SetChnlParam(0, 19, c.mute);
        dev->SetRenderLimit(2048);
        const std::string path = dir.File("p.wav");
        dev->OpenOutput(path, SF_FORMAT_WAV, KIVFileDevice::kFloat32);
        ASSERT_TRUE(RenderToEnd(dev));
        // The meters hold the peaks as APeakMeterImpl reports them (16-bit scale, truncated).
        const auto meterOf = [](float v) { return static_cast<int32_t>(static_cast<float>(static_cast<double>(v) * 32768.0)); };
        if (!c.mute) {
            EXPECT_EQ(dev->Engine().HeldChannelPeak(0), meterOf(0.5f * (static_cast<float>(c.staticGain) / 536870912.0f)));
            EXPECT_EQ(dev->Engine().HeldPeak(0), meterOf(c.left));
            EXPECT_EQ(dev->Engine().HeldPeak(1), meterOf(c.right));
        }
        dev->CloseOutput();
        dev->Dispose();
        const FileData d = ReadBack(path, true);
        ASSERT_EQ(d.frames, 2048);
        // A mute ramps over the first frame; after it every sample holds the expected gains.
        for (int32_t k = kFrame; k < 2048; ++k) {
            ASSERT_EQ(d.floats[static_cast<size_t>(2 * k)], c.left) << k;
            ASSERT_EQ(d.floats[static_cast<size_t>(2 * k + 1)], c.right) << k;
        }
    }
}

TEST(FileDevice, GainAutomationRamps) {
    // A fade from 0 to unity over 1000 samples, then unity, crossing frame boundaries.
    KIVFileDevice* dev = MakeDevice(1, 1, kFrame);
    dev->CreateBiFifo(0, 4096, 0, 1);
    dev->CreateBiFifo(0, 64, 2, 1);
    GiveSamples(dev, 0, std::vector<float>(2000, 1.0f));
    dev->GetCtrlFiFo(0, 2)->GiveValue({1000, 0, 0x20000000, {0, 0, 0, 0, 0}}, 1);
    dev->GetCtrlFiFo(0, 2)->GiveValue({1000, 0x20000000, 0x20000000, {0, 0, 0, 0, 0}}, 1);
    dev->SetRenderLimit(2000);
    ScratchDir dir;
    const std::string path = dir.File("g.wav");
    dev->OpenOutput(path, SF_FORMAT_WAV, KIVFileDevice::kFloat32);
    ASSERT_TRUE(RenderToEnd(dev));
    dev->CloseOutput();
    dev->Dispose();
    const FileData d = ReadBack(path, true);
    ASSERT_EQ(d.frames, 2000);
    for (int32_t k = 0; k < 2000; ++k) {
        const double want = k < 1000 ? k / 1000.0 : 1.0;
        ASSERT_NEAR(d.floats[static_cast<size_t>(k)], want, 1e-5) << k;
    }
}

TEST(FileDevice, RecordsInputIntoRecordFifosWithTheLog) {
    ScratchDir dir;
    // A two-channel 16-bit input of known values.
    const std::string in = dir.File("in.wav");
    constexpr int32_t kN = 2048;
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<int16_t> v(kN * 2);
        for (int32_t k = 0; k < kN; ++k) {
            v[2 * k] = static_cast<int16_t>(k * 7 - 7000);
            v[2 * k + 1] = static_cast<int16_t>(-k * 3);
        }
        sf_writef_short(f, v.data(), kN);
        sf_close(f);
    }
    KIVFileDevice* dev = MakeDevice(1, 2, kFrame);
    dev->OpenRecordInput(in);
    dev->CreateBiFifo(0, 8192, 20, 1);
    dev->CreateBiFifo(1, 8192, 20, 1);
    dev->CreateBiFifo(0, 256, 21, 1);
    dev->SetBusParam(0, 5, 1);  // bus 0 records, bus 1 does not
    dev->SetRenderLimit(4 * kFrame);
    ASSERT_TRUE(RenderToEnd(dev));
    EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
    for (int bus = 0; bus < 2; ++bus) {
        SCOPED_TRACE(bus);
        TSbiFiFo<KIVfltSample>* f = dev->GetSampleFiFo(bus, 20);
        ASSERT_GE(f->AvailToTake(1), 4 * kFrame);
        const KIVfltSample* p = f->ReqTakePtr(4 * kFrame, 1);
        for (int32_t k = 0; k < 4 * kFrame; ++k) {
            const int32_t v = bus == 0 ? k * 7 - 7000 : -k * 3;
            ASSERT_EQ(p[k], static_cast<float>(v) / 32768.0f) << k;
        }
    }
    ARecordLog* log = static_cast<ARecordLog*>(dev->GetCtrlFiFo(0, 21));
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->AvailToTake(1), 4 * kFrame);
    EXPECT_EQ(log->UnlogSamps(4 * kFrame), 1);
    dev->Dispose();
}

TEST(FileDevice, RealtimePacingAndStopFromTheHost) {
    // Paced to 48 kHz, a 10 s render stopped after a moment has written no more than that moment
    // holds and leaves a valid file. Progress is waited for rather than assumed from a sleep, so
    // a loaded machine slows the test down without failing it.
    ScratchDir dir;
    KIVFileDevice* dev = MakeDevice(1, 1, kFrame);
    dev->CreateBiFifo(0, 65536, 0, 1);
    GiveSamples(dev, 0, std::vector<float>(60000, 0.1f));
    dev->SetRealtime(true);
    dev->SetRenderLimit(480000);
    const std::string path = dir.File("rt.wav");
    dev->OpenOutput(path, SF_FORMAT_WAV, KIVFileDevice::kInt16);
    dev->Prepare();
    dev->Arm(1);
    const auto t0 = std::chrono::steady_clock::now();
    dev->Play();
    // 0.2 s of audio after the two preloaded frames.
    const int64_t target = 2 * kFrame + static_cast<int64_t>(0.2 * 48000);
    kivtest::WaitUntil([&] { return dev->SamplesWritten() >= target; }, 20.0, std::chrono::milliseconds(2));
    const double reached = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_GE(dev->SamplesWritten(), target) << "no progress in 20 s";
    dev->Stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(dev->HasFinished());
    const int64_t written = dev->SamplesWritten();
    // The two preloaded frames, then at most one frame per frame time: never faster than real
    // time, at the moment the target was reached nor at the stop.
    EXPECT_GE(reached * 48000, static_cast<double>(target - 3 * kFrame));
    EXPECT_LE(written, 2 * kFrame + static_cast<int64_t>(wall * 48000) + kFrame);
    dev->CloseOutput();
    dev->Dispose();
    const FileData d = ReadBack(path, false);
    EXPECT_EQ(d.frames, written);
}

TEST(FileDevice, RendersAgainAfterStop) {
    // A second run of the same device starts from a fresh engine state: with varispeed and an
    // equaliser, both files are the same to the bit, and the second run's error state is clean.
    ScratchDir dir;
    KIVFileDevice* dev = MakeDevice(1, 1, kFrame);
    dev->CreateBiFifo(0, 8192, 0, 1);
    std::vector<kivFilterDesign_t> eq{KIVDesignFilter({kKivFilterPeaking, 1000000, 600, 1000}, kKivFiltDesignDirect, 48000)};
    dev->Engine().SetEQ(eq);
    dev->SetDevParam(4, 0x1400000);  // 1.25
    std::vector<float> sig(4000);
    for (size_t k = 0; k < sig.size(); ++k) sig[k] = 0.5f * std::sin(0.05f * static_cast<float>(k));
    std::vector<FileData> runs;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        TSbiFiFo<KIVfltSample>* f = dev->GetSampleFiFo(0, 0);
        f->Flush();
        GiveSamples(dev, 0, sig);
        const std::string path = dir.File("run" + std::to_string(run) + ".wav");
        dev->OpenOutput(path, SF_FORMAT_WAV, KIVFileDevice::kFloat32);
        dev->SetRenderLimit(3000);
        ASSERT_TRUE(RenderToEnd(dev));
        EXPECT_FALSE(dev->ErrorPending());
        dev->CloseOutput();
        runs.push_back(ReadBack(path, true));
    }
    dev->Dispose();
    ASSERT_EQ(runs[0].frames, 3000);
    EXPECT_EQ(std::memcmp(runs[0].floats.data(), runs[1].floats.data(), runs[0].floats.size() * 4), 0);
}

TEST(FileDevice, FrameSizeFollowsItsParameter) {
    // The frame size is the device's parameter 14 as for any module: a larger one, or 0
    // (frames of a video frame's samples, 1471 or 1472 at the default fraction).
    struct Case {
        const char* name;
        int64_t frame;
    };
    const Case cases[] = {{"larger fixed frames", 2048}, {"video frames", 0}};
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVFileDevice* dev = MakeDevice(1, 1, kFrame);
        dev->SetDevParam(14, c.frame);
        dev->CreateBiFifo(0, 16384, 0, 1);
        GiveSamples(dev, 0, std::vector<float>(9000, 0.5f));
        dev->SetRenderLimit(7000);
        const std::string path = dir.File("fr.wav");
        dev->OpenOutput(path, SF_FORMAT_WAV, KIVFileDevice::kFloat32);
        dev->Prepare();
        dev->Arm(1);
        kivtest::ExpectXError([&] { dev->SetDevParam(14, 128); }, "KIV_FILE_NOT_STOPPED");
        dev->Play();
        while (!dev->HasFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        dev->Stop();
        EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
        dev->CloseOutput();
        dev->Dispose();
        const FileData d = ReadBack(path, true);
        ASSERT_EQ(d.frames, 7000);
        for (int64_t k = 0; k < 7000; ++k) ASSERT_EQ(d.floats[static_cast<size_t>(k)], 0.5f) << k;
    }
}
