// A live device: an audio thread calls HandleInterrupt every 2 ms while the host feeds two
// channels of samples and gain ramps, changes speed and direction, lets the FIFOs run dry and
// finally sees a fault of the module come back through CheckException.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "AAudioDev.h"
#include "KivModuleBase.h"
#include "ACtrlBiFifo.h"
#include "CoreServices.h"
#include "InterruptThread.h"
#include "KIVbiFiFo.h"
#include "Threads.h"

namespace {

#ifdef KIV_UNDER_TSAN
constexpr int32_t kStreamFrames = 160;
#else
constexpr int32_t kStreamFrames = 320;
#endif
constexpr int32_t kFrame = 256;                  // KIV_DEVPAR_AUDIO_FRAME_SIZE
constexpr int32_t kStreamSamps = kStreamFrames * kFrame;
constexpr int32_t kGainRec = 512;                // samples per gain record
constexpr int32_t kGainPerSamp = 1000;           // the gain at stream position p is p x 1000
constexpr int kChannels = 2;

// The module: takes each frame's samples and gain from the play FIFOs of both channels and
// checks them against the stream (sample value = its stream position, gain = position x 1000).
class LiveDevice : public kivtest::KivModuleBase<LiveDevice> {
public:
    static LiveDevice* Make() { return MakeModule("LiveKIV", kChannels); }

    void ChangeSpeed(int32_t speed) override { iLastSpeed.store(speed); }
    void GetProjectedSpeedTransitionSample(int32_t, int64_t* pos) override { *pos = GetDevParam(kivDevPar::SamplePos); }

    std::atomic<int32_t> iLastSpeed{0};
    std::atomic<bool> iFault{false};
    // Written on the audio thread (and by ChangeDirection on the host under the interrupt
    // gate); read after the audio thread has ended.
    int64_t iProcessed = 0, iSuspended = 0, iReverseFrames = 0;
    int64_t iSampleErrors = 0, iGainErrors = 0;
    int64_t iContiguous = 0, iJumps = 0;
    int64_t iTaken[kChannels] = {0, 0};
    int64_t iNet = 0;  // samples processed, signed by direction
    float LastLatest() const { return iPrevLatest; }

protected:
    void ProcessOneFrame(int32_t n, int32_t, int dir) override {
        if (iFault.load()) +XError("LIVE_MODULE_FAULT", "int32 frame", iCurFrame, nullptr);
        for (int c = 0; c < kChannels; ++c) {
            float earliest = 0, latest = 0;
            takeFrame(c, n, dir, earliest, latest);
            const kivAutoGain_t g = GetAutoGain(this, c, n, dir, 0);
            if (g.kivBegGain[0] != static_cast<int32_t>(earliest) * kGainPerSamp) ++iGainErrors;
            const int32_t last = g.kivCount - 1;
            if (g.kivEndGain[last] != (static_cast<int32_t>(latest) + 1) * kGainPerSamp) ++iGainErrors;
            if (c == 0) noteContinuity(dir, earliest, latest);
        }
        ++iProcessed;
        if (dir < 0) ++iReverseFrames;
        SetDevParam(kivDevPar::SamplePos, GetDevParam(kivDevPar::SamplePos) + static_cast<int64_t>(n) * dir);
        iNet += static_cast<int64_t>(n) * dir;
    }

    void SuspendOneFrame(int32_t, int32_t, int) override {
        if (iFault.load()) +XError("LIVE_MODULE_FAULT", "int32 frame", iCurFrame, nullptr);
        ++iSuspended;
    }

private:
    // Takes n samples in dir in contiguous pieces; every piece must hold consecutive positions.
    void takeFrame(int c, int32_t n, int dir, float& earliest, float& latest) {
        TSbiFiFo<KIVfltSample>* f = GetSampleFiFo(c, kivFifoType::PlaySamp);
        int32_t left = n;
        bool first = true;
        while (left > 0) {
            int32_t piece = f->MaxTakeReq(dir);
            if (piece <= 0) +XError("LIVE_STARVED");
            if (piece > left) piece = left;
            KIVfltSample* p = f->ReqTakePtr(piece, dir);
            for (int32_t i = 1; i < piece; ++i)
                if (p[i] != p[i - 1] + 1.0f) ++iSampleErrors;
            // Memory order is time order; in reverse each piece lies before the previous one.
            if (dir > 0) {
                if (first) earliest = p[0];
                latest = p[piece - 1];
            } else {
                if (first) latest = p[piece - 1];
                earliest = p[0];
            }
            first = false;
            f->AckTakePtr(p, piece, dir);
            left -= piece;
            iTaken[c] += piece;
        }
        if (latest - earliest != static_cast<float>(n - 1)) ++iSampleErrors;
    }

    void noteContinuity(int dir, float earliest, float latest) {
        if (iPrevDir == dir && ((dir > 0 && earliest == iPrevLatest + 1) || (dir < 0 && latest == iPrevEarliest - 1)))
            ++iContiguous;
        else
            ++iJumps;
        iPrevDir = dir;
        iPrevEarliest = earliest;
        iPrevLatest = latest;
    }

    int iPrevDir = 0;
    float iPrevEarliest = 0, iPrevLatest = 0;
};

struct CallbackLog {
    std::atomic<int64_t> beg{0}, end{0}, skipped{0}, speedSkips{0}, badRecords{0};
};

void begCB(AAudioDev*, void* user, kivCBInfo_t* info) {
    CallbackLog* log = static_cast<CallbackLog*>(user);
    log->beg.fetch_add(1);
    if (info->kivSkipped) log->skipped.fetch_add(1);
    if (info->kivSampsToConsume > info->kivFrameSamps) log->speedSkips.fetch_add(1);
    if (info->kivEndTime != -1 || info->kivFrameSamps != kFrame) log->badRecords.fetch_add(1);
}

void endCB(AAudioDev*, void* user, kivCBInfo_t* info) {
    CallbackLog* log = static_cast<CallbackLog*>(user);
    log->end.fetch_add(1);
    if (info->kivEndTime < info->kivBegTime) log->badRecords.fetch_add(1);
}

// The audio thread: one interrupt every 2 ms.
class AudioThread : public kivtest::InterruptThread {
public:
    explicit AudioThread(AAudioDev* dev)
        : InterruptThread(dev, {Pacing::kPeriodic, std::chrono::milliseconds(2), std::chrono::microseconds(200)}) {}
};

// The host side of the stream: gives samples forward while the fill is low. Each channel keeps
// its own give position: the audio thread may take frames between the channels' turns, so one
// channel can be given more than the other in the same call.
struct Feeder {
    LiveDevice* dev;
    int32_t given = 0;  // the position every channel has been given up to
    int32_t next[kChannels] = {0, 0};
    void Top(int32_t keep) {
        for (int c = 0; c < kChannels; ++c) {
            TSbiFiFo<KIVfltSample>* f = dev->GetSampleFiFo(c, kivFifoType::PlaySamp);
            int32_t& pos = next[c];
            while (pos < kStreamSamps && f->AvailToTake(1) < keep) {
                int32_t n = f->MaxGiveReq(1);
                if (n > kStreamSamps - pos) n = kStreamSamps - pos;
                if (n > 512) n = 512;
                if (n <= 0) break;
                KIVfltSample* p = f->ReqGivePtr(n, 1);
                for (int32_t i = 0; i < n; ++i) p[i] = static_cast<float>(pos + i);
                f->AckGivePtr(p, n, 1);
                pos += n;
            }
        }
        given = next[0];
        for (int c = 1; c < kChannels; ++c)
            if (next[c] < given) given = next[c];
    }
};

}  // namespace

TEST(CoreLive, HostAndAudioThreadShareADevice) {
    LiveDevice* dev = LiveDevice::Make();
    dev->SetDevParam(kivDevPar::AudioFrameSize, kFrame);
    dev->SetDevParam(kivDevPar::UnderrunMode, 2);  // underruns are suspended and counted
    for (int c = 0; c < kChannels; ++c) {
        dev->CreateBiFifo(c, 8192, kivFifoType::PlaySamp, 1);
        dev->CreateBiFifo(c, 512, kivFifoType::AutoGain, 1);
        ACtrlBiFifo* gain = dev->GetCtrlFiFo(c, kivFifoType::AutoGain);
        for (int32_t p = 0; p < kStreamSamps + kGainRec; p += kGainRec)
            gain->GiveValue({kGainRec, p * kGainPerSamp, (p + kGainRec) * kGainPerSamp, {0, 0, 0, 0, 0}}, 1);
    }
    CallbackLog log;
    dev->SetBegIntCallback(begCB, &log, nullptr);
    dev->SetEndIntCallback(endCB, &log, nullptr);

    Feeder feed{dev};
    feed.Top(3000);
    AudioThread audio(dev);  // interrupts run on the stopped device first
    audio.WaitFor(3);
    {
        StInterruptsOff gate;
        dev->Prepare();
        dev->Arm(1);
        dev->Play();
    }
    // Forward at unity speed.
    for (int i = 0; i < 12; ++i) {
        audio.WaitFor(4);
        feed.Top(3000);
    }
    // Above a speed ceiling of 1.0 the device skips ahead every fourth interrupt.
    dev->SetDevParam(kivDevPar::SpeedCeiling, 0x1000000);
    dev->SetDevParam(kivDevPar::PlaySpeed, 0x1400000);
    EXPECT_EQ(0x1000000, dev->iLastSpeed.load());
    for (int i = 0; i < 8; ++i) {
        audio.WaitFor(4);
        feed.Top(3000);
    }
    dev->SetDevParam(kivDevPar::PlaySpeed, 0x1000000);
    dev->SetDevParam(kivDevPar::SpeedCeiling, 0x7FFFFFFF);
    // Reverse for a while, then forward again; the turn moves the FIFOs, so it is made with
    // the interrupt kept out.
    {
        StInterruptsOff gate;
        dev->SetDevParam(kivDevPar::PlaySpeed, -0x1000000);
    }
    audio.WaitFor(8);
    {
        StInterruptsOff gate;
        dev->SetDevParam(kivDevPar::PlaySpeed, 0x1000000);
    }
    while (feed.given < kStreamSamps) {
        audio.WaitFor(4);
        feed.Top(3000);
    }
    // Let the FIFOs run dry. A starved host may already have seen underruns (reverse play past
    // the history), so the dry run counts from here.
    const int64_t underrunsBefore = dev->GetDevParam(kivDevPar::UnderrunCount);
    const int64_t deadline = audio.Interrupts() + 4 * kStreamFrames;
    while (dev->GetDevParam(kivDevPar::UnderrunCount) < underrunsBefore + 5 && audio.Interrupts() < deadline) audio.WaitFor(1);
    EXPECT_GE(dev->GetDevParam(kivDevPar::UnderrunCount), underrunsBefore + 5);
    EXPECT_TRUE(dev->IsPlaying());
    EXPECT_EQ(nullptr, dev->GetDefExcepCode());
    EXPECT_NO_THROW(dev->CheckException());

    // A fault inside the module reaches the host and stops the device.
    const int32_t queuedBefore = Threads::Messaging::PendingMessageCount(Threads::ThreadControl::GetMainThread());
    dev->iFault.store(true);
    XError seen;
    for (int i = 0; i < 2000 && seen.IsEmpty(); ++i) {
        try {
            dev->CheckException();
        } catch (const XError& e) {
            seen = e;
        }
        if (seen.IsEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_STREQ("LIVE_MODULE_FAULT", seen.Code());
    EXPECT_TRUE(seen.HasContext("int32 frame"));
    EXPECT_TRUE(dev->IsStopped());
    EXPECT_GT(Threads::Messaging::PendingMessageCount(Threads::ThreadControl::GetMainThread()), queuedBefore);
    audio.WaitFor(3);  // interrupts on the stopped device go on quietly
    audio.Join();

    // What the module saw.
    EXPECT_EQ(0, dev->iSampleErrors);
    EXPECT_EQ(0, dev->iGainErrors);
    EXPECT_GT(dev->iReverseFrames, 3);
    EXPECT_GT(dev->iContiguous, dev->iProcessed / 2);
    // Jumps: the first frame, the ceiling skips and the two turns.
    EXPECT_GE(dev->iJumps, 3);
    EXPECT_LE(dev->iJumps, log.speedSkips.load() + 3);
    // It took the stream to its end, short of at most the part of a frame left after a skip.
    EXPECT_GT(dev->LastLatest(), static_cast<float>(kStreamSamps - 1 - kFrame));
    EXPECT_EQ(dev->iNet, dev->GetDevParam(kivDevPar::SamplePos));
    EXPECT_EQ(dev->iTaken[0], dev->iTaken[1]);
    // The callbacks: one pair per interrupt, every underrun suspended and counted.
    EXPECT_EQ(audio.Interrupts(), log.beg.load());
    EXPECT_EQ(audio.Interrupts(), log.end.load());
    EXPECT_EQ(0, log.badRecords.load());
    EXPECT_GE(log.speedSkips.load(), 2);
    EXPECT_EQ(log.skipped.load(), dev->GetDevParam(kivDevPar::UnderrunCount));
    EXPECT_EQ(log.skipped.load() * kFrame, dev->GetDevParam(kivDevPar::SamplesSlipped));
    EXPECT_GT(dev->iSuspended, 0);
    EXPECT_EQ(0, dev->GetDevParam(kivDevPar::FramePos));  // cleared by the stop
    dev->ClearException();
    Threads::Messaging::DispatchMessages();  // the debug dump runs on this (the main) thread
    dev->Dispose();
}
