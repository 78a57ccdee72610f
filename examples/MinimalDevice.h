// MinimalDevice: the smallest complete device module. Per frame it takes each channel's samples
// from its play FIFO, applies the channel's gain (clip gain, automation, static gain and mute),
// interleaves the channels into a 16-bit frame and hands the frame to a sink, where a hardware
// module would write to its device.
#pragma once

#include <KIVAudio.h>

#include <vector>

class MinimalDevice : public AAudioDev {
public:
    // Gets each finished frame (nFrames interleaved frames of every channel) on the thread that
    // calls HandleInterrupt, and on the host's thread for the two frames Arm preloads.
    using Sink = void (*)(const int16_t* frames, int32_t nFrames, void* user);

    // A restarted device of nChannels channels at rate, frames of frameSamps; ends with Dispose().
    static MinimalDevice* New(int32_t nChannels, int32_t rate, int32_t frameSamps, Sink sink, void* user);

    void ChangeSpeed(int32_t speed) override;  // unity only, in either direction
    // A change takes effect at the next frame, that is at the current position.
    void GetProjectedSpeedTransitionSample(int32_t, int64_t* samplePos) override {
        if (samplePos) *samplePos = GetDevParam(kivDevPar::SamplePos);
    }

protected:
    void ProcessOneFrame(int32_t nSamps, int32_t prevSamps, int dir) override;
    void SuspendOneFrame(int32_t nSamps, int32_t prevSamps, int dir) override;

private:
    MinimalDevice() = default;
    void takeInTimeOrder(TSbiFiFo<KIVfltSample>* fifo, int32_t nSamps, int dir);
    void clearMix(int32_t nSamps);
    void emit(int32_t nSamps);

    Sink iSink = nullptr;
    void* iSinkUser = nullptr;
    int32_t iMaxSamps = 0;
    std::vector<KIVfltSample> iChan;  // one channel's samples of the frame, earliest first
    std::vector<KIVfltSample> iMix;   // the interleaved float frame
    std::vector<int16_t> iFrame;      // the same, converted
};
