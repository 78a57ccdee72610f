// The JACK device module: the client and its ports, the process callback as the interrupt,
// the server's notifications (period, rate, xruns, shutdown) and the output queue between the
// mix engine's frames and the server's periods.
#include "KIVJackDevice.h"


#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "AudioSampleHighPerfExport.h"
#include "CoreServices.h"
#include "KIVRecordPath.h"
#include "XError.h"

namespace {
using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;

// libjack reports its failures as text through a process-wide hook; the last one goes into
// the error the device raises, the rest is dropped so that a host prints one line.
std::mutex sJackTextLock;
char sLastJackError[512];
void keepJackError(const char* msg) {
    std::lock_guard<std::mutex> hold(sJackTextLock);
    std::strncpy(sLastJackError, msg ? msg : "", sizeof sLastJackError - 1);
    sLastJackError[sizeof sLastJackError - 1] = 0;
}
void dropJackInfo(const char*) {}
std::string lastJackError() {
    std::lock_guard<std::mutex> hold(sJackTextLock);
    return sLastJackError;
}

std::string effectiveServerName(const std::string& configured) {
    if (!configured.empty()) return configured;
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    return env && *env ? env : "default";
}

std::string describeStatus(jack_status_t s) {
    std::string why;
    const auto add = [&](jack_status_t bit, const char* text) {
        if (!(s & bit)) return;
        if (!why.empty()) why += ", ";
        why += text;
    };
    add(JackServerFailed, "cannot connect to the server");
    add(JackServerError, "communication error with the server");
    add(JackInvalidOption, "invalid option");
    add(JackNameNotUnique, "client name taken");
    add(JackInitFailure, "client initialisation failed");
    add(JackShmFailure, "shared memory unavailable");
    add(JackVersionError, "protocol version mismatch");
    add(JackNoSuchClient, "no such client");
    add(JackLoadFailure, "load failure");
    if (why.empty()) why = "status " + std::to_string(static_cast<int>(s));
    return why;
}
}  // namespace

KIVJackDevice::KIVJackDevice() = default;
KIVJackDevice::~KIVJackDevice() = default;

KIVJackDevice* KIVJackDevice::New(const Config& config) {
    if (config.channels < 1 || config.buses < 1 || config.buses > kMaxPorts || config.inputs < 0 ||
        config.inputs > config.buses)
        XRaise("KIV_JACK_BAD_CONFIG", XInt32{"channels"}, config.channels, XInt32{"buses"}, config.buses,
               XInt32{"inputs"}, config.inputs);
    if (!config.outputNames.empty() && static_cast<int32_t>(config.outputNames.size()) != config.buses)
        XRaise("KIV_JACK_BAD_CONFIG", XInt32{"buses"}, config.buses,
               XInt32{"outputNames"}, static_cast<int32_t>(config.outputNames.size()));
    KIVJackDevice* d = new KIVJackDevice();
    try {
        d->open(config);
    } catch (...) {
        d->Dispose();
        throw;
    }
    return d;
}

void KIVJackDevice::open(const Config& config) {
    jack_set_error_function(keepJackError);
    jack_set_info_function(dropJackInfo);
    iServerName = effectiveServerName(config.serverName);
    // Never start a server behind the host's back: a missing one is reported instead.
    jack_status_t status = static_cast<jack_status_t>(0);
    const jack_options_t opts = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
    iClient = jack_client_open(config.clientName.c_str(), opts, &status, iServerName.c_str());
    if (!iClient) {
        if (status & JackServerFailed)
            XRaise("KIV_JACK_NO_SERVER", XStr{"server"}, iServerName.c_str(), XStr{"how"},
                   ("start one first, for example: jackd -n " + iServerName + " -d alsa (or -d dummy)").c_str());
        XRaise("KIV_JACK_OPEN_FAILED", XStr{"server"}, iServerName.c_str(), XStr{"client"}, config.clientName.c_str(),
               XStr{"why"}, describeStatus(status).c_str());
    }
    const int32_t rate = static_cast<int32_t>(jack_get_sample_rate(iClient));
    const int32_t frame = static_cast<int32_t>(jack_get_buffer_size(iClient));
    if (frame < 1 || frame > kMaxFrame)
        XRaise("KIV_JACK_FRAME_TOO_LONG", XInt32{"frame"}, frame, XInt32{"max"}, kMaxFrame);

    // The description: its outputs are the ports' names.
    for (int32_t b = 0; b < config.buses; ++b)
        iOutputLabels.push_back(config.outputNames.empty() ? "out_" + std::to_string(b + 1)
                                                           : config.outputNames[static_cast<size_t>(b)]);
    for (const std::string& s : iOutputLabels) iOutputLabelPtrs.push_back(s.c_str());
    iNDevParams = kKivNDevParams;
    iNChnlParams = kKivNChnlParams;
    iNBusParams = kKivNBusParams;
    iNFifoTypes = kKivNFifoTypes;
    kivDevInfo_t info;
    std::memset(&info, 0, sizeof info);
    info.kivNChnls = config.channels;
    info.kivNBusses = config.buses;
    info.kivDevName = config.name;
    info.kivMaxSegsPerFrame = KIV_MAX_GAIN_SEGS;
    info.kivSampleRates[0] = rate;
    info.kivNSampleRates = 1;
    info.kivNInputs = config.inputs;
    info.kivOutputNames = iOutputLabelPtrs.data();
    info.kivNOutputs = config.buses;
    IAudioDev(&info);
    Restart();
    iRate.store(rate, std::memory_order_release);
    iFrame.store(frame, std::memory_order_release);
    SetDevParam(kivDevPar::SRate, rate);
    SetDevParam(kivDevPar::AudioFrameSize, frame);
    // A live device cannot wait for its input: a short frame plays what the FIFOs hold and
    // silence after it, and the programme waits for the feeder. (Suspending the whole frame
    // would drop the end of a programme that is not a whole number of periods.)
    SetDevParam(kivDevPar::UnderrunMode, kivUnderrun::PlayPartial);
    // Sized for the longest period a server offers, so that a new period size on a running
    // server needs no allocation.
    iEngine.Configure(config.channels, config.buses, kMaxFrame);
    // The queue holds the two preloaded frames and the one being mixed; after a period shrinks
    // the frames already queued stay, hence room for four of the longest.
    iRingFrames = 4 * kMaxFrame;
    iRing.assign(static_cast<size_t>(iRingFrames) * static_cast<size_t>(config.buses), 0.0f);
    iRecSilence.assign(static_cast<size_t>(kMaxFrame), 0.0f);
    iOutBufs.assign(static_cast<size_t>(config.buses), nullptr);
    iLastOut.assign(static_cast<size_t>(kMaxFrame) * static_cast<size_t>(config.buses), 0.0f);
    iInBufs.assign(static_cast<size_t>(config.inputs), nullptr);

    for (int32_t b = 0; b < config.buses; ++b) {
        const std::string& label = iOutputLabels[static_cast<size_t>(b)];
        jack_port_t* p = jack_port_register(iClient, label.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!p)
            XRaise("KIV_JACK_PORT_REGISTER_FAILED", XStr{"port"}, label.c_str(), XStr{"why"}, lastJackError().c_str());
        iOutPorts.push_back(p);
        iOutNames.push_back(jack_port_name(p));
    }
    for (int32_t i = 0; i < config.inputs; ++i) {
        const std::string label = "in_" + std::to_string(i + 1);
        jack_port_t* p = jack_port_register(iClient, label.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!p)
            XRaise("KIV_JACK_PORT_REGISTER_FAILED", XStr{"port"}, label.c_str(), XStr{"why"}, lastJackError().c_str());
        iInPorts.push_back(p);
        iInNames.push_back(jack_port_name(p));
    }

    jack_set_process_callback(iClient, onProcess, this);
    jack_set_buffer_size_callback(iClient, onBufferSize, this);
    jack_set_sample_rate_callback(iClient, onSampleRate, this);
    jack_set_xrun_callback(iClient, onXrun, this);
    jack_on_info_shutdown(iClient, onShutdown, this);
    iSupervisor = std::thread(&KIVJackDevice::supervise, this);
    if (jack_activate(iClient) != 0)
        XRaise("KIV_JACK_OPEN_FAILED", XStr{"server"}, iServerName.c_str(), XStr{"client"}, config.clientName.c_str(),
               XStr{"why"}, "the server refused to activate the client");
    connectOutputs(config);
}

void KIVJackDevice::connectOutputs(const Config& config) {
    std::vector<std::string> targets;
    const auto portsOf = [&](const char* pattern, unsigned long flags) {
        std::vector<std::string> found;
        if (const char** names = jack_get_ports(iClient, pattern, JACK_DEFAULT_AUDIO_TYPE, flags)) {
            for (const char** n = names; *n; ++n) found.push_back(*n);
            jack_free(names);
        }
        return found;
    };
    if (!config.connect.empty()) {
        for (const std::string& t : config.connect) {
            if (t.find(':') != std::string::npos) {
                if (!jack_port_by_name(iClient, t.c_str()))
                    XRaise("KIV_JACK_NO_SUCH_PORT", XStr{"port"}, t.c_str());
                targets.push_back(t);
                continue;
            }
            // A client name: its input ports, in the server's order.
            std::string pattern = "^";
            for (char c : t) {
                if (std::strchr(".[]()*+?^$|\\{}", c)) pattern += '\\';
                pattern += c;
            }
            pattern += ":";
            const std::vector<std::string> found = portsOf(pattern.c_str(), JackPortIsInput);
            if (found.empty()) XRaise("KIV_JACK_NO_SUCH_PORT", XStr{"port"}, t.c_str());
            targets.insert(targets.end(), found.begin(), found.end());
        }
    } else if (config.autoConnect) {
        targets = portsOf(nullptr, JackPortIsPhysical | JackPortIsInput);
        // A server without physical outputs plays to nobody: that is not an error.
        if (targets.empty()) return;
        // One output bus goes to both sides of a stereo pair.
        if (iOutNames.size() == 1 && targets.size() >= 2) {
            targets.resize(2);
            for (const std::string& t : targets) {
                const int rc = jack_connect(iClient, iOutNames[0].c_str(), t.c_str());
                if (rc != 0 && rc != EEXIST)
                    XRaise("KIV_JACK_CONNECT_FAILED", XStr{"from"}, iOutNames[0].c_str(), XStr{"to"}, t.c_str());
            }
            return;
        }
        if (targets.size() > iOutNames.size()) targets.resize(iOutNames.size());
        for (size_t b = 0; b < targets.size(); ++b) {
            const int rc = jack_connect(iClient, iOutNames[b].c_str(), targets[b].c_str());
            if (rc != 0 && rc != EEXIST)
                XRaise("KIV_JACK_CONNECT_FAILED", XStr{"from"}, iOutNames[b].c_str(), XStr{"to"}, targets[b].c_str());
        }
        return;
    }
    if (targets.empty()) return;
    for (size_t b = 0; b < iOutNames.size(); ++b) {
        const std::string& to = targets[b % targets.size()];
        const int rc = jack_connect(iClient, iOutNames[b].c_str(), to.c_str());
        if (rc != 0 && rc != EEXIST)
            XRaise("KIV_JACK_CONNECT_FAILED", XStr{"from"}, iOutNames[b].c_str(), XStr{"to"}, to.c_str());
    }
}

void KIVJackDevice::Dispose() {
    if (iClient) {
        // Closing ends the callbacks before anything they use goes away.
        jack_client_close(iClient);
        iClient = nullptr;
    }
    if (iSupervisor.joinable()) {
        {
            std::lock_guard<std::mutex> hold(iSuperviseLock);
            iSuperviseQuit = true;
        }
        iSuperviseWake.notify_all();
        iSupervisor.join();
    }
    AAudioDev::Dispose();
}

// ---- transport ----

void KIVJackDevice::Arm(int dir) {
    if (IsStopped()) {
        iEngine.Reset();
        iRingRead = 0;
        iRingFill = 0;
        iPlayed.store(0, std::memory_order_release);
        iSkipped.store(0, std::memory_order_release);
        iXrunsSeen.store(0, std::memory_order_release);
        iStartFrameTime.store(0, std::memory_order_release);
    }
    AAudioDev::Arm(dir);
}

void KIVJackDevice::Play() {
    if (iServerGone.load(std::memory_order_acquire))
        XRaise("KIV_JACK_SERVER_GONE", XStr{"server"}, iServerName.c_str(), XStr{"why"}, iShutdownReason);
    iHaveLast = false;
    iXrunsPending.store(0, std::memory_order_release);
    iErrorPending.store(iDeferred.IsHolding(), std::memory_order_release);
    AAudioDev::Play();
}

void KIVJackDevice::Stop() {
    // The gate nests: a stop from the interrupt path (underrun mode 5, a deferred error) runs
    // inside the period; one from the host waits for the period to end.
    StInterruptsOff gate;
    AAudioDev::Stop();
    iHaveLast = false;
}

void KIVJackDevice::SetDeferredException(XError err) {
    AAudioDev::SetDeferredException(err);
    iErrorPending.store(true, std::memory_order_release);
}

void KIVJackDevice::ClearException() {
    AAudioDev::ClearException();
    iErrorPending.store(iServerGone.load(std::memory_order_acquire), std::memory_order_release);
}

void KIVJackDevice::SetHWSampleRate(int32_t rate) {
    AAudioDev::SetHWSampleRate(rate);
    if (rate > 0) iRate.store(rate, std::memory_order_release);
}

void KIVJackDevice::ChangeSpeed(int32_t speed) { iEngine.SetSpeed(speed); }

void KIVJackDevice::GetProjectedSpeedTransitionSample(int32_t, int64_t* samplePos) {
    // A new speed takes effect with the next frame mixed.
    if (samplePos) *samplePos = GetDevParam(kivDevPar::SamplePos);
}

int32_t KIVJackDevice::GetMaxProcSamps(int32_t limit, int dir) {
    // The base counts source samples; at a play speed other than 1 a frame of n output samples
    // reads more or fewer of them.
    const int32_t out = iEngine.OutputSampsFrom(AAudioDev::GetMaxProcSamps(0x7FFFFFFF, dir));
    return out < limit ? out : limit;
}

// ---- frames ----

void KIVJackDevice::ProcessOneFrame(int32_t nSamps, int32_t, int dir) {
    const int32_t consumed = iEngine.MixFrame(this, nSamps, dir);
    const int64_t pos = GetDevParam(kivDevPar::SamplePos);
    SetDevParam(kivDevPar::SamplePos, pos + static_cast<int64_t>(consumed) * dir);
    pushOutput(nSamps);
}

void KIVJackDevice::SuspendOneFrame(int32_t nSamps, int32_t, int) {
    iEngine.SilenceFrame(nSamps);
    pushOutput(nSamps);
}

void KIVJackDevice::pushOutput(int32_t n) {
    const int32_t nb = iEngine.NBuses();
    // More than the queue holds (never with the server's periods): the oldest samples give way.
    if (iRingFill + n > iRingFrames) {
        const int32_t drop = iRingFill + n - iRingFrames;
        iRingRead = (iRingRead + drop) % iRingFrames;
        iRingFill -= drop;
    }
    const KIVfltSample* src = iEngine.Buses();
    int32_t at = (iRingRead + iRingFill) % iRingFrames;
    int32_t left = n;
    while (left > 0) {
        const int32_t piece = left < iRingFrames - at ? left : iRingFrames - at;
        std::memcpy(iRing.data() + static_cast<size_t>(at) * static_cast<size_t>(nb), src,
                    static_cast<size_t>(piece) * static_cast<size_t>(nb) * sizeof(KIVfltSample));
        src += static_cast<size_t>(piece) * static_cast<size_t>(nb);
        left -= piece;
        at = (at + piece) % iRingFrames;
    }
    iRingFill += n;
}

void KIVJackDevice::popOutput(int32_t n) {
    const int32_t nb = iEngine.NBuses();
    int32_t done = 0;
    while (done < n && iRingFill > 0) {
        int32_t piece = n - done;
        if (piece > iRingFill) piece = iRingFill;
        if (piece > iRingFrames - iRingRead) piece = iRingFrames - iRingRead;
        KIVfltSample* src = iRing.data() + static_cast<size_t>(iRingRead) * static_cast<size_t>(nb);
        for (int32_t b = 0; b < nb; ++b) E::CopyWithStride(iOutBufs[static_cast<size_t>(b)] + done, src + b, 1, nb, piece);
        iRingRead = (iRingRead + piece) % iRingFrames;
        iRingFill -= piece;
        done += piece;
    }
    if (done < n)
        for (int32_t b = 0; b < nb; ++b)
            std::memset(iOutBufs[static_cast<size_t>(b)] + done, 0, static_cast<size_t>(n - done) * sizeof(float));
}

// ---- the process callback: the interrupt ----

int KIVJackDevice::onProcess(jack_nframes_t n, void* arg) {
    static_cast<KIVJackDevice*>(arg)->process(n);
    return 0;
}

void KIVJackDevice::process(jack_nframes_t n) {
    const CycleObserver observer = iObserver.load(std::memory_order_acquire);
    if (observer) observer(iObserverUser, 0);
    const jack_nframes_t now = jack_last_frame_time(iClient);
    for (size_t b = 0; b < iOutPorts.size(); ++b)
        iOutBufs[b] = static_cast<float*>(jack_port_get_buffer(iOutPorts[b], n));
    for (size_t i = 0; i < iInPorts.size(); ++i)
        iInBufs[i] = static_cast<float*>(jack_port_get_buffer(iInPorts[i], n));
    // A period that starts after the server has begun the next one reads the next one's frame
    // time, and the server signals the client again for that next period: the client runs
    // twice under one frame time. The second run gives the same samples again and records
    // nothing; taking the programme's next ones would put the stream a period ahead of the
    // server's time for good.
    if (iHaveOut && now == iOutTime && n == iOutN) {
        for (size_t b = 0; b < iOutBufs.size(); ++b)
            std::memcpy(iOutBufs[b], iLastOut.data() + b * static_cast<size_t>(kMaxFrame), n * sizeof(float));
        iRepeated.fetch_add(1, std::memory_order_acq_rel);
        if (observer) observer(iObserverUser, 1);
        return;
    }
    bool played = false;
    if (IsPlaying()) {
        StInterruptsOff gate;
        // A stop from the host may have come between the look and the gate.
        if (IsPlaying()) {
            playPeriod(n, now);
            played = true;
        }
    }
    // Stopped: silence (Stop and Play start the period bookkeeping afresh).
    if (!played)
        for (float* out : iOutBufs) std::memset(out, 0, static_cast<size_t>(n) * sizeof(float));
    if (static_cast<int32_t>(n) <= kMaxFrame) {
        for (size_t b = 0; b < iOutBufs.size(); ++b)
            std::memcpy(iLastOut.data() + b * static_cast<size_t>(kMaxFrame), iOutBufs[b], n * sizeof(float));
        iOutTime = now;
        iOutN = n;
        iHaveOut = true;
    }
    if (observer) observer(iObserverUser, 1);
}

void KIVJackDevice::playPeriod(jack_nframes_t n, jack_nframes_t now) {
    if (static_cast<int32_t>(n) > kMaxFrame) {
        SetDeferredException(XErrorWith("KIV_JACK_FRAME_TOO_LONG", XInt32{"frame"}, static_cast<int32_t>(n),
                                        XInt32{"max"}, kMaxFrame));
        Stop();
        for (float* out : iOutBufs) std::memset(out, 0, static_cast<size_t>(n) * sizeof(float));
        return;
    }
    // The period the server runs is the frame, even before its notification has arrived.
    if (static_cast<int32_t>(GetDevParam(kivDevPar::AudioFrameSize)) != static_cast<int32_t>(n))
        applyFrameSize(static_cast<int32_t>(n));
    if (iHaveLast) {
        // The server's frame counter moved on by more than the last period: it ran whole
        // periods without this client. The programme skips them to stay on the server's time.
        const jack_nframes_t gap = now - iLastTime - iLastN;  // wraps with the counter
        if (gap > 0 && gap < 0x40000000u) {
            // Moving the FIFOs raises when automation runs short; that stops the device as an
            // error in the interrupt would.
            XError held = XCatchBarrier("KIVJackDevice", __LINE__, [&] { skipFrames(gap); });
            if (!held.IsEmpty()) {
                SetDeferredException(held);
                Stop();
                popOutput(static_cast<int32_t>(n));
                return;
            }
        }
    } else {
        iStartFrameTime.store(now, std::memory_order_release);
    }
    const int64_t xruns = iXrunsPending.exchange(0, std::memory_order_acq_rel);
    if (xruns > 0) {
        SetDevParam(kivDevPar::UnderrunCount, GetDevParam(kivDevPar::UnderrunCount) + xruns);
        iXrunsSeen.fetch_add(xruns, std::memory_order_acq_rel);
    }
    const int dir = iDirection;
    HandleInterrupt();
    popOutput(static_cast<int32_t>(n));
    if (dir > 0 && !iInPorts.empty()) recordPeriod(n);
    publishClock(now, static_cast<int32_t>(n));
    iPlayed.fetch_add(n, std::memory_order_acq_rel);
    iLastTime = now;
    iLastN = n;
    iHaveLast = true;
}

void KIVJackDevice::applyFrameSize(int32_t n) {
    SetDevParam(kivDevPar::AudioFrameSize, n);
    iFrame.store(n, std::memory_order_release);
}

void KIVJackDevice::skipFrames(int64_t frames) {
    // The frames count as samples slipped. What is queued would have played first, so it goes
    // first; then the play FIFOs move on by the source samples the rest would have played (as
    // many as are there).
    SetDevParam(kivDevPar::SamplesSlipped, GetDevParam(kivDevPar::SamplesSlipped) + frames);
    iSkipped.fetch_add(frames, std::memory_order_acq_rel);
    const int32_t dropped = frames < iRingFill ? static_cast<int32_t>(frames) : iRingFill;
    iRingRead = (iRingRead + dropped) % iRingFrames;
    iRingFill -= dropped;
    const int dir = iDirection;
    const double s = static_cast<double>(iEngine.GetSpeed()) / KIVMixEngine::kUnitySpeed;
    int64_t src = std::llround(static_cast<double>(frames - dropped) * s);
    const int32_t avail = AAudioDev::GetMaxProcSamps(0x7FFFFFFF, dir);
    if (src > avail) src = avail;
    if (src > 0) {
        MovePlayFifos(static_cast<int32_t>(src) * dir);
        SetDevParam(kivDevPar::SamplePos, GetDevParam(kivDevPar::SamplePos) + src * dir);
    }
    // The recording keeps its place in time too: the skipped frames record as silence.
    if (dir > 0)
        for (size_t i = 0; i < iInPorts.size(); ++i)
            for (int64_t left = frames; left > 0;) {
                const int32_t piece = left < kMaxFrame ? static_cast<int32_t>(left) : kMaxFrame;
                KIVGiveRecordSamples(this, static_cast<int>(i), iRecSilence.data(), piece);
                left -= piece;
            }
    const int32_t frame = static_cast<int32_t>(GetDevParam(kivDevPar::AudioFrameSize));
    const int64_t periods = frame > 0 ? frames / frame : 0;
    iCurFrame += static_cast<int32_t>(periods) * dir;
    SetDevParam(kivDevPar::FramePos, GetDevParam(kivDevPar::FramePos) + periods * dir);
}

void KIVJackDevice::recordPeriod(jack_nframes_t n) {
    // Recording runs forward only; a record FIFO the host does not empty is an overrun, which
    // the FIFO raises and the device defers.
    XError held = XCatchBarrier("KIVJackDevice", __LINE__, [&] {
        for (size_t i = 0; i < iInBufs.size(); ++i)
            KIVGiveRecordSamples(this, static_cast<int>(i), iInBufs[i], static_cast<int32_t>(n));
    });
    if (!held.IsEmpty()) {
        SetDeferredException(held);
        Stop();
    }
}

void KIVJackDevice::publishClock(jack_nframes_t now, int32_t n) {
    // The position of the first sample played this period: the samples still queued behind
    // it were mixed (and counted in the position) ahead of time.
    const double s = static_cast<double>(iEngine.GetSpeed()) / KIVMixEngine::kUnitySpeed;
    const int64_t queued = std::llround(static_cast<double>(iRingFill + n) * s);
    const int64_t pos = GetDevParam(kivDevPar::SamplePos) - queued * iDirection;
    iClockSeq.fetch_add(1, std::memory_order_acq_rel);
    iClockPos.store(pos, std::memory_order_release);
    iClockTime.store(now, std::memory_order_release);
    iClockN.store(n, std::memory_order_release);
    iClockSeq.fetch_add(1, std::memory_order_release);
}

double KIVJackDevice::ClockSeconds() {
    int64_t pos = 0, at = 0;
    int32_t n = 0;
    for (;;) {
        const uint32_t seq = iClockSeq.load(std::memory_order_acquire);
        if (seq & 1) continue;
        // Acquire loads keep the second look at the count after them.
        pos = iClockPos.load(std::memory_order_acquire);
        at = iClockTime.load(std::memory_order_acquire);
        n = iClockN.load(std::memory_order_acquire);
        if (iClockSeq.load(std::memory_order_relaxed) == seq) break;
    }
    const int32_t rate = Rate();
    if (rate <= 0) return 0.0;
    double p = static_cast<double>(pos);
    if (IsPlaying() && iClient && !iServerGone.load(std::memory_order_acquire)) {
        // Between periods the clock moves on with the server's frame time, at most one period:
        // a server that stops calling stops the clock.
        int64_t since = static_cast<int64_t>(static_cast<jack_nframes_t>(jack_frame_time(iClient) -
                                                                         static_cast<jack_nframes_t>(at)));
        if (since > 0x40000000) since = 0;
        if (since > n) since = n;
        p += static_cast<double>(since) * iEngine.GetSpeed() / KIVMixEngine::kUnitySpeed * iDirection;
    }
    return p / rate;
}

// ---- the server's notifications (a thread of libjack's, not the process thread) ----

int KIVJackDevice::onBufferSize(jack_nframes_t n, void* arg) {
    KIVJackDevice* d = static_cast<KIVJackDevice*>(arg);
    if (static_cast<int32_t>(n) > kMaxFrame) {
        d->SetDeferredException(XErrorWith("KIV_JACK_FRAME_TOO_LONG", XInt32{"frame"}, static_cast<int32_t>(n),
                                           XInt32{"max"}, kMaxFrame));
        d->Stop();
        return 0;
    }
    const bool changed = static_cast<int32_t>(n) != d->iFrame.load(std::memory_order_acquire);
    {
        StInterruptsOff gate;
        d->applyFrameSize(static_cast<int32_t>(n));
    }
    if (changed) d->notifyHost(kFrameChanged);
    return 0;
}

int KIVJackDevice::onSampleRate(jack_nframes_t n, void* arg) {
    KIVJackDevice* d = static_cast<KIVJackDevice*>(arg);
    const int32_t rate = static_cast<int32_t>(n);
    if (rate == d->Rate()) return 0;
    {
        StInterruptsOff gate;
        d->SetDevParam(kivDevPar::SRate, rate);
        d->iDevInfo.kivSampleRates[0] = rate;
    }
    // What plays was converted for the old rate: it would play at the wrong pitch.
    if (d->IsPlaying()) {
        d->SetDeferredException(XErrorWith("KIV_JACK_RATE_CHANGED", XInt32{"rate"}, rate));
        d->Stop();
    }
    d->notifyHost(kRateChanged);
    return 0;
}

int KIVJackDevice::onXrun(void* arg) {
    KIVJackDevice* d = static_cast<KIVJackDevice*>(arg);
    if (d->IsPlaying()) d->iXrunsPending.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

void KIVJackDevice::onShutdown(jack_status_t, const char* reason, void* arg) {
    // libjack may call this on the process thread: only the flag (and the reason, copied into
    // room of its own) is set here; the supervisor does the rest.
    KIVJackDevice* d = static_cast<KIVJackDevice*>(arg);
    if (!d->iServerGone.load(std::memory_order_acquire)) {
        std::strncpy(d->iShutdownReason, reason ? reason : "", sizeof d->iShutdownReason - 1);
        d->iServerGone.store(true, std::memory_order_release);
    }
}

void KIVJackDevice::notifyHost(int32_t what) {
    SampleRateInfo_t info;
    info.iWords[kWordRate] = Rate();
    info.iWords[kWordFrame] = FrameSamps();
    info.iWords[kWordWhat] = what;
    info.iWords[kWordDeviceTag] = static_cast<int32_t>(reinterpret_cast<uintptr_t>(this) & 0x7FFFFFFF);
    NotifyAudioRateLockChanged(info);
}

void KIVJackDevice::supervise() {
    std::unique_lock<std::mutex> hold(iSuperviseLock);
    while (!iSuperviseQuit) {
        iSuperviseWake.wait_for(hold, std::chrono::milliseconds(10));
        if (iServerGone.load(std::memory_order_acquire) && !iServerGoneSeen.exchange(true)) {
            hold.unlock();
            SetDeferredException(
                XErrorWith("KIV_JACK_SERVER_GONE", XStr{"server"}, iServerName.c_str(), XStr{"why"}, iShutdownReason));
            Stop();
            hold.lock();
        }
    }
}
