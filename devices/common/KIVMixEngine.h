// The mixing path a device module runs in ProcessOneFrame: each channel's samples taken from its
// play FIFO, its gain segments and pans, varispeed and reverse reads, the mix into interleaved
// float output buses, an optional equaliser cascade on every bus, and peak meters per bus and
// per channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "APeakMeter.h"
#include "KIVFilterDesign.h"
#include "KIVSampleTypes.h"

class AAudioDev;
template <class T>
class TSbiFiFo;

class KIVMixEngine {
public:
    static constexpr int32_t kUnitySpeed = 0x1000000;  // 8.24 fixed point, as the play speed parameter
    static constexpr double kMaxSpeed = 8.0;          // faster speeds are held at this

    KIVMixEngine();
    ~KIVMixEngine();
    KIVMixEngine(const KIVMixEngine&) = delete;
    KIVMixEngine& operator=(const KIVMixEngine&) = delete;

    // --- control thread, while the device is stopped: everything here may allocate ---

    // Channels are device channels (one mono play FIFO each), buses the interleaved outputs.
    // Frames hold at most maxFrameSamps output samples. Every channel starts routed to bus
    // (channel mod buses), unpanned.
    void Configure(int32_t nChannels, int32_t nBuses, int32_t maxFrameSamps);
    // Frames of up to maxFrameSamps output samples from now on; routes and equaliser stay.
    void SetMaxFrame(int32_t maxFrameSamps);
    // An unpanned channel goes to bus at unity; a panned one goes to bus and bus + 1 by the
    // constant-power law of its first pan slot (0 = left, 0x4000 centre, 0x8000 right).
    void SetRoute(int32_t chnl, int32_t bus, bool panned);
    // The same cascade runs on every bus after the mix; no sections removes it.
    void SetEQ(const std::vector<kivFilterDesign_t>& sections);
    // Back to the start of a stream: read phase, equaliser state, meters and counters.
    void Reset();

    // The play speed's magnitude in 8.24 (the direction comes with each frame). Any thread.
    void SetSpeed(int32_t speed);
    int32_t GetSpeed() const { return iSpeed.load(std::memory_order_relaxed); }

    // Output samples the next frame can produce from avail source samples without running
    // short (the varispeed read looks one sample ahead).
    int32_t OutputSampsFrom(int32_t avail) const;

    // --- interrupt path: no allocation, no lock, no system call ---

    // Mixes nOut output samples of every channel of dev into the buses, taking from the play
    // FIFOs in direction dir. A channel whose FIFO holds too little plays what it has and
    // silence after it (counted in ShortSamples). Returns the source samples consumed per
    // channel (the position advance).
    int32_t MixFrame(AAudioDev* dev, int32_t nOut, int dir);
    // nOut samples of silence on every bus (a suspended frame); the meters see them.
    void SilenceFrame(int32_t nOut);

    // The interleaved buses of the last frame: NBuses() values per sample.
    const KIVfltSample* Buses() const { return iBus.data(); }
    KIVfltSample* Buses() { return iBus.data(); }
    int32_t NBuses() const { return iNBuses; }
    int32_t NChannels() const { return iNChannels; }
    int32_t MaxFrameSamps() const { return iMaxFrame; }

    // --- meters, read from any thread ---

    // Peak of the bus since the last call (16-bit scale: 32768 is full scale; more when over).
    int32_t TakeRecentPeak(int32_t bus);
    // Highest peak of the bus since Reset.
    int32_t HeldPeak(int32_t bus) const;
    // The same for each channel's samples after their gain, before the pan.
    int32_t TakeRecentChannelPeak(int32_t chnl);
    int32_t HeldChannelPeak(int32_t chnl) const;
    // Samples of all buses beyond full scale since Reset.
    int64_t ClipCount() const { return iClips.load(std::memory_order_relaxed); }
    // Source samples missing from the FIFOs and played as silence since Reset.
    int64_t ShortSamples() const { return iShort.load(std::memory_order_relaxed); }

private:
    // Copies up to want source samples of the FIFO into dst in play order; returns how many
    // were there.
    static int32_t gather(TSbiFiFo<KIVfltSample>* fifo, KIVfltSample* dst, int32_t want, int dir);
    void meterBuses(int32_t nOut);
    void meterChannel(int32_t chnl, const KIVfltSample* p, int32_t n);

    int32_t iNChannels = 0;
    int32_t iNBuses = 0;
    int32_t iMaxFrame = 0;
    int32_t iMaxRead = 0;
    std::vector<int32_t> iRouteBus;
    std::vector<uint8_t> iRoutePanned;
    std::vector<KIVfltSample> iBus;     // interleaved output of one frame
    std::vector<KIVfltSample> iRaw;     // one channel's source samples in play order
    std::vector<KIVfltSample> iGained;  // the same after the gain segments
    std::vector<KIVfltSample> iClipScratch;
    std::vector<float> iEQCoefs;  // five per section
    std::vector<float> iEQState;  // two per section per bus
    int32_t iEQStages = 0;
    double iPhase = 0.0;  // fractional source position of the next output sample
    std::atomic<int32_t> iSpeed{kUnitySpeed};
    std::vector<APeakMeterImpl> iMeters;  // per bus
    std::vector<float> iBusPeaks;         // each bus's lowest -|x| of the frame
    std::unique_ptr<std::atomic<int32_t>[]> iRecent;
    std::unique_ptr<std::atomic<int32_t>[]> iHeld;
    std::vector<APeakMeterImpl> iChanMeters;
    std::unique_ptr<std::atomic<int32_t>[]> iChanRecent;
    std::unique_ptr<std::atomic<int32_t>[]> iChanHeld;
    std::atomic<int64_t> iClips{0};
    std::atomic<int64_t> iShort{0};
};
