// The interrupt path allocates nothing: a module that takes samples and merged gain
// automation every frame, through processed, ceiling-skipping and underrun frames.
#include <gtest/gtest.h>

#include <cstring>

#include "AAudioDev.h"
#include "KivModuleBase.h"
#include "ACtrlBiFifo.h"
#include "AllocCounter.h"
#include "KIVbiFiFo.h"

namespace {
// Runs a small two-channel device through 80 interrupts while allocations are counted, and expects
// none. The test first fills one sample FIFO and three control FIFOs per channel; the device then
// drains the samples frame by frame and asks for the merged gain. FIFO creation, arming and the
// parameter changes all come before the counted scope. Counters in the device and in the begin
// callback show afterwards that frames were both processed and suspended, so a zero count cannot
// come from an idle device.
constexpr int kChannels = 2;
constexpr int32_t kFrame = 512;

class RtDevice : public kivtest::KivModuleBase<RtDevice> {
public:
    static RtDevice* Make() { return MakeModule("RtKIV", kChannels); }
    void ChangeSpeed(int32_t) override {}
    void GetProjectedSpeedTransitionSample(int32_t, int64_t* pos) override { *pos = 0; }

    int64_t iProcessed = 0, iSuspended = 0;
    double iSum = 0;

protected:
    void ProcessOneFrame(int32_t n, int32_t, int dir) override {
        for (int c = 0; c < kChannels; ++c) {
            kivUnifiedGain_t g;
            GetUnifiedGainChanges(&g, c, 0, n, dir, 0);
            TSbiFiFo<KIVfltSample>* f = GetSampleFiFo(c, kivFifoType::PlaySamp);
            int32_t left = n;
            while (left > 0) {
                // One request may cover less than the frame, so the frame is taken in pieces, and
                // each piece is acknowledged with its own count before the next request.
                int32_t piece = f->MaxTakeReq(dir);
                if (piece > left) piece = left;
                KIVfltSample* p = f->ReqTakePtr(piece, dir);
                // The factor makes a gain of 0x20000000 count as 1.0.
                for (int32_t i = 0; i < piece; ++i) iSum += p[i] * (g.kivBegGain[0] * (1.0 / 0x20000000));
                f->AckTakePtr(p, piece, dir);
                left -= piece;
            }
        }
        // Widened before the multiplication; a negative dir moves the position back.
        SetDevParam(kivDevPar::SamplePos, GetDevParam(kivDevPar::SamplePos) + static_cast<int64_t>(n) * dir);
        ++iProcessed;
    }
    void SuspendOneFrame(int32_t, int32_t, int) override { ++iSuspended; }
};

void begCB(AAudioDev*, void* user, kivCBInfo_t* info) { *static_cast<int64_t*>(user) += info->kivFrameSamps; }
}  // namespace

TEST(CoreRealtime, HandleInterruptAllocatesNothing) {
    RtDevice* dev = RtDevice::Make();
    dev->SetDevParam(kivDevPar::AudioFrameSize, kFrame);
    dev->SetDevParam(kivDevPar::UnderrunMode, 2);
    // 60 frames, 30720 samples, for 80 interrupts: the shortage is what brings on the underrun.
    const int32_t stream = 60 * kFrame;
    for (int c = 0; c < kChannels; ++c) {
        dev->CreateBiFifo(c, stream + 16, kivFifoType::PlaySamp, 1);
        TSbiFiFo<KIVfltSample>* f = dev->GetSampleFiFo(c, kivFifoType::PlaySamp);
        KIVfltSample* p = f->ReqGivePtr(stream, 1);
        for (int32_t i = 0; i < stream; ++i) p[i] = 0.25f;
        f->AckGivePtr(p, stream, 1);
        for (unsigned short type : {1, 2, 4}) dev->CreateBiFifo(c, 256, type, 1);
        // 30720 / 300 gives 102 entries per FIFO. As 300 does not divide the 512-sample frame,
        // entries end inside frames and the gain merge has to split them.
        for (int32_t k = 0; k < stream / 300; ++k) {
            dev->GetCtrlFiFo(c, kivFifoType::ClipGain)->GiveValue({300, 0x20000000 - k, 0x20000000 - k, {0, 0, 0, 0, 0}}, 1);
            dev->GetCtrlFiFo(c, kivFifoType::AutoGain)->GiveValue({300, k * 1000, (k + 1) * 1000, {0, 0, 0, 0, 0}}, 1);
            dev->GetCtrlFiFo(c, kivFifoType::PlayPan0)->GiveValue({300, 0x4000, 0x4000 + k, {0, 0, 0, 0, 0}}, 1);
        }
    }
    int64_t seen = 0;
    dev->SetBegIntCallback(begCB, &seen, nullptr);
    dev->Arm(1);
    dev->Play();
    dev->SetDevParam(kivDevPar::SpeedCeiling, 0x1000000);
    dev->SetDevParam(kivDevPar::PlaySpeed, 0x1100000);  // above the ceiling: skips every fourth frame

    kivtest::AllocScope scope;
    for (int i = 0; i < 80; ++i) dev->HandleInterrupt();  // runs dry part way through
    EXPECT_EQ(0, scope.Count());

    EXPECT_GT(dev->iProcessed, 40);
    EXPECT_GT(dev->iSuspended, 5);
    // 80 * 512 = 40960 samples: the begin callback is counted on suspended frames too, not just on
    // processed ones.
    EXPECT_EQ(80 * kFrame, seen);
    EXPECT_EQ(nullptr, dev->GetDefExcepCode());
    // With this underrun mode running dry neither stops playback nor leaves a deferred error code.
    EXPECT_TRUE(dev->IsPlaying());
    dev->Dispose();
}
