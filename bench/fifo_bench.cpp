// Two threads stream interleaved stereo float frames through a ring in blocks of 16, 32, 64, 256
// and 1024 frames, and single floats one at a time: ours, written and read in place through
// request/acknowledge, beside JACK's ringbuffer and boost's lock-free single-producer queue,
// which copy through their own calls.
// Every implementation writes and reads every sample the same way and queries its space the
// same way (once, then as many whole blocks as fit), on the same two pinned CPUs, and waits the
// same way (see relax). The three take turns, one run each per round, for seven rounds; each
// figure is the median of its seven runs. Ends with one "ratio NAME VALUE" line per goal: frames
// per second, ours over the best peer, as the median over the rounds of that ratio within each
// round.
// With --two-line-model, three forms of a model of another counts representation (see
// TwoLineModel) run in the same rounds, and their ratios to the best peer follow the summary.
// With --line-probe, the giver's work on one 1024-frame block is timed by how it gets its lines
// (see LineForm), in the same rounds as the 1024-frame streams. --rounds=N and --round-time=S
// set the number of rounds (7) and the least time of each contender's run in a round (0.3 s).
#include <benchmark/benchmark.h>
#include <jack/ringbuffer.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
int sRounds = 7;
double sRoundSeconds = 0.3;
// Frames per block of the stream runs; 1 stands for the single-element runs.
constexpr int kBlocks[] = {1, 16, 32, 64, 256, 1024};

// Waiting for room or data, the same for every implementation: a burst of pauses between two
// looks, and a yield now and then so a shared machine is not starved (after 4096 pauses in all,
// whatever the burst). A wait must stay short beside the time the ring holds at the fastest
// rate measured, or it decides the figure: once the slower side moves the ring's whole blocks
// within one wait of the other, the two take turns waiting, and a faster FIFO measures slower.
// The block runs' ring holds about 7 us at 1.2 G frames/s, so they wait 64 pauses between two
// looks (1.5 us on a pause of 24 ns); single elements fill their ring in 80 us or more, and wait
// 256. --wait=N sets the pauses per look of the block runs, --single-wait=N those of the
// single-element runs; N,M,... runs every contender once per wait in each round, and the ratio
// lines are those of the first.
int sWaitPauses = 256;
std::vector<int> sStreamWaits = {64};
std::vector<int> sSingleWaits = {256};
std::string sWaitTag;  // "" for the first wait, "@N" for the others (a key suffix)
// The key suffix of the w-th wait of a list, N pauses.
std::string waitTag(size_t w, int pauses) { return w == 0 ? "" : "@" + std::to_string(pauses); }
inline void relax(int& spins) {
    for (int i = 0; i < sWaitPauses; ++i) __builtin_ia32_pause();
    if (++spins * sWaitPauses >= 4096) {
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
// "impl/block" (or "impl@wait/block" for a wait after the first) -> frames per second in each
// round (0 where a round has no figure). The harness calls a benchmark several times per round
// while it sizes the iteration count; each call overwrites the round's figure, so the last and
// longest call counts, and the figures of one round stay side by side whatever number of calls
// each contender needed. The line probe's keys ("probe-form/1024") hold ns per block instead.
std::map<std::string, std::vector<double>> sFramesPerSec;

void record(const std::string& key, int round, double fps) {
    std::lock_guard<std::mutex> g(sResultsLock);
    std::vector<double>& v = sFramesPerSec[key];
    if (v.size() <= size_t(round)) v.resize(round + 1, 0.0);
    v[round] = fps;
}

// The median over the repetitions: one run that lands on a quiet or a busy moment of a shared
// machine does not decide the figure.
double median(const std::string& key) {
    std::vector<double> v;
    for (double x : sFramesPerSec[key])
        if (x > 0) v.push_back(x);
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The ratio of ours to the best peer within each round, and the median of those: the three
// runs of one round see the same machine. lowest and highest, where given, get the range.
double roundRatio(const std::string& block, const std::string& impl = "ours", const std::string& tag = "",
                  double* lowest = nullptr, double* highest = nullptr) {
    const std::vector<double>& ours = sFramesPerSec[impl + tag + "/" + block];
    const std::vector<double>& jack = sFramesPerSec["jack" + tag + "/" + block];
    const std::vector<double>& boost = sFramesPerSec["boost" + tag + "/" + block];
    std::vector<double> r;
    for (size_t k = 0; k < ours.size() && k < jack.size() && k < boost.size(); ++k) {
        const double best = std::max(jack[k], boost[k]);
        if (best > 0 && ours[k] > 0) r.push_back(ours[k] / best);
    }
    if (r.empty()) return 0;
    std::sort(r.begin(), r.end());
    if (lowest) *lowest = r.front();
    if (highest) *highest = r.back();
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
void runBench(benchmark::State& state, int round, const char* impl, Run run) {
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
    record(std::string(impl) + sWaitTag + "/" + std::to_string(block), round, double(frames) / seconds);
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

// --- a model of a two-line representation (run with --two-line-model) ----------------------
// Not the library: a forward-only model of counts kept as monotonic 64-bit positions, each side
// writing only a cache line of its own (the giver its forward and reverse give ends and its
// outstanding count, the taker its take position and its outstanding take request), to measure
// what that representation can reach before building it. Three forms:
//
// - fenced: the ordering the FIFO's rules need, and no more. A forward give cuts the reverse
//   data, any of which the taker may hold or be about to hold; a reverse give cuts the forward
//   data, which the taker holds on every forward take. Each conflict is a giver's store (its
//   cut) against a taker's store (its request), each followed by a load of the other's: a give
//   request publishes its cut, then reads the taker's request; a take request publishes its
//   reach, then reads the give ends. With both stores and both loads sequentially consistent,
//   one total order holds all four, so whichever store comes first in it is seen by the other
//   side's load: the two cannot both miss each other. (When both see each other, one has to
//   give way, say the giver retracting its cut and refusing, so that the result is one a single
//   order of the two would give; a forward stream never meets that, so the model leaves it out.)
//   Any weaker load is unsound on this machine: without the store-to-load barrier the
//   giver's cut may still sit in its store buffer while the taker's load reads the old end, and
//   the giver's load may miss the taker's request the same way, so both pass and the giver's
//   elements (queued behind the cut) land in the region the taker is reading. The giver cuts on
//   every forward give once the ring is full, and the taker holds on every take, so in a
//   forward stream both sides pay the barrier on every request, not on a rare path; a reserve
//   taken ahead (cutting past what is needed, checking only when the reserve runs out) would
//   refuse reverse takes the counts allow, or make the taker wait for the giver.
//   Acknowledgements need no barrier: a plain release store each.
// - split: the same decisions, each taken by one compare-and-exchange on a line that the other
//   side writes only when it works in reverse. Each side's progress (give end, take position)
//   is read through a cached view as in the peers. Each conflict (a forward give's cut against
//   a reverse take's reach; a forward take's reach against a reverse give's cut) is one word
//   holding both parts, and each side changes it by compare-and-exchange after checking the
//   other's part: the exchanges' order decides the race, so both cannot pass and both cannot
//   refuse. In a forward stream only the giver writes the first word and only the taker the
//   second (its request sets its reach there and its acknowledgement clears it), so each
//   exchange finds its line in its own cache. Whoever works in reverse pays for the line there;
//   the model leaves that direction out.
// - cached: the peers' trick alone, each side re-reading the other's line only when its cached
//   view says the request might not fit, and nothing published before a check. Sound only for
//   a one-way queue; it bounds what dropping the ordering would give.
enum class ModelForm { Fenced, Split, Cached };

template <ModelForm kForm>
class TwoLineModel {
public:
    TwoLineModel(float* buf, int32_t frames, int32_t channels) : iBuf(buf), iL(frames), iChannels(channels) {}

    __attribute__((noinline)) int32_t MaxGiveReq() {
        const int64_t t = iTaker.takePos.load(std::memory_order_acquire);
        iGiverView = t;
        return room(t, iF);
    }
    __attribute__((noinline)) float* ReqGivePtr(int32_t n) {
        const int64_t cut = iF + n + 1 - iL;  // one element separates the two directions
        const int64_t newR = cut > iR ? cut : iR;
        int64_t t;
        int32_t held;
        if (kForm == ModelForm::Fenced) {
            // Both lines asked for at once, so that the load after the exchange finds the
            // taker's line already on its way.
            __builtin_prefetch(&iTaker, 0, 3);
            __builtin_prefetch(&iGiver, 1, 3);
            iGiver.outstanding.store(n, std::memory_order_relaxed);
            iGiver.revEnd.exchange(newR, std::memory_order_seq_cst);  // the cut, published
            t = iTaker.takePos.load(std::memory_order_seq_cst);
            held = iTaker.held.load(std::memory_order_seq_cst);
        } else if (kForm == ModelForm::Split) {
            if (n > room(iGiverView, iF)) iGiverView = iTaker.takePos.load(std::memory_order_acquire);
            // The cut and the taker's reverse reach share one word: the check reads the reach
            // from the word that the exchange then replaces, so a reach set meanwhile makes the
            // exchange fail and the check run again. A refusal leaves the word as it was.
            uint64_t w = iCutWord.word.load(std::memory_order_relaxed);
            for (;;) {
                const int64_t heldRev = static_cast<int64_t>(w >> 32);
                if (n > room(iGiverView, iF) || cut > iGiverView - heldRev) return nullptr;
                if (iCutWord.word.compare_exchange_weak(w, (w & kHighHalf) | uint32_t(newR),
                                                        std::memory_order_acq_rel))
                    break;
            }
            iGiver.outstanding.store(n, std::memory_order_relaxed);
            iR = newR;
            return iBuf + (iF % iL) * iChannels;
        } else {
            if (n > room(iGiverView, iF)) iGiverView = iTaker.takePos.load(std::memory_order_acquire);
            t = iGiverView;
            held = 0;
            iGiver.revEnd.store(newR, std::memory_order_relaxed);
            iGiver.outstanding.store(n, std::memory_order_relaxed);
        }
        const int64_t heldRev = held < 0 ? -held : 0;
        if (n > room(t, iF) || cut > t - heldRev) {
            iGiver.revEnd.store(iR, std::memory_order_relaxed);
            iGiver.outstanding.store(0, std::memory_order_relaxed);
            return nullptr;
        }
        iR = newR;
        return iBuf + (iF % iL) * iChannels;
    }
    __attribute__((noinline)) void AckGivePtr(int32_t n) {
        iF += n;
        iGiver.outstanding.store(0, std::memory_order_relaxed);
        iGiver.fwdEnd.store(iF, std::memory_order_release);
    }
    __attribute__((noinline)) int32_t MaxTakeReq() {
        iTakerView = iGiver.fwdEnd.load(std::memory_order_acquire);
        return avail(iTakerView);
    }
    __attribute__((noinline)) float* ReqTakePtr(int32_t n) {
        int64_t f;
        if (kForm == ModelForm::Fenced) {
            __builtin_prefetch(&iGiver, 0, 3);
            __builtin_prefetch(&iTaker, 1, 3);
            iTaker.held.exchange(n, std::memory_order_seq_cst);
            f = iGiver.fwdEnd.load(std::memory_order_seq_cst);
        } else if (kForm == ModelForm::Split) {
            if (n > avail(iTakerView)) iTakerView = iGiver.fwdEnd.load(std::memory_order_acquire);
            // The forward reach and how far reverse gives have cut the forward data (never, in a
            // forward stream) share one word, checked and replaced the same way.
            uint64_t v = iHoldWord.word.load(std::memory_order_relaxed);
            for (;;) {
                if (n > avail(iTakerView - static_cast<int64_t>(v >> 32))) return nullptr;
                if (iHoldWord.word.compare_exchange_weak(v, (v & kHighHalf) | uint32_t(n), std::memory_order_acq_rel))
                    break;
            }
            return iBuf + (iT % iL) * iChannels;
        } else {
            if (n > avail(iTakerView)) iTakerView = iGiver.fwdEnd.load(std::memory_order_acquire);
            f = iTakerView;
            iTaker.held.store(n, std::memory_order_relaxed);
        }
        if (n > avail(f)) {
            iTaker.held.store(0, std::memory_order_relaxed);
            return nullptr;
        }
        return iBuf + (iT % iL) * iChannels;
    }
    __attribute__((noinline)) void AckTakePtr(int32_t n) {
        iT += n;
        if (kForm == ModelForm::Split) {
            // The reach is released in the word a reverse give would check.
            uint64_t v = iHoldWord.word.load(std::memory_order_relaxed);
            while (!iHoldWord.word.compare_exchange_weak(v, v & kHighHalf, std::memory_order_acq_rel)) {
            }
        } else {
            iTaker.held.store(0, std::memory_order_relaxed);
        }
        iTaker.takePos.store(iT, std::memory_order_release);
    }

private:
    static constexpr int32_t kSlack = 2;
    static constexpr uint64_t kHighHalf = ~uint64_t(0xffffffff);
    // Contiguous room for a forward give at f with the take position at t; the forward data may
    // hold at most L - 1 - slack elements.
    int32_t room(int64_t t, int64_t f) const {
        const int64_t free = iL - 1 - kSlack - (f - t);
        const int64_t toEnd = iL - f % iL;
        return static_cast<int32_t>(free < toEnd ? free : toEnd);
    }
    int32_t avail(int64_t f) const {
        const int64_t fill = f - iT;
        const int64_t toEnd = iL - iT % iL;
        return static_cast<int32_t>(fill < toEnd ? fill : toEnd);
    }

    struct alignas(64) GiverLine {
        std::atomic<int64_t> fwdEnd{0}, revEnd{0};
        std::atomic<int32_t> outstanding{0};
    };
    struct alignas(64) TakerLine {
        std::atomic<int64_t> takePos{0};
        std::atomic<int32_t> held{0};  // > 0 forward reach, < 0 reverse
    };
    // The split form's two conflict words, each on a line of its own: the cut of the reverse
    // data (low half, written by forward gives) with the taker's reverse reach (high half), and
    // the taker's forward reach (low half) with the cut of the forward data by reverse gives
    // (high half). In a forward stream only one side writes each, so each stays in that side's
    // cache.
    struct alignas(64) ConflictLine {
        std::atomic<uint64_t> word{0};
    };
    float* const iBuf;
    const int32_t iL, iChannels;
    GiverLine iGiver;
    TakerLine iTaker;
    ConflictLine iCutWord;
    ConflictLine iHoldWord;
    // Each side's private state, on a line of its own.
    alignas(64) int64_t iF = 0, iR = 0, iGiverView = 0;
    alignas(64) int64_t iT = 0, iTakerView = 0;
};

template <ModelForm kForm>
uint32_t runModel(int32_t block) {
    const bool single = block == kSingleBlock;
    const int32_t channels = single ? 1 : kChannels;
    const int64_t total = single ? kSinglesPerRun : kFramesPerRun;
    std::vector<float> mem(size_t(kRingFrames) * channels);
    TwoLineModel<kForm> fifo(mem.data(), kRingFrames, channels);
    return transfer(
        [&] {
            int spins = 0;
            for (int64_t done = 0; done < total;) {
                int32_t room = fifo.MaxGiveReq();
                if (room < block) {
                    relax(spins);
                    continue;
                }
                for (; room >= block && done < total; room -= block, done += block) {
                    float* p = fifo.ReqGivePtr(block);
                    if (single)
                        *p = singleValue(done);
                    else
                        produce(p, block, done);
                    fifo.AckGivePtr(block);
                }
            }
        },
        [&] {
            uint32_t x = 0;
            int spins = 0;
            for (int64_t done = 0; done < total;) {
                int32_t avail = fifo.MaxTakeReq();
                if (avail < block) {
                    relax(spins);
                    continue;
                }
                for (; avail >= block && done < total; avail -= block, done += block) {
                    const float* p = fifo.ReqTakePtr(block);
                    x ^= single ? singleMix(*p, done) : consume(p, block);
                    fifo.AckTakePtr(block);
                }
            }
            return x;
        });
}

void BM_Stream_Ours(benchmark::State& s, int round) { runBench(s, round, "ours", runOurs); }
void BM_Stream_JackRingbuffer(benchmark::State& s, int round) { runBench(s, round, "jack", runJack); }
void BM_Stream_BoostSpscQueue(benchmark::State& s, int round) { runBench(s, round, "boost", runBoost); }
void BM_Single_Ours(benchmark::State& s, int round) { runBench(s, round, "ours", runOursSingle); }
void BM_Single_JackRingbuffer(benchmark::State& s, int round) { runBench(s, round, "jack", runJackSingle); }
void BM_Single_BoostSpscQueue(benchmark::State& s, int round) { runBench(s, round, "boost", runBoostSingle); }
void BM_Model_Fenced(benchmark::State& s, int round) { runBench(s, round, "fenced", runModel<ModelForm::Fenced>); }
void BM_Model_Split(benchmark::State& s, int round) { runBench(s, round, "split", runModel<ModelForm::Split>); }
void BM_Model_Cached(benchmark::State& s, int round) { runBench(s, round, "cached", runModel<ModelForm::Cached>); }

// Single-thread cost of one request/acknowledge pair on each side, without the sample work: a
// run of pairs on one side, then one move on the other that keeps the ring level (a 64th of the
// figure; both go forward, as in a stream).
constexpr int kPairsPerMove = 64;
constexpr int32_t kPairBlock = 4;

void BM_GivePairOneThread(benchmark::State& state) {
    std::vector<float> mem(size_t(kRingFrames) * kChannels);
    TSbiFiFo<KIVfltSample> fifo(reinterpret_cast<char*>(mem.data()), kRingFrames * kChannels * 4, kChannels * 4);
    for (auto _ : state) {
        for (int k = 0; k < kPairsPerMove; ++k) {
            KIVfltSample* p = fifo.ReqGivePtr(kPairBlock, 1);
            benchmark::DoNotOptimize(p);
            fifo.AckGivePtr(p, kPairBlock, 1);
        }
        fifo.MoveTakePtr(kPairsPerMove * kPairBlock, 1);
    }
    state.SetItemsProcessed(state.iterations() * kPairsPerMove);
}
void BM_TakePairOneThread(benchmark::State& state) {
    std::vector<float> mem(size_t(kRingFrames) * kChannels);
    TSbiFiFo<KIVfltSample> fifo(reinterpret_cast<char*>(mem.data()), kRingFrames * kChannels * 4, kChannels * 4);
    for (auto _ : state) {
        fifo.MoveGivePtr(kPairsPerMove * kPairBlock, 1);
        for (int k = 0; k < kPairsPerMove; ++k) {
            KIVfltSample* p = fifo.ReqTakePtr(kPairBlock, 1);
            benchmark::DoNotOptimize(p);
            fifo.AckTakePtr(p, kPairBlock, 1);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPairsPerMove);
}

// --- the giver's work on one 1024-frame block, by how it gets the lines (--line-probe) ------
// Not a FIFO: what writing one block costs the giver when its lines are ones the taker's core has
// just read, as every block of a stream is a lap after the taker took it. Four forms: in place
// with the harness's stores, as ours' giver writes; the same stores into a local block and one
// copy into the ring, as the peers' giver writes; in place after asking for the block's lines
// ready to be written and leaving the asks 4 us to land; and in place into lines the taker has
// not read. The taker reads the whole ring before every block; only the giver's work is timed,
// up to a fence that waits for its stores to land.
enum class LineForm { InPlace, Copy, AskedFirst, OwnLines };
constexpr int kProbeBlocks = 512;  // timed blocks per call
constexpr int32_t kProbeFrames = 1024;
constexpr int kProbeRingBlocks = 8;  // a ring of 8192 frames, as in the stream runs
const char* const kLineFormKeys[] = {"in-place", "copy", "asked-first", "own-lines"};

template <LineForm kForm>
double probeOneCall() {
    constexpr size_t kBlockFloats = size_t(kProbeFrames) * kChannels;
    std::vector<float> ring(kBlockFloats * kProbeRingBlocks), unread(ring.size()), local(kBlockFloats);
    std::vector<double> ns;
    ns.reserve(kProbeBlocks);
    std::atomic<int> turn{0};  // 2b + 1: the taker reads the ring; 2b + 2: the giver writes block b
    std::thread taker([&] {
        pinTo(sTakerCpu);
        const float* src = kForm == LineForm::OwnLines ? unread.data() : ring.data();
        uint32_t x = 0;
        for (int b = 0; b < kProbeBlocks; ++b) {
            while (turn.load(std::memory_order_acquire) != 2 * b + 1) __builtin_ia32_pause();
            x ^= consume(src, kProbeFrames * kProbeRingBlocks);
            turn.store(2 * b + 2, std::memory_order_release);
        }
        benchmark::DoNotOptimize(x);
    });
    std::thread giver([&] {
        pinTo(sGiverCpu);
        for (int b = 0; b < kProbeBlocks; ++b) {
            turn.store(2 * b + 1, std::memory_order_release);
            while (turn.load(std::memory_order_acquire) != 2 * b + 2) __builtin_ia32_pause();
            float* dst = ring.data() + (b % kProbeRingBlocks) * kBlockFloats;
            if (kForm == LineForm::AskedFirst) {
                for (size_t o = 0; o < kBlockFloats * 4; o += 64)
                    asm volatile("prefetchw %0" : : "m"(*(reinterpret_cast<const char*>(dst) + o)));
                const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(4);
                while (std::chrono::steady_clock::now() < until) __builtin_ia32_pause();
            }
            const auto t0 = std::chrono::steady_clock::now();
            if (kForm == LineForm::Copy) {
                produce(local.data(), kProbeFrames, int64_t(b) * kProbeFrames);
                std::memcpy(dst, local.data(), kBlockFloats * 4);
            } else {
                produce(dst, kProbeFrames, int64_t(b) * kProbeFrames);
            }
            std::atomic_thread_fence(std::memory_order_seq_cst);
            const auto t1 = std::chrono::steady_clock::now();
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        }
    });
    giver.join();
    taker.join();
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

template <LineForm kForm>
void BM_LineProbe(benchmark::State& state, int round) {
    double ns = 0;
    for (auto _ : state) ns = probeOneCall<kForm>();
    state.counters["ns_per_block"] = ns;
    record(std::string("probe-") + kLineFormKeys[static_cast<int>(kForm)] + "/" + std::to_string(kProbeFrames), round,
           ns);
}

}  // namespace

BENCHMARK(BM_GivePairOneThread);
BENCHMARK(BM_TakePairOneThread);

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
    bool model = false, lineProbe = false;
    // The whole of v as a number within [lo, hi]; out is left alone otherwise.
    auto parseNumber = [](const char* v, double lo, double hi, double& out) {
        char* end = nullptr;
        const double x = std::strtod(v, &end);
        if (end == v || *end != 0 || !(x >= lo && x <= hi)) return false;
        out = x;
        return true;
    };
    // Takes our own flag at i out of the arguments that the benchmark library reads.
    auto dropArg = [&argc, argv](int& i) {
        for (int j = i; j < argc - 1; ++j) argv[j] = argv[j + 1];
        --argc;
        --i;
    };
    for (int i = 1; i < argc; ++i) {
        const bool isModel = std::strcmp(argv[i], "--two-line-model") == 0;
        if (isModel || std::strcmp(argv[i], "--line-probe") == 0) {
            (isModel ? model : lineProbe) = true;
            dropArg(i);
            continue;
        }
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            double x = 0;
            if (!parseNumber(argv[i] + 9, 1, 1000, x) || x != static_cast<int>(x)) {
                std::fprintf(stderr, "--rounds takes a whole number, 1 to 1000\n");
                return 1;
            }
            sRounds = static_cast<int>(x);
            dropArg(i);
            continue;
        }
        if (std::strncmp(argv[i], "--round-time=", 13) == 0) {
            if (!parseNumber(argv[i] + 13, 0.01, 10, sRoundSeconds)) {
                std::fprintf(stderr, "--round-time takes seconds, 0.01 to 10\n");
                return 1;
            }
            dropArg(i);
            continue;
        }
        if (std::strncmp(argv[i], "--cpus=", 7) == 0) {
            std::sscanf(argv[i] + 7, "%d,%d", &sGiverCpu, &sTakerCpu);
            dropArg(i);
            continue;
        }
        const bool single = std::strncmp(argv[i], "--single-wait=", 14) == 0;
        if (single || std::strncmp(argv[i], "--wait=", 7) == 0) {
            std::vector<int>& waits = single ? sSingleWaits : sStreamWaits;
            waits.clear();
            const char* p = argv[i] + (single ? 14 : 7);
            bool good = *p != 0;
            while (good && *p) {
                char* end = nullptr;
                const long w = std::strtol(p, &end, 10);
                good = end != p && w >= 1 && w <= 4096 && (*end == ',' || *end == 0);
                if (good) waits.push_back(static_cast<int>(w));
                p = *end ? end + 1 : end;
            }
            if (!good) {
                std::fprintf(stderr, "%s takes pauses per look, 1 to 4096, separated by commas\n",
                             single ? "--single-wait" : "--wait");
                return 1;
            }
            dropArg(i);
            continue;
        }
    }
    // The contenders take turns, one run each per round, so that a change in how busy the shared
    // machine is (or where its scheduler puts the two CPUs) falls on all three alike.
    using Fn = void (*)(benchmark::State&, int);
    const std::pair<const char*, Fn> streams[] = {{"BM_Stream_Ours", &BM_Stream_Ours},
                                                  {"BM_Stream_JackRingbuffer", &BM_Stream_JackRingbuffer},
                                                  {"BM_Stream_BoostSpscQueue", &BM_Stream_BoostSpscQueue}};
    const std::pair<const char*, Fn> singles[] = {{"BM_Single_Ours", &BM_Single_Ours},
                                                  {"BM_Single_JackRingbuffer", &BM_Single_JackRingbuffer},
                                                  {"BM_Single_BoostSpscQueue", &BM_Single_BoostSpscQueue}};
    const std::pair<const char*, Fn> probes[] = {{"BM_LineProbe_InPlace", &BM_LineProbe<LineForm::InPlace>},
                                                 {"BM_LineProbe_Copy", &BM_LineProbe<LineForm::Copy>},
                                                 {"BM_LineProbe_AskedFirst", &BM_LineProbe<LineForm::AskedFirst>},
                                                 {"BM_LineProbe_OwnLines", &BM_LineProbe<LineForm::OwnLines>}};
    for (int block : kBlocks) {
        for (int round = 0; round < sRounds; ++round) {
            std::vector<std::pair<const char*, Fn>> turn;
            for (const auto& c : block == kSingleBlock ? singles : streams) turn.push_back(c);
            if (model) {
                turn.push_back({"BM_Model_Fenced", &BM_Model_Fenced});
                turn.push_back({"BM_Model_Split", &BM_Model_Split});
                turn.push_back({"BM_Model_Cached", &BM_Model_Cached});
            }
            const std::vector<int>& waits = block == kSingleBlock ? sSingleWaits : sStreamWaits;
            for (size_t w = 0; w < waits.size(); ++w) {
                const int pauses = waits[w];
                const std::string tag = waitTag(w, pauses);
                for (const auto& [name, fn] : turn) {
                    const std::string shown =
                        waits.size() > 1 ? std::string(name) + "@" + std::to_string(pauses) : std::string(name);
                    benchmark::RegisterBenchmark(shown.c_str(),
                                                 [fn = fn, round, pauses, tag](benchmark::State& s) {
                                                     sWaitPauses = pauses;
                                                     sWaitTag = tag;
                                                     fn(s, round);
                                                 })
                        ->Arg(block)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond)
                        ->MinTime(sRoundSeconds);
                }
            }
            // The probe does not wait, so it runs once per round whatever the number of waits.
            if (lineProbe && block == kProbeFrames)
                for (const auto& [name, fn] : probes)
                    benchmark::RegisterBenchmark(name, [fn = fn, round](benchmark::State& s) { fn(s, round); })
                        ->Arg(block)
                        ->UseRealTime()
                        ->Unit(benchmark::kMillisecond)
                        ->MinTime(sRoundSeconds);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nframes per second (two threads, stereo float frames, %d-frame rings; block 1: single mono\n"
                "floats, one per call, %d-float rings; a waiting side pauses %d times between two looks, %d\n"
                "at single elements):\n",
                kRingFrames, kRingFrames, sStreamWaits[0], sSingleWaits[0]);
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
    const double give = reporter.iNs["BM_GivePairOneThread"] / kPairsPerMove;
    const double take = reporter.iNs["BM_TakePairOneThread"] / kPairsPerMove;
    if (give > 0 && take > 0)
        std::printf("one thread: give request/acknowledge pair %.1f ns, take pair %.1f ns\n", give, take);
    if (sStreamWaits.size() > 1 || sSingleWaits.size() > 1) {
        std::printf("\nratio ours / best peer per wait (pauses between two looks), median over the rounds and range:\n");
        for (int block : kBlocks) {
            const std::string b = std::to_string(block);
            const std::vector<int>& waits = block == kSingleBlock ? sSingleWaits : sStreamWaits;
            std::printf("%-6d", block);
            for (size_t w = 0; w < waits.size(); ++w) {
                const std::string tag = waitTag(w, waits[w]);
                double lo = 0, hi = 0;
                const double r = roundRatio(b, "ours", tag, &lo, &hi);
                std::printf("  %4d: %.2f (%.2f-%.2f, ours %.0f M/s)", waits[w], r, lo, hi,
                            median("ours" + tag + "/" + b) / 1e6);
            }
            std::printf("\n");
        }
    }
    std::printf("ratio fifo_1_vs_best_peer %.2f\n", ratios[kSingleBlock]);
    std::printf("ratio fifo_16_vs_best_peer %.2f\n", ratios[16]);
    std::printf("ratio fifo_32_vs_best_peer %.2f\n", ratios[32]);
    std::printf("ratio fifo_64_vs_best_peer %.2f\n", ratios[64]);
    std::printf("ratio fifo_256_vs_best_peer %.2f\n", ratios[256]);
    std::printf("ratio fifo_1024_vs_best_peer %.2f\n", ratios[1024]);
    if (lineProbe) {
        // Round by round beside the stream's ratio, so that a round where ours falls behind shows
        // whether writing in place cost the giver more than copying did there.
        const std::string b = std::to_string(kProbeFrames);
        std::printf("\nthe giver's work on one %d-frame block, ns, by round (in place / copy below 1: writing in\n"
                    "place costs the giver less), beside ours / best peer in the same round:\n", kProbeFrames);
        std::printf("%-6s", "round");
        for (const char* key : kLineFormKeys) std::printf(" %12s", key);
        std::printf(" %16s %14s\n", "in place / copy", "ours / best");
        for (int round = 0; round < sRounds; ++round) {
            auto at = [round](const std::string& key) {
                const std::vector<double>& v = sFramesPerSec[key];
                return size_t(round) < v.size() ? v[round] : 0.0;
            };
            std::printf("%-6d", round + 1);
            for (const char* key : kLineFormKeys) std::printf(" %12.0f", at(std::string("probe-") + key + "/" + b));
            const double inPlace = at("probe-in-place/" + b), copy = at("probe-copy/" + b);
            const double best = std::max(at("jack/" + b), at("boost/" + b));
            std::printf(" %16.2f %14.2f\n", copy > 0 ? inPlace / copy : 0.0, best > 0 ? at("ours/" + b) / best : 0.0);
        }
    }
    if (model) {
        std::printf("\ntwo-line model (not the library), median per-round ratio to the best peer:\n");
        std::printf("%-6s %8s %8s %8s\n", "block", "fenced", "split", "cached");
        for (int block : kBlocks) {
            const std::string b = std::to_string(block);
            std::printf("%-6d %8.2f %8.2f %8.2f\n", block, roundRatio(b, "fenced"), roundRatio(b, "split"),
                        roundRatio(b, "cached"));
        }
        const std::string one = std::to_string(kSingleBlock);
        std::printf("single elements, ns each: fenced %.1f, split %.1f, cached %.1f\n",
                    1e9 / median("fenced/" + one), 1e9 / median("split/" + one), 1e9 / median("cached/" + one));
    }
    return 0;
}
