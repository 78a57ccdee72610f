// What the host plays: sources that deliver float samples at the device's rate, one buffer per
// channel. A file source reads through libsndfile and converts the rate with the library's
// converters; the built-in programme synthesises its test signals.
#pragma once

#include <sndfile.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "SRconverter.h"

namespace kivplay {

// A few worker threads that run the jobs of one call between them and the caller: the rate
// conversion of independent channels uses several cores this way.
class JobPool {
public:
    // workers extra threads (0: the caller runs every job).
    explicit JobPool(int32_t workers);
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;
    // Runs job(0) .. job(n - 1), each once, and returns when all are done. The first
    // exception a job throws is thrown again here.
    void Run(int32_t n, const std::function<void(int32_t)>& job);

private:
    void work();
    void runJobs();

    std::vector<std::thread> iThreads;
    std::mutex iLock;
    std::condition_variable iWake, iDoneCv;
    const std::function<void(int32_t)>* iJob = nullptr;
    int32_t iJobs = 0;
    int32_t iNextJob = 0;
    int32_t iBusy = 0;
    uint64_t iGeneration = 0;
    bool iQuit = false;
    std::exception_ptr iError;
};

class Source {
public:
    virtual ~Source() = default;
    virtual int32_t Channels() const = 0;
    // Frames the source delivers in all, at the device's rate.
    virtual int64_t Length() const = 0;
    // Up to maxFrames frames into out[c][0 .. result); 0 at the end.
    virtual int32_t Read(float* const* out, int32_t maxFrames) = 0;
    // The pan of channel c at frame f of the source (0 left, 0x4000 centre, 0x8000 right), or
    // -1 when the source leaves the pan to the host.
    virtual int32_t PanAt(int32_t, int64_t) const { return -1; }
    // Frames at which the pan changes its slope, for automation records that follow it.
    virtual std::vector<int64_t> PanBreaks() const { return {}; }
    virtual std::string Describe() const = 0;
};

// An audio file, from startSeconds on, converted from its rate to deviceRate.
class FileSource : public Source {
public:
    // Raises XError "KIVPLAY_INPUT_OPEN" ("str path", "str why") for a missing, unreadable or
    // unsupported file; converter refusals come as the converters raise them.
    FileSource(const std::string& path, int32_t deviceRate, SRConverterQuality quality, double startSeconds);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    int32_t Channels() const override { return iChannels; }
    int64_t Length() const override { return iLength; }
    int32_t Read(float* const* out, int32_t maxFrames) override;
    std::string Describe() const override;

    int32_t FileRate() const { return iFileRate; }
    static constexpr int32_t kBlock = 4096;  // input frames per converter call

private:
    // Converts one block of every channel; false at the end of the stream.
    bool refill();

    std::string iPath;
    SNDFILE* iFile = nullptr;
    int32_t iChannels = 0;
    int32_t iFileRate = 0;
    int32_t iDeviceRate = 0;
    int64_t iInFrames = 0;  // frames of the file to play
    int32_t iMaxIn = kBlock;  // input frames per step
    int64_t iInRead = 0;
    int64_t iLength = 0;
    std::vector<std::unique_ptr<SpecificSRconverterBase<int32_t>>> iCvt;
    std::vector<int32_t> iInterleaved;
    bool iDirectFloat = false;  // a float file at the device rate, read as floats
    std::vector<float> iFloatInterleaved;  // a float file's frames as read; empty for integer files
    // Converted files only: each channel's input and output of its converter.
    std::vector<std::vector<int32_t>> iChanIn;
    std::vector<std::vector<int32_t>> iChanOut;
    std::vector<int32_t> iProduced;
    std::unique_ptr<JobPool> iPool;
    // Frames waiting: in iChanOut when converted, else in the interleaved block as read.
    int32_t iOutHave = 0;
    int32_t iOutPos = 0;
    bool iInputDone = false;
    bool iDrained = false;
};

// The built-in test programme, mono, panned by its own automation: a 997 Hz tone, a
// logarithmic sweep from 20 Hz to 20 kHz, a 440 Hz tone panned from left to right, silence.
class ProgrammeSource : public Source {
public:
    // From startSeconds into the programme on.
    explicit ProgrammeSource(int32_t rate, double startSeconds = 0.0);
    int32_t Channels() const override { return 1; }
    int64_t Length() const override { return iEnd[3] - iStart; }
    int32_t Read(float* const* out, int32_t maxFrames) override;
    int32_t PanAt(int32_t chnl, int64_t frame) const override;
    std::vector<int64_t> PanBreaks() const override;
    std::string Describe() const override;

    static constexpr double kToneSeconds = 2.0, kSweepSeconds = 4.0, kPanSeconds = 4.0, kSilenceSeconds = 1.0;
    static constexpr double kLevel = 0.5;  // -6 dBFS

private:
    int32_t iRate;
    int64_t iEnd[4];
    int64_t iStart = 0;  // frames of the programme skipped
    int64_t iPos = 0;    // in programme frames
};

}  // namespace kivplay
