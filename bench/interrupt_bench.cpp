// HandleInterrupt on an 8-channel module: per 1024-sample frame it takes each channel's
// samples from its play FIFO and gain automation from its control FIFO, applies the gain
// segments and writes interleaved 24-bit little-endian output. Measured against real time at
// 48 kHz (a frame lasts 1024 / 48000 s); the goal is 1000 times real time on one core.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "AAudioDev.h"
#include "ACtrlBiFifo.h"
#include "KIVbiFiFo.h"

namespace {
constexpr int kChannels = 8;
constexpr int32_t kFrame = 1024;
constexpr int32_t kFifoElems = 8 * kFrame;

class BenchDevice : public AAudioDev {
public:
    static BenchDevice* Make() {
        BenchDevice* d = new BenchDevice();
        d->iNDevParams = kKivNDevParams;
        d->iNChnlParams = kKivNChnlParams;
        d->iNBusParams = kKivNBusParams;
        d->iNFifoTypes = 40;
        kivDevInfo_t info;
        std::memset(&info, 0, sizeof info);
        info.kivNChnls = kChannels;
        info.kivNBusses = kChannels;
        info.kivDevName = "BenchKIV";
        info.kivMaxSegsPerFrame = 8;
        d->IAudioDev(&info);
        d->Restart();
        d->iOut.assign(static_cast<size_t>(kFrame) * kChannels * 3, 0);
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

protected:
    void ProcessOneFrame(int32_t n, int32_t, int dir) override {
        uint8_t* out = iOut.data();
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
                    float gain = g0 + step * static_cast<float>(at - s0);
                    uint8_t* o = out + (static_cast<size_t>(at) * kChannels + c) * 3;
                    // 24-bit little-endian with clipping, written inline (the routine table has
                    // no float to 24-bit converter in this build). Four samples at a time.
                    const __m128 scale = _mm_set1_ps(8388608.0f);
                    const __m128 top = _mm_set1_ps(8388607.0f), bottom = _mm_set1_ps(-8388608.0f);
                    __m128 gv = _mm_setr_ps(gain, gain + step, gain + 2 * step, gain + 3 * step);
                    const __m128 step4 = _mm_set1_ps(4 * step);
                    for (; i + 4 <= end; i += 4) {
                        __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(p + i), gv), scale);
                        v = _mm_min_ps(_mm_max_ps(v, bottom), top);
                        alignas(16) int32_t q[4];
                        _mm_store_si128(reinterpret_cast<__m128i*>(q), _mm_cvtps_epi32(v));
                        for (int k = 0; k < 4; ++k, o += kChannels * 3) {
                            o[0] = static_cast<uint8_t>(q[k]);
                            o[1] = static_cast<uint8_t>(q[k] >> 8);
                            o[2] = static_cast<uint8_t>(q[k] >> 16);
                        }
                        gv = _mm_add_ps(gv, step4);
                    }
                    gain = _mm_cvtss_f32(gv);
                    for (; i < end; ++i) {
                        float v = p[i] * gain * 8388608.0f;
                        v = v > 8388607.0f ? 8388607.0f : (v < -8388608.0f ? -8388608.0f : v);
                        const int32_t q = _mm_cvtss_si32(_mm_set_ss(v));
                        o[0] = static_cast<uint8_t>(q);
                        o[1] = static_cast<uint8_t>(q >> 8);
                        o[2] = static_cast<uint8_t>(q >> 16);
                        o += kChannels * 3;
                        gain += step;
                    }
                }
                f->AckTakePtr(const_cast<KIVfltSample*>(p), piece, dir);
                done += piece;
            }
        }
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
