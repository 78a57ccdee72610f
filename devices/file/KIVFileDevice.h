// KIVFileDevice: a device module whose outputs are an audio file (written through libsndfile)
// and whose inputs may be read from another audio file into the record FIFOs. Its own audio
// thread calls HandleInterrupt once per frame, as fast as it can or paced to real time.
#pragma once

#include <sndfile.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "AAudioDev.h"
#include "KIVMixEngine.h"

class KIVFileDevice : public AAudioDev {
public:
    // How the output file stores its samples. Integers are converted by the library's routines
    // and handed to libsndfile ready-made; floats are written as they were mixed.
    enum SampleFormat : int32_t { kInt16 = 16, kInt24 = 24, kInt32 = 32, kFloat32 = 0 };

    struct Config {
        const char* name = "File";
        int32_t channels = 2;      // device channels: one mono play FIFO each
        int32_t buses = 2;         // output (and record) buses: the file's channels
        int32_t rate = 48000;      // samples per second
        int32_t frameSamps = 1024; // samples per interrupt
    };

    // A restarted device: every parameter at its default, then rate and frame size set.
    static KIVFileDevice* New(const Config& config);

    KIVMixEngine& Engine() { return iEngine; }

    // --- control thread, while stopped ---

    // Creates the output file. majorFormat is a libsndfile container (SF_FORMAT_WAV, ...).
    // Raises "KIV_FILE_FORMAT_UNSUPPORTED" ("str path", "int32 bits") for a combination
    // libsndfile cannot write and "KIV_FILE_OPEN_FAILED" ("str path", "str why").
    void OpenOutput(const std::string& path, int majorFormat, SampleFormat format);
    // Finishes the file (header and length); raises "KIV_FILE_CLOSE_FAILED". Safe to repeat.
    void CloseOutput();
    // Record input: each frame takes the next samples of this file, channel b into bus b's
    // record FIFO (type 20), and logs them in the bus's record log (type 21) as recorded or
    // not by the bus's record enable. Past its end the input is silence.
    void OpenRecordInput(const std::string& path);
    void CloseRecordInput();

    // Paced to real time (deadlines on the monotonic clock) instead of as fast as possible.
    void SetRealtime(bool on) { iRealtime = on; }
    // Offline only: before each frame the audio thread waits until the play FIFOs hold it
    // (the render never underruns on a slow feeder). Off, a short FIFO is an underrun.
    void SetWaitForInput(bool on) { iWaitForInput = on; }
    // The audio thread ends after this many output samples (negative: no limit); the last
    // frame is cut to it.
    void SetRenderLimit(int64_t samples) { iLimit = samples; }

    // --- any thread ---

    int64_t SamplesWritten() const { return iWritten.load(std::memory_order_acquire); }
    int32_t Rate() const { return iRate; }
    // True once the audio thread has ended (limit reached, device stopped from the interrupt
    // path, or an error deferred).
    bool HasFinished() const { return iFinished.load(std::memory_order_acquire); }
    // True once an error was deferred on the interrupt path; the host then calls Stop and
    // CheckException.
    bool ErrorPending() const { return iErrorPending.load(std::memory_order_acquire); }

    // Play starts the audio thread; Stop ends and joins it (from the host's thread) before the
    // transport stops. The output stays open until CloseOutput.
    // Arm starts the mix engine's stream afresh (read phase, equaliser state, meters).
    void Arm(int dir) override;
    void Play() override;
    void Stop() override;
    void SetDeferredException(XError err) override;
    void ClearException() override;
    // Callable from the host's thread while the audio thread runs (a clock's TellTime does):
    // the deferred error is looked at only once the audio thread has published it.
    void CheckException() override;
    void SetHWSampleRate(int32_t rate) override;
    // A new frame size (parameter 14) resizes the engine's frame buffers and the output's;
    // refused with "KIV_FILE_NOT_STOPPED" while the device runs.
    void SetDevParam(int32_t par, int64_t value) override;
    void ChangeSpeed(int32_t speed) override;
    void GetProjectedSpeedTransitionSample(int32_t speed, int64_t* samplePos) override;
    int32_t GetMaxProcSamps(int32_t limit, int dir) override;
    const char* ClassName() const override { return "KIVFileDevice"; }
    // Stops the thread and closes the files (errors of the close are dropped: call
    // CloseOutput first to see them), then disposes of the device.
    void Dispose() override;

protected:
    KIVFileDevice();
    ~KIVFileDevice() override;
    void ProcessOneFrame(int32_t nSamps, int32_t prevSamps, int dir) override;
    void SuspendOneFrame(int32_t nSamps, int32_t prevSamps, int dir) override;

private:
    void audioThread();
    void writeBuses(int32_t nOut);
    void recordFrame(int32_t nSamps, int dir);
    void waitForInput(int32_t nSamps);
    void sizeFrameBuffers();

    KIVMixEngine iEngine;
    int32_t iRate = 48000;
    SNDFILE* iOut = nullptr;
    std::string iOutPath;
    SampleFormat iFormat = kInt16;
    bool iRawLE = false;  // the file takes our little-endian integers byte for byte
    std::vector<char> iConv;
    std::vector<int32_t> iWide;
    SNDFILE* iRecIn = nullptr;
    int32_t iRecChannels = 0;
    std::vector<int32_t> iRecInts;
    std::vector<KIVfltSample> iRecFlt;

    bool iRealtime = false;
    bool iWaitForInput = true;
    int64_t iLimit = -1;
    std::atomic<int64_t> iWritten{0};
    std::atomic<bool> iStopRequest{false};
    std::atomic<bool> iFinished{false};
    std::atomic<bool> iErrorPending{false};
    std::thread iThread;
};
