// The block reductions the mix engine meters with leave a peak meter exactly where feeding it
// sample by sample leaves it: random sequences of blocks with signed zeros, NaNs, infinities,
// denormals and huge values, every decay kind, fetched and unfetched meters.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "APeakMeter.h"
#include "KIVBlockPeak.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Values that sit on the edges of the comparison: both zeros, NaNs of both signs, infinities,
// denormals, the largest floats and values just either side of full scale.
const float kSpecial[] = {0.0f,     -0.0f,         kNaN,      -kNaN,    kInf,     -kInf,    1e-40f, -1e-40f,
                          FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN, -FLT_MAX, FLT_MAX, 1e30f,   -1e30f, 1.0f,
                          -1.0f,    0.99999994f,   -1.0000001f, 3.0517578125e-05f, -65536.0f};

const unsigned short kDecays[] = {0, 1, 32767, 32768, 40000, 65535};

// What the meter holds, read through copies so the meter itself is untouched: the plain fetch,
// then fetches at the largest decay, each roughly doubling the peak, so that peaks a plain fetch
// rounds together come apart.
std::vector<int32_t> readout(const APeakMeterImpl& meter) {
    APeakMeterImpl m = meter;
    std::vector<int32_t> r;
    r.push_back(m.Fetch());
    m.SetDecay(65535);
    for (int i = 0; i < 16; ++i) {
        m.Monitor(0.0f);
        r.push_back(m.Fetch());
    }
    return r;
}

class BlockSource {
public:
    explicit BlockSource(uint32_t seed) : iRng(seed) {}

    float Sample(int style) {
        switch (style) {
            case 0:  // ordinary audio
                return std::uniform_real_distribution<float>(-1.5f, 1.5f)(iRng);
            case 1:  // audio with edge values mixed in
                if (pick(4) == 0) return kSpecial[pick(sizeof kSpecial / sizeof kSpecial[0])];
                return std::uniform_real_distribution<float>(-1.5f, 1.5f)(iRng);
            case 2: {  // nothing but zeros and NaNs, which must change nothing
                const float quiet[] = {0.0f, -0.0f, kNaN, -kNaN};
                return quiet[pick(4)];
            }
            case 3:  // edge values only
                return kSpecial[pick(sizeof kSpecial / sizeof kSpecial[0])];
            default:  // distinct audio values with NaNs after them: a NaN must not lose the peak
                if (pick(3) == 0) return kNaN;
                return std::uniform_real_distribution<float>(-1.5f, 1.5f)(iRng);
        }
    }
    int Style() { return pick(5); }
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(iRng); }

private:
    std::mt19937 iRng;
};

TEST(BlockPeak, StridedBlocksMeterAsSampleBySample) {
    BlockSource src(12345);
    for (unsigned short decay : kDecays) {
        for (ptrdiff_t stride = 1; stride <= 8; ++stride) {
            SCOPED_TRACE(testing::Message() << "decay " << decay << " stride " << stride);
            APeakMeterImpl bySample, byBlock;
            bySample.SetDecay(decay);
            byBlock.SetDecay(decay);
            for (int block = 0; block < 400; ++block) {
                const int32_t n = static_cast<int32_t>(src.pick(71));
                // The samples between and after the block's own are the most negative there
                // are: a read of the wrong element shows in the peak.
                std::vector<float> buf(static_cast<size_t>(n) * static_cast<size_t>(stride) + 8, -FLT_MAX);
                const int style = src.Style();
                for (int32_t k = 0; k < n; ++k) buf[static_cast<size_t>(k * stride)] = src.Sample(style);
                for (int32_t k = 0; k < n; ++k) bySample.Monitor(buf[static_cast<size_t>(k * stride)]);
                kivmeter::MonitorBlock(byBlock, buf.data(), n, stride);
                ASSERT_EQ(readout(byBlock), readout(bySample)) << "block " << block << " length " << n;
                // Fetching after about half the blocks starts the next one with the decay pending.
                if (src.pick(2) == 0) {
                    ASSERT_EQ(byBlock.Fetch(), bySample.Fetch());
                }
                if (src.pick(60) == 0) {
                    bySample.Reset();
                    byBlock.Reset();
                }
            }
        }
    }
}

TEST(BlockPeak, InterleavedChannelsMeterAsSampleBySample) {
    BlockSource src(777);
    // Channel counts whose passes are short, odd, doubled, at the accumulator limit and past it.
    const int32_t channelCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 17, 20, 64, 65};
    for (int32_t nCh : channelCounts) {
        for (unsigned short decay : kDecays) {
            SCOPED_TRACE(testing::Message() << "channels " << nCh << " decay " << decay);
            std::vector<APeakMeterImpl> bySample(static_cast<size_t>(nCh)), byBlock(static_cast<size_t>(nCh));
            for (int32_t c = 0; c < nCh; ++c) {
                bySample[static_cast<size_t>(c)].SetDecay(decay);
                byBlock[static_cast<size_t>(c)].SetDecay(decay);
            }
            std::vector<float> peaks(static_cast<size_t>(nCh) + 1, 0.0f);
            for (int block = 0; block < 150; ++block) {
                const int32_t frames = static_cast<int32_t>(src.pick(71));
                const size_t total = static_cast<size_t>(frames) * static_cast<size_t>(nCh);
                std::vector<float> buf(total + 8, -FLT_MAX);
                // Each channel has its own kind of content, so one channel's peak leaking into
                // another shows.
                std::vector<int> styles(static_cast<size_t>(nCh));
                for (int& s : styles) s = src.Style();
                for (size_t i = 0; i < total; ++i) buf[i] = src.Sample(styles[i % static_cast<size_t>(nCh)]);
                peaks[static_cast<size_t>(nCh)] = 1234.0f;  // past the end: must stay as it is
                kivmeter::InterleavedNegPeaks(buf.data(), frames, nCh, peaks.data());
                ASSERT_EQ(peaks[static_cast<size_t>(nCh)], 1234.0f);
                const bool fetch = src.pick(2) == 0;
                for (int32_t c = 0; c < nCh; ++c) {
                    APeakMeterImpl& ref = bySample[static_cast<size_t>(c)];
                    APeakMeterImpl& blk = byBlock[static_cast<size_t>(c)];
                    for (int32_t k = 0; k < frames; ++k) ref.Monitor(buf[static_cast<size_t>(k * nCh + c)]);
                    if (frames > 0) blk.Monitor(peaks[static_cast<size_t>(c)]);
                    ASSERT_EQ(readout(blk), readout(ref)) << "block " << block << " channel " << c;
                    if (fetch) {
                        ASSERT_EQ(blk.Fetch(), ref.Fetch());
                    }
                }
            }
        }
    }
}

TEST(BlockPeak, ReductionKeepsZerosAndSkipsNaNs) {
    // The minimum itself: +0 when nothing is below zero, the exact most negative -|x| otherwise.
    struct Case {
        const char* name;
        std::vector<float> samples;
        float want;
    };
    const Case cases[] = {
        {"empty", {}, 0.0f},
        {"negative zero alone", {-0.0f}, 0.0f},
        {"zeros and NaNs", {-0.0f, kNaN, 0.0f, -kNaN, -0.0f, 0.0f, kNaN, -0.0f, 0.0f}, 0.0f},
        {"positive wins as negated", {0.25f, -0.125f, kNaN, 0.0f, 0.5f, -0.0f, 0.375f, 0.1f, 0.2f}, -0.5f},
        {"infinity", {1.0f, kNaN, kInf, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f}, -kInf},
        {"denormal only", {0.0f, FLT_TRUE_MIN, -0.0f, kNaN, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, -FLT_TRUE_MIN},
        {"NaN last lane", {0.5f, 0.5f, 0.5f, kNaN, 0.5f, 0.5f, 0.5f, kNaN, -0.75f}, -0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float got = kivmeter::BlockNegPeak(c.samples.data(), static_cast<int32_t>(c.samples.size()), 1);
        EXPECT_EQ(std::signbit(got), std::signbit(c.want));
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
