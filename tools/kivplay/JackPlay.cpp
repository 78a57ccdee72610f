// The play job of kivplay over the JACK device: the server's rate and period set the job, the
// host's parts feed the device, the server's periods play it.
#include "JackPlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>

#include "HostUtil.h"
#include "KIVJackDevice.h"
#include "Player.h"
#include "TerminalView.h"
#include "XError.h"

namespace kivplay {
namespace {
// Splits at commas and drops empty items, so "a,,b" gives two names and an empty string gives an
// empty list. Spaces stay part of a name.
std::vector<std::string> splitList(const std::string& s) {
    std::vector<std::string> parts;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) parts.push_back(item);
    return parts;
}
}  // namespace

// Matches the error's code against the JACK module's own codes and builds the line from the
// error's context entries. ctxStr gives "" for an entry that is absent, so a line can lack a name
// but still be built. Every other code goes on to DescribeError.
std::string DescribeJackError(const XError& e) {
    const std::string code = e.Code() ? e.Code() : "";
    if (code == "KIV_JACK_NO_SERVER")
        return std::string("no JACK server '") + ctxStr(e, "str server") + "' is running; " + ctxStr(e, "str how");
    if (code == "KIV_JACK_OPEN_FAILED")
        return std::string("cannot open a JACK client on server '") + ctxStr(e, "str server") + "': " + ctxStr(e, "str why");
    if (code == "KIV_JACK_SERVER_GONE")
        return std::string("the JACK server '") + ctxStr(e, "str server") + "' went away while playing" +
               (*ctxStr(e, "str why") ? std::string(": ") + ctxStr(e, "str why") : std::string());
    if (code == "KIV_JACK_PORT_REGISTER_FAILED")
        return std::string("cannot register the JACK port '") + ctxStr(e, "str port") + "'";
    if (code == "KIV_JACK_NO_SUCH_PORT")
        return std::string("--connect: no JACK port or client '") + ctxStr(e, "str port") + "'";
    if (code == "KIV_JACK_CONNECT_FAILED")
        return std::string("cannot connect '") + ctxStr(e, "str from") + "' to '" + ctxStr(e, "str to") + "'";
    if (code == "KIV_JACK_RATE_CHANGED") return "the JACK server changed its sample rate while playing";
    if (code == "KIV_JACK_FRAME_TOO_LONG") return "the JACK server's period is longer than the device follows";
    return DescribeError(e);
}

// Runs in a fixed order: probe the server, prepare the job at its rate, open the real device,
// play, read the results, dispose, report. From the opening of the real device on, each return has
// to come after dev->Dispose().
int RunJackPlay(const PlayOptions& opts, std::ostream& out, std::ostream& err) {
    XSetCoreEventSink(dropCoreEvent);
    const auto fail = [&](const std::string& why) {
        err << "kivplay: error: " << why << "\n";
        return kExitFailed;
    };
    KIVJackDevice::Config cfg;
    cfg.name = "kivplay jack";
    cfg.clientName = opts.client;
    cfg.autoConnect = !opts.noConnect;
    cfg.connect = splitList(opts.connect);

    // The inputs are converted to the server's rate; the layout decides the device's shape,
    // so the device opens once the job is known. A first look at the server finds a missing
    // one before any input is read.
    KIVJackDevice* dev = nullptr;
    PlayJob job;
    std::string why;
    try {
        KIVJackDevice::Config probe;
        probe.clientName = opts.client + "-probe";
        probe.channels = 1;
        probe.buses = 1;
        probe.autoConnect = false;
        KIVJackDevice* p = KIVJackDevice::New(probe);
        // The server dictates rate and period, so they replace the user's values in a copy; opts
        // itself stays as given.
        PlayOptions withServer = opts;
        withServer.rate = p->Rate();
        withServer.frame = p->FrameSamps();
        // The probe is gone before the inputs are opened, so a job that cannot be prepared leaves
        // no client behind.
        p->Dispose();
        if (!PrepareJob(withServer, job, why)) return fail(why);
        // One device channel per feed, because the feeder gives feeds[i] to device channel i.
        cfg.channels = static_cast<int32_t>(job.layout.feeds.size());
        cfg.buses = job.layout.buses;
        dev = KIVJackDevice::New(cfg);
    } catch (const XError& e) {
        return fail(DescribeJackError(e));
    }
    // Between the probe and this point the inputs were opened, which takes time. If the server's
    // rate moved meanwhile, samples converted for job.rate would play at the wrong speed and
    // pitch.
    if (dev->Rate() != job.rate) {
        dev->Dispose();
        return fail("the JACK server changed its rate while the inputs were opened");
    }

    std::unique_ptr<Feeder> feeder;
    bool interrupted = false;
    // Stays empty unless play fails. The text is kept here so that the clean-up below runs on
    // success and failure alike.
    std::string error;
    TerminalView view(stderr, opts.quiet, TerminalView::StreamIsTerminal(stderr));
    const int64_t total = job.total;
    try {
        KIVMixEngine& engine = dev->Engine();
        SetUpDevice(dev, engine, job);
        feeder = StartTransport(dev, job);
        // Programme time counts source frames, not output: at double speed, 960000 source frames
        // at 48000 Hz are 20 s of programme heard in 10 s.
        const double progTotal = static_cast<double>(job.plan.playFrames) / job.rate;
        MeterReading meters;
        for (;;) {
            if (gInterruptRequested.load()) interrupted = true;
            // Read before the view is drawn and tested after it, so the last pass still shows the
            // end of play. The fraction is capped at 1 because the count can run past total.
            const bool done = dev->SamplesPlayed() >= total;
            ReadMeters(engine, meters);
            view.Update(std::min(1.0, static_cast<double>(dev->SamplesPlayed()) / static_cast<double>(total)),
                        std::min(std::fabs(dev->ClockSeconds()), progTotal), progTotal, meters);
            if (done || interrupted || feeder->Failed() || dev->ErrorPending() || !dev->IsPlaying()) break;
            sleepMs(20);
        }
        // The last period handed over is still in the server's buffers: let it play out.
        if (!interrupted && !dev->ErrorPending())
            sleepMs(static_cast<int>(std::ceil(2000.0 * dev->FrameSamps() / dev->Rate())) + 1);
        // The wait before this is two periods, rounded up, plus 1 ms: 1024 frames at 48000 Hz are
        // 42.67 ms for two, so 44 ms.
        dev->Stop();
        feeder->Stop();
        view.Finish();
        // An exception cannot leave the feeder's thread, so run() stored it. It is taken up here,
        // once Stop() has joined that thread, and ahead of the device's own check.
        if (feeder->Failed()) +feeder->Error();
        dev->CheckException();
    } catch (const XError& e) {
        view.Finish();
        error = DescribeJackError(e);
    } catch (const std::exception& e) {
        view.Finish();
        error = e.what();
    }
    // Needed when an exception skipped the Stop() above; a second call does no harm, as only a
    // joinable thread is joined. The feeder uses the device through a plain pointer, so it must
    // end before Dispose().
    if (feeder) feeder->Stop();
    feeder.reset();

    // Everything the report needs is copied out now, since dev is not used after Dispose().
    const int64_t played = dev->SamplesPlayed();
    const int64_t underruns = dev->GetDevParam(kivDevPar::UnderrunCount);
    const int64_t xruns = dev->Xruns();
    const int32_t rate = dev->Rate(), frame = dev->FrameSamps();
    std::vector<int32_t> peaks;
    for (int32_t b = 0; b < job.layout.buses; ++b) peaks.push_back(dev->Engine().HeldPeak(b));
    const std::string client = dev->OutputPortNames().empty() ? opts.client : dev->OutputPortNames()[0];
    const std::string server = dev->ServerName();
    dev->Dispose();
    if (!error.empty()) return fail(error);
    if (!opts.quiet) {
        char buf[160];
        // snprintf cuts the line at the buffer's size, so long server or port names shorten the
        // report instead of overrunning it.
        std::snprintf(buf, sizeof buf, "%.3f s through JACK server '%s' (%s ...), %d ch, %d Hz, period %d  peak",
                      static_cast<double>(std::min(played, total)) / rate, server.c_str(), client.c_str(),
                      job.layout.buses, rate, frame);
        out << "kivplay: " << (interrupted ? "interrupted, played " : "played ") << buf;
        for (int32_t p : peaks) {
            std::snprintf(buf, sizeof buf, " %.1f", PeakDb(p));
            out << buf;
        }
        std::snprintf(buf, sizeof buf, " dBFS  underruns %lld  xruns %lld", static_cast<long long>(underruns),
                      static_cast<long long>(xruns));
        out << buf << "\n";
    }
    return interrupted ? kExitInterrupted : 0;
}

}  // namespace kivplay
