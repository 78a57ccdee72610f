// The transport against an audio thread that never stops: a callback-driven module calls
// HandleInterrupt all the time, playing or not, while the host prepares, arms, plays, turns
// the direction, changes parameters and callbacks, stops, and disposes of and creates FIFOs
// between runs. Without the host-side sections being kept out of the interrupt, frames of two
// threads overlap in the module, a stopped device keeps moving, or a FIFO is read after it is
// freed; under ThreadSanitizer every such access is a reported race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "AAudioDev.h"
#include "ACtrlBiFifo.h"
#include "CoreServices.h"
#include "InterruptThread.h"
#include "KIVbiFiFo.h"
#include "KivModuleBase.h"

namespace {

#ifdef KIV_UNDER_TSAN
constexpr int kCycles = 200;
#else
constexpr int kCycles = 2000;
#endif
constexpr int kChannels = 2;
constexpr int32_t kFrame = 64;        // KIV_DEVPAR_AUDIO_FRAME_SIZE
constexpr int32_t kFifoElems = 4096;  // play FIFO of each channel
constexpr int32_t kKeep = 2048;       // the host keeps the FIFOs this full while playing
constexpr int32_t kUnity = 0x1000000;

// Takes what there is of each frame from the play FIFOs and checks that every piece holds
// consecutive stream positions. The frame counters are plain on purpose: only one thread at a
// time may run a frame, and a second one at the same time is what iOverlaps and the sanitizer
// catch.
class RaceDevice : public kivtest::KivModuleBase<RaceDevice> {
public:
    static RaceDevice* Make() { return MakeModule("RaceKIV", kChannels); }

    void ChangeSpeed(int32_t speed) override { iLastSpeed.store(speed); }
    void GetProjectedSpeedTransitionSample(int32_t, int64_t* pos) override { *pos = GetDevParam(6); }

    std::atomic<int32_t> iLastSpeed{0};
    std::atomic<int64_t> iOverlaps{0};
    int64_t iProcessed = 0, iSuspended = 0, iReverse = 0, iShort = 0, iBadSamples = 0;

protected:
    void ProcessOneFrame(int32_t n, int32_t, int dir) override {
        const Inside in(this);
        for (int c = 0; c < kChannels; ++c) {
            takeUpTo(c, n, dir);
            kivUnifiedGain_t g;
            GetUnifiedGainChanges(&g, c, 0, n, dir, 0);
        }
        SetDevParam(6, GetDevParam(6) + static_cast<int64_t>(n) * dir);
        ++iProcessed;
        if (dir < 0) ++iReverse;
    }

    void SuspendOneFrame(int32_t, int32_t, int) override {
        const Inside in(this);
        ++iSuspended;
    }

private:
    struct Inside {
        explicit Inside(RaceDevice* d) : dev(d) {
            if (dev->iRunning.fetch_add(1) != 0) dev->iOverlaps.fetch_add(1);
        }
        ~Inside() { dev->iRunning.fetch_sub(1); }
        RaceDevice* dev;
    };

    void takeUpTo(int c, int32_t n, int dir) {
        TSbiFiFo<KIVfltSample>* f = GetSampleFiFo(c, 0);
        if (!f) {
            ++iBadSamples;  // a frame of a device without its FIFOs
            return;
        }
        int32_t left = n;
        while (left > 0) {
            int32_t piece = f->MaxTakeReq(dir);
            if (piece <= 0) {
                ++iShort;  // reverse past the history, or a turn: the rest of the frame is silence
                return;
            }
            if (piece > left) piece = left;
            KIVfltSample* p = f->ReqTakePtr(piece, dir);
            for (int32_t i = 0; i < piece; ++i)
                if (p[i] < 0.0f || (i > 0 && p[i] != p[i - 1] + 1.0f)) ++iBadSamples;
            f->AckTakePtr(p, piece, dir);
            left -= piece;
        }
    }

    std::atomic<int> iRunning{0};
};

struct CallbackCounts {
    std::atomic<int64_t> beg{0}, end{0};
};
void begCB(AAudioDev*, void* user, kivCBInfo_t*) { static_cast<CallbackCounts*>(user)->beg.fetch_add(1); }
void endCB(AAudioDev*, void* user, kivCBInfo_t*) { static_cast<CallbackCounts*>(user)->end.fetch_add(1); }

// The gain automation logs every mute change it applies.
std::atomic<int64_t> sMuteLines{0};
void countMuteLines(const char* text) {
    if (std::strstr(text, "Mute")) sMuteLines.fetch_add(1);
}

// Interrupts back to back, each under the interrupt gate as a module takes it, with a pause of
// a few microseconds between them (a busy one, as short as a callback's gap) so that the host
// gets the gate too.
class AudioThread : public kivtest::InterruptThread {
public:
    explicit AudioThread(AAudioDev* dev)
        : InterruptThread(dev, {Pacing::kBackToBack, std::chrono::microseconds(2), std::chrono::microseconds(0)}) {}
};

// The host's stream of one run: sample value = its position, given forward.
struct Stream {
    int32_t next[kChannels] = {};
    void Top(RaceDevice* dev) {
        for (int c = 0; c < kChannels; ++c) {
            TSbiFiFo<KIVfltSample>* f = dev->GetSampleFiFo(c, 0);
            while (f->AvailToTake(1) < kKeep) {
                int32_t n = f->MaxGiveReq(1);
                if (n > 256) n = 256;
                if (n <= 0) break;
                KIVfltSample* p = f->ReqGivePtr(n, 1);
                for (int32_t i = 0; i < n; ++i) p[i] = static_cast<float>(next[c] + i);
                f->AckGivePtr(p, n, 1);
                next[c] += n;
            }
        }
    }
};

void createFifos(RaceDevice* dev) {
    for (int c = 0; c < kChannels; ++c) {
        dev->CreateBiFifo(c, kFifoElems, 0, 1);
        // One long gain ramp per channel, so that the turns move a control FIFO too.
        ACtrlBiFifo* gain = static_cast<ACtrlBiFifo*>(dev->CreateBiFifo(c, 16, 2, 1));
        for (int k = 0; k < 4; ++k) gain->GiveValue({1 << 20, 0x10000000, 0x20000000, {0, 0, 0, 0, 0}}, 1);
    }
}

void disposeFifos(RaceDevice* dev, int cycle) {
    if (cycle % 2 == 0) {
        dev->DisposeAllBiFifos();
        return;
    }
    dev->DisposeBiFifosOfType(2);
    for (int c = 0; c < kChannels; ++c) dev->DisposeBiFifo(dev->GetSampleFiFo(c, 0), c, 0);
}

}  // namespace

TEST(CoreTransportRace, TransportAndParametersWhileTheAudioThreadRuns) {
    RaceDevice* dev = RaceDevice::Make();
    dev->SetDevParam(14, kFrame);
    dev->SetDevParam(18, 2);  // frames short of input are suspended and counted
    const KivPrintSink oldSink = SetDebugPrintSink(countMuteLines);
    CallbackCounts first, second;
    dev->SetBegIntCallback(begCB, &first, nullptr);
    dev->SetEndIntCallback(endCB, &first, nullptr);

    AudioThread audio(dev);
    audio.WaitFor(3);  // interrupts on a device that has never been armed
    int64_t stoppedStill = 0, playing = 0, hostErrors = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        try {
            // Stopped: new FIFOs, the stream's start, a parameter the interrupt path reads.
            createFifos(dev);
            Stream stream;
            stream.Top(dev);
            dev->SetChnlParam(cycle % kChannels, 1, 0x20000000 - cycle);
            dev->SetDevParam(4, cycle % 3 == 2 ? -kUnity : kUnity);  // a turn on a stopped device
            // Swapping the hooks mid-run: the interrupt sees the old pair or the new one.
            CallbackCounts* hooks = cycle % 2 ? &second : &first;
            dev->SetBegIntCallback(begCB, hooks, nullptr);
            dev->SetEndIntCallback(endCB, hooks, nullptr);

            dev->Prepare();
            dev->Arm(1);
            dev->Play();
            playing += dev->IsPlaying() ? 1 : 0;
            audio.WaitFor(4);
            stream.Top(dev);
            for (int k = 0; k < 3; ++k) {
                dev->SetDevParam(4, -kUnity);  // turn back over what was played
                dev->SetChnlParam(k % kChannels, 19, 1);  // a mute on, fading from the held gain
                dev->SetBusParam(k % kChannels, 5, 0);
                audio.WaitFor(2);
                dev->SetDevParam(4, kUnity);
                dev->SetChnlParam(k % kChannels, 19, 0);
                dev->SetBusParam(k % kChannels, 5, 1);
                stream.Top(dev);
                audio.WaitFor(3);
                stream.Top(dev);
            }
            // Above a ceiling of 1.0 the interrupt skips ahead; back to unity before the stop.
            dev->SetDevParam(32, kUnity);
            dev->SetDevParam(4, kUnity + kUnity / 4);
            audio.WaitFor(4);
            dev->SetDevParam(4, kUnity);
            dev->SetDevParam(32, 0x7FFFFFFF);
            stream.Top(dev);
            dev->Stop();

            // Once Stop has returned no interrupt runs a frame or moves the device any more.
            const int64_t framesAtStop = dev->iProcessed + dev->iSuspended;
            audio.WaitFor(3);
            if (dev->IsStopped() && dev->GetDevParam(5) == 0 && dev->iProcessed + dev->iSuspended == framesAtStop)
                ++stoppedStill;
            disposeFifos(dev, cycle);
            dev->CheckException();
        } catch (const XError& e) {
            ++hostErrors;
            ADD_FAILURE() << e.Describe();
            dev->ClearException();
            dev->Stop();
            dev->DisposeAllBiFifos();
        }
    }
    audio.WaitFor(3);  // and interrupts on a device without FIFOs go on quietly
    audio.Join();
    SetDebugPrintSink(oldSink);

    EXPECT_EQ(0, hostErrors);
    EXPECT_EQ(kCycles, playing);
    EXPECT_EQ(kCycles, stoppedStill);
    EXPECT_EQ(0, dev->iOverlaps.load());
    EXPECT_EQ(0, dev->iBadSamples);
    EXPECT_EQ(nullptr, dev->GetDefExcepCode());
    EXPECT_EQ(kUnity, dev->iLastSpeed.load());
    // Two preloaded frames and at least the frames waited for in every run, both ways.
    EXPECT_GE(dev->iProcessed, kCycles * 10);
    EXPECT_GE(dev->iReverse, kCycles * 3);
    EXPECT_GE(sMuteLines.load(), kCycles);
    // One begin and one end call per interrupt, split over the two hook pairs.
    EXPECT_EQ(audio.Interrupts(), first.beg.load() + second.beg.load());
    EXPECT_EQ(audio.Interrupts(), first.end.load() + second.end.load());
    EXPECT_GT(second.beg.load(), 0);
    dev->Dispose();
}
