// HandleInterrupt on an 8-channel module: per 1024-sample frame it takes each channel's
// samples from its play FIFO and gain automation from its control FIFO, applies the gain
// segments, mixes them into an interleaved frame and writes it as 24-bit little-endian output
// with the library's routines. Measured against real time at 48 kHz (a frame lasts
// 1024 / 48000 s); the goal is 1000 times real time on one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AAudioDev.h"
#include "KivModuleBase.h"
#include "ACtrlBiFifo.h"
#include "AudioSampleHighPerfExport.h"
#include "AudioSampleHighPerfRoutines.h"
#include "KIVbiFiFo.h"

namespace {
constexpr int kChannels = 8;
using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;
using AudioSampleHighPerfRoutines::SumToBufferWithStride;
constexpr int32_t kFrame = 1024;
constexpr int32_t kFifoElems = 8 * kFrame;

class BenchDevice : public kivtest::KivModuleBase<BenchDevice> {
public:
    static BenchDevice* Make() {
        BenchDevice* d = MakeModule("BenchKIV", kChannels);
        d->iOut.assign(static_cast<size_t>(kFrame) * kChannels * 3, 0);
        d->iMix.assign(static_cast<size_t>(kFrame) * kChannels, 0.0f);
        return d;
    }
    void ChangeSpeed(int32_t) override {}
    void GetProjectedSpeedTransitionSample(int32_t, int64_t* pos) override { *pos = 0; }

    // The host's side, once per frame: the samples and one automation record the next frame
    // needs. The sample data is left in place, so giving is a count move.
    void Refill() {
        for (int c = 0; c < kChannels; ++c) {
            GetSampleFiFo(c, 0)->MoveGivePtr(kFrame, 1);
            iGain = iGain == 0x20000000 ? 0x10000000 : 0x20000000;
            GetCtrlFiFo(c, 2)->GiveValue({kFrame / 2, iGain, 0x18000000, {0, 0, 0, 0, 0}}, 1);
            GetCtrlFiFo(c, 2)->GiveValue({kFrame / 2, 0x18000000, iGain, {0, 0, 0, 0, 0}}, 1);
        }
    }
    std::vector<uint8_t> iOut;
    std::vector<KIVfltSample> iMix;  // one interleaved float frame

protected:
    void ProcessOneFrame(int32_t n, int32_t, int dir) override {
        E::FastLargeMemZero(iMix.data(), static_cast<uint64_t>(n) * kChannels * sizeof(KIVfltSample));
        for (int c = 0; c < kChannels; ++c) {
            const kivAutoGain_t g = GetAutoGain(this, c, n, dir, 0);
            TSbiFiFo<KIVfltSample>* f = GetSampleFiFo(c, 0);
            int32_t done = 0;
            int seg = 0;
            while (done < n) {
                int32_t piece = f->MaxTakeReq(dir);
                if (piece > n - done) piece = n - done;
                const KIVfltSample* p = f->ReqTakePtr(piece, dir);
                for (int32_t i = 0; i < piece;) {
                    const int32_t at = done + i;
                    while (at >= g.kivStart[seg + 1]) ++seg;
                    // The segment's ramp as a float step per sample (Q29 to full scale).
                    const int32_t s0 = g.kivStart[seg], s1 = g.kivStart[seg + 1];
                    const float g0 = g.kivBegGain[seg] * (1.0f / 536870912.0f);
                    const float step = (g.kivEndGain[seg] - g.kivBegGain[seg]) * (1.0f / 536870912.0f) / (s1 - s0);
                    const int32_t end = (s1 - done) < piece ? (s1 - done) : piece;
                    const float gain = g0 + step * static_cast<float>(at - s0);
                    // Mixed into the interleaved float frame with the segment's ramp.
                    SumToBufferWithStride(iMix.data() + static_cast<size_t>(at) * kChannels + c,
                                          const_cast<KIVfltSample*>(p) + i, end - i, gain, step, kChannels);
                    i = end;
                }
                f->AckTakePtr(const_cast<KIVfltSample*>(p), piece, dir);
                done += piece;
            }
        }
        // The whole interleaved frame to packed 24-bit little-endian.
        E::Flt32ToLEFix24(iMix.data(), reinterpret_cast<char*>(iOut.data()), static_cast<uint32_t>(n) * kChannels,
                          nullptr);
        SetDevParam(6, GetDevParam(6) + static_cast<int64_t>(n) * dir);
    }
    void SuspendOneFrame(int32_t, int32_t, int) override { ++iSuspended; }

public:
    int64_t iSuspended = 0;

private:
    int32_t iGain = 0x20000000;
};

BenchDevice* setUp() {
    BenchDevice* dev = BenchDevice::Make();
    dev->SetDevParam(14, kFrame);
    dev->SetDevParam(18, 2);
    for (int c = 0; c < kChannels; ++c) {
        dev->CreateBiFifo(c, kFifoElems, 0, 1);
        dev->CreateBiFifo(c, 64, 2, 1);
        TSbiFiFo<KIVfltSample>* f = dev->GetSampleFiFo(c, 0);
        // Fill the whole ring once with a test signal; refills then only move the counts.
        KIVfltSample* p = f->ReqGivePtr(kFifoElems - 3, 1);
        for (int32_t i = 0; i < kFifoElems - 3; ++i) p[i] = 0.5f * std::sin(0.01f * static_cast<float>(i + c));
        f->AckGivePtr(p, kFifoElems - 3, 1);
        f->FlushElemsInDir(0, 1);
    }
    for (int i = 0; i < 3; ++i) dev->Refill();  // the preload takes two frames
    dev->Arm(1);
    dev->Play();
    return dev;
}

double gUsPerFrame = 0;

void BM_HandleInterrupt8ch1024(benchmark::State& state) {
    BenchDevice* dev = setUp();
    for (auto _ : state) {
        dev->Refill();
        dev->HandleInterrupt();
        benchmark::DoNotOptimize(dev->iOut.data());
    }
    if (dev->GetDefExcepCode() || dev->iSuspended) state.SkipWithError("the device did not play every frame");
    state.SetItemsProcessed(state.iterations() * kFrame * kChannels);
    dev->Dispose();
}
BENCHMARK(BM_HandleInterrupt8ch1024);

// One timed run outside the framework for the ratio line.
double measureUsPerFrame() {
    BenchDevice* dev = setUp();
    const int frames = 20000;
    for (int i = 0; i < 200; ++i) {
        dev->Refill();
        dev->HandleInterrupt();
    }
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < frames; ++i) {
            dev->Refill();
            dev->HandleInterrupt();
        }
        const auto t1 = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / frames;
        if (us < best) best = us;
    }
    const bool ok = !dev->GetDefExcepCode() && dev->iSuspended == 0;
    dev->Dispose();
    return ok ? best : -1;
}
}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gUsPerFrame = measureUsPerFrame();
    const double frameUs = 1e6 * kFrame / 48000.0;
    std::printf("interrupt: %.3f us per 1024-sample frame of 8 channels (real time: %.1f us)\n", gUsPerFrame,
                frameUs);
    std::printf("ratio interrupt_x_realtime %.2f\n", gUsPerFrame > 0 ? frameUs / gUsPerFrame : 0.0);
    return 0;
}
