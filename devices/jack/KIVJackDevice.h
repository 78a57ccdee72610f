// KIVJackDevice: a device module on a JACK client. The server's process callback is the
// device's interrupt; each output bus is a JACK output port, each capture input a JACK input
// port feeding the bus's record FIFO. Frame size and rate come from the server.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AAudioDev.h"
#include "KIVMixEngine.h"

class KIVJackDevice : public AAudioDev {
public:
    // The largest period the device follows; JACK servers offer at most this many frames.
    static constexpr int32_t kMaxFrame = 8192;
    static constexpr int32_t kMaxPorts = 64;

    struct Config {
        const char* name = "JACK";
        std::string clientName = "kivplay";
        std::string serverName;             // empty: the default server ($JACK_DEFAULT_SERVER or "default")
        int32_t channels = 2;               // device channels: one mono play FIFO each
        int32_t buses = 2;                  // output ports
        int32_t inputs = 0;                 // capture ports, feeding the record FIFOs of buses 0 .. inputs-1
        std::vector<std::string> outputNames;  // port names of the outputs; empty: out_1, out_2, ...
        // Where the outputs go: full port names ("system:playback_1") or client names
        // ("system": that client's input ports in order); output b goes to target b mod count.
        // Empty and autoConnect: the server's physical playback ports.
        std::vector<std::string> connect;
        bool autoConnect = true;
    };

    // What a rate-lock notification of this device carries (SampleRateInfo_t's words).
    enum NotifyWord { kWordRate = 0, kWordFrame = 1, kWordWhat = 2, kWordDeviceTag = 3 };
    enum NotifyWhat { kRateChanged = 1, kFrameChanged = 2 };

    // Opens the client, registers the ports, activates and connects them; the device is
    // restarted and stopped, its rate and frame the server's. Raises "KIV_JACK_NO_SERVER"
    // ("str server", "str how"), "KIV_JACK_OPEN_FAILED", "KIV_JACK_PORT_REGISTER_FAILED"
    // ("str port"), "KIV_JACK_NO_SUCH_PORT" ("str port"), "KIV_JACK_CONNECT_FAILED" ("str from",
    // "str to"), "KIV_JACK_BAD_CONFIG"; nothing is left open when it does.
    static KIVJackDevice* New(const Config& config);

    KIVMixEngine& Engine() { return iEngine; }
    jack_client_t* Client() const { return iClient; }
    // Full JACK names of the output and capture ports.
    const std::vector<std::string>& OutputPortNames() const { return iOutNames; }
    const std::vector<std::string>& InputPortNames() const { return iInNames; }
    const std::string& ServerName() const { return iServerName; }

    // --- any thread ---

    int32_t Rate() const { return iRate.load(std::memory_order_acquire); }
    int32_t FrameSamps() const { return iFrame.load(std::memory_order_acquire); }
    // Output samples delivered to the ports while playing.
    int64_t SamplesPlayed() const { return iPlayed.load(std::memory_order_acquire); }
    // Server xruns seen while playing, and the frames the server ran without calling the
    // device (whole periods of a stall), skipped in the programme to stay on the server's time.
    int64_t Xruns() const { return iXrunsSeen.load(std::memory_order_acquire); }
    int64_t SkippedFrames() const { return iSkipped.load(std::memory_order_acquire); }
    // Periods the server ran the client for a second time under the same frame time.
    int64_t RepeatedPeriods() const { return iRepeated.load(std::memory_order_acquire); }
    // The server's frame time of the first period played since Play (0 before it).
    jack_nframes_t PlayStartFrameTime() const { return iStartFrameTime.load(std::memory_order_acquire); }
    // Programme time of the sample being heard now, in seconds (negative in reverse play):
    // the position of the current period's first sample, moved on by the server's frame time
    // since its start.
    double ClockSeconds();
    // True once the server shut down or an error was deferred; the host then calls Stop and
    // CheckException.
    bool ErrorPending() const { return iErrorPending.load(std::memory_order_acquire); }
    bool ServerGone() const { return iServerGone.load(std::memory_order_acquire); }

    // Called at the start (phase 0) and end (phase 1) of every process callback, on the
    // server's thread: for measurements of the callback. Set while the device is stopped.
    typedef void (*CycleObserver)(void* user, int phase);
    void SetCycleObserver(CycleObserver fn, void* user) {
        iObserverUser = user;
        iObserver.store(fn, std::memory_order_release);
    }

    // Arm starts the mix engine's stream afresh; Stop takes the interrupt gate, so it never
    // cuts a period in half.
    void Arm(int dir) override;
    void Play() override;
    void Stop() override;
    void SetDeferredException(XError err) override;
    void ClearException() override;
    void SetHWSampleRate(int32_t rate) override;
    void ChangeSpeed(int32_t speed) override;
    void GetProjectedSpeedTransitionSample(int32_t speed, int64_t* samplePos) override;
    int32_t GetMaxProcSamps(int32_t limit, int dir) override;
    const char* ClassName() const override { return "KIVJackDevice"; }
    // Closes the client (the callbacks end with it), then disposes of the device.
    void Dispose() override;

protected:
    KIVJackDevice();
    ~KIVJackDevice() override;
    void ProcessOneFrame(int32_t nSamps, int32_t prevSamps, int dir) override;
    void SuspendOneFrame(int32_t nSamps, int32_t prevSamps, int dir) override;

private:
    static int onProcess(jack_nframes_t n, void* arg);
    static int onBufferSize(jack_nframes_t n, void* arg);
    static int onSampleRate(jack_nframes_t n, void* arg);
    static int onXrun(void* arg);
    static void onShutdown(jack_status_t code, const char* reason, void* arg);

    void open(const Config& config);
    void connectOutputs(const Config& config);
    void process(jack_nframes_t n);
    void playPeriod(jack_nframes_t n, jack_nframes_t now);
    void applyFrameSize(int32_t n);
    void skipFrames(int64_t frames);
    void recordPeriod(jack_nframes_t n);
    void pushOutput(int32_t n);
    void popOutput(int32_t n);
    void publishClock(jack_nframes_t now, int32_t n);
    void supervise();
    void notifyHost(int32_t what);

    KIVMixEngine iEngine;
    jack_client_t* iClient = nullptr;
    std::string iServerName;
    std::vector<jack_port_t*> iOutPorts;
    std::vector<jack_port_t*> iInPorts;
    std::vector<std::string> iOutNames;   // full names
    std::vector<std::string> iInNames;
    std::vector<std::string> iOutputLabels;  // the description's output names
    std::vector<const char*> iOutputLabelPtrs;
    std::vector<float*> iOutBufs;  // this period's port buffers
    std::vector<float*> iInBufs;

    // Mixed output not yet handed to the ports: the preload of Arm and each interrupt's frame,
    // interleaved by bus. Touched by the interrupt path only (and by Arm while stopped).
    std::vector<KIVfltSample> iRing;
    int32_t iRingFrames = 0;  // capacity in samples per bus
    int32_t iRingRead = 0;
    int32_t iRingFill = 0;
    std::vector<KIVfltSample> iRecSilence;  // what skipped frames record

    std::atomic<int32_t> iRate{0};
    std::atomic<int32_t> iFrame{0};
    std::atomic<int64_t> iPlayed{0};
    std::atomic<int64_t> iXrunsSeen{0};
    std::atomic<int64_t> iXrunsPending{0};
    std::atomic<int64_t> iSkipped{0};
    std::atomic<jack_nframes_t> iStartFrameTime{0};
    bool iHaveLast = false;  // interrupt path: iLastTime and iLastN hold the previous period
    jack_nframes_t iLastTime = 0;
    jack_nframes_t iLastN = 0;
    // The last output handed to the ports, playing or silent, by bus (kMaxFrame apart), and
    // the frame time and length it was for: given again when the server runs the client twice
    // under one frame time. Interrupt path only.
    std::vector<float> iLastOut;
    bool iHaveOut = false;
    jack_nframes_t iOutTime = 0;
    jack_nframes_t iOutN = 0;
    std::atomic<int64_t> iRepeated{0};

    // The clock's pair, written by the interrupt path under a sequence count.
    std::atomic<uint32_t> iClockSeq{0};
    std::atomic<int64_t> iClockPos{0};
    std::atomic<int64_t> iClockTime{0};
    std::atomic<int32_t> iClockN{0};

    std::atomic<CycleObserver> iObserver{nullptr};
    void* iObserverUser = nullptr;

    std::atomic<bool> iErrorPending{false};
    std::atomic<bool> iServerGone{false};
    std::atomic<bool> iServerGoneSeen{false};
    char iShutdownReason[256] = {0};

    // Turns a shutdown into a deferred error and a stop, outside the server's threads.
    std::thread iSupervisor;
    std::mutex iSuperviseLock;
    std::condition_variable iSuperviseWake;
    bool iSuperviseQuit = false;
};
