// Two threads stream interleaved stereo float frames through a ring in blocks of 16, 32, 64, 256
// and 1024 frames, and single floats one at a time: ours, written and read in place through
// request/acknowledge, beside JACK's ringbuffer and boost's lock-free single-producer queue,
// which copy through their own calls.
// Every implementation writes and reads every sample the same way and queries its space the
// same way (once, then as many whole blocks as fit), on the same two pinned CPUs, and waits the
// same way. The three take turns, one run each per round, for seven rounds; each figure is the
// median of its seven runs. Ends with one "ratio NAME VALUE" line per goal: frames per second,
// ours over the best peer, as the median over the rounds of that ratio within each round.
#include <benchmark/benchmark.h>
#include <jack/ringbuffer.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KIVbiFiFo.h"

namespace {

constexpr int32_t kRingFrames = 8192;
constexpr int32_t kChannels = 2;
constexpr int64_t kFramesPerRun = int64_t(1) << 21;
constexpr int kRounds = 7;
// Frames per block of the stream runs; 1 stands for the single-element runs.
constexpr int kBlocks[] = {1, 16, 32, 64, 256, 1024};

// Waiting for room or data, the same for every implementation: a burst of pauses between two
// looks, and a yield now and then so a shared machine is not starved.
inline void relax(int& spins) {
    for (int i = 0; i < 256; ++i) __builtin_ia32_pause();
    if (++spins >= 16) {
        spins = 0;
        std::this_thread::yield();
    }
}

// The giver's work on one block: every sample written.
inline void produce(float* dst, int32_t frames, int64_t firstFrame) {
    for (int32_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(static_cast<int32_t>(firstFrame + i));
        dst[2 * i] = v;
        dst[2 * i + 1] = -v;
    }
}
// The taker's work on one block: every sample read into a checksum.
inline uint32_t consume(const float* src, int32_t frames) {
    uint32_t x = 0;
    for (int32_t i = 0; i < 2 * frames; ++i) {
        uint32_t bits;
        std::memcpy(&bits, src + i, 4);
        x ^= bits + static_cast<uint32_t>(i);
    }
    return x;
}
uint32_t expectedChecksum(int32_t block) {
    std::vector<float> tmp(size_t(2) * block);
    uint32_t x = 0;
    for (int64_t f = 0; f < kFramesPerRun; f += block) {
        produce(tmp.data(), block, f);
        x ^= consume(tmp.data(), block);
    }
    return x;
}

std::mutex sResultsLock;
std::map<std::string, std::vector<double>> sFramesPerSec;  // "impl/block" -> frames per second of each run

void record(const std::string& key, double fps) {
    std::lock_guard<std::mutex> g(sResultsLock);
    sFramesPerSec[key].push_back(fps);
}

// The median over the repetitions: one run that lands on a quiet or a busy moment of a shared
// machine does not decide the figure.
double median(const std::string& key) {
    std::vector<double> v = sFramesPerSec[key];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The ratio of ours to the best peer within each round, and the median of those: the three
// runs of one round see the same machine.
double roundRatio(const std::string& block) {
    const std::vector<double>& ours = sFramesPerSec["ours/" + block];
    const std::vector<double>& jack = sFramesPerSec["jack/" + block];
    const std::vector<double>& boost = sFramesPerSec["boost/" + block];
    std::vector<double> r;
    for (size_t k = 0; k < ours.size() && k < jack.size() && k < boost.size(); ++k) {
        const double best = std::max(jack[k], boost[k]);
        if (best > 0) r.push_back(ours[k] / best);
    }
    if (r.empty()) return 0;
    std::sort(r.begin(), r.end());
    return r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
}

// The two CPUs the giver and the taker run on, the same for every implementation, so that
// each is measured over the same path between two cores (set with --cpus=A,B; -1 leaves the
// threads to the scheduler).
int sGiverCpu = 2, sTakerCpu = 3;

void pinTo(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Single elements: one float per give and per take, mono, through a ring of as many floats as
// the block runs' ring has frames.
constexpr int64_t kSinglesPerRun = int64_t(1) << 20;
constexpr int32_t kSingleBlock = 1;  // the results' key for the single-element runs
inline float singleValue(int64_t i) { return static_cast<float>(static_cast<int32_t>(i)); }
inline uint32_t singleMix(float v, int64_t i) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits + static_cast<uint32_t>(i);
}
uint32_t expectedSingleChecksum() {
    uint32_t x = 0;
    for (int64_t i = 0; i < kSinglesPerRun; ++i) x ^= singleMix(singleValue(i), i);
    return x;
}

// Runs giver and taker, each on a thread of its own, over one transfer of kFramesPerRun
// frames; returns the taker's checksum.
template <class Give, class Take>
uint32_t transfer(Give give, Take take) {
    uint32_t sum = 0;
    std::thread taker([&] {
        pinTo(sTakerCpu);
        sum = take();
    });
    std::thread giver([&] {
        pinTo(sGiverCpu);
        give();
    });
    giver.join();
    taker.join();
    return sum;
}

template <class Run>
void runBench(benchmark::State& state, const char* impl, Run run) {
    const int32_t block = static_cast<int32_t>(state.range(0));
    const bool single = block == kSingleBlock;
    const uint32_t want = single ? expectedSingleChecksum() : expectedChecksum(block);
    double seconds = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const uint32_t got = run(block);
        const auto t1 = std::chrono::steady_clock::now();
        seconds += std::chrono::duration<double>(t1 - t0).count();
        frames += single ? kSinglesPerRun : kFramesPerRun;
        if (got != want) {
            state.SkipWithError("checksum mismatch");
            return;
        }
    }
    state.SetItemsProcessed(frames);
    state.counters["frames_per_s"] = benchmark::Counter(double(frames) / seconds);
    record(std::string(impl) + "/" + std::to_string(block), double(frames) / seconds);
}

// --- ours ------------------------------------------------------------------------------------
uint32_t runOurs(int32_t block) {
    std::vector<float> mem(size_t(kRingFrames) * kChannels);
    TSbiFiFo<KIVfltSample> fifo(reinterpret_cast<char*>(mem.data()), kRingFrames * kChannels * 4, kChannels * 4);
    return transfer(
        [&] {
            int spins = 0;
            for (int64_t done = 0; done < kFramesPerRun;) {
                int32_t room = fifo.MaxGiveReq(1);
                if (room < block) {
                    relax(spins);
                    continue;
                }
                // The room only grows while we give into it: use it all before asking again.
                for (; room >= block && done < kFramesPerRun; room -= block, done += block) {
                    KIVfltSample* p = fifo.ReqGivePtr(block, 1);
                    produce(p, block, done);
                    fifo.AckGivePtr(p, block, 1);
                }
            }
        },
        [&] {
            uint32_t x = 0;
            int spins = 0;
            for (int64_t done = 0; done < kFramesPerRun;) {
                int32_t avail = fifo.MaxTakeReq(1);
                if (avail < block) {
                    relax(spins);
                    continue;
                }
                for (; avail >= block && done < kFramesPerRun; avail -= block, done += block) {
                    KIVfltSample* p = fifo.ReqTakePtr(block, 1);
                    x ^= consume(p, block);
                    fifo.AckTakePtr(p, block, 1);
                }
            }
            return x;
        });
}

// --- JACK ringbuffer -------------------------------------------------------------------------
uint32_t runJack(int32_t block) {
    jack_ringbuffer_t* rb = jack_ringbuffer_create(size_t(kRingFrames) * kChannels * 4);
    const size_t blockBytes = size_t(block) * kChannels * 4;
    const uint32_t sum = transfer(
        [&] {
            std::vector<float> local(size_t(block) * kChannels);
            int spins = 0;
            for (int64_t done = 0; done < kFramesPerRun;) {
                size_t space = jack_ringbuffer_write_space(rb);
                if (space < blockBytes) {
                    relax(spins);
                    continue;
                }
                for (; space >= blockBytes && done < kFramesPerRun; space -= blockBytes, done += block) {
                    produce(local.data(), block, done);
                    jack_ringbuffer_write(rb, reinterpret_cast<const char*>(local.data()), blockBytes);
                }
            }
        },
        [&] {
            std::vector<float> local(size_t(block) * kChannels);
            uint32_t x = 0;
            int spins = 0;
            for (int64_t done = 0; done < kFramesPerRun;) {
                size_t avail = jack_ringbuffer_read_space(rb);
                if (avail < blockBytes) {
                    relax(spins);
                    continue;
                }
                for (; avail >= blockBytes && done < kFramesPerRun; avail -= blockBytes, done += block) {
                    jack_ringbuffer_read(rb, reinterpret_cast<char*>(local.data()), blockBytes);
                    x ^= consume(local.data(), block);
                }
            }
            return x;
        });
    jack_ringbuffer_free(rb);
    return sum;
}

// --- boost::lockfree::spsc_queue -------------------------------------------------------------
uint32_t runBoost(int32_t block) {
    boost::lockfree::spsc_queue<float> q(size_t(kRingFrames) * kChannels);
    const size_t blockSamples = size_t(block) * kChannels;
    return transfer(
        [&] {
            std::vector<float> local(blockSamples);
            int spins = 0;
            for (int64_t done = 0; done < kFramesPerRun;) {
                size_t space = q.write_available();
                if (space < blockSamples) {
                    relax(spins);
                    continue;
                }
                for (; space >= blockSamples && done < kFramesPerRun; space -= blockSamples, done += block) {
                    produce(local.data(), block, done);
                    q.push(local.data(), blockSamples);
                }
            }
        },
        [&] {
            std::vector<float> local(blockSamples);
            uint32_t x = 0;
            int spins = 0;
            for (int64_t done = 0; done < kFramesPerRun;) {
                size_t avail = q.read_available();
                if (avail < blockSamples) {
                    relax(spins);
                    continue;
                }
                for (; avail >= blockSamples && done < kFramesPerRun; avail -= blockSamples, done += block) {
                    q.pop(local.data(), blockSamples);
                    x ^= consume(local.data(), block);
                }
            }
            return x;
        });
}

// --- single elements: the same three, one float per call -------------------------------------
uint32_t runOursSingle(int32_t) {
    std::vector<float> mem(static_cast<size_t>(kRingFrames));
    TSbiFiFo<KIVfltSample> fifo(reinterpret_cast<char*>(mem.data()), kRingFrames * 4, 4);
    return transfer(
        [&] {
            int spins = 0;
            for (int64_t done = 0; done < kSinglesPerRun;) {
                int32_t room = fifo.MaxGiveReq(1);
                if (room < 1) {
                    relax(spins);
                    continue;
                }
                for (; room >= 1 && done < kSinglesPerRun; --room, ++done) {
                    KIVfltSample* p = fifo.ReqGivePtr(1, 1);
                    *p = singleValue(done);
                    fifo.AckGivePtr(p, 1, 1);
                }
            }
        },
        [&] {
            uint32_t x = 0;
            int spins = 0;
            for (int64_t done = 0; done < kSinglesPerRun;) {
                int32_t avail = fifo.MaxTakeReq(1);
                if (avail < 1) {
                    relax(spins);
                    continue;
                }
                for (; avail >= 1 && done < kSinglesPerRun; --avail, ++done) {
                    KIVfltSample* p = fifo.ReqTakePtr(1, 1);
                    x ^= singleMix(*p, done);
                    fifo.AckTakePtr(p, 1, 1);
                }
            }
            return x;
        });
}

uint32_t runJackSingle(int32_t) {
    jack_ringbuffer_t* rb = jack_ringbuffer_create(size_t(kRingFrames) * 4);
    const uint32_t sum = transfer(
        [&] {
            int spins = 0;
            for (int64_t done = 0; done < kSinglesPerRun;) {
                size_t space = jack_ringbuffer_write_space(rb);
                if (space < 4) {
                    relax(spins);
                    continue;
                }
                for (; space >= 4 && done < kSinglesPerRun; space -= 4, ++done) {
                    const float v = singleValue(done);
                    jack_ringbuffer_write(rb, reinterpret_cast<const char*>(&v), 4);
                }
            }
        },
        [&] {
            uint32_t x = 0;
            int spins = 0;
            for (int64_t done = 0; done < kSinglesPerRun;) {
                size_t avail = jack_ringbuffer_read_space(rb);
                if (avail < 4) {
                    relax(spins);
                    continue;
                }
                for (; avail >= 4 && done < kSinglesPerRun; avail -= 4, ++done) {
                    float v = 0;
                    jack_ringbuffer_read(rb, reinterpret_cast<char*>(&v), 4);
                    x ^= singleMix(v, done);
                }
            }
            return x;
        });
    jack_ringbuffer_free(rb);
    return sum;
}

uint32_t runBoostSingle(int32_t) {
    boost::lockfree::spsc_queue<float> q(static_cast<size_t>(kRingFrames));
    return transfer(
        [&] {
            int spins = 0;
            for (int64_t done = 0; done < kSinglesPerRun;) {
                size_t space = q.write_available();
                if (space < 1) {
                    relax(spins);
                    continue;
                }
                for (; space >= 1 && done < kSinglesPerRun; --space, ++done) q.push(singleValue(done));
            }
        },
        [&] {
            uint32_t x = 0;
            int spins = 0;
            for (int64_t done = 0; done < kSinglesPerRun;) {
                size_t avail = q.read_available();
                if (avail < 1) {
                    relax(spins);
                    continue;
                }
                for (; avail >= 1 && done < kSinglesPerRun; --avail, ++done) {
                    float v = 0;
                    q.pop(v);
                    x ^= singleMix(v, done);
                }
            }
            return x;
        });
}

void BM_Stream_Ours(benchmark::State& s) { runBench(s, "ours", runOurs); }
void BM_Stream_JackRingbuffer(benchmark::State& s) { runBench(s, "jack", runJack); }
void BM_Stream_BoostSpscQueue(benchmark::State& s) { runBench(s, "boost", runBoost); }
void BM_Single_Ours(benchmark::State& s) { runBench(s, "ours", runOursSingle); }
void BM_Single_JackRingbuffer(benchmark::State& s) { runBench(s, "jack", runJackSingle); }
void BM_Single_BoostSpscQueue(benchmark::State& s) { runBench(s, "boost", runBoostSingle); }

// Single-thread cost of one request/acknowledge pair on each side, without the sample work.
void BM_GivePairOneThread(benchmark::State& state) {
    std::vector<float> mem(size_t(kRingFrames) * kChannels);
    TSbiFiFo<KIVfltSample> fifo(reinterpret_cast<char*>(mem.data()), kRingFrames * kChannels * 4, kChannels * 4);
    const int32_t block = 256;
    for (auto _ : state) {
        KIVfltSample* p = fifo.ReqGivePtr(block, 1);
        benchmark::DoNotOptimize(p);
        fifo.AckGivePtr(p, block, 1);
        fifo.MoveTakePtr(block, 1);  // keeps the ring from filling; not counted below
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_TakePairOneThread(benchmark::State& state) {
    std::vector<float> mem(size_t(kRingFrames) * kChannels);
    TSbiFiFo<KIVfltSample> fifo(reinterpret_cast<char*>(mem.data()), kRingFrames * kChannels * 4, kChannels * 4);
    const int32_t block = 256;
    fifo.MoveGivePtr(block, 1);
    for (auto _ : state) {
        KIVfltSample* p = fifo.ReqTakePtr(block, 1);
        benchmark::DoNotOptimize(p);
        fifo.AckTakePtr(p, block, 1);
        fifo.MoveTakePtr(block, -1);  // back again, so data stays to take
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_MovePairOneThread(benchmark::State& state) {
    // The two moves used to keep the rings level above, to subtract from those figures.
    std::vector<float> mem(size_t(kRingFrames) * kChannels);
    TSbiFiFo<KIVfltSample> fifo(reinterpret_cast<char*>(mem.data()), kRingFrames * kChannels * 4, kChannels * 4);
    fifo.MoveGivePtr(256, 1);
    for (auto _ : state) {
        fifo.MoveTakePtr(256, 1);
        fifo.MoveTakePtr(256, -1);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_GivePairOneThread);
BENCHMARK(BM_TakePairOneThread);
BENCHMARK(BM_MovePairOneThread);

namespace {
// Captures the single-thread timings for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.iterations == 0) continue;
            const double ns = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kNanosecond ? 1.0 : 0.0);
            const std::string name = r.benchmark_name();
            if (name.find("OneThread") != std::string::npos) iNs[name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> iNs;
};
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--cpus=", 7) == 0) {
            std::sscanf(argv[i] + 7, "%d,%d", &sGiverCpu, &sTakerCpu);
            for (int j = i; j < argc - 1; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    // The contenders take turns, one run each per round, so that a change in how busy the shared
    // machine is (or where its scheduler puts the two CPUs) falls on all three alike.
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> streams[] = {{"BM_Stream_Ours", &BM_Stream_Ours},
                                                  {"BM_Stream_JackRingbuffer", &BM_Stream_JackRingbuffer},
                                                  {"BM_Stream_BoostSpscQueue", &BM_Stream_BoostSpscQueue}};
    const std::pair<const char*, Fn> singles[] = {{"BM_Single_Ours", &BM_Single_Ours},
                                                  {"BM_Single_JackRingbuffer", &BM_Single_JackRingbuffer},
                                                  {"BM_Single_BoostSpscQueue", &BM_Single_BoostSpscQueue}};
    for (int block : kBlocks) {
        for (int round = 0; round < kRounds; ++round) {
            for (const auto& [name, fn] : block == kSingleBlock ? singles : streams) {
                benchmark::RegisterBenchmark(name, fn)
                    ->Arg(block)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(0.3);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nframes per second (two threads, stereo float frames, %d-frame rings; block 1: single mono\n"
                "floats, one per call, %d-float rings):\n",
                kRingFrames, kRingFrames);
    std::printf("%-6s %14s %14s %14s %8s\n", "block", "ours", "jack", "boost", "ratio");
    std::map<int, double> ratios;
    for (int block : kBlocks) {
        const std::string b = std::to_string(block);
        const double ours = median("ours/" + b);
        const double jack = median("jack/" + b);
        const double boost = median("boost/" + b);
        ratios[block] = roundRatio(b);
        std::printf("%-6d %14.0f %14.0f %14.0f %8.2f\n", block, ours, jack, boost, ratios[block]);
    }
    {
        const std::string b = std::to_string(kSingleBlock);
        std::printf("single elements, ns each: ours %.1f, jack %.1f, boost %.1f\n", 1e9 / median("ours/" + b),
                    1e9 / median("jack/" + b), 1e9 / median("boost/" + b));
    }
    const double give = reporter.iNs["BM_GivePairOneThread"];
    const double take = reporter.iNs["BM_TakePairOneThread"];
    const double move = reporter.iNs["BM_MovePairOneThread"];
    if (give > 0 && take > 0 && move > 0) {
        std::printf("one thread: give request/acknowledge pair %.1f ns, take pair %.1f ns (moves subtracted)\n",
                    give - move / 2, take - move / 2);
    }
    std::printf("ratio fifo_1_vs_best_peer %.2f\n", ratios[kSingleBlock]);
    std::printf("ratio fifo_16_vs_best_peer %.2f\n", ratios[16]);
    std::printf("ratio fifo_32_vs_best_peer %.2f\n", ratios[32]);
    std::printf("ratio fifo_64_vs_best_peer %.2f\n", ratios[64]);
    std::printf("ratio fifo_256_vs_best_peer %.2f\n", ratios[256]);
    std::printf("ratio fifo_1024_vs_best_peer %.2f\n", ratios[1024]);
    return 0;
}
