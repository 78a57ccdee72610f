// The high-quality polyphase converters: quality against the exact continuation of test tones,
// the length of every stream whatever its buffers, identity of the output under any buffer split,
// every kernel against the plain loop to the bit, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ConverterTestSupport.h"
#include "PolyphaseSRconverter.h"
#include "converters/PolyphaseKernels.h"

using convtest::ExpectXError;
using convtest::I;
using convtest::S;

namespace {

const double kPi = 3.14159265358979323846;
const int32_t kCanary = 0x3C3C3C;

// Restores automatic kernel choice when a test ends.
struct KernelScope {
    ~KernelScope() { kivsrc::SetPolyKernel(kivsrc::kPolyKernelAuto); }
};

// Runs a whole stream through conv in buffers of the sizes in pattern (cycled), into outputs of
// exactly the promised limit with canaries after it. known: the stream's length is given to
// Preflight; otherwise the caller flags the final buffer itself.
template <class T>
std::vector<int32_t> Convert(SpecificSRconverterBase<T>& conv, const std::vector<int32_t>& values,
                             const std::vector<int32_t>& pattern, bool known) {
    int32_t maxIn = 1;
    for (int32_t p : pattern) maxIn = std::max(maxIn, p);
    maxIn = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(maxIn), std::max<size_t>(values.size(), 1)));
    conv.Reset();
    const int32_t limit = conv.Preflight(maxIn, known ? static_cast<int64_t>(values.size()) : -1);
    std::vector<T> in = convtest::MakeBuffer<T>(values);
    std::vector<int32_t> got;
    std::vector<T> out(static_cast<size_t>(limit) + 4);
    size_t at = 0, pi = 0;
    bool last = false;
    while (!last) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(pattern[pi++ % pattern.size()], in.size() - at));
        last = known ? conv.IsLastInputBuffer(n) : at + static_cast<size_t>(n) == in.size();
        for (size_t i = static_cast<size_t>(limit); i < out.size(); ++i) out[i] = convtest::Make<T>(kCanary);
        const int32_t k = conv.Process(in.data() + at, n, out.data(), nullptr, last);
        EXPECT_GE(k, 0);
        EXPECT_LE(k, limit);
        for (size_t i = static_cast<size_t>(limit); i < out.size(); ++i) {
            EXPECT_EQ(convtest::Make<T>(kCanary), out[i]) << "written past the limit";
        }
        for (int32_t i = 0; i < k; ++i) got.push_back(convtest::ValueOf(out[static_cast<size_t>(i)]));
        at += static_cast<size_t>(n);
    }
    return got;
}

std::vector<int32_t> Sine(double f, int32_t rate, size_t n, double scale) {
    const double amp = std::pow(10.0, -1.0 / 20.0) * scale;
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int32_t>(std::nearbyint(amp * std::sin(2 * kPi * f * i / rate)));
    return v;
}

// Power of the tone's exact continuation at the output rate over the power of what the output
// differs from it by, in dB, away from the stream's two ends. The continuation is the unrounded
// input sine: timing, gain, images, aliases and noise all count as error.
double ToneSnr(const std::vector<double>& y, double f, int32_t rate, double scale, size_t skip) {
    const double amp = std::pow(10.0, -1.0 / 20.0) * scale;
    double sig = 0, err = 0;
    for (size_t n = skip; n + skip < y.size(); ++n) {
        const double z = amp * std::sin(2 * kPi * f * n / rate);
        sig += z * z;
        err += (y[n] - z) * (y[n] - z);
    }
    return 10 * std::log10(sig / err);
}

// Gain of the output at the tone's frequency relative to the input tone, in dB (least squares).
double ToneGainDb(const std::vector<double>& y, double f, int32_t rate, double scale, size_t skip) {
    const double amp = std::pow(10.0, -1.0 / 20.0) * scale;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = skip; n + skip < y.size(); ++n) {
        const double w = 2 * kPi * f * n / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[n] * s;
        yc += y[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return 20 * std::log10(std::sqrt(a * a + b * b) / amp);
}

std::vector<double> AsDoubles(const std::vector<int32_t>& v) { return std::vector<double>(v.begin(), v.end()); }

const std::vector<int32_t> kWhole = {1 << 20};

template <class T>
std::unique_ptr<PolyphaseSRconverter<T>> Make(int32_t src, int32_t dest, SRConverterQuality q) {
    return std::unique_ptr<PolyphaseSRconverter<T>>(new PolyphaseSRconverter<T>(src, dest, false, q));
}

// The input of width bits resampled as exactly as the double filter does it, then rounded to
// that width: what an exact converter would deliver.
std::vector<double> ExactlyRounded(const std::vector<int32_t>& values, int32_t src, int32_t dest, int bits) {
    const int shift = 32 - bits;
    std::vector<int32_t> wide(values.size());
    for (size_t i = 0; i < values.size(); ++i) wide[i] = static_cast<int32_t>(static_cast<uint32_t>(values[i]) << shift);
    auto conv = Make<int32_t>(src, dest, kSRConverterVHQ);
    const std::vector<int32_t> out = Convert<int32_t>(*conv, wide, kWhole, true);
    std::vector<double> r(out.size());
    for (size_t i = 0; i < out.size(); ++i) r[i] = std::nearbyint(std::ldexp(static_cast<double>(out[i]), -shift));
    return r;
}

struct Pair {
    int32_t src, dest;
};
// The four usual pairs, and two whose phases are interpolated.
const Pair kPairs[] = {{44100, 48000}, {48000, 44100}, {48000, 96000}, {96000, 48000}, {44100, 47999}, {48000, 44101}};

// Quality of one converter over the tones 0.05 ... 0.45 of the lower rate: the worst tone SNR,
// the SNR of a 997 Hz tone, and the largest gain deviation.
struct Quality {
    double sinad = 1e9, worst = 1e9, maxDevDb = 0;
};

template <class T>
Quality Measure(SpecificSRconverterBase<T>& conv, int32_t src, int32_t dest, int bits, std::vector<double>* refWorst,
                double* refSinad) {
    const double scale = std::ldexp(1.0, bits - 1);
    const int32_t lower = std::min(src, dest);
    const size_t n = 4096;
    const size_t skip = 400;
    Quality q;
    std::vector<double> freqs = {997.0};
    for (int k = 1; k <= 9; ++k) freqs.push_back(0.05 * k * lower);
    for (size_t fi = 0; fi < freqs.size(); ++fi) {
        const double f = freqs[fi];
        const std::vector<int32_t> in = Sine(f, src, n, scale);
        const std::vector<double> y = AsDoubles(Convert<T>(conv, in, kWhole, true));
        const double snr = ToneSnr(y, f, dest, scale, skip);
        if (fi == 0) {
            q.sinad = snr;
        } else {
            q.worst = std::min(q.worst, snr);
            q.maxDevDb = std::max(q.maxDevDb, std::fabs(ToneGainDb(y, f, dest, scale, skip)));
        }
        if (refWorst) {
            const double r = ToneSnr(ExactlyRounded(in, src, dest, bits), f, dest, scale, skip);
            if (fi == 0) {
                *refSinad = r;
            } else {
                refWorst->push_back(r);
            }
        }
    }
    if (refWorst) {
        double w = 1e9;
        for (double r : *refWorst) w = std::min(w, r);
        refWorst->assign(1, w);
    }
    return q;
}

}  // namespace

// Float-measured quality: 32-bit outputs, far finer than either target.
TEST(PolyphaseSRconverter, QualityAtThirtyTwoBits) {
    struct Case {
        SRConverterQuality quality;
        double minDb, maxDevDb;
    };
    const Case cases[] = {{kSRConverterHQ, 120.0, 0.01}, {kSRConverterVHQ, 150.0, 0.001}};
    for (const Case& c : cases) {
        for (const Pair& p : kPairs) {
            SCOPED_TRACE(std::string(c.quality == kSRConverterHQ ? "HQ " : "VHQ ") + std::to_string(p.src) + " -> " +
                         std::to_string(p.dest));
            auto conv = Make<int32_t>(p.src, p.dest, c.quality);
            const Quality q = Measure<int32_t>(*conv, p.src, p.dest, 32, nullptr, nullptr);
            EXPECT_GE(q.sinad, c.minDb);
            EXPECT_GE(q.worst, c.minDb);
            EXPECT_LE(q.maxDevDb, c.maxDevDb);
        }
    }
}

namespace {

// SINAD and the worst tone within 1 dB of rounding the exact result to the same width.
template <class T>
void ExpectNearExactRounding(const Pair& p, SRConverterQuality quality, int bits, double maxDevDb) {
    SCOPED_TRACE(std::string(quality == kSRConverterHQ ? "HQ " : "VHQ ") + std::to_string(bits) + "-bit");
    auto conv = Make<T>(p.src, p.dest, quality);
    std::vector<double> refWorst;
    double refSinad = 0;
    const Quality q = Measure<T>(*conv, p.src, p.dest, bits, &refWorst, &refSinad);
    EXPECT_GE(q.sinad, refSinad - 1.0);
    EXPECT_GE(q.worst, refWorst[0] - 1.0);
    EXPECT_LE(q.maxDevDb, maxDevDb);
}

}  // namespace

// HQ at 24 bits reaches its figure; at 16 bits either quality, and VHQ at 24 bits, are within
// 1 dB of rounding the exact result.
TEST(PolyphaseSRconverter, QualityAtSixteenAndTwentyFourBits) {
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(std::to_string(p.src) + " -> " + std::to_string(p.dest));
        {
            SCOPED_TRACE("HQ 24-bit");
            auto conv = Make<Packed24BitSample>(p.src, p.dest, kSRConverterHQ);
            const Quality q = Measure<Packed24BitSample>(*conv, p.src, p.dest, 24, nullptr, nullptr);
            EXPECT_GE(q.sinad, 120.0);
            EXPECT_GE(q.worst, 120.0);
            EXPECT_LE(q.maxDevDb, 0.01);
        }
        ExpectNearExactRounding<Packed24BitSample>(p, kSRConverterVHQ, 24, 0.001);
        ExpectNearExactRounding<int16_t>(p, kSRConverterHQ, 16, 0.01);
        ExpectNearExactRounding<int16_t>(p, kSRConverterVHQ, 16, 0.01);
    }
}

// The stopband starts at the lower Nyquist frequency: tones above it, falling to a lower rate,
// leave nothing above the figure.
TEST(PolyphaseSRconverter, RejectsWhatWouldAlias) {
    struct Case {
        SRConverterQuality quality;
        double minDb;
    };
    const Case cases[] = {{kSRConverterHQ, 120.0}, {kSRConverterVHQ, 150.0}};
    const Pair falls[] = {{48000, 44100}, {96000, 48000}, {48000, 44101}};
    for (const Case& c : cases) {
        for (const Pair& p : falls) {
            for (double at : {0.51, 0.6, 0.9}) {
                if (at * p.dest >= 0.49 * p.src) continue;  // not a tone of the source
                SCOPED_TRACE(std::string(c.quality == kSRConverterHQ ? "HQ " : "VHQ ") + std::to_string(p.src) +
                             " -> " + std::to_string(p.dest) + " tone at " + std::to_string(at));
                const double scale = std::ldexp(1.0, 31);
                const std::vector<int32_t> in = Sine(at * p.dest, p.src, 4096, scale);
                auto conv = Make<int32_t>(p.src, p.dest, c.quality);
                const std::vector<double> y = AsDoubles(Convert<int32_t>(*conv, in, kWhole, true));
                double sig = 0, rest = 0;
                for (int32_t v : in) sig += static_cast<double>(v) * v;
                for (size_t n = 400; n + 400 < y.size(); ++n) rest += y[n] * y[n];
                sig /= in.size();
                rest /= y.size() - 800;
                EXPECT_GE(10 * std::log10(sig / rest), c.minDb);
            }
        }
    }
}

// ceil(N * D / S) outputs for every buffer pattern, with the length given or not, and the same
// outputs whatever the split.
TEST(PolyphaseSRconverter, LengthAndSplitsDoNotChangeTheOutput) {
    struct Case {
        const char* name;
        std::vector<int32_t> pattern;
    };
    const Case patterns[] = {{"one-sample buffers", {1}},
                             {"1000 at a time", {1000}},
                             {"irregular", {7, 300, 1, 64, 999, 2}},
                             {"whole stream", {1 << 20}}};
    const Pair pairs[] = {{44100, 48000}, {48000, 44100}, {48000, 96000}, {96000, 48000}, {44100, 47999},
                          {48000, 48000}, {8000, 192000}, {192000, 8000}};
    std::mt19937 rng(7);
    for (const Pair& p : pairs) {
        for (SRConverterQuality quality : {kSRConverterHQ, kSRConverterVHQ}) {
            for (size_t len : {size_t(1), size_t(5), size_t(1500)}) {
                std::vector<int32_t> values(len);
                for (int32_t& v : values) v = static_cast<int32_t>(rng() % 60001) - 30000;
                auto conv = Make<int16_t>(p.src, p.dest, quality);
                const std::vector<int32_t> whole = Convert<int16_t>(*conv, values, kWhole, true);
                const int64_t want = (static_cast<int64_t>(len) * p.dest + p.src - 1) / p.src;
                for (const Case& pc : patterns) {
                    for (bool known : {true, false}) {
                        SCOPED_TRACE(std::to_string(p.src) + " -> " + std::to_string(p.dest) + " " +
                                     (quality == kSRConverterHQ ? "HQ " : "VHQ ") + std::to_string(len) +
                                     " samples, " + pc.name + (known ? ", length given" : ", length not given"));
                        const std::vector<int32_t> got = Convert<int16_t>(*conv, values, pc.pattern, known);
                        EXPECT_EQ(want, static_cast<int64_t>(got.size()));
                        EXPECT_EQ(want, conv->GetSamplesOutTotal());
                        EXPECT_EQ(want, conv->GetTotalSamplesInDestRate());
                        EXPECT_EQ(whole, got);
                    }
                }
            }
        }
    }
}

// A final buffer flagged before the given length is reached leaves outputs pending: calls with
// no input drain them, zeros past the input, to exactly the given length, never past the limit.
TEST(PolyphaseSRconverter, EarlyFinalBufferDrainsToTheGivenLength) {
    auto conv = Make<int16_t>(44100, 48000, kSRConverterHQ);
    const int32_t limit = conv->Preflight(100, 20000);
    std::vector<int16_t> in(100, 1000), out(static_cast<size_t>(limit));
    int64_t total = conv->Process(in.data(), 100, out.data(), nullptr, true);
    EXPECT_EQ(limit, total);
    const int64_t want = (20000LL * 48000 + 44099) / 44100;
    int32_t got = 0;
    int32_t nonZeroLate = 0;
    do {
        got = conv->Process(in.data(), 0, out.data(), nullptr, true);
        for (int32_t i = 0; i < got; ++i) nonZeroLate += total + i > 400 && out[i] != 0;
        total += got;
    } while (got > 0);
    EXPECT_EQ(want, total);
    EXPECT_EQ(want, conv->GetSamplesOutTotal());
    EXPECT_EQ(0, nonZeroLate);
}

// At equal rates a band-limited signal comes out as it went in, with no delay.
TEST(PolyphaseSRconverter, EqualRatesKeepTheSignalInPlace) {
    const std::vector<int32_t> in = Sine(1000.0, 48000, 3000, 8388608.0);
    for (SRConverterQuality quality : {kSRConverterHQ, kSRConverterVHQ}) {
        SCOPED_TRACE(quality == kSRConverterHQ ? "HQ" : "VHQ");
        auto conv = Make<Packed24BitSample>(48000, 48000, quality);
        const std::vector<int32_t> out = Convert<Packed24BitSample>(*conv, in, {256}, false);
        ASSERT_EQ(in.size(), out.size());
        int32_t worst = 0;
        for (size_t i = 400; i + 400 < in.size(); ++i) worst = std::max(worst, std::abs(out[i] - in[i]));
        EXPECT_LE(worst, 1);
    }
}

// Every kernel forms each sum exactly as the plain loop does, for both sum types, and the
// converter's outputs are the same whichever kernel runs.
TEST(PolyphaseSRconverter, KernelsMatchThePlainLoop) {
    KernelScope restore;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> uni(-1.0, 1.0);
    std::vector<kivsrc::PolyKernel> kernels = {kivsrc::kPolyKernelSse2};
    if (kivsrc::SetPolyKernel(kivsrc::kPolyKernelAvx2)) kernels.push_back(kivsrc::kPolyKernelAvx2);
    kivsrc::SetPolyKernel(kivsrc::kPolyKernelAuto);

    const int32_t taps = 224;
    const int most = kivsrc::kPolyMaxWindows;
    std::vector<float> xf(taps * most), cf(taps * most);
    std::vector<double> xd(taps * most), cd(taps * most);
    for (size_t i = 0; i < xf.size(); ++i) {
        // Mixed magnitudes make every rounding of the sums visible.
        xd[i] = uni(rng) * std::ldexp(1.0, static_cast<int>(rng() % 40) - 20);
        cd[i] = uni(rng);
        xf[i] = static_cast<float>(xd[i]);
        cf[i] = static_cast<float>(cd[i]);
    }
    const float* xfs[kivsrc::kPolyMaxWindows];
    const double* xds[kivsrc::kPolyMaxWindows];
    for (int k = 0; k < most; ++k) {
        xfs[k] = &xf[k * taps];
        xds[k] = &xd[k * taps];
    }
    const float* cfs[4] = {&cf[0], &cf[taps], &cf[2 * taps], &cf[3 * taps]};
    const double* cds[4] = {&cd[0], &cd[taps], &cd[2 * taps], &cd[3 * taps]};
    for (kivsrc::PolyKernel kernel : kernels) {
        SCOPED_TRACE(kernel == kivsrc::kPolyKernelSse2 ? "SSE2" : "AVX2");
        const kivsrc::PolyDotKernels<float> kf = kivsrc::PolyKernelsFloat(kernel);
        const kivsrc::PolyDotKernels<double> kd = kivsrc::PolyKernelsDouble(kernel);
        for (int32_t n : {16, 32, 208, 224}) {
            SCOPED_TRACE(n);
            for (int m = 1; m <= most; ++m) {
                // Sums land stride 3 apart, as the converter's land a row's period apart.
                float sf[3 * kivsrc::kPolyMaxWindows];
                double sd[3 * kivsrc::kPolyMaxWindows];
                kf.sameRow[m - 1](xfs, cfs[0], n, sf, 3);
                kd.sameRow[m - 1](xds, cds[0], n, sd, 3);
                for (int k = 0; k < m; ++k) {
                    const float wf = kivsrc::PolyDotPlain(xfs[k], cfs[0], n);
                    const double wd = kivsrc::PolyDotPlain(xds[k], cds[0], n);
                    EXPECT_EQ(0, std::memcmp(&wf, &sf[3 * k], sizeof wf)) << "float, " << m << " windows";
                    EXPECT_EQ(0, std::memcmp(&wd, &sd[3 * k], sizeof wd)) << "double, " << m << " windows";
                }
            }
            float sf[4];
            double sd[4];
            kf.dot4(xfs, cfs, n, sf);
            kd.dot4(xds, cds, n, sd);
            for (int k = 0; k < 4; ++k) {
                const float wf = kivsrc::PolyDotPlain(xfs[k], cfs[k], n);
                const double wd = kivsrc::PolyDotPlain(xds[k], cds[k], n);
                EXPECT_EQ(0, std::memcmp(&wf, &sf[k], sizeof wf)) << "float, four rows";
                EXPECT_EQ(0, std::memcmp(&wd, &sd[k], sizeof wd)) << "double, four rows";
            }
        }
    }

    // Whole conversions: exact rows and interpolated ones, float and double sums.
    const Pair pairs[] = {{44100, 48000}, {48000, 44100}, {44100, 47999}};
    std::vector<int32_t> values(3000);
    for (int32_t& v : values) v = static_cast<int32_t>(rng());
    for (const Pair& p : pairs) {
        for (SRConverterQuality quality : {kSRConverterHQ, kSRConverterVHQ}) {
            SCOPED_TRACE(std::to_string(p.src) + " -> " + std::to_string(p.dest) +
                         (quality == kSRConverterHQ ? " HQ" : " VHQ"));
            auto conv = Make<int32_t>(p.src, p.dest, quality);
            kivsrc::SetPolyKernel(kivsrc::kPolyKernelPlain);
            const std::vector<int32_t> plain = Convert<int32_t>(*conv, values, {100, 37}, true);
            for (kivsrc::PolyKernel kernel : kernels) {
                ASSERT_TRUE(kivsrc::SetPolyKernel(kernel));
                EXPECT_EQ(plain, Convert<int32_t>(*conv, values, {100, 37}, true));
            }
        }
    }
}

// Byte-swapped sources read as the same values, for every width.
TEST(PolyphaseSRconverter, SwapFlagReadsReversedBytes) {
    std::vector<int32_t> values(700);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>((i * 7919) % 60000) - 30000;
    auto check = [&](auto tag) {
        typedef decltype(tag) T;
        PolyphaseSRconverter<T> plain(44100, 48000, false, kSRConverterHQ);
        PolyphaseSRconverter<T> swapped(44100, 48000, true, kSRConverterHQ);
        std::vector<T> in = convtest::MakeBuffer<T>(values), rev;
        for (const T& s : in) rev.push_back(convtest::Swapped(s));
        const int32_t limit = plain.Preflight(700, 700);
        swapped.Preflight(700, 700);
        std::vector<T> a(static_cast<size_t>(limit)), b(static_cast<size_t>(limit));
        const int32_t na = plain.Process(in.data(), 700, a.data(), nullptr, true);
        const int32_t nb = swapped.Process(rev.data(), 700, b.data(), nullptr, true);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(convtest::Values(a.data(), na), convtest::Values(b.data(), nb));
    };
    check(int16_t());
    check(Packed24BitSample());
    check(int32_t());
}

// Full-scale input past the limits comes out clipped to the type's range, rounded to nearest.
TEST(PolyphaseSRconverter, OutputsRoundToNearestAndClip) {
    struct Case {
        const char* name;
        int32_t value;
        int32_t want;
    };
    // A steady value passes unchanged (the filter's gain at 0 Hz is 1 to far better than half a
    // step); the extremes stay inside the range.
    const Case cases[] = {{"small negative", -5, -5}, {"small positive", 5, 5}, {"lowest", -32768, -32768},
                          {"highest", 32767, 32767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto conv = Make<int16_t>(44100, 48000, kSRConverterHQ);
        const std::vector<int32_t> out = Convert<int16_t>(*conv, std::vector<int32_t>(3000, c.value), {512}, true);
        for (size_t i = 300; i + 300 < out.size(); ++i) ASSERT_EQ(c.want, out[i]) << i;
    }
    // Samples +max, +max, -max, -max, ... are a sine at a quarter of the rate whose peaks, 3 dB
    // over full scale, fall between them: at the new rate those samples clip rather than wrap,
    // and the others are the exact result rounded (to within the 16-bit filter's own error).
    std::vector<int32_t> square(3000);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 2) % 2 ? -32767 : 32767;
    auto conv = Make<int16_t>(44100, 48000, kSRConverterHQ);
    const std::vector<int32_t> out = Convert<int16_t>(*conv, square, {512}, true);
    const std::vector<double> exact = ExactlyRounded(square, 44100, 48000, 16);
    ASSERT_EQ(exact.size(), out.size());
    int clipped = 0;
    for (size_t i = 300; i + 300 < out.size(); ++i) {
        const double want = std::min(32767.0, std::max(-32768.0, exact[i]));
        ASSERT_LE(std::fabs(out[i] - want), 1.0) << i;
        clipped += exact[i] > 32767.0 || exact[i] < -32768.0;
    }
    EXPECT_GT(clipped, 0);
}

TEST(PolyphaseSRconverter, SizesAndState) {
    struct Case {
        const char* name;
        int32_t src, dest;
        SRConverterQuality quality;
        int32_t wantPhases;  // 0: interpolated
    };
    const Case cases[] = {
        {"44100 -> 48000 HQ", 44100, 48000, kSRConverterHQ, 160},
        {"48000 -> 44100 VHQ", 48000, 44100, kSRConverterVHQ, 147},
        {"48000 -> 96000", 48000, 96000, kSRConverterHQ, 2},
        {"96000 -> 48000", 96000, 48000, kSRConverterHQ, 1},
        {"44100 -> 47999 interpolates", 44100, 47999, kSRConverterVHQ, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyphaseSRconverter<Packed24BitSample> conv(c.src, c.dest, false, c.quality);
        EXPECT_EQ(c.quality, conv.GetQualityType());
        EXPECT_EQ(0u, conv.GetAllocUsageInBytes());
        const int32_t limit = conv.Preflight(1024, -1);
        EXPECT_EQ(c.wantPhases, conv.GetPhases());
        EXPECT_EQ(0, conv.GetTaps() % kivsrc::kPolyTapMultiple);
        // Enough room for a final buffer that also delivers the held-back outputs.
        const int64_t held = (static_cast<int64_t>(1024 + conv.GetLookAhead()) * c.dest + c.src - 1) / c.src;
        EXPECT_GE(limit, held);
        EXPECT_GT(conv.GetAllocUsageInBytes(), 0u);
        EXPECT_EQ(128, conv.GetMinSafeInputAmountInSamples());
        EXPECT_EQ(128, conv.GetMinSafePreFeedAmountInSamples());
        conv.Reset();
        EXPECT_FALSE(conv.IsPreflighted());
        EXPECT_EQ(limit, conv.Preflight(1024, -1));
    }
    // New rates design a new filter at the next Preflight.
    PolyphaseSRconverter<int16_t> conv(44100, 48000, false, kSRConverterHQ);
    conv.Preflight(512, -1);
    EXPECT_EQ(160, conv.GetPhases());
    EXPECT_TRUE(conv.ReConfigure(48000, 96000, false));
    conv.Preflight(512, -1);
    EXPECT_EQ(2, conv.GetPhases());
}

// The coefficients are centred on the output's position: mirror images about it, summing to 1.
TEST(PolyphaseSRconverter, FilterIsCentred) {
    for (const Pair& p : kPairs) {
        SCOPED_TRACE(std::to_string(p.src) + " -> " + std::to_string(p.dest));
        PolyphaseSRconverter<int32_t> conv(p.src, p.dest, false, kSRConverterVHQ);
        conv.Preflight(64, -1);
        const int32_t n = conv.GetTaps();
        const int32_t first = conv.GetLookAhead() - n + 1;
        std::vector<double> c(static_cast<size_t>(n));
        conv.CoefficientsAt(0.5, c.data());
        double sum = 0;
        for (int32_t j = 0; j < n; ++j) {
            sum += c[j];
            // Tap j lies first + j - 0.5 from the position; its mirror is tap 1 - 2 first - j.
            const int32_t m = 1 - 2 * first - j;
            if (m >= 0 && m < n) {
                EXPECT_NEAR(c[j], c[m], 1e-12) << j;
            } else {
                EXPECT_EQ(0.0, c[j]) << j;
            }
        }
        EXPECT_NEAR(1.0, sum, 1e-7);
    }
}

TEST(PolyphaseSRconverter, Refusals) {
    ExpectXError([] { PolyphaseSRconverter<int16_t> c(44100, 48000, false, kSRConverterSinc257); },
                 "CORE_INVALID_VALUE",
                 {S("str className", "PolyphaseSRconverter"), S("str valName", "quality"), I("int32 val", kSRConverterSinc257)});
    struct Case {
        const char* name;
        int32_t src, dest;
        const char* valName;
        int32_t val, minVal, maxVal;
    };
    const Case cases[] = {
        {"source rate 0", 0, 48000, "srcRateInSamplesPerSec", 0, 1, 768000},
        {"source rate too high", 768001, 48000, "srcRateInSamplesPerSec", 768001, 1, 768000},
        {"destination rate 0", 48000, 0, "destRateInSamplesPerSec", 0, 1500, 768000},
        {"fall steeper than 32 : 1", 96000, 2999, "destRateInSamplesPerSec", 2999, 3000, 768000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyphaseSRconverter<int16_t> conv(c.src, c.dest, false, kSRConverterHQ);
        ExpectXError([&] { conv.Preflight(256, -1); }, "CORE_INTEGER_OUT_OF_RANGE",
                     {S("str className", "PolyphaseSRconverter"), S("str methodName", "Preflight"), S("str valName", c.valName),
                      I("int32 val", c.val), I("int32 minVal", c.minVal), I("int32 maxVal", c.maxVal)});
        EXPECT_FALSE(conv.IsPreflighted());
    }
    PolyphaseSRconverter<int16_t> conv(44100, 48000, false, kSRConverterVHQ);
    std::vector<int16_t> in(300), out(400);
    ExpectXError([&] { conv.Process(in.data(), 10, out.data(), nullptr, false); }, "CORE_UNABLE_TO_DO",
                 {S("str className", "PolyphaseSRconverter"), S("str methodName", "Process")});
    conv.Preflight(256, -1);
    ExpectXError([&] { conv.Process(in.data(), 257, out.data(), nullptr, false); }, "CORE_INTEGER_OUT_OF_RANGE",
                 {S("str className", "PolyphaseSRconverter"), S("str valName", "nIn"), I("int32 val", 257), I("int32 maxVal", 256)});
    ExpectXError([&] { conv.Process(in.data(), 10, nullptr, nullptr, false); }, "CORE_PTR_IS_NULL",
                 {S("str className", "PolyphaseSRconverter"), S("str pointerName", "out")});
    EXPECT_EQ(0, conv.GetSamplesInTotal());
}
