// The JACK device's process callback beside a bare copy client on one dummy server, at 64,
// 256 and 1024-frame periods. Ours: 8 channels from their play FIFOs with gain automation,
// mixed to 8 output ports through a 4-band equaliser. The peer: a client that copies its 8
// input ports to its 8 outputs, the floor of any JACK client. Rounds alternate between the two
// (the other one idles in its callback); each callback's thread CPU time is taken per period,
// and the server's DSP load (jack_cpu_load) per round. Reported, not gated: the goal is that
// ours costs at most 3 times the copy at 256 frames.
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ACtrlBiFifo.h"
#include "KIVFilterDesign.h"
#include "KIVJackDevice.h"
#include "KIVbiFiFo.h"

namespace {
constexpr int kChannels = 8;
constexpr int32_t kRate = 48000;
constexpr int32_t kFifo = 1 << 16;
constexpr int kRounds = 6;
constexpr int kRoundMs = 500;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t threadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// CPU time of one contender's callbacks, summed over the periods of a round.
struct Meter {
    std::atomic<int64_t> ns{0};
    std::atomic<int64_t> periods{0};
    int64_t start = 0;  // the callback's thread only
    void Reset() {
        ns.store(0);
        periods.store(0);
    }
    double UsPerPeriod() const { return periods.load() ? ns.load() / 1000.0 / periods.load() : 0.0; }
};

void observeDevice(void* user, int phase) {
    Meter* m = static_cast<Meter*>(user);
    if (phase == 0) {
        m->start = threadNs();
    } else {
        m->ns.fetch_add(threadNs() - m->start, std::memory_order_relaxed);
        m->periods.fetch_add(1, std::memory_order_relaxed);
    }
}

class Server {
public:
    explicit Server(int32_t period) {
        // A name of its own per period, the same every run: JACK's registry frees a name's entry
        // only when a server of that name starts again.
        iName = "kivbench-p" + std::to_string(period);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const std::string p = std::to_string(period), r = std::to_string(kRate);
        const pid_t parent = getpid();
        iPid = fork();
        if (iPid == 0) {
            // The server ends with the benchmark, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(97);
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(99);
            execlp("jackd", "jackd", "--no-realtime", "-n", iName.c_str(), "-d", "dummy", "-r", r.c_str(), "-p",
                   p.c_str(), static_cast<char*>(nullptr));
            _exit(98);
        }
        for (int i = 0; i < 300 && !iUp; ++i) {
            jack_status_t st;
            if (jack_client_t* c = jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                                    &st, iName.c_str())) {
                jack_client_close(c);
                iUp = true;
            } else {
                sleepMs(50);
            }
        }
    }
    ~Server() {
        if (iPid <= 0) return;
        kill(iPid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 500 && waitpid(iPid, &st, WNOHANG) != iPid; ++i) sleepMs(10);
        if (waitpid(iPid, &st, WNOHANG) == 0) {
            kill(iPid, SIGKILL);
            waitpid(iPid, &st, 0);
        }
    }
    bool Up() const { return iUp; }
    const std::string& Name() const { return iName; }

private:
    std::string iName;
    pid_t iPid = -1;
    bool iUp = false;
};

// The peer: copies its inputs to its outputs while on.
class CopyClient {
public:
    explicit CopyClient(const std::string& server) {
        jack_status_t st;
        iClient = jack_client_open("kivcopy", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st,
                                   server.c_str());
        if (!iClient) return;
        for (int i = 0; i < kChannels; ++i) {
            iIn.push_back(jack_port_register(iClient, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsInput, 0));
            iOut.push_back(jack_port_register(iClient, ("out_" + std::to_string(i + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
        jack_set_process_callback(iClient, onProcess, this);
        jack_activate(iClient);
        for (int i = 0; i < kChannels; ++i)
            jack_connect(iClient, i % 2 ? "system:capture_2" : "system:capture_1", jack_port_name(iIn[i]));
    }
    ~CopyClient() {
        if (iClient) jack_client_close(iClient);
    }
    bool Ok() const { return iClient != nullptr; }
    jack_client_t* Client() const { return iClient; }
    std::atomic<bool> on{false};
    Meter meter;

private:
    static int onProcess(jack_nframes_t n, void* arg) {
        CopyClient* c = static_cast<CopyClient*>(arg);
        if (!c->on.load(std::memory_order_relaxed)) return 0;
        const int64_t t0 = threadNs();
        for (int i = 0; i < kChannels; ++i)
            std::memcpy(jack_port_get_buffer(c->iOut[i], n), jack_port_get_buffer(c->iIn[i], n), n * sizeof(float));
        c->meter.ns.fetch_add(threadNs() - t0, std::memory_order_relaxed);
        c->meter.periods.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    jack_client_t* iClient = nullptr;
    std::vector<jack_port_t*> iIn, iOut;
};

// Keeps the device's FIFOs topped up: the signal stays in place and giving moves the counts;
// each block comes with two gain ramps.
class Feeder {
public:
    explicit Feeder(KIVJackDevice* dev) : iDev(dev) {}
    void Top() {
        for (int c = 0; c < kChannels; ++c) {
            TSbiFiFo<KIVfltSample>* f = iDev->GetSampleFiFo(c, 0);
            ACtrlBiFifo* g = iDev->GetCtrlFiFo(c, 2);
            while (f->AvailToGive(1) > 2048 + 16 && g->AvailToGive(1) > 4) {
                f->MoveGivePtr(1024, 1);
                g->GiveValue({512, 0x20000000, 0x10000000, {0, 0, 0, 0, 0}}, 1);
                g->GiveValue({512, 0x10000000, 0x20000000, {0, 0, 0, 0, 0}}, 1);
            }
        }
    }
    void Start() {
        iThread = std::thread([this] {
            while (!iStop.load()) {
                Top();
                sleepMs(1);
            }
        });
    }
    void Stop() {
        iStop.store(true);
        if (iThread.joinable()) iThread.join();
    }

private:
    KIVJackDevice* iDev;
    std::thread iThread;
    std::atomic<bool> iStop{false};
};

struct Result {
    double oursUs = 0, copyUs = 0, ratio = 0, oursLoad = 0, copyLoad = 0;
    bool ok = false;
};
std::map<int32_t, Result> gResults;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

Result measure(int32_t period) {
    Result r;
    Server server(period);
    if (!server.Up()) return r;
    CopyClient copy(server.Name());
    KIVJackDevice::Config cfg;
    cfg.clientName = "kivbench";
    cfg.serverName = server.Name();
    cfg.channels = kChannels;
    cfg.buses = kChannels;
    cfg.autoConnect = false;
    KIVJackDevice* dev = KIVJackDevice::New(cfg);
    std::vector<kivFilterDesign_t> eq;
    eq.push_back(KIVDesignFilter({kKivFilterLowShelf, 100000, 300, 707}, kKivFiltDesignDirect, kRate));
    eq.push_back(KIVDesignFilter({kKivFilterPeaking, 400000, -200, 1000}, kKivFiltDesignDirect, kRate));
    eq.push_back(KIVDesignFilter({kKivFilterPeaking, 2500000, 400, 1400}, kKivFiltDesignDirect, kRate));
    eq.push_back(KIVDesignFilter({kKivFilterHighShelf, 8000000, -300, 707}, kKivFiltDesignDirect, kRate));
    dev->Engine().SetEQ(eq);
    for (int c = 0; c < kChannels; ++c) {
        dev->Engine().SetRoute(c, c, false);
        dev->CreateBiFifo(c, kFifo, 0, 1);
        dev->CreateBiFifo(c, 256, 2, 1);
        TSbiFiFo<KIVfltSample>* f = dev->GetSampleFiFo(c, 0);
        KIVfltSample* p = f->ReqGivePtr(kFifo - 3, 1);
        for (int32_t i = 0; i < kFifo - 3; ++i) p[i] = 0.4f * std::sin(0.01f * static_cast<float>(i + 7 * c));
        f->AckGivePtr(p, kFifo - 3, 1);
        f->FlushElemsInDir(0, 1);
    }
    Feeder feeder(dev);
    feeder.Top();
    Meter ours;
    dev->SetCycleObserver(observeDevice, &ours);
    feeder.Start();
    std::vector<double> oursUs, copyUs, ratios, oursLoad, copyLoad;
    for (int round = 0; round < kRounds; ++round) {
        // Ours: the device plays, the copy client idles.
        copy.on.store(false);
        dev->Prepare();
        dev->Arm(1);
        dev->Play();
        sleepMs(100);
        ours.Reset();
        sleepMs(kRoundMs);
        const double o = ours.UsPerPeriod();
        oursLoad.push_back(jack_cpu_load(copy.Client()));
        dev->Stop();
        // The peer: the copy client copies, the device is stopped.
        copy.on.store(true);
        sleepMs(100);
        copy.meter.Reset();
        sleepMs(kRoundMs);
        const double k = copy.meter.UsPerPeriod();
        copyLoad.push_back(jack_cpu_load(copy.Client()));
        copy.on.store(false);
        oursUs.push_back(o);
        copyUs.push_back(k);
        if (o > 0) ratios.push_back(k / o);
    }
    feeder.Stop();
    dev->SetCycleObserver(nullptr, nullptr);
    r.ok = dev->GetDefExcepCode() == nullptr && !ratios.empty();
    dev->Dispose();
    r.oursUs = median(oursUs);
    r.copyUs = median(copyUs);
    r.ratio = median(ratios);
    r.oursLoad = median(oursLoad);
    r.copyLoad = median(copyLoad);
    return r;
}

void BM_JackCallback8ch(benchmark::State& state) {
    const int32_t period = static_cast<int32_t>(state.range(0));
    Result r;
    for (auto _ : state) {
        r = measure(period);
        state.SetIterationTime(r.oursUs * 1e-6);
    }
    if (!r.ok) {
        state.SkipWithError("the server did not start or the device failed");
        return;
    }
    gResults[period] = r;
    state.counters["ours_us"] = r.oursUs;
    state.counters["copy_us"] = r.copyUs;
    state.counters["cpu_load_ours"] = r.oursLoad;
    state.counters["cpu_load_copy"] = r.copyLoad;
}
BENCHMARK(BM_JackCallback8ch)->Arg(64)->Arg(256)->Arg(1024)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [period, r] : gResults) {
        std::printf("jack p%d: ours %.2f us per period, copy client %.2f us; jack_cpu_load ours %.2f %%, copy %.2f %%\n",
                    period, r.oursUs, r.copyUs, r.oursLoad, r.copyLoad);
        std::printf("ratio jack_callback_vs_copy_client_p%d %.3f\n", period, r.ratio);
    }
    return 0;
}
