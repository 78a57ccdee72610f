// Sample-rate converters beside libsamplerate, speexdsp and libsoxr, in one run: throughput on
// one core, SINAD of a 997 Hz sine at -1 dBFS, the worst alias or image level over single tones
// from 0.05 to 0.45 of the lower rate, and the passband deviation at 0.4 of the lower rate, for
// 44100 -> 48000 and 48000 -> 44100, 16-bit and 24-bit mono. The settings take turns, one timed
// run each per round, for seven rounds; each throughput is the median of its runs. Ends with one
// "ratio" line per figure for scripts: the median over the rounds of ours over the peer within
// each round.
//
// Usage: src_bench [--quick]   (--quick shortens the timed loops, for a smoke run)
#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KIVSampleTypes.h"
#include "SRconverter.h"
#include "CpuFeatures.h"
#include "converters/SincKernels.h"

namespace {

const double kPi = 3.14159265358979323846;
int gRounds = 7;
double gTimedSeconds = 0.09;  // per run: about 0.6 s per setting over the rounds

// ------------------------------------------------------------------ the contenders

// The same input in each form a contender takes: 16-bit, packed 24-bit, and floats scaled to
// +-1. Converting to a contender's form is done before timing.
struct Input {
    const int16_t* s16;
    const Packed24BitSample* p24;
    const float* f;
};

// One converter setting under test. Output goes out as doubles scaled to +-1, quantized to the
// width as a pipeline of that width would store it.
class Contender {
public:
    virtual ~Contender() = default;
    virtual void Start(int src, int dest, int bits) = 0;
    // Converts n samples; appends the outputs to out when out is non-null.
    virtual void Process(const Input& in, size_t n, bool last, std::vector<double>* out) = 0;
    virtual void Stop() = 0;
};

double quantize(double v, int bits) {
    const double scale = bits == 16 ? 32768.0 : 8388608.0;
    double q = std::nearbyint(v * scale);
    q = std::min(std::max(q, -scale), scale - 1);
    return q / scale;
}

class Ours : public Contender {
public:
    explicit Ours(int quality) : iQuality(quality) {}
    void Start(int src, int dest, int bits) override {
        iBits = bits;
        if (bits == 16) {
            i16.reset(Allocate16BitSRconverter(static_cast<SRConverterQuality>(iQuality), src, dest, false));
            iLimit = i16->Preflight(kBlock, -1);
        } else {
            i24.reset(Allocate24BitSRconverter(static_cast<SRConverterQuality>(iQuality), src, dest, false));
            iLimit = i24->Preflight(kBlock, -1);
        }
        iOut16.resize(static_cast<size_t>(iLimit));
        iOut24.resize(static_cast<size_t>(iLimit));
    }
    void Process(const Input& in, size_t n, bool last, std::vector<double>* out) override {
        for (size_t at = 0; at < n; at += kBlock) {
            const int32_t m = static_cast<int32_t>(std::min<size_t>(kBlock, n - at));
            const bool fin = last && at + static_cast<size_t>(m) == n;
            int32_t got;
            if (iBits == 16) {
                got = i16->Process(in.s16 + at, m, iOut16.data(), nullptr, fin);
                if (out) {
                    for (int32_t i = 0; i < got; ++i) out->push_back(iOut16[i] / 32768.0);
                }
            } else {
                got = i24->Process(in.p24 + at, m, iOut24.data(), nullptr, fin);
                if (out) {
                    for (int32_t i = 0; i < got; ++i) out->push_back(static_cast<int32_t>(iOut24[i]) / 8388608.0);
                }
            }
        }
    }
    void Stop() override {
        i16.reset();
        i24.reset();
    }

private:
    static const int32_t kBlock = 1024;
    int iQuality;
    int iBits = 16;
    int32_t iLimit = 0;
    std::unique_ptr<SpecificSRconverterBase<int16_t>> i16;
    std::unique_ptr<SpecificSRconverterBase<Packed24BitSample>> i24;
    std::vector<int16_t> iOut16;
    std::vector<Packed24BitSample> iOut24;
};

// libsamplerate works on floats: the 16- and 24-bit values are given to it as floats.
class LibSamplerate : public Contender {
public:
    explicit LibSamplerate(int type) : iType(type) {}
    void Start(int src, int dest, int bits) override {
        int err = 0;
        iState = src_new(iType, 1, &err);
        iRatio = static_cast<double>(dest) / src;
        iBits = bits;
        iOut.resize(4096);
    }
    void Process(const Input& in, size_t n, bool last, std::vector<double>* out) override {
        const float* inF = in.f;
        SRC_DATA d;
        std::memset(&d, 0, sizeof d);
        d.src_ratio = iRatio;
        for (size_t at = 0; at < n;) {
            const size_t m = std::min<size_t>(1024, n - at);
            d.data_in = inF + at;
            d.input_frames = static_cast<long>(m);
            d.data_out = iOut.data();
            d.output_frames = static_cast<long>(iOut.size());
            d.end_of_input = last && at + m == n;
            src_process(iState, &d);
            collect(d.output_frames_gen, out);
            at += static_cast<size_t>(d.input_frames_used);
        }
        if (last) {
            do {
                d.data_in = inF;
                d.input_frames = 0;
                d.data_out = iOut.data();
                d.output_frames = static_cast<long>(iOut.size());
                d.end_of_input = 1;
                src_process(iState, &d);
                collect(d.output_frames_gen, out);
            } while (d.output_frames_gen > 0);
        }
    }
    void Stop() override { iState = src_delete(iState); }

private:
    void collect(long n, std::vector<double>* out) {
        if (!out) return;
        for (long i = 0; i < n; ++i) out->push_back(quantize(iOut[i], iBits));
    }
    int iType;
    SRC_STATE* iState = nullptr;
    double iRatio = 1;
    int iBits = 16;
    std::vector<float> iOut;
};

// speexdsp: its 16-bit interface for 16-bit samples, floats for 24-bit ones.
class Speex : public Contender {
public:
    explicit Speex(int quality) : iQuality(quality) {}
    void Start(int src, int dest, int bits) override {
        int err = 0;
        iState = speex_resampler_init(1, src, dest, iQuality, &err);
        iBits = bits;
        iOut16.resize(4096);
        iOutF.resize(4096);
        iLatency = speex_resampler_get_input_latency(iState);
    }
    void Process(const Input& in, size_t n, bool last, std::vector<double>* out) override {
        for (size_t at = 0; at < n;) {
            const size_t m = std::min<size_t>(1024, n - at);
            spx_uint32_t ilen = static_cast<spx_uint32_t>(m), olen = 4096;
            if (iBits == 16) {
                speex_resampler_process_int(iState, 0, in.s16 + at, &ilen, iOut16.data(), &olen);
                if (out) {
                    for (spx_uint32_t i = 0; i < olen; ++i) out->push_back(iOut16[i] / 32768.0);
                }
            } else {
                speex_resampler_process_float(iState, 0, in.f + at, &ilen, iOutF.data(), &olen);
                if (out) {
                    for (spx_uint32_t i = 0; i < olen; ++i) out->push_back(quantize(iOutF[i], iBits));
                }
            }
            at += ilen;
        }
        if (last) {
            // Flush the filter with zeros.
            const size_t nz = static_cast<size_t>(iLatency) + 16;
            std::vector<int16_t> z16(nz, 0);
            std::vector<Packed24BitSample> z24(nz);
            std::vector<float> zf(nz, 0.0f);
            Process(Input{z16.data(), z24.data(), zf.data()}, nz, false, out);
        }
    }
    void Stop() override { speex_resampler_destroy(iState); }

private:
    int iQuality;
    SpeexResamplerState* iState = nullptr;
    int iBits = 16;
    int iLatency = 0;
    std::vector<spx_int16_t> iOut16;
    std::vector<float> iOutF;
};

// libsoxr: 16-bit integers for 16-bit samples, floats for 24-bit ones; one thread, no dither.
class Soxr : public Contender {
public:
    explicit Soxr(unsigned long recipe) : iRecipe(recipe) {}
    void Start(int src, int dest, int bits) override {
        iBits = bits;
        soxr_io_spec_t io = soxr_io_spec(bits == 16 ? SOXR_INT16_I : SOXR_FLOAT32_I,
                                         bits == 16 ? SOXR_INT16_I : SOXR_FLOAT32_I);
        // Plain rounding to 16 bits, as the others do, rather than added dither noise.
        io.flags |= SOXR_NO_DITHER;
        const soxr_quality_spec_t q = soxr_quality_spec(iRecipe, 0);
        const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        soxr_error_t err = nullptr;
        iState = soxr_create(src, dest, 1, &err, &io, &q, &rt);
        iOut16.resize(4096);
        iOutF.resize(4096);
    }
    void Process(const Input& in, size_t n, bool last, std::vector<double>* out) override {
        for (size_t at = 0; at < n;) {
            const size_t m = std::min<size_t>(1024, n - at);
            size_t idone = 0, odone = 0;
            if (iBits == 16) {
                soxr_process(iState, in.s16 + at, m, &idone, iOut16.data(), iOut16.size(), &odone);
            } else {
                soxr_process(iState, in.f + at, m, &idone, iOutF.data(), iOutF.size(), &odone);
            }
            collect(odone, out);
            at += idone;
        }
        if (last) {
            size_t odone = 0;
            do {
                soxr_process(iState, nullptr, 0, nullptr, iBits == 16 ? static_cast<void*>(iOut16.data())
                                                                      : static_cast<void*>(iOutF.data()),
                             4096, &odone);
                collect(odone, out);
            } while (odone > 0);
        }
    }
    void Stop() override { soxr_delete(iState); }

private:
    void collect(size_t n, std::vector<double>* out) {
        if (!out) return;
        for (size_t i = 0; i < n; ++i) out->push_back(iBits == 16 ? iOut16[i] / 32768.0 : quantize(iOutF[i], iBits));
    }
    unsigned long iRecipe;
    soxr_t iState = nullptr;
    int iBits = 16;
    std::vector<int16_t> iOut16;
    std::vector<float> iOutF;
};

struct Setting {
    std::string library;
    std::string name;
    int sincTaps;  // ours only, 0 otherwise
    std::unique_ptr<Contender> (*make)(int);
    int param;
};

std::vector<Setting> allSettings() {
    std::vector<Setting> s;
    const char* ourNames[] = {"0 same-or-silence", "1 nearest", "2 linear", "3 sinc Q9",
                              "4 sinc Q17",        "5 sinc Q33", "6 sinc Q129", "7 sinc Q257"};
    const int taps[] = {0, 0, 0, 9, 17, 33, 129, 257};
    for (int q = 0; q < 8; ++q) {
        s.push_back({"ours", ourNames[q], taps[q], [](int p) { return std::unique_ptr<Contender>(new Ours(p)); }, q});
    }
    s.push_back({"ours", "8 HQ", 0, [](int p) { return std::unique_ptr<Contender>(new Ours(p)); }, kSRConverterHQ});
    s.push_back({"ours", "9 VHQ", 0, [](int p) { return std::unique_ptr<Contender>(new Ours(p)); }, kSRConverterVHQ});
    const std::pair<const char*, int> src[] = {{"SINC_FASTEST", SRC_SINC_FASTEST},
                                               {"SINC_MEDIUM_QUALITY", SRC_SINC_MEDIUM_QUALITY},
                                               {"SINC_BEST_QUALITY", SRC_SINC_BEST_QUALITY},
                                               {"LINEAR", SRC_LINEAR},
                                               {"ZERO_ORDER_HOLD", SRC_ZERO_ORDER_HOLD}};
    for (const auto& p : src) {
        s.push_back({"libsamplerate", p.first, 0, [](int t) { return std::unique_ptr<Contender>(new LibSamplerate(t)); },
                     p.second});
    }
    for (int q : {0, 3, 5, 8, 10}) {
        s.push_back({"speexdsp", "quality " + std::to_string(q), 0,
                     [](int t) { return std::unique_ptr<Contender>(new Speex(t)); }, q});
    }
    const std::pair<const char*, int> sox[] = {
        {"QQ", SOXR_QQ}, {"LQ", SOXR_LQ}, {"MQ", SOXR_MQ}, {"HQ", SOXR_HQ}, {"VHQ", SOXR_VHQ}};
    for (const auto& p : sox) {
        s.push_back({"libsoxr", p.first, 0, [](int t) { return std::unique_ptr<Contender>(new Soxr(t)); }, p.second});
    }
    return s;
}

// ------------------------------------------------------------------ measurements

struct Signal {
    std::vector<int32_t> values;
    std::vector<int16_t> s16;
    std::vector<Packed24BitSample> p24;
    std::vector<float> floats;
    Input view() const { return Input{s16.data(), p24.data(), floats.data()}; }
};

// A sine of frequency f (Hz) at rate sr, amplitude -1 dBFS, quantized to the width.
Signal makeSine(double f, int sr, double seconds, int bits) {
    Signal s;
    const double scale = bits == 16 ? 32768.0 : 8388608.0;
    const double amp = std::pow(10.0, -1.0 / 20.0);
    const size_t n = static_cast<size_t>(seconds * sr);
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = static_cast<int32_t>(std::nearbyint(amp * std::sin(2 * kPi * f * i / sr) * scale));
        s.values.push_back(v);
        s.s16.push_back(static_cast<int16_t>(bits == 16 ? v : 0));
        s.p24.push_back(Packed24BitSample(v));
        s.floats.push_back(static_cast<float>(v / scale));
    }
    return s;
}

// Least-squares fit of a sine of the known frequency (with offset) to the middle of y;
// returns the tone's power and the power of what is left.
struct Fit {
    double tonePower;
    double restPower;
};

Fit fitSine(const std::vector<double>& y, double f, int sr, size_t skip) {
    double a[3][3] = {{0}}, b[3] = {0};
    const size_t lo = skip, hi = y.size() > 2 * skip ? y.size() - skip : skip;
    for (size_t i = lo; i < hi; ++i) {
        const double w = 2 * kPi * f * i / sr;
        const double r[3] = {std::sin(w), std::cos(w), 1.0};
        for (int u = 0; u < 3; ++u) {
            b[u] += r[u] * y[i];
            for (int v = 0; v < 3; ++v) a[u][v] += r[u] * r[v];
        }
    }
    // Gaussian elimination of the 3 x 3 normal equations.
    for (int c = 0; c < 3; ++c) {
        for (int r = c + 1; r < 3; ++r) {
            const double m = a[r][c] / a[c][c];
            for (int k = c; k < 3; ++k) a[r][k] -= m * a[c][k];
            b[r] -= m * b[c];
        }
    }
    double x[3];
    for (int c = 2; c >= 0; --c) {
        double t = b[c];
        for (int k = c + 1; k < 3; ++k) t -= a[c][k] * x[k];
        x[c] = t / a[c][c];
    }
    double rest = 0;
    for (size_t i = lo; i < hi; ++i) {
        const double w = 2 * kPi * f * i / sr;
        const double e = y[i] - (x[0] * std::sin(w) + x[1] * std::cos(w) + x[2]);
        rest += e * e;
    }
    const size_t n = hi > lo ? hi - lo : 1;
    return Fit{(x[0] * x[0] + x[1] * x[1]) / 2, rest / n};
}

std::vector<double> convertAll(Contender& c, const Signal& s, int src, int dest, int bits) {
    std::vector<double> out;
    c.Start(src, dest, bits);
    c.Process(s.view(), s.values.size(), true, &out);
    c.Stop();
    return out;
}

// Input samples per second: blocks of 1024 input samples of a sine, for a timed stretch.
double measureThroughput(Contender& c, const Signal& s, int src, int dest, int bits) {
    c.Start(src, dest, bits);
    c.Process(s.view(), s.values.size() / 4, false, nullptr);  // warm up
    size_t fed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        c.Process(s.view(), s.values.size(), false, nullptr);
        fed += s.values.size();
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (elapsed < gTimedSeconds);
    c.Stop();
    return fed / elapsed;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Result {
    std::vector<double> runs;  // input samples per second, one per round
    double throughput = 0;  // median of the runs
    double sinad = 0;       // dB
    double worstAlias = 0;  // dB relative to the tone (negative)
    double passbandDev = 0; // dB at 0.4 of the lower rate
    double quality = 0;     // min(SINAD, -worstAlias)
};

// The tone figures; they do not depend on the machine's load, so they are measured once.
Result measureQuality(const Setting& st, int src, int dest, int bits) {
    Result r;
    const int lower = std::min(src, dest);
    const size_t skip = 8192;
    {
        auto c = st.make(st.param);
        const Signal s = makeSine(997.0, src, 2.0, bits);
        const Fit f = fitSine(convertAll(*c, s, src, dest, bits), 997.0, dest, skip);
        r.sinad = f.tonePower > 0 ? 10 * std::log10(f.tonePower / f.restPower) : -INFINITY;
    }
    if (!std::isfinite(r.sinad)) {
        r.quality = -INFINITY;
        r.worstAlias = 0;
        r.passbandDev = 0;
    }
    double worst = -1e9;
    for (int k = 1; k <= 9 && std::isfinite(r.sinad); ++k) {
        const double freq = 0.05 * k * lower;
        auto c = st.make(st.param);
        const Signal s = makeSine(freq, src, 1.0, bits);
        const Fit f = fitSine(convertAll(*c, s, src, dest, bits), freq, dest, skip);
        worst = std::max(worst, 10 * std::log10(f.restPower / f.tonePower));
        if (k == 8) {
            const Fit in = fitSine(std::vector<double>(s.floats.begin(), s.floats.end()), freq, src, skip);
            r.passbandDev = 10 * std::log10(f.tonePower / in.tonePower);
        }
    }
    if (std::isfinite(r.sinad)) {
        r.worstAlias = worst;
        r.quality = std::min(r.sinad, -worst);
    }
    return r;
}

// Throughput of every setting, the settings taking turns within each round so that a change
// in how busy the shared machine is falls on all of them alike.
void measureThroughputInRounds(const std::vector<Setting>& settings, std::vector<Result>& results, int src, int dest,
                               int bits) {
    const Signal s = makeSine(997.0, src, 1.0, bits);
    for (int round = 0; round < gRounds; ++round) {
        for (size_t si = 0; si < settings.size(); ++si) {
            auto c = settings[si].make(settings[si].param);
            results[si].runs.push_back(measureThroughput(*c, s, src, dest, bits));
        }
    }
    for (Result& r : results) r.throughput = median(r.runs);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quick")) {
            gRounds = 3;
            gTimedSeconds = 0.01;
        }
    }
    const std::vector<Setting> settings = allSettings();
    struct Case {
        int src, dest, bits;
    };
    const Case cases[] = {{44100, 48000, 16}, {48000, 44100, 16}, {44100, 48000, 24}, {48000, 44100, 24}};
    // results[case][setting]
    std::vector<std::vector<Result>> results;
    for (const Case& c : cases) {
        results.emplace_back();
        for (const Setting& st : settings) results.back().push_back(measureQuality(st, c.src, c.dest, c.bits));
        measureThroughputInRounds(settings, results.back(), c.src, c.dest, c.bits);
    }

    std::printf("| conversion | bits | library | setting | Msamples/s in | SINAD dB | worst alias/image dB | "
                "passband @0.4 dB | quality dB | sinc GMAC/s |\n");
    std::printf("|---|---|---|---|---:|---:|---:|---:|---:|---:|\n");
    for (size_t ci = 0; ci < results.size(); ++ci) {
        const Case& c = cases[ci];
        for (size_t si = 0; si < settings.size(); ++si) {
            const Setting& st = settings[si];
            const Result& r = results[ci][si];
            char macs[32] = "";
            if (st.sincTaps) {
                // Q multiply-adds per output sample.
                std::snprintf(macs, sizeof macs, "%.2f",
                              r.throughput * c.dest / c.src * st.sincTaps / 1e9);
            }
            if (!std::isfinite(r.sinad)) {
                // Silence carries no tone to measure.
                std::printf("| %d -> %d | %d | %s | %s | %.2f | n/a | n/a | n/a | n/a | |\n", c.src, c.dest, c.bits,
                            st.library.c_str(), st.name.c_str(), r.throughput / 1e6);
                continue;
            }
            std::printf("| %d -> %d | %d | %s | %s | %.2f | %.1f | %.1f | %+.3f | %.1f | %s |\n", c.src, c.dest,
                        c.bits, st.library.c_str(), st.name.c_str(), r.throughput / 1e6, r.sinad, r.worstAlias,
                        r.passbandDev, r.quality, macs);
        }
    }

    // Ratios on 44100 -> 48000, 16-bit: ours over the fastest peer setting of at least our
    // quality, or over the best-quality peer setting when none reaches ours. The peer is the
    // fastest within each round; the ratio is the median over the rounds, and the peer named
    // is the fastest by median.
    const std::vector<Result>& base = results[0];
    auto peerIn = [&](size_t ours, auto inGroup, auto speed) {
        int fastest = -1, best = -1;
        for (size_t si = 0; si < settings.size(); ++si) {
            if (!inGroup(settings[si])) continue;
            if (best < 0 || base[si].quality > base[best].quality) best = static_cast<int>(si);
            if (base[si].quality >= base[ours].quality && (fastest < 0 || speed(si) > speed(fastest))) {
                fastest = static_cast<int>(si);
            }
        }
        return fastest >= 0 ? fastest : best;
    };
    auto ratioAgainst = [&](size_t ours, auto inGroup) {
        std::vector<double> perRound;
        for (int round = 0; round < gRounds; ++round) {
            const int peer = peerIn(ours, inGroup, [&](size_t si) { return base[si].runs[round]; });
            perRound.push_back(base[ours].runs[round] / base[peer].runs[round]);
        }
        return std::make_pair(median(perRound), peerIn(ours, inGroup, [&](size_t si) { return base[si].throughput; }));
    };
    auto direct = [](const Setting& s) { return s.library == "libsamplerate" || s.library == "speexdsp"; };
    auto soxr = [](const Setting& s) { return s.library == "libsoxr"; };
    std::printf("\n");
    for (size_t si = 0; si < settings.size(); ++si) {
        if (!settings[si].sincTaps) continue;
        const auto d = ratioAgainst(si, direct);
        const auto x = ratioAgainst(si, soxr);
        // Any direct peer setting at least as good and faster than this quality of ours?
        std::string dominated;
        for (size_t pi = 0; pi < settings.size(); ++pi) {
            if (direct(settings[pi]) && base[pi].quality >= base[si].quality && base[pi].throughput > base[si].throughput) {
                dominated += (dominated.empty() ? "" : ", ") + settings[pi].library + " " + settings[pi].name;
            }
        }
        std::printf("# sinc Q%d: quality %.1f dB, %.2f GMAC/s; direct peer %s %s; soxr peer %s; dominated by: %s\n",
                    settings[si].sincTaps, base[si].quality, base[si].throughput * 48000 / 44100 * settings[si].sincTaps / 1e9,
                    settings[d.second].library.c_str(), settings[d.second].name.c_str(),
                    settings[x.second].name.c_str(), dominated.empty() ? "none" : dominated.c_str());
    }
    {
        // The plain loop keeps one add chain per output: the rate a scalar sum reaches.
        const Signal s = makeSine(997.0, 44100, 1.0, 16);
        kivsrc::SetSincKernel(kivsrc::kSincKernelPlain);
        std::vector<double> runs;
        for (int round = 0; round < gRounds; ++round) {
            Ours plain(kSRConverterSinc257);
            runs.push_back(measureThroughput(plain, s, 44100, 48000, 16));
        }
        const double t = median(runs);
        kivsrc::SetSincKernel(kivsrc::kSincKernelAuto);
        std::printf("# plain tap-by-tap loop, sinc Q257 44100 -> 48000 16-bit: %.2f Msamples/s, %.2f GMAC/s; "
                    "kernel in use: %s\n",
                    t / 1e6, t * 48000 / 44100 * 257 / 1e9, kivcpu::Detected().avx2 ? "AVX2" : "SSE2");
    }
    // The high qualities against libsoxr's of the same name: per round, ours over theirs on
    // 44100 -> 48000 16-bit, the median of those; and whether ours is at least as good on every
    // column of every case (within 0.05 dB, half the printed step).
    auto indexOf = [&](const char* library, const char* name) {
        for (size_t si = 0; si < settings.size(); ++si) {
            if (settings[si].library == library && settings[si].name == name) return si;
        }
        return settings.size();
    };
    struct HighPair {
        const char* ours;
        const char* theirs;
        const char* ratioName;
    };
    const HighPair highs[] = {{"8 HQ", "HQ", "hq_vs_soxr_hq"}, {"9 VHQ", "VHQ", "vhq_vs_soxr_vhq"}};
    std::vector<std::string> highRatios;
    for (const HighPair& h : highs) {
        const size_t o = indexOf("ours", h.ours), t = indexOf("libsoxr", h.theirs);
        std::vector<double> perRound;
        for (int round = 0; round < gRounds; ++round) perRound.push_back(base[o].runs[round] / base[t].runs[round]);
        std::string worse;
        for (size_t ci = 0; ci < results.size(); ++ci) {
            const Result& a = results[ci][o];
            const Result& b = results[ci][t];
            const char* columns[] = {"SINAD", "alias/image", "passband", "quality"};
            const bool ok[] = {a.sinad >= b.sinad - 0.05, a.worstAlias <= b.worstAlias + 0.05,
                               std::fabs(a.passbandDev) <= std::fabs(b.passbandDev) + 0.0005,
                               a.quality >= b.quality - 0.05};
            for (int k = 0; k < 4; ++k) {
                if (ok[k]) continue;
                char where[96];
                std::snprintf(where, sizeof where, "%s%d -> %d %d-bit %s", worse.empty() ? "" : ", ", cases[ci].src,
                              cases[ci].dest, cases[ci].bits, columns[k]);
                worse += where;
            }
        }
        std::printf("# %s against libsoxr %s: at least as good on every column: %s\n", h.ours, h.theirs,
                    worse.empty() ? "yes" : ("no (" + worse + ")").c_str());
        char line[96];
        std::snprintf(line, sizeof line, "ratio %s %.3f\n", h.ratioName, median(perRound));
        highRatios.push_back(line);
    }
    for (size_t si = 0; si < settings.size(); ++si) {
        if (!settings[si].sincTaps) continue;
        std::printf("ratio sinc_q%d_vs_direct_peers %.3f\n", settings[si].sincTaps, ratioAgainst(si, direct).first);
        std::printf("ratio sinc_q%d_vs_soxr %.3f\n", settings[si].sincTaps, ratioAgainst(si, soxr).first);
    }
    for (const std::string& line : highRatios) std::printf("%s", line.c_str());
    return 0;
}
