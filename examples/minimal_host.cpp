// A minimal host: builds the example device, gives each channel a known signal (and channel 1
// a gain of one half), arms, plays a few frames by calling HandleInterrupt as the module's audio
// thread would, and checks that every sample arrived at the output, in order and at its gain.
// Then it plays the same samples backwards from where it stopped, and runs one frame dry.
#include <KIVAudio.h>

#include <cstdio>
#include <vector>

#include "MinimalDevice.h"

namespace {
constexpr int32_t kChannels = 2;
constexpr int32_t kFrame = 256;
constexpr int32_t kFrames = 6;  // two preloaded by Arm, four played by interrupts
constexpr int32_t kTotal = kFrame * kFrames;

// Channel c, sample i: a value that 16 bits hold exactly, also when halved.
int16_t signal(int c, int32_t i) { return static_cast<int16_t>((c == 0 ? 2 : -2) * (i % 8000)); }

void collect(const int16_t* frames, int32_t nFrames, void* user) {
    auto* out = static_cast<std::vector<int16_t>*>(user);
    out->insert(out->end(), frames, frames + static_cast<size_t>(nFrames) * kChannels);
}

// The output from frame `first` on must hold the signal, sample `from` onwards, stepping by dir.
bool check(const std::vector<int16_t>& out, int32_t first, int32_t from, int dir) {
    for (int32_t k = 0; k < kTotal; ++k)
        for (int c = 0; c < kChannels; ++c) {
            const int16_t want = static_cast<int16_t>(signal(c, from + dir * k) / (c == 1 ? 2 : 1));
            const int16_t got = out[static_cast<size_t>(first + k) * kChannels + c];
            if (got != want) {
                std::fprintf(stderr, "frame %d channel %d: got %d, want %d\n", first + k, c, got, want);
                return false;
            }
        }
    return true;
}
}  // namespace

int main() {
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(3 * kTotal) * kChannels);  // the sink never allocates
    MinimalDevice* dev = nullptr;
    try {
        dev = MinimalDevice::New(kChannels, 48000, kFrame, collect, &out);
        for (int c = 0; c < kChannels; ++c) {
            // A play FIFO per channel (type 0), one sample per element, room for the whole run
            // (a FIFO keeps three elements of its size free).
            TSbiFiFo<KIVfltSample>* fifo =
                static_cast<TSbiFiFo<KIVfltSample>*>(dev->CreateBiFifo(c, kTotal + 4, kivFifoType::PlaySamp, 1));
            KIVfltSample* p = fifo->ReqGivePtr(kTotal, 1);
            for (int32_t i = 0; i < kTotal; ++i) p[i] = signal(c, i) / 32768.0f;
            fifo->AckGivePtr(p, kTotal, 1);
        }
        // Channel 1's automation gain (type 2): one half, held for both passes.
        dev->CreateBiFifo(1, 4, kivFifoType::AutoGain, 1);
        dev->GetCtrlFiFo(1, kivFifoType::AutoGain)->GiveValue({2 * kTotal, 0x10000000, 0x10000000, {0, 0, 0, 0, 0}}, 1);

        dev->Prepare();
        dev->Arm(1);  // preloads two frames through ProcessOneFrame
        dev->Play();
        for (int32_t f = 2; f < kFrames; ++f) dev->HandleInterrupt();
        dev->CheckException();  // an error on the interrupt path is raised here
        dev->Stop();
        bool ok = check(out, 0, 0, 1) && dev->GetDevParam(kivDevPar::SamplePos) == kTotal;

        // The FIFO keeps what it played: backwards from the last sample to the first.
        dev->Arm(-1);
        dev->Play();
        for (int32_t f = 2; f < kFrames; ++f) dev->HandleInterrupt();
        // Nothing is left to play: underrun mode 2 suspends the frame as silence and counts it.
        dev->HandleInterrupt();
        dev->CheckException();
        ok = ok && check(out, kTotal, kTotal - 1, -1) && dev->GetDevParam(kivDevPar::UnderrunCount) == 1 &&
             out.size() == static_cast<size_t>(2 * kTotal + kFrame) * kChannels &&
             out.back() == 0 && out[out.size() - static_cast<size_t>(kFrame) * kChannels] == 0;
        dev->Stop();
        dev->Dispose();
        if (!ok) {
            std::fprintf(stderr, "minimal host: the output does not match\n");
            return 1;
        }
        std::printf("minimal host ok: %d frames of %d channels played forward and back\n", 2 * kTotal, kChannels);
        return 0;
    } catch (const XError& e) {
        std::fprintf(stderr, "minimal host: %s\n", e.Describe().c_str());  // code and context
        if (dev) dev->Dispose();
        return 1;
    }
}
