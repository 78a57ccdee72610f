// One giver thread and one taker thread on one FIFO: a forward stream with sequence numbers and
// a running checksum, a taker that scrubs back and forth, and automation ramps through a control
// FIFO. Every element read is checked against what the giver wrote at that place in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ACtrlBiFifo.h"
#include "KIVbiFiFo.h"
#include "XError.h"

namespace {

#ifdef KIV_UNDER_TSAN
constexpr double kSingleSeconds = 2.0;
constexpr int64_t kStreamElems = 1000000;
constexpr int64_t kScrubElems = 500000;
constexpr int64_t kRampRecords = 50000;
#else
constexpr double kSingleSeconds = 3.0;
constexpr int64_t kStreamElems = 12000000;
constexpr int64_t kScrubElems = 4000000;
constexpr int64_t kRampRecords = 1000000;
#endif

// One element: the sequence number and three words derived from it, so a torn element shows.
struct Elem {
    uint32_t seq, mixed, inv, hi;
};
static_assert(sizeof(Elem) == 16, "four words");

uint32_t mix(uint64_t s) {
    s ^= s >> 33;
    s *= 0xff51afd7ed558ccdull;
    s ^= s >> 33;
    return static_cast<uint32_t>(s);
}
Elem makeElem(uint64_t seq) { return Elem{uint32_t(seq), mix(seq), ~uint32_t(seq), uint32_t(seq >> 32)}; }
bool sameElem(const Elem& a, const Elem& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Ring {
    Ring(int32_t elems) : mem(size_t(elems)), fifo(reinterpret_cast<char*>(mem.data()), elems * 16, 16) {}
    std::vector<Elem> mem;
    TSbiFiFo<KIVfltSample> fifo;
    Elem* asElem(KIVfltSample* p) { return reinterpret_cast<Elem*>(p); }
};

// A count that one thread raises and another reads while it runs, on a line of its own so that
// the counting does not disturb the threads under test.
struct alignas(64) SharedCount {
    std::atomic<int64_t> n{0};
    void bump() { n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    int64_t get() const { return n.load(std::memory_order_relaxed); }
};

// Lets the giver and the taker run for the given time and, on a slow machine, on until enough()
// (at most ten times as long), or until one of them fails; then stops and joins both.
template <class Enough>
void runThenStop(double seconds, const std::atomic<bool>& failed, std::atomic<bool>& stop, std::thread& giver,
                 std::thread& taker, Enough&& enough) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    const auto cap = start + std::chrono::duration<double>(10 * seconds);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (failed || now >= cap || (now >= until && enough())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    giver.join();
    taker.join();
}

}  // namespace

TEST(FifoStress, ForwardStreamLosesNothing) {
    Ring r(1024);
    auto& f = r.fifo;
    std::atomic<bool> failed{false};
    uint64_t giverSum = 0, takerSum = 0;
    int64_t taken = 0;

    std::thread giver([&] {
        std::mt19937 rng(1);
        int64_t seq = 0;
        try {
            while (seq < kStreamElems && !failed) {
                const int32_t max = f.MaxGiveReq(1);
                if (max <= 0) {
                    std::this_thread::yield();
                    continue;
                }
                const int32_t want = int32_t(std::min<int64_t>(kStreamElems - seq, 1 + rng() % 200));
                const int32_t n = std::min(max, want);
                const int kind = rng() % 8;
                if (kind == 0 && n > 1) {
                    // A request extended in place by a second one; together they fit the room
                    // asked for, which the taker can only have grown since.
                    const int32_t a = n / 2;
                    const int32_t b = n - a;
                    Elem* p = r.asElem(f.ReqGivePtr(a, 1));
                    for (int32_t i = 0; i < a; ++i) p[i] = makeElem(seq + i);
                    Elem* q = r.asElem(f.ReqExtGivePtr(b, 1));
                    if (q != p + a) {
                        ADD_FAILURE() << "extension not contiguous";
                        failed = true;
                        return;
                    }
                    for (int32_t i = 0; i < b; ++i) q[i] = makeElem(seq + a + i);
                    f.AckGivePtr(nullptr, n, 1);
                    for (int32_t i = 0; i < n; ++i) giverSum += mix(uint64_t(seq + i));
                    seq += n;
                } else if (kind == 1) {
                    // A request that may wrap, in two pieces.
                    const int32_t avail = f.AvailToGive(1);
                    const int32_t m = int32_t(std::min<int64_t>({int64_t(avail), kStreamElems - seq, int64_t(want)}));
                    if (m <= 0) continue;
                    f.ReqGivePtr(0, 1);  // clears any stale request
                    KIVfltSample* second = nullptr;
                    int32_t wrap = 0;
                    Elem* p = r.asElem(f.ReqExtDualGivePtr(m, 1, &second, &wrap));
                    for (int32_t i = 0; i < m - wrap; ++i) p[i] = makeElem(seq + i);
                    for (int32_t i = 0; i < wrap; ++i) r.asElem(second)[i] = makeElem(seq + m - wrap + i);
                    f.AckGivePtr(nullptr, m, 1);
                    for (int32_t i = 0; i < m; ++i) giverSum += mix(uint64_t(seq + i));
                    seq += m;
                } else if (kind == 2) {
                    // Written in place at the give position, then moved without a request.
                    Elem* p = r.asElem(f.ReqGivePtr(n, 1));
                    for (int32_t i = 0; i < n; ++i) p[i] = makeElem(seq + i);
                    f.ReqGivePtr(0, 1);
                    f.MoveGivePtr(n, 1);
                    for (int32_t i = 0; i < n; ++i) giverSum += mix(uint64_t(seq + i));
                    seq += n;
                } else {
                    Elem* p = r.asElem(f.ReqGivePtr(n, 1));
                    for (int32_t i = 0; i < n; ++i) p[i] = makeElem(seq + i);
                    f.AckGivePtr(reinterpret_cast<KIVfltSample*>(p), n, 1);
                    for (int32_t i = 0; i < n; ++i) giverSum += mix(uint64_t(seq + i));
                    seq += n;
                }
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "giver: " << e.Describe();
            failed = true;
        }
    });

    std::thread taker([&] {
        std::mt19937 rng(2);
        try {
            while (taken < kStreamElems && !failed) {
                const int32_t max = f.MaxTakeReq(1);
                if (max <= 0) {
                    std::this_thread::yield();
                    continue;
                }
                const int32_t n = std::min<int32_t>(max, 1 + rng() % 300);
                const int kind = rng() % 4;
                if (kind == 0 && n > 1) {
                    // Peek ahead at an offset first.
                    const int32_t off = n / 2;
                    const Elem* q = r.asElem(f.ReqOffsetTakePtr(off, n - off, 1));
                    for (int32_t i = 0; i < n - off; ++i) {
                        if (!sameElem(q[i], makeElem(uint64_t(taken + off + i)))) {
                            ADD_FAILURE() << "peek at " << taken + off + i << " found seq " << q[i].seq;
                            failed = true;
                            return;
                        }
                    }
                }
                const Elem* p = r.asElem(f.ReqTakePtr(n, 1));
                for (int32_t i = 0; i < n; ++i) {
                    if (!sameElem(p[i], makeElem(uint64_t(taken + i)))) {
                        ADD_FAILURE() << "element " << taken + i << " found seq " << p[i].seq;
                        failed = true;
                        return;
                    }
                    takerSum += mix(uint64_t(taken + i));
                }
                if (kind == 1) {
                    f.MoveTakePtr(n, 1);
                } else {
                    f.AckTakePtr(const_cast<KIVfltSample*>(reinterpret_cast<const KIVfltSample*>(p)), n, 1);
                }
                taken += n;
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "taker: " << e.Describe();
            failed = true;
        }
    });
    giver.join();
    taker.join();
    ASSERT_FALSE(failed);
    EXPECT_EQ(kStreamElems, taken);
    EXPECT_EQ(giverSum, takerSum);
    EXPECT_EQ(0, f.AvailToTake(1));
    EXPECT_EQ(0, f.OutstandingElems());
}

TEST(FifoStress, ScrubbingTakerReadsWhatWasGivenThere) {
    // The taker may go back at most kWindow elements behind the furthest point it reached; the
    // giver keeps that window out of reach of its forward gives.
    constexpr int32_t kElems = 512;
    constexpr int32_t kWindow = 100;
    Ring r(kElems);
    auto& f = r.fifo;
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};
    int64_t reads = 0, backSteps = 0, refused = 0;

    std::thread giver([&] {
        std::mt19937 rng(3);
        int64_t seq = 0;
        try {
            while (!done && !failed) {
                // fwdFill + n must stay below kElems - kWindow - 1 (see above).
                const int32_t headroom = f.AvailToGive(1) + 2 - kWindow;
                const int32_t n = std::min({f.MaxGiveReq(1), headroom, int32_t(1 + rng() % 64)});
                if (n <= 0) {
                    std::this_thread::yield();
                    continue;
                }
                Elem* p;
                try {
                    p = r.asElem(f.ReqGivePtr(n, 1));
                } catch (const XError& e) {
                    // The taker stepping back since the query shrank the room: ask again.
                    if (!e.Is("AFIFO_GIVE_OVERRUN")) throw;
                    ++refused;
                    continue;
                }
                for (int32_t i = 0; i < n; ++i) p[i] = makeElem(uint64_t(seq + i));
                f.AckGivePtr(reinterpret_cast<KIVfltSample*>(p), n, 1);
                seq += n;
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "giver: " << e.Describe();
            failed = true;
        }
    });

    std::thread taker([&] {
        std::mt19937 rng(4);
        int64_t pos = 0, furthest = 0;  // time of the element at the take position
        auto check = [&](const Elem* p, int32_t n, int64_t first) {
            for (int32_t i = 0; i < n; ++i) {
                if (!sameElem(p[i], makeElem(uint64_t(first + i)))) {
                    ADD_FAILURE() << "at time " << first + i << " found seq " << p[i].seq;
                    failed = true;
                    return false;
                }
            }
            ++reads;
            return true;
        };
        try {
            while (furthest < kScrubElems && !failed) {
                const bool back = rng() % 3 == 0;
                if (!back) {
                    const int32_t max = f.MaxTakeReq(1);
                    if (max <= 0) {
                        std::this_thread::yield();
                        continue;
                    }
                    const int32_t n = std::min<int32_t>(max, 1 + rng() % 80);
                    const Elem* p = r.asElem(f.ReqTakePtr(n, 1));
                    if (!check(p, n, pos)) return;
                    f.AckTakePtr(nullptr, n, 1);
                    pos += n;
                } else {
                    const int32_t allowed = int32_t(pos - (furthest - kWindow));
                    const int32_t max = std::min(f.MaxTakeReq(-1), allowed);
                    if (max <= 0) continue;
                    const int32_t n = 1 + int32_t(rng() % uint32_t(max));
                    const int32_t off = int32_t(rng() % uint32_t(n));
                    // Read the part away from the take position first, then the whole.
                    if (off > 0) {
                        const Elem* q = r.asElem(f.ReqOffsetTakePtr(off, n - off, -1));
                        if (!check(q, n - off, pos - n)) return;
                    }
                    const Elem* p = r.asElem(f.ReqTakePtr(n, -1));
                    if (!check(p, n, pos - n)) return;
                    if (rng() % 2) {
                        f.AckTakePtr(nullptr, n, -1);
                    } else {
                        f.MoveTakePtr(n, -1);
                    }
                    pos -= n;
                    ++backSteps;
                }
                if (pos > furthest) furthest = pos;
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "taker: " << e.Describe();
            failed = true;
        }
        done = true;
    });
    taker.join();
    done = true;
    giver.join();
    ASSERT_FALSE(failed);
    EXPECT_GT(backSteps, 1000);
    RecordProperty("refusedGives", std::to_string(refused));
    EXPECT_GT(reads, 10000);
}

TEST(FifoStress, ControlRampsInterpolateAcrossRecords) {
    // Every record is a piece of one line, value = 4 x (absolute sample), so the value at any
    // sample is known wherever the record boundaries fall. Records last 10 to 59 samples; the
    // taker goes back at most kBackSamples behind the furthest sample, that is at most
    // kWindowRecords records, which the giver keeps out of reach.
    constexpr int32_t kRecords = 128;
    constexpr int32_t kBackSamples = 100;
    constexpr int32_t kWindowRecords = kBackSamples / 10 + 2;
    std::vector<ctrlValue_t> mem(kRecords);
    ACtrlBiFifo f(reinterpret_cast<char*>(mem.data()), kRecords * 32);
    std::atomic<bool> failed{false};
    int64_t totalSamples = 0;

    std::thread giver([&] {
        std::mt19937 rng(5);
        int64_t start = 0;
        try {
            for (int64_t k = 0; k < kRampRecords && !failed;) {
                if (f.AvailToGive(1) + 2 - kWindowRecords < 1) {
                    std::this_thread::yield();
                    continue;
                }
                const int32_t n = 10 + int32_t(rng() % 50);
                ctrlValue_t v{};
                v.numSamps = n;
                v.begValue = int32_t(4 * start);
                v.endValue = int32_t(4 * (start + n));
                v.extra[0] = int32_t(k);
                v.extra[1] = int32_t(start);
                v.extra[4] = ~int32_t(k);
                try {
                    f.GiveValue(v, 1);
                } catch (const XError& e) {
                    // The taker stepping back since the query shrank the room: ask again.
                    if (!e.Is("AFIFO_GIVE_OVERRUN")) throw;
                    continue;
                }
                start += n;
                ++k;
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "giver: " << e.Describe();
            failed = true;
        }
        totalSamples = start;
    });

    int64_t pieces = 0;
    std::thread taker([&] {
        std::mt19937 rng(6);
        int64_t pos = 0, furthest = 0, lastRecord = -1;
        try {
            for (;;) {
                if (failed) return;
                const bool back = rng() % 4 == 0;
                const int dir = back ? -1 : 1;
                int32_t max = f.MaxTakeReq(dir);
                if (back) max = std::min<int64_t>(max, pos - (furthest - kBackSamples));
                if (max <= 0) {
                    if (!back) {
                        if (lastRecord == kRampRecords - 1 && f.AvailToTake(1) == 0) return;
                        std::this_thread::yield();
                    }
                    continue;
                }
                const int32_t n = rng() % 5 == 0 ? max : 1 + int32_t(rng() % uint32_t(max));
                const ctrlValue_t v = f.TakeValue(n, dir);
                const int64_t first = back ? pos - n : pos;
                if (v.numSamps != n || v.begValue != int32_t(4 * first) || v.endValue != int32_t(4 * (first + n)) ||
                    v.extra[4] != ~v.extra[0] || v.extra[1] > first || first + n > v.extra[1] + 60) {
                    ADD_FAILURE() << "piece at " << first << " of " << n << ": " << v.begValue << ".." << v.endValue
                                  << " record " << v.extra[0];
                    failed = true;
                    return;
                }
                if (v.extra[0] > lastRecord) lastRecord = v.extra[0];
                pos += int64_t(n) * dir;
                if (pos > furthest) furthest = pos;
                ++pieces;
                if (rng() % 64 == 0) {
                    // The forward total covers exactly what the giver has given beyond pos, as
                    // far as this snapshot goes: at least the rest of the current piece.
                    if (f.AvailToTake(1) < 0) {
                        ADD_FAILURE() << "negative availability";
                        failed = true;
                        return;
                    }
                }
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "taker: " << e.Describe();
            failed = true;
        }
    });
    giver.join();
    taker.join();
    ASSERT_FALSE(failed);
    EXPECT_GT(pieces, kRampRecords);
    EXPECT_GT(totalSamples, 10 * kRampRecords);
}

TEST(FifoStress, SingleElementsArriveOnceAndInOrder) {
    // One element per request on both sides, through a ring small enough to run full and empty
    // all the time: each element carries its sequence number, so a lost, doubled or reordered
    // element shows at the first element after it.
    constexpr int32_t kElems = 61;
    std::vector<uint32_t> mem(kElems);
    TSbiFiFo<KIVfltSample> f(reinterpret_cast<char*>(mem.data()), kElems * 4, 4);
    std::atomic<bool> stop{false}, failed{false};
    std::atomic<int64_t> given{-1};  // the giver's total once it has stopped
    int64_t taken = 0, moves = 0;

    std::thread giver([&] {
        std::mt19937 rng(7);
        int64_t seq = 0;
        try {
            while (!stop && !failed) {
                if (f.AvailToGive(1) < 1) {
                    std::this_thread::yield();
                    continue;
                }
                auto* p = reinterpret_cast<uint32_t*>(f.ReqGivePtr(1, 1));
                *p = uint32_t(seq);
                if (rng() % 16 == 0) {
                    f.ReqGivePtr(0, 1);
                    f.MoveGivePtr(1, 1);  // written in place, moved without the request
                } else {
                    f.AckGivePtr(reinterpret_cast<KIVfltSample*>(p), 1, 1);
                }
                ++seq;
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "giver: " << e.Describe();
            failed = true;
        }
        given = seq;
    });

    std::thread taker([&] {
        std::mt19937 rng(8);
        try {
            for (;;) {
                if (failed) return;
                if (f.MaxTakeReq(1) < 1) {
                    const int64_t total = given;
                    if (total >= 0 && taken == total) return;
                    std::this_thread::yield();
                    continue;
                }
                const auto* p = reinterpret_cast<const uint32_t*>(f.ReqTakePtr(1, 1));
                if (*p != uint32_t(taken)) {
                    ADD_FAILURE() << "element " << taken << " found seq " << *p;
                    failed = true;
                    return;
                }
                if (rng() % 16 == 0) {
                    f.MoveTakePtr(1, 1);
                    ++moves;
                } else {
                    f.AckTakePtr(nullptr, 1, 1);
                }
                ++taken;
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "taker: " << e.Describe();
            failed = true;
        }
    });

    runThenStop(kSingleSeconds, failed, stop, giver, taker, [] { return true; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(given.load(), taken);
    EXPECT_GT(taken, 10000);
    EXPECT_GT(moves, 100);
    EXPECT_EQ(0, f.AvailToTake(1));
    RecordProperty("elements", std::to_string(taken));
}

TEST(FifoStress, BothSidesInBothDirectionsReadWhatWasGivenThere) {
    // The giver gives forward and in reverse, the taker takes forward and in reverse, at random,
    // each refusal taken as the answer it is. Every element is stamped with its place in time:
    // the giver works out its two give ends from its own operations alone (a give cuts the other
    // direction's data to what the ring leaves it, whatever the taker did), the taker its take
    // position, and every element the taker reads must carry the time of its place. At the end
    // the counts must agree with both.
    constexpr int32_t kElems = 257;
    constexpr int64_t kBase = int64_t(1) << 33;  // times stay positive however far back
    Ring r(kElems);
    auto& f = r.fifo;
    std::atomic<bool> stop{false}, failed{false};
    int64_t fwdEnd = kBase, revEnd = kBase, takeTime = kBase;  // giver's, giver's, taker's
    // Counted by the two threads, looked at by the main one while they run.
    SharedCount revGives, revTakes, reads;
    int64_t refusedGives = 0, refusedTakes = 0;

    std::thread giver([&] {
        std::mt19937 rng(11);
        try {
            while (!stop && !failed) {
                const int dir = rng() % 4 == 0 ? -1 : 1;
                const int32_t n = 1 + int32_t(rng() % 48);
                Elem* p;
                try {
                    p = r.asElem(f.ReqGivePtr(n, dir));
                } catch (const XError& e) {
                    if (!e.Is("AFIFO_GIVE_OVERRUN")) throw;
                    ++refusedGives;
                    std::this_thread::yield();
                    continue;
                }
                const int64_t first = dir > 0 ? fwdEnd : revEnd - n;
                for (int32_t i = 0; i < n; ++i) p[i] = makeElem(uint64_t(first + i));
                f.AckGivePtr(reinterpret_cast<KIVfltSample*>(p), n, dir);
                if (dir > 0) {
                    revEnd = std::max(revEnd, fwdEnd + n - (kElems - 1));
                    fwdEnd += n;
                } else {
                    fwdEnd = std::min(fwdEnd, revEnd + (kElems - 1) - n);
                    revEnd -= n;
                    revGives.bump();
                }
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "giver: " << e.Describe();
            failed = true;
        }
    });

    std::thread taker([&] {
        std::mt19937 rng(12);
        try {
            for (int64_t k = 0; !stop && !failed; ++k) {
                // Stretches of mostly forward takes, which keep the ring open, alternate with
                // stretches of mostly reverse ones, in which the giver fills the ring forward and
                // every reverse take narrows the room the giver last saw.
                const bool mostlyBack = (k >> 12) % 2 == 1;
                const int dir = (rng() % 3 == 0) == mostlyBack ? 1 : -1;
                const int32_t max = f.MaxTakeReq(dir);
                if (max <= 0) {
                    std::this_thread::yield();
                    continue;
                }
                const int32_t n = std::min<int32_t>(max, 1 + int32_t(rng() % 48));
                if (rng() % 4 == 0) {
                    // A move alone, without a request before it.
                    try {
                        f.MoveTakePtr(n, dir);
                    } catch (const XError& e) {
                        if (!e.Is("AFIFO_TAKE_UNDERRUN")) throw;
                        ++refusedTakes;
                        continue;
                    }
                    takeTime += dir * n;
                    if (dir < 0) revTakes.bump();
                    continue;
                }
                const Elem* p;
                try {
                    p = r.asElem(f.ReqTakePtr(n, dir));
                } catch (const XError& e) {
                    // A give in the other direction cut the data since the query.
                    if (!e.Is("AFIFO_TAKE_UNDERRUN")) throw;
                    ++refusedTakes;
                    continue;
                }
                const int64_t first = dir > 0 ? takeTime : takeTime - n;
                for (int32_t i = 0; i < n; ++i) {
                    if (!sameElem(p[i], makeElem(uint64_t(first + i)))) {
                        ADD_FAILURE() << "at time " << first + i - kBase << " found seq " << p[i].seq;
                        failed = true;
                        return;
                    }
                }
                reads.bump();
                if (rng() % 2)
                    f.AckTakePtr(nullptr, n, dir);
                else
                    f.MoveTakePtr(n, dir);
                takeTime += dir * n;
                if (dir < 0) revTakes.bump();
            }
        } catch (const XError& e) {
            ADD_FAILURE() << "taker: " << e.Describe();
            failed = true;
        }
    });

    runThenStop(kSingleSeconds, failed, stop, giver, taker,
                [&] { return revGives.get() > 1000 && revTakes.get() > 1000 && reads.get() > 10000; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(fwdEnd - takeTime, f.AvailToTake(1));
    EXPECT_EQ(takeTime - revEnd, f.AvailToTake(-1));
    EXPECT_EQ(0, f.OutstandingElems());
    EXPECT_GT(revGives.get(), 1000);
    EXPECT_GT(revTakes.get(), 1000);
    EXPECT_GT(reads.get(), 10000);
    RecordProperty("reads", std::to_string(reads.get()));
    RecordProperty("refused", std::to_string(refusedGives) + " gives, " + std::to_string(refusedTakes) + " takes");
}

TEST(FifoStress, CountsCellCommitsFromFourThreadsEachApplyOnce) {
    // Four writers commit whole records to one cell at once, each raising its own field and the
    // shared total by one per commit, while a reader checks that every snapshot adds up. More
    // writers than descriptors and shared slots can serve at once, so commits also fail for want
    // of one and are retried, and writers meet and complete each other's changes.
#ifdef KIV_UNDER_TSAN
    constexpr int32_t kCommits = 20000;
#else
    constexpr int32_t kCommits = 200000;
#endif
    FifoCountsCell cell;
    std::atomic<bool> done{false}, torn{false};
    std::atomic<int64_t> snapshots{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int32_t k = 0; k < kCommits; ++k) {
                for (;;) {
                    const FifoCounts cur = cell.Snapshot();
                    FifoCounts next = cur;
                    int32_t* own[4] = {&next.takePos, &next.fwdFill, &next.outstanding, &next.elemPhase};
                    ++*own[w];
                    ++next.revFill;
                    if (cell.Commit(cur, next)) break;
                }
            }
        });
    }
    std::thread reader([&] {
        while (!done) {
            const FifoCounts c = cell.Snapshot();
            if (c.revFill != c.takePos + c.fwdFill + c.outstanding + c.elemPhase) torn = true;
            ++snapshots;
        }
    });
    for (std::thread& t : writers) t.join();
    done = true;
    reader.join();
    EXPECT_FALSE(torn);
    const FifoCounts end = cell.Snapshot();
    EXPECT_EQ(kCommits, end.takePos);
    EXPECT_EQ(kCommits, end.fwdFill);
    EXPECT_EQ(kCommits, end.outstanding);
    EXPECT_EQ(kCommits, end.elemPhase);
    EXPECT_EQ(4 * kCommits, end.revFill);
    int64_t live = 0;
    for (int i = 0; i < FifoCountsCell::kNumSlots; ++i) live += cell.SlotRefs(i);
    EXPECT_EQ(1, live);  // nothing left claimed, one slot named by both words
    EXPECT_GT(snapshots.load(), 0);
}
