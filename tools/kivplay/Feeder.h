// The host's feeder thread: it reads the sources and gives their samples, and the gain and pan
// automation that goes with them, into a device's FIFOs ahead of the device. It works through
// the AAudioDev interface only, so any device module can be fed by it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Sources.h"
#include "XError.h"

class AAudioDev;

namespace kivplay {

// One device channel: channel srcChannel of source src (not owned). pan is the channel's pan
// when the source does not pan it (0 .. 0x8000), or -1 for a channel routed without pan.
struct ChannelFeed {
    Source* src;
    int32_t srcChannel;
    int32_t pan;
};

struct FeedPlan {
    int dir = 1;                 // play direction
    int64_t timeline = 0;        // frames of the longest source: the span that plays
    int64_t fadeInFrames = 0;    // in source frames, from the start of play
    int64_t fadeOutFrames = 0;   // in source frames, up to playFrames
    int64_t playFrames = 0;      // source frames the render plays in all
    int32_t fifoFrames = 0;      // play FIFO length per channel; 0: kFifoFrames
};

class Feeder {
public:
    static constexpr int32_t kBlock = 4096;          // frames per give
    static constexpr int32_t kFifoFrames = 1 << 18;  // default play FIFO length per channel

    // A play FIFO that holds what the device needs before it plays (Arm preloads two frames,
    // and varispeed reads speed times a frame per frame) with room to feed ahead.
    static int32_t FifoFramesFor(int32_t frameSamps, double speed);

    // Creates the device's play FIFOs (type 0), gain FIFOs (type 2) and, for panned channels,
    // pan FIFOs (type 4): channel i of the device is feeds[i].
    Feeder(AAudioDev* dev, std::vector<ChannelFeed> feeds, const FeedPlan& plan);
    ~Feeder();
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    void Start();
    void Stop();
    // Source frames given to every channel so far.
    int64_t Given() const { return iGiven.load(std::memory_order_acquire); }
    // The error that ended the feeder, empty while there is none.
    XError Error() const;
    bool Failed() const { return iFailed.load(std::memory_order_acquire); }

    // Gain at play position q (source frames from the start of play), as the fades make it.
    double GainAt(int64_t q) const;

private:
    void run();
    void preloadReverse();
    bool roomForBlock() const;
    // Reads the next block of the timeline (forward frames [a, a + kBlock)) into iBlock.
    void readBlock(int64_t a);
    void giveBlock(int64_t a);
    // Gives the gain and pan records up to play position playEnd (source frames from the
    // start of play).
    void coverAutomation(int64_t playEnd);
    // The first bend after q, or q plus the longest record.
    static int64_t nextBreak(const std::vector<int64_t>& breaks, int64_t q);
    static constexpr int64_t kLongestRecord = 1 << 30;

    AAudioDev* iDev;
    std::vector<ChannelFeed> iFeeds;
    FeedPlan iPlan;
    std::vector<Source*> iSources;                  // distinct sources, in feed order
    std::vector<std::vector<std::vector<float>>> iWhole;  // reverse play: every source read in full
    std::vector<std::vector<float>> iBlock;         // per device channel, one block
    std::vector<std::vector<float>> iSrcBuf;        // per source channel, scratch
    std::vector<float*> iReadAt;                    // per source channel, where the next Read goes
    std::vector<int64_t> iGainBreaks;               // play positions where the gain bends
    std::vector<int64_t> iGainCovered, iPanCovered;  // per channel: play positions given
    std::thread iThread;
    std::atomic<bool> iStop{false};
    std::atomic<bool> iFailed{false};
    std::atomic<int64_t> iGiven{0};
    mutable std::mutex iErrorLock;
    XError iError;
};

}  // namespace kivplay
