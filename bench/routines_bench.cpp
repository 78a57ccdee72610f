// Sample routines beside the physical limit (memcpy of the float buffer's bytes) and beside
// libsamplerate's conversion helpers, at 4096 samples (cache-resident) and 4 Mi samples
// (memory-bound). Ends with one "ratio NAME VALUE" line per goal.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "AudioSampleHighPerfExport.h"

namespace {
using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;

constexpr int64_t kSmall = 4096;
constexpr int64_t kLarge = 4 * 1024 * 1024;

// A 64-byte aligned array. Each buffer of a set starts at its own offset modulo 4096, so that
// no two of them alias in the load/store queues; libc's memcpy also wants the 64-byte mutual
// alignment for its fast path (without it, it is several times slower on some processors).
template <class T>
class Aligned {
public:
    Aligned(size_t n, size_t stagger) {
        iBase = static_cast<char*>(std::aligned_alloc(4096, (n * sizeof(T) + 8192 + 4095) / 4096 * 4096));
        iData = reinterpret_cast<T*>(iBase + stagger * 64 * 5);
    }
    ~Aligned() { std::free(iBase); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    T* data() { return iData; }
    T& operator[](size_t i) { return iData[i]; }

private:
    char* iBase;
    T* iData;
};

// Buffers shared by every benchmark of one size, filled once with full-scale noise.
struct Buffers {
    Aligned<float> f1, f2;
    Aligned<int16_t> s;
    Aligned<int32_t> w;
    Aligned<char> c;
    explicit Buffers(size_t n) : f1(n, 0), f2(n, 1), s(n, 2), w(n, 3), c(3 * n, 4) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        for (size_t i = 0; i < n; ++i) {
            f1[i] = d(rng);
            f2[i] = d(rng);
        }
        E::Flt32ToLEFix16(f1.data(), s.data(), static_cast<uint32_t>(n));
        E::Flt32ToLEFix32(f1.data(), w.data(), static_cast<uint32_t>(n), nullptr);
        E::Flt32ToLEFix24(f1.data(), c.data(), static_cast<uint32_t>(n), nullptr);
    }
};

Buffers& For(int64_t n) {
    static Buffers small(kSmall), large(kLarge);
    return n == kSmall ? small : large;
}

template <class Fn>
void Run(benchmark::State& state, Fn fn) {
    const int64_t n = state.range(0);
    Buffers& b = For(n);
    for (auto _ : state) {
        fn(b, n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

#define KIV_BENCH(name, ...)                                                                             \
    void BM_##name(benchmark::State& state) { Run(state, [](Buffers & b, int64_t n) { __VA_ARGS__; }); } \
    BENCHMARK(BM_##name)->Arg(kSmall)->Arg(kLarge)->MinTime(0.3)

const auto u32 = [](int64_t n) { return static_cast<uint32_t>(n); };
const auto i32 = [](int64_t n) { return static_cast<int32_t>(n); };

KIV_BENCH(memcpy, std::memcpy(b.f2.data(), b.f1.data(), size_t(n) * 4));
KIV_BENCH(Flt32ToLEFix16, E::Flt32ToLEFix16(b.f1.data(), b.s.data(), u32(n)));
KIV_BENCH(peer_float_to_short, src_float_to_short_array(b.f1.data(), b.s.data(), i32(n)));
KIV_BENCH(LEFix16ToFlt32, E::LEFix16ToFlt32(b.s.data(), b.f2.data(), u32(n), 1.0f));
KIV_BENCH(peer_short_to_float, src_short_to_float_array(b.s.data(), b.f2.data(), i32(n)));
KIV_BENCH(Flt32ToLEFix24, E::Flt32ToLEFix24(b.f1.data(), b.c.data(), u32(n), nullptr));
KIV_BENCH(LEFix24ToFlt32, E::LEFix24ToFlt32(b.c.data(), b.f2.data(), u32(n), 1.0f, nullptr));
KIV_BENCH(Flt32ToLEFix32, E::Flt32ToLEFix32(b.f1.data(), b.w.data(), u32(n), nullptr));
KIV_BENCH(peer_float_to_int, src_float_to_int_array(b.f1.data(), reinterpret_cast<int*>(b.w.data()), i32(n)));
KIV_BENCH(LEFix32ToFlt32, E::LEFix32ToFlt32(b.w.data(), b.f2.data(), u32(n), 1.0f, nullptr));
KIV_BENCH(peer_int_to_float, src_int_to_float_array(reinterpret_cast<int*>(b.w.data()), b.f2.data(), i32(n)));
// Constant gain; then a ramp whose serial sums never round, and one whose sums round at every
// step (formed in parallel binade by binade).
KIV_BENCH(SumToBuffer, E::SumToBuffer(b.f2.data(), b.f1.data(), i32(n), 0.5f, 0.0f));
KIV_BENCH(SumToBuffer_exact_ramp, E::SumToBuffer(b.f2.data(), b.f1.data(), i32(n), 0.0f, 0x1p-24f));
KIV_BENCH(SumToBuffer_rounding_ramp, E::SumToBuffer(b.f2.data(), b.f1.data(), i32(n), 0.7f, -1e-7f));
KIV_BENCH(QuantizeBuffer, {
    int32_t peak;
    benchmark::DoNotOptimize(E::QuantizeBuffer(b.f1.data(), b.f2.data(), i32(n), &peak));
});
// Four identical stable sections (b0 b1 b2 a1 a2).
float sEqCoefs[20] = {0.98f, -1.9f, 0.95f, -1.9f, 0.93f, 0.98f, -1.9f, 0.95f, -1.9f, 0.93f,
                      0.98f, -1.9f, 0.95f, -1.9f, 0.93f, 0.98f, -1.9f, 0.95f, -1.9f, 0.93f};
float sEqState[8] = {};
KIV_BENCH(ApplyEQfilter_4_stages, E::ApplyEQfilter(b.f1.data(), b.f2.data(), sEqCoefs, sEqState, 4, i32(n), 1));

// Keeps every run's samples per second, keyed "name/size".
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rates[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double Rate(const Collector& c, const std::string& name, int64_t n) {
    auto it = c.rates.find("BM_" + name + "/" + std::to_string(n) + "/min_time:0.300");
    return it == c.rates.end() ? 0.0 : it->second;
}

}  // namespace

int main(int argc, char** argv) {
    E::Init();
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    struct Pair {
        const char* ours;
        const char* peer;
    };
    const Pair peers[] = {{"Flt32ToLEFix16", "peer_float_to_short"},
                          {"LEFix16ToFlt32", "peer_short_to_float"},
                          {"Flt32ToLEFix32", "peer_float_to_int"},
                          {"LEFix32ToFlt32", "peer_int_to_float"}};
    const char* all[] = {"Flt32ToLEFix16", "LEFix16ToFlt32", "Flt32ToLEFix24", "LEFix24ToFlt32", "Flt32ToLEFix32",
                         "LEFix32ToFlt32", "SumToBuffer", "SumToBuffer_exact_ramp", "SumToBuffer_rounding_ramp",
                         "QuantizeBuffer", "ApplyEQfilter_4_stages"};

    std::printf("\n%-28s %10s %16s %10s %10s\n", "routine", "samples", "Msamples/s", "/memcpy", "/peer");
    for (int64_t n : {kSmall, kLarge}) {
        const double mem = Rate(collector, "memcpy", n);
        std::printf("%-28s %10lld %16.1f\n", "memcpy (4 bytes/sample)", static_cast<long long>(n), mem / 1e6);
        for (const char* name : all) {
            const double r = Rate(collector, name, n);
            double peer = 0.0;
            for (const Pair& p : peers)
                if (std::string(p.ours) == name) peer = Rate(collector, p.peer, n);
            std::printf("%-28s %10lld %16.1f %10.2f", name, static_cast<long long>(n), r / 1e6, mem > 0 ? r / mem : 0.0);
            if (peer > 0) std::printf(" %10.2f", r / peer);
            std::printf("\n");
        }
    }
    // One line per goal. Against the peer the smaller of the two sizes' ratios counts.
    std::printf("\n");
    for (const Pair& p : peers) {
        double worst = 0.0;
        for (int64_t n : {kSmall, kLarge}) {
            const double peer = Rate(collector, p.peer, n);
            const double ratio = peer > 0 ? Rate(collector, p.ours, n) / peer : 0.0;
            worst = (n == kSmall || ratio < worst) ? ratio : worst;
        }
        std::printf("ratio %s_vs_peer %.2f\n", p.ours, worst);
    }
    const double mem = Rate(collector, "memcpy", kSmall);
    for (const char* name : {"Flt32ToLEFix16", "LEFix16ToFlt32", "Flt32ToLEFix32", "LEFix32ToFlt32", "SumToBuffer"})
        std::printf("ratio %s_vs_memcpy %.2f\n", name, mem > 0 ? Rate(collector, name, kSmall) / mem : 0.0);
    benchmark::Shutdown();
    return 0;
}
