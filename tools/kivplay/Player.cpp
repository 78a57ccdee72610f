// The play job of kivplay over the file device.
#include "Player.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "APlayerClock.h"
#include "EqPlot.h"
#include "HostUtil.h"
#include "KIVFileDevice.h"
#include "KIVFilterDesign.h"
#include "TerminalView.h"
#include "XError.h"

namespace kivplay {

// Shared by the signal handler and the playing thread. onInterrupt sets it and nothing here clears
// it. StartTransport gives up its preload wait on it, and RunPlay's loop leaves on it, after which
// the shortened output is still closed, renamed into place and reported with kExitInterrupted.
// PrepareJob does not poll it, so an interrupt during opening takes effect only once playing
// begins.
std::atomic<bool> gInterruptRequested{false};

namespace {
// Serves SIGINT and SIGTERM alike, so one of each also counts as two requests. It touches only an
// atomic and calls that may be made from a signal handler; printing or stopping the device here
// could deadlock.
void onInterrupt(int) {
    // A second request ends the process the usual way.
    if (gInterruptRequested.exchange(true)) {
        // SIGINT is blocked while its own handler runs, so after a second SIGINT the raised signal
        // is delivered when the handler returns.
        signal(SIGINT, SIG_DFL);
        raise(SIGINT);
    }
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
// The result can be joined with "/" and a file name: "out/mix.wav" gives "out", "mix.wav" gives
// "." and "/mix.wav" gives "/".
std::string dirName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Pan of channel ch of a stereo source under a balance of p (-1 .. 1).
int32_t stereoPan(int32_t ch, double p) {
    // Position 0 is hard left and 0x8000 hard right. At p = 0 the channels sit at 0 and 0x8000,
    // the unchanged stereo image. p = 0.5 moves the left channel to 0x4000 and leaves the right
    // one; p = -0.25 leaves the left one and moves the right to 0x6000.
    const double left = p > 0 ? p : 0.0, right = p < 0 ? 1.0 + p : 1.0;
    return static_cast<int32_t>(std::lround((ch == 0 ? left : right) * 0x8000));
}

// Any text other than the three tested gives 16 bits, so a bad --bits value has to be refused
// before this point.
KIVFileDevice::SampleFormat sampleFormatOf(const std::string& bits) {
    if (bits == "24") return KIVFileDevice::kInt24;
    if (bits == "32") return KIVFileDevice::kInt32;
    if (bits == "float") return KIVFileDevice::kFloat32;
    return KIVFileDevice::kInt16;
}
}  // namespace

void InstallInterruptHandler() {
    // A file-size limit then fails the write with an error the host reports, instead of
    // ending the process.
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets interrupted system calls resume where the system supports it, so a signal
    // during a file write does not show up as a write error; the play loop notices the flag
    // instead.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

double DevicePositionSeconds(AAudioDev* dev, const PlayJob& job) {
    // The sample position read as the player clock reads it (signed 32 bits; negative in
    // reverse play), in seconds of play at the job's speed.
    const int32_t pos = static_cast<int32_t>(dev->GetDevParam(kivDevPar::SamplePos));
    // The position counts source frames, so the speed has to be divided out: at 48000 Hz and speed
    // 2.0 a position of 96000, or -96000 in reverse, gives 1.0 second.
    const double speed = static_cast<double>(job.speed) / KIVMixEngine::kUnitySpeed;
    return std::fabs(static_cast<double>(pos)) / (job.rate * speed);
}

void StartDeviceClock(AAudioDev* dev, const PlayJob& job) {
    APlayerClock* clock = dev->GetClock();
    if (!clock) return;
    // The rate carries the direction, -2.0 for double speed in reverse, while the start time
    // passed below is never negative.
    clock->SetPlayRate(job.plan.dir * static_cast<double>(job.speed) / KIVMixEngine::kUnitySpeed);
    // The frames Arm preloaded count as played.
    clock->Start(DevicePositionSeconds(dev, job));
}

void StopDeviceClock(AAudioDev* dev) {
    if (APlayerClock* clock = dev->GetClock()) clock->Stop();
}

// Used for the display only. The clock answers in microseconds; a device without one falls back to
// the coarser sample position.
double DeviceTimeSeconds(AAudioDev* dev, const PlayJob& job) {
    if (APlayerClock* clock = dev->GetClock()) {
        int64_t us = 0;
        clock->TellTime(&us);
        return static_cast<double>(us) / 1e6;
    }
    return DevicePositionSeconds(dev, job);
}

// Maps the known error codes to sentences for the user and falls back to the error's own
// description. The context keys, type word included ("str path", "int32 bits"), must match those
// used where the error is raised.
std::string DescribeError(const XError& e) {
    const std::string code = e.Code() ? e.Code() : "unknown error";
    if (code == "KIVPLAY_INPUT_OPEN") return std::string("cannot read input '") + ctxStr(e, "str path") + "': " + ctxStr(e, "str why");
    if (code == "KIVPLAY_INPUT_READ") return std::string("reading input '") + ctxStr(e, "str path") + "' failed: " + ctxStr(e, "str why");
    if (code == "KIVPLAY_START_PAST_END") return std::string("--start lies past the end of '") + ctxStr(e, "str path") + "'";
    if (code == "KIV_FILE_OPEN_FAILED") return std::string("cannot create output '") + ctxStr(e, "str path") + "': " + ctxStr(e, "str why");
    if (code == "KIV_FILE_WRITE_FAILED")
        return std::string("writing the output failed (disk full?): ") + ctxStr(e, "str why");
    if (code == "KIV_FILE_CLOSE_FAILED") return std::string("finishing the output failed: ") + ctxStr(e, "str why");
    // A bit count of 0 stands for float samples here.
    if (code == "KIV_FILE_FORMAT_UNSUPPORTED")
        return std::string("the output format cannot hold ") +
               (ctxInt(e, "int32 bits") ? std::to_string(ctxInt(e, "int32 bits")) + "-bit" : std::string("float")) +
               " samples";
    if (code == "CORE_INTEGER_OUT_OF_RANGE" && e.FindContext("int32 val"))
        return "the rate converters refuse a rate of " + std::to_string(ctxInt(e, "int32 val")) +
               " Hz (this --quality takes " + std::to_string(ctxInt(e, "int32 minVal")) + " to " +
               std::to_string(ctxInt(e, "int32 maxVal")) + " Hz)";
    // rfind with start position 0 is a prefix test, so this takes in the whole family of filter
    // design codes.
    if (code.rfind("KIV_FILT", 0) == 0 || code == "KIV_UNKNOWN_FILTTYPE")
        return "an --eq band cannot be designed at this rate: " + e.Describe();
    return e.Describe();
}

// Failure shows only in why, which has to be empty on entry; the layout returned then is
// unfinished. The three vectors grow together, one entry per device channel, in the order of the
// inputs and then of their channels.
ChannelLayout PlanLayout(const std::vector<Source*>& sources, const PlayOptions& opts, bool programme,
                         std::string& why) {
    ChannelLayout l;
    int32_t maxCh = 1;
    for (Source* s : sources) maxCh = std::max(maxCh, s->Channels());
    if (maxCh > 2 && opts.panGiven) {
        why = "--pan needs mono or stereo inputs; these have up to " + std::to_string(maxCh) + " channels";
        return l;
    }
    // Two mono files without --pan give 1 bus; a mono and a stereo file give 2; a stereo and a
    // 6-channel file give 6. The programme is mono but gets 2 buses, since it pans.
    l.buses = maxCh > 2 ? maxCh : (maxCh == 1 && !opts.panGiven && !programme ? 1 : 2);
    // Maps -1 .. 1 onto 0 .. 0x8000, so the default pan of 0 lands on 0x4000, the centre.
    const int32_t monoPan = static_cast<int32_t>(std::lround((opts.pan + 1.0) / 2.0 * 0x8000));
    for (Source* s : sources) {
        for (int32_t c = 0; c < s->Channels(); ++c) {
            // The pan of -1 stays in place for channels that are not panned, that is with one bus
            // or with more than two.
            ChannelFeed f{s, c, -1};
            int32_t bus = c;
            bool panned = false;
            if (l.buses == 2) {
                panned = true;
                // With two buses every channel starts at bus 0 and reaches bus 1 through its pan,
                // so a stereo file's right channel also has bus 0 here.
                bus = 0;
                f.pan = s->Channels() == 1 ? monoPan : stereoPan(c, opts.pan);
            } else if (l.buses == 1) {
                bus = 0;
            }
            l.feeds.push_back(f);
            l.bus.push_back(bus);
            l.panned.push_back(panned ? 1 : 0);
        }
    }
    return l;
}

// Runs before any device or output file exists, so a refusal leaves no audio file behind. The job
// owns the sources, while its layout holds plain pointers to them, so the two must stay together.
// why must be empty on entry, because a non-empty why after PlanLayout is taken as its failure.
bool PrepareJob(const PlayOptions& opts, PlayJob& job, std::string& why) {
    const bool programme = opts.inputs.empty();
    const SRConverterQuality quality = static_cast<SRConverterQuality>(opts.quality);
    // Inputs: the device rate is the first input's unless --rate says otherwise.
    int32_t rate = opts.rate;
    try {
        if (programme) {
            if (rate == 0) rate = 48000;
            job.sources.emplace_back(new ProgrammeSource(rate, opts.start));
        } else {
            // The rate has to be known before the first FileSource is built, as that sets up its
            // converters from it; hence the first input is opened briefly for its header and then
            // again as a source.
            if (rate == 0) {
                SF_INFO info{};
                SNDFILE* f = sf_open(opts.inputs[0].c_str(), SFM_READ, &info);
                if (!f) {
                    why = "cannot read input '" + opts.inputs[0] + "': " + sf_strerror(nullptr);
                    return false;
                }
                rate = info.samplerate;
                sf_close(f);
            }
            for (const std::string& in : opts.inputs)
                job.sources.emplace_back(new FileSource(in, rate, quality, opts.start));
        }
    } catch (const XError& e) {
        why = DescribeError(e);
        return false;
    }
    job.rate = rate;
    std::vector<Source*> sources;
    for (auto& s : job.sources) sources.push_back(s.get());
    job.layout = PlanLayout(sources, opts, programme, why);
    if (!why.empty()) return false;

    // Lengths: the timeline is the longest input; the output lasts timeline / speed.
    int64_t timeline = 0;
    for (Source* s : sources) timeline = std::max(timeline, s->Length());
    // Rounding up keeps the last part of a sample: 480001 source frames at speed 2.0 give 240001
    // output samples, not 240000.
    job.total = static_cast<int64_t>(std::ceil(static_cast<double>(timeline) / opts.speed));
    if (opts.duration > 0) job.total = std::min(job.total, static_cast<int64_t>(std::llround(opts.duration * rate)));
    if (job.total <= 0) {
        why = "nothing to play: the inputs are empty";
        return false;
    }
    job.plan.dir = opts.reverse ? -1 : 1;
    job.plan.timeline = timeline;
    // Converts the output length back to source frames. In the example above 240001 * 2.0 is
    // 480002, which the minimum cuts to the 480001 that exist.
    job.plan.playFrames = std::min(timeline, static_cast<int64_t>(std::ceil(job.total * opts.speed)));
    // Fades are given in output time but kept in source frames, hence the factor of speed: 10 ms
    // at 48000 Hz and speed 2.0 is 960 source frames, which play in 10 ms.
    job.plan.fadeInFrames = static_cast<int64_t>(std::llround(opts.fadeInMs / 1000.0 * rate * opts.speed));
    job.plan.fadeOutFrames = static_cast<int64_t>(std::llround(opts.fadeOutMs / 1000.0 * rate * opts.speed));
    job.plan.fifoFrames = Feeder::FifoFramesFor(opts.frame, opts.speed);
    job.speed = static_cast<int32_t>(std::lround(opts.speed * KIVMixEngine::kUnitySpeed));
    // 536870912 is 1.0 in Q29, so 0 dB gives 0x20000000. The largest value is just under 4.0,
    // about +12 dB; 20 dB would need ten times 1.0 and is held there. The limit comes before the
    // cast, as converting a double that does not fit is undefined.
    job.gainQ29 = static_cast<int32_t>(std::min(2147483647.0, std::round(std::pow(10.0, opts.gainDb / 20.0) * 536870912.0)));
    job.frame = opts.frame;

    // Band frequencies are in millihertz, so rate * 500 is half the rate in the same unit:
    // 24000000 for 48000 Hz. Testing here names the band in plain words before any filter is
    // designed.
    for (const kivFilterSpec_t& b : opts.eqBands)
        if (b.frequency >= static_cast<int64_t>(rate) * 500) {
            char msg[128];
            std::snprintf(msg, sizeof msg, "--eq band at %g Hz lies at or above half the rate (%g Hz)",
                          b.frequency / 1000.0, rate / 2.0);
            why = msg;
            return false;
        }
    try {
        for (const kivFilterSpec_t& b : opts.eqBands) job.eq.push_back(KIVDesignFilter(b, kKivFiltDesignDirect, rate));
        if (!opts.plotEq.empty() && !WriteEqPlot(opts.plotEq, opts.eqBands, rate, why)) {
            why = "cannot write --plot-eq '" + opts.plotEq + "': " + why;
            return false;
        }
    } catch (const XError& e) {
        why = DescribeError(e);
        return false;
    }
    return true;
}

// Works on any device with a mix engine and relies on the layout's vectors having equal lengths.
// It must run before StartTransport, which arms the device.
void SetUpDevice(AAudioDev* dev, KIVMixEngine& engine, const PlayJob& job) {
    const ChannelLayout& layout = job.layout;
    for (size_t c = 0; c < layout.feeds.size(); ++c)
        engine.SetRoute(static_cast<int32_t>(c), layout.bus[c], layout.panned[c] != 0);
    engine.SetEQ(job.eq);
    for (size_t c = 0; c < layout.feeds.size(); ++c)
        dev->SetChnlParam(static_cast<int>(c), kivChnlPar::GainA, job.gainQ29);
    // Before Arm the device has no direction yet: the speed goes in as a magnitude.
    dev->SetDevParam(kivDevPar::PlaySpeed, job.speed);
}

// Waits for three frames' worth of source at the job's speed plus 2: 3074 for a frame of 1024 at
// speed 1.0, 6146 at 2.0. A feeder failure or an interrupt also ends the wait. The caller owns the
// feeder, which was given dev, and has to let go of it before disposing of the device.
std::unique_ptr<Feeder> StartTransport(AAudioDev* dev, const PlayJob& job) {
    std::unique_ptr<Feeder> feeder(new Feeder(dev, job.layout.feeds, job.plan));
    feeder->Start();
    // Arm preloads two frames: wait until they and the varispeed look-ahead are there.
    const int64_t needed = static_cast<int64_t>(std::ceil(3.0 * job.frame * job.speed / KIVMixEngine::kUnitySpeed)) + 2;
    while (feeder->Given() < needed && !feeder->Failed() && !gInterruptRequested.load()) sleepMs(1);
    if (feeder->Failed()) +feeder->Error();
    dev->Prepare();
    dev->Arm(job.plan.dir);
    // Now that Arm has set the direction, the speed is given again with its sign, replacing the
    // magnitude from SetUpDevice.
    dev->SetDevParam(kivDevPar::PlaySpeed, static_cast<int64_t>(job.speed) * job.plan.dir);
    dev->Play();
    StartDeviceClock(dev, job);
    return feeder;
}

// recent is replaced at each call, whereas heldPeak only rises, so the same reading must be passed
// in throughout a run.
void ReadMeters(KIVMixEngine& engine, MeterReading& m) {
    m.recent.resize(static_cast<size_t>(engine.NBuses()));
    for (int32_t b = 0; b < engine.NBuses(); ++b) {
        m.recent[static_cast<size_t>(b)] = engine.TakeRecentPeak(b);
        m.heldPeak = std::max(m.heldPeak, engine.HeldPeak(b));
    }
    m.clips = engine.ClipCount();
}

int RunPlay(const PlayOptions& opts, std::ostream& out, std::ostream& err) {
    XSetCoreEventSink(dropCoreEvent);
    const auto fail = [&](const std::string& why) {
        err << "kivplay: error: " << why << "\n";
        return kExitFailed;
    };
    PlayJob job;
    std::string why;
    if (!PrepareJob(opts, job, why)) return fail(why);
    const int32_t rate = job.rate;
    const ChannelLayout& layout = job.layout;
    const int64_t total = job.total;

    const std::string target = opts.output.empty() ? "kivplay-out." + opts.format : opts.output;
    struct stat st;
    // Without this test the mistake would surface only in the rename, after the whole job had been
    // rendered.
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return fail("the output '" + target + "' is a folder: give a file name");
    // The temporary file lies in the target's own folder so that the rename stays on one file
    // system. For "out/mix.wav" and process 4242 it is "out/.mix.wav.4242.part". An existing
    // target stays untouched until the new file is complete.
    const std::string temp = dirName(target) + "/." + baseName(target) + "." + std::to_string(getpid()) + ".part";

    KIVFileDevice::Config cfg;
    cfg.name = "kivplay file";
    cfg.channels = static_cast<int32_t>(layout.feeds.size());
    cfg.buses = layout.buses;
    cfg.rate = rate;
    cfg.frameSamps = opts.frame;
    KIVFileDevice* dev = nullptr;
    std::unique_ptr<Feeder> feeder;
    int status = 0;
    bool interrupted = false;
    std::string error;
    const auto wallStart = std::chrono::steady_clock::now();
    TerminalView view(stderr, opts.quiet, TerminalView::StreamIsTerminal(stderr));
    try {
        dev = KIVFileDevice::New(cfg);
        try {
            dev->OpenOutput(temp, MajorFormatOf(opts.format), sampleFormatOf(opts.bits));
        } catch (const XError& e) {
            // The device knows only the temporary name; the error is raised again with the name
            // the user gave.
            if (e.Is("KIV_FILE_OPEN_FAILED"))
                XRaise("KIV_FILE_OPEN_FAILED", XStr{"path"}, target.c_str(), XStr{"why"}, ctxStr(e, "str why"));
            throw;
        }
        KIVMixEngine& engine = dev->Engine();
        SetUpDevice(dev, engine, job);
        if (opts.realtime) {
            dev->SetRealtime(true);
            // An underrun plays silence and the programme waits.
            dev->SetDevParam(kivDevPar::UnderrunMode, kivUnderrun::SuspendUncounted);
        }
        dev->SetRenderLimit(total);
        feeder = StartTransport(dev, job);
        const double progTotal = static_cast<double>(total) / rate;
        MeterReading meters;
        for (;;) {
            // Read before the meters, so that the last pass still shows the peaks of the final
            // samples.
            const bool done = dev->HasFinished();
            if (gInterruptRequested.load()) interrupted = true;
            ReadMeters(engine, meters);
            view.Update(static_cast<double>(dev->SamplesWritten()) / static_cast<double>(total),
                        std::min(DeviceTimeSeconds(dev, job), progTotal), progTotal, meters);
            if (done || interrupted || feeder->Failed()) break;
            sleepMs(opts.realtime ? 50 : 20);
        }
        // Reached on a normal end, an interrupt or a feeder failure. The device stops before the
        // feeder, so it is not left running on FIFOs that are no longer filled.
        StopDeviceClock(dev);
        dev->Stop();
        feeder->Stop();
        view.Finish();
        if (feeder->Failed()) +feeder->Error();
        dev->CheckException();
        // Closing inside the try makes a failure to finish the file an error like any other, so an
        // incomplete file is not moved into place.
        dev->CloseOutput();
    } catch (const XError& e) {
        view.Finish();
        error = DescribeError(e);
    } catch (const std::exception& e) {
        view.Finish();
        error = e.what();
    }
    // Covers an exception that skipped the stop above. On the normal path this is the second call,
    // so Stop has to accept being repeated. The feeder goes before the device it feeds.
    if (feeder) feeder->Stop();
    feeder.reset();

    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    int64_t underruns = 0, written = 0;
    std::vector<int32_t> peaks;
    // dev is still null when its creation failed. Counters and peaks are read first, as Dispose is
    // the last use of the device.
    if (dev) {
        underruns = dev->GetDevParam(kivDevPar::UnderrunCount);
        written = dev->SamplesWritten();
        for (int32_t b = 0; b < layout.buses; ++b) peaks.push_back(dev->Engine().HeldPeak(b));
        if (!error.empty()) {
            try {
                // Runs even if opening or closing the output was what failed. A further error is
                // dropped so that the first one is reported.
                dev->CloseOutput();
            } catch (const XError&) {
            }
        }
        dev->Dispose();
    }
    if (!error.empty()) {
        std::remove(temp.c_str());
        err << "kivplay: error: " << error << "\n";
        return kExitFailed;
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        // The reason is saved first because remove may change errno.
        const std::string reason = std::strerror(errno);
        std::remove(temp.c_str());
        return fail("cannot move the output into place as '" + target + "': " + reason);
    }
    if (!opts.quiet) {
        // realpath allocates its result, which is freed once copied. If it returns null the name
        // is shown as given, and freeing null does nothing.
        char* abs = realpath(target.c_str(), nullptr);
        const std::string shown = abs ? abs : target;
        std::free(abs);
        const double seconds = static_cast<double>(written) / rate;
        out << "kivplay: " << (interrupted ? "interrupted, wrote " : "wrote ") << shown << "  ";
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.3f s, %d ch, %d Hz, %s", seconds, layout.buses, rate,
                      (opts.bits == "float" ? std::string("float") : opts.bits + "-bit").c_str());
        out << buf << "  peak";
        for (int32_t p : peaks) {
            // A silent bus has a peak of 0, which has no finite level in decibels.
            if (p <= 0)
                std::snprintf(buf, sizeof buf, " -inf");
            else
                std::snprintf(buf, sizeof buf, " %.1f", PeakDb(p));
            out << buf;
        }
        std::snprintf(buf, sizeof buf, " dBFS  underruns %lld  %.1fx real time", static_cast<long long>(underruns),
                      wall > 0 ? seconds / wall : 0.0);
        out << buf << "\n";
    }
    status = interrupted ? kExitInterrupted : 0;
    return status;
}

}  // namespace kivplay
