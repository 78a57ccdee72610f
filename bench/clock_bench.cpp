// TellTime of the kernel clock and of the interpolated clock on a playing device (an audio
// thread runs its 1 ms interrupts), beside clock_gettime(CLOCK_MONOTONIC), the physical floor:
// every TellTime reads the base clock once. Single-threaded, the three take turns for seven
// rounds and each ratio is the median over the rounds of (monotonic cost / TellTime cost) within
// the round. Then four reader threads call each contender while a writer changes the clock's
// rate every 100 microseconds, and the cost per call per reader is reported beside the
// monotonic clock's under the same load. Ends with "ratio NAME VALUE" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "../tests/clocks/ClockTestDevice.h"
#include "KIVInterpolatedPlayerClock.h"
#include "KIVKernelClock.h"

namespace {

using kivtest::AudioThread;
using kivtest::ClockTestDevice;

constexpr int kRounds = 7;
constexpr int64_t kCallsPerRun = 2000000;
constexpr int kReaders = 4;

inline int64_t monotonicNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A playing device with its audio thread and a running clock on it.
struct PlayingClock {
    explicit PlayingClock(bool interpolated) : dev(ClockTestDevice::Make(48000, 48)) {
        dev->ArmAt(1, 0);
        clock = interpolated ? static_cast<KIVKernelClock*>(new KIVInterpolatedPlayerClock(dev))
                             : new KIVKernelClock(dev);
        clock->Start();
        audio = new AudioThread(dev, 1000);
    }
    ~PlayingClock() {
        delete audio;
        clock->Dispose();
        dev->Dispose();
    }
    int64_t Tell() {
        int64_t t = 0;
        clock->TellTime(&t);
        return t;
    }
    ClockTestDevice* dev;
    KIVKernelClock* clock;
    AudioThread* audio = nullptr;
};

PlayingClock* gKernel = nullptr;
PlayingClock* gInterp = nullptr;

void BM_Monotonic(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(monotonicNow());
}
BENCHMARK(BM_Monotonic);

void BM_KernelTellTime(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(gKernel->Tell());
}
BENCHMARK(BM_KernelTellTime);

void BM_InterpolatedTellTime(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(gInterp->Tell());
}
BENCHMARK(BM_InterpolatedTellTime);

// Nanoseconds per call of fn over kCallsPerRun calls.
double nsPerCall(const std::function<int64_t()>& fn) {
    int64_t sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < kCallsPerRun; ++i) sink += fn();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sink);
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / kCallsPerRun;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Four readers call fn for a fixed time while a writer changes the rate of `writerClock` every
// 100 microseconds; nanoseconds per call per reader (the median reader).
double contendedNsPerCall(const std::function<int64_t()>& fn, KIVKernelClock* writerClock) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<double> perReader(kReaders, 0.0);
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            while (!go.load()) std::this_thread::yield();
            int64_t calls = 0, sink = 0;
            const auto t0 = std::chrono::steady_clock::now();
            while (!stop.load(std::memory_order_relaxed)) {
                for (int i = 0; i < 256; ++i) sink += fn();
                calls += 256;
            }
            const auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(sink);
            perReader[r] = std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(calls);
        });
    }
    std::thread writer([&] {
        const double rates[] = {1.0, 2.0, 0.5, 1.5};
        int i = 0;
        while (!go.load()) std::this_thread::yield();
        while (!stop.load()) {
            writerClock->SetPlayRate(rates[i++ % 4]);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        writerClock->SetPlayRate(1.0);
    });
    go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.store(true);
    for (std::thread& t : readers) t.join();
    writer.join();
    return median(perReader);
}

}  // namespace

int main(int argc, char** argv) {
    PlayingClock kernel(false), interp(true);
    gKernel = &kernel;
    gInterp = &interp;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Single-threaded: the three take turns within each round.
    std::vector<double> mono, kern, intp, kernRatio, intpRatio;
    for (int round = 0; round < kRounds; ++round) {
        const double m = nsPerCall(monotonicNow);
        const double k = nsPerCall([] { return gKernel->Tell(); });
        const double i = nsPerCall([] { return gInterp->Tell(); });
        mono.push_back(m);
        kern.push_back(k);
        intp.push_back(i);
        kernRatio.push_back(m / k);
        intpRatio.push_back(m / i);
    }
    std::printf("single reader, ns per call (median of %d rounds):\n", kRounds);
    std::printf("  clock_gettime(CLOCK_MONOTONIC) %8.1f\n", median(mono));
    std::printf("  kernel clock TellTime          %8.1f\n", median(kern));
    std::printf("  interpolated clock TellTime    %8.1f\n", median(intp));

    // Four readers against a writer changing the rate every 100 us; the monotonic clock is read
    // under the same writer's load on the kernel clock.
    const double m4 = contendedNsPerCall(monotonicNow, gKernel->clock);
    const double k4 = contendedNsPerCall([] { return gKernel->Tell(); }, gKernel->clock);
    const double i4 = contendedNsPerCall([] { return gInterp->Tell(); }, gInterp->clock);
    std::printf("%d readers, rate changed every 100 us, ns per call per reader:\n", kReaders);
    std::printf("  clock_gettime(CLOCK_MONOTONIC) %8.1f\n", m4);
    std::printf("  kernel clock TellTime          %8.1f\n", k4);
    std::printf("  interpolated clock TellTime    %8.1f\n", i4);

    std::printf("ratio kernel_telltime_vs_monotonic %.2f\n", median(kernRatio));
    std::printf("ratio interpolated_telltime_vs_monotonic %.2f\n", median(intpRatio));
    std::printf("ratio kernel_telltime_4readers_vs_monotonic %.2f\n", m4 / k4);
    std::printf("ratio interpolated_telltime_4readers_vs_monotonic %.2f\n", m4 / i4);
    return 0;
}
