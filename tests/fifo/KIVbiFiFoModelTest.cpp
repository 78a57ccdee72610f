// Randomized sequences of FIFO operations against a model kept in elements. Every element the
// test gives carries its place in time (the forward order of the data), so every take checks
// that it reads the elements the giver put there and nothing the FIFO should have kept was
// overwritten. Every refusal is predicted with its code and must leave the counts as they were.
// A take request the taker has not acknowledged is held: no give region may overlap it, and no
// acknowledgement may reach past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cstdio>
#include <string>
#include <vector>

#include "FifoTestUtil.h"
#include "KIVbiFiFo.h"

using fifotest::Buffer;
using fifotest::CatchXError;
using fifotest::CodeOf;

namespace {

// The FIFO as the documentation describes it, in elements. Times: the element at the take
// position has time `now`; forward data holds times now .. now+fwd-1, reverse data
// now-rev .. now-1.
struct Model {
    int32_t N;
    int32_t slack = 2;
    int32_t take = 0, rev = 0, fwd = 0, out = 0;
    int64_t now = 1000000;
    int outDir = 0;  // direction of the outstanding request
    int32_t held = 0;  // reach of the outstanding take request: > 0 forward, < 0 reverse

    int32_t heldIn(int dir) const { return dir > 0 ? std::max(held, 0) : std::max(-held, 0); }
    // What a give towards dir may add before it would cut into the other side's held part.
    int32_t unheld(int dir) const { return N - 1 - fill(dir) - heldIn(-dir); }
    // Elements of a region [start, start + n) that lie inside the held take region.
    int32_t overlapWithHeld(int32_t start, int32_t n) const {
        const int32_t h = heldIn(held > 0 ? 1 : -1);
        const int32_t first = held > 0 ? take : mod(int64_t(take) - h, N);
        int32_t common = 0;
        for (int32_t i = 0; i < n; ++i)
            if (mod(int64_t(start) + i - first, N) < h) ++common;
        return common;
    }

    static int32_t mod(int64_t x, int32_t n) { return static_cast<int32_t>(((x % n) + n) % n); }
    int32_t fill(int dir) const { return dir > 0 ? fwd : rev; }
    int32_t freeFor(int dir) const { return N - 1 - fill(dir) - slack; }
    int32_t fwdRoomAt(int32_t p) const { return p < take ? take - p : N - p; }
    int32_t revRoomAt(int32_t p) const { return p > take ? p - take : (p == 0 ? N - take : p); }
    int32_t fwdGivePos(int32_t extra) const { return mod(int64_t(take) + extra + fwd, N); }
    int32_t revGivePos(int32_t extra) const { return mod(int64_t(N) - rev - extra + take, N); }

    int32_t maxGiveReq(int dir) const {
        const int32_t room = dir > 0 ? fwdRoomAt(fwdGivePos(0)) : revRoomAt(revGivePos(0));
        return std::min(room, std::max(0, std::min(freeFor(dir), unheld(dir))));
    }
    int32_t maxOffsetTake(int32_t o, int dir) const {
        if (dir > 0) {
            const int32_t q = mod(int64_t(take) + o, N);
            int32_t r = fwd - o;
            return r + q > N ? N - q : r;
        }
        int32_t q = mod(int64_t(N) - o + take, N);
        if (q == 0) q = N;
        const int32_t r = rev - o;
        return r > q ? q : r;
    }
    void moveTake(int32_t n, int dir) {
        if (dir > 0) {
            fwd -= n, rev += n, take = mod(int64_t(take) + n, N), now += n;
        } else {
            rev -= n, fwd += n, take = mod(int64_t(take) - n, N), now -= n;
        }
        held = 0;  // moving the take position ends the taker's request
    }
};

struct Harness {
    Harness(int32_t n, int32_t e, uint32_t seed)
        : N(n), E(e), buf(size_t(n) * e), fifo(buf.data(), n * e, e), rng(seed) {
        m.N = n;
    }

    int32_t N, E;
    Buffer buf;
    TSbiFiFo<KIVfltSample> fifo;
    Model m;
    std::mt19937 rng;
    int64_t checkedReads = 0;
    int64_t heldRefusals = 0;  // gives refused only because the taker held the region

    bool heldCheck(bool okOtherwise, int32_t limit, int d) {
        const bool ok = okOtherwise && limit >= m.heldIn(-d);
        if (okOtherwise && !ok) ++heldRefusals;
        return ok;
    }

    int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    int dir() { return rnd(0, 1) ? 1 : -1; }
    char* at(int32_t elem) { return buf.data() + size_t(elem) * E; }

    // An element's bytes: its time, then the bitwise complement, repeated.
    void stamp(char* p, int64_t time) {
        for (int32_t w = 0; w < E / 4; ++w) {
            const uint32_t v = (w & 1) ? ~uint32_t(time) : uint32_t(time);
            std::memcpy(p + 4 * w, &v, 4);
        }
    }
    void expectStamp(const char* p, int64_t time) {
        for (int32_t w = 0; w < E / 4; ++w) {
            uint32_t v;
            std::memcpy(&v, p + 4 * w, 4);
            const uint32_t want = (w & 1) ? ~uint32_t(time) : uint32_t(time);
            ASSERT_EQ(want, v) << "element of time " << time << " word " << w;
        }
        ++checkedReads;
    }

    void checkQueries() {
        const FifoCounts c = fifo.GetCounts();
        ASSERT_EQ(m.take * E, c.takePos);
        ASSERT_EQ(m.rev * E, c.revFill);
        ASSERT_EQ(m.fwd * E, c.fwdFill);
        ASSERT_EQ(m.out * E, c.outstanding);
        ASSERT_EQ(m.held * E, c.takeHeld);
        ASSERT_EQ(0, c.elemPhase);
        ASSERT_EQ(m.rev + m.fwd, fifo.NFilled());
        ASSERT_EQ(m.out, fifo.OutstandingElems());
        for (int d : {1, -1}) {
            ASSERT_EQ(m.fill(d), fifo.AvailToTake(d));
            ASSERT_EQ(std::max(0, std::min(m.freeFor(d), m.unheld(d))), fifo.AvailToGive(d));
            ASSERT_EQ(m.maxGiveReq(d), fifo.MaxGiveReq(d));
            ASSERT_EQ(m.maxOffsetTake(0, d), fifo.MaxTakeReq(d));
            const int32_t o = rnd(0, N + 2);
            ASSERT_EQ(m.maxOffsetTake(o, d), fifo.MaxOffsetTakeReq(o, d));
        }
    }

    // Runs op; when want is empty it must succeed, else throw want and leave the counts alone.
    template <class Op>
    bool run(const std::string& want, Op op) {
        const FifoCounts before = fifo.GetCounts();
        if (want.empty()) {
            op();
            return true;
        }
        XError e = CatchXError(op);
        EXPECT_EQ(want, CodeOf(e));
        const FifoCounts after = fifo.GetCounts();
        EXPECT_EQ(before, after) << "refusal changed the counts";
        return false;
    }

    void give(int d, bool extend) {
        const int32_t base = extend ? m.out : 0;
        const int32_t p = d > 0 ? m.fwdGivePos(base) : m.revGivePos(base);
        const int32_t room = d > 0 ? m.fwdRoomAt(p) : m.revRoomAt(p);
        int32_t freeB = m.freeFor(d) - ((extend && d < 0) ? m.out : 0);
        // A forward extension may use the slack but never reach the take position.
        if (extend && d > 0) freeB = std::min(freeB, N - 1 - m.fwd - m.out);
        const int32_t n = rnd(0, std::max(1, std::min(room, std::max(freeB, 0)) + 2));
        const bool ok = heldCheck(n <= room && n <= freeB, N - 1 - base - m.fill(d) - n, d);
        char* got = nullptr;
        if (!run(ok ? "" : "AFIFO_GIVE_OVERRUN", [&] {
                got = reinterpret_cast<char*>(extend ? fifo.ReqExtGivePtr(n, d) : fifo.ReqGivePtr(n, d));
            }))
            return;
        const int32_t start = d > 0 ? p : Model::mod(int64_t(p) - n, N);
        ASSERT_EQ(at(start), got);
        ASSERT_EQ(0, m.overlapWithHeld(start, n)) << "give region over a held take region";
        // Times of the new elements.
        if (!extend) m.out = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t t = d > 0 ? m.now + m.fwd + m.out + i : m.now - m.rev - m.out - n + i;
            stamp(got + size_t(i) * E, t);
        }
        if (d > 0) {
            m.rev = std::min(m.rev, std::max(0, N - 1 - m.out - m.fwd - n));
        } else {
            m.fwd = std::min(m.fwd, std::max(0, N - 1 - m.rev - m.out - n));
        }
        m.out += n;
        m.outDir = d;
    }

    void dualGive() {
        const int32_t freeB = std::min(m.freeFor(1), N - 1 - m.fwd - m.out);
        const int32_t n = rnd(0, std::max(1, freeB + 2));
        const int32_t p = m.fwdGivePos(m.out);
        KIVfltSample* second = nullptr;
        int32_t wrap = -1;
        char* got = nullptr;
        const bool ok = heldCheck(n <= freeB, N - 1 - m.out - m.fwd - n, 1);
        if (!run(ok ? "" : "AFIFO_GIVE_OVERRUN",
                 [&] { got = reinterpret_cast<char*>(fifo.ReqExtDualGivePtr(n, 1, &second, &wrap)); }))
            return;
        ASSERT_EQ(0, m.overlapWithHeld(p, n)) << "dual give region over a held take region";
        const int32_t expWrap = p + n > N ? p + n - N : 0;
        ASSERT_EQ(at(p), got);
        ASSERT_EQ(expWrap, wrap);
        ASSERT_EQ(buf.data(), reinterpret_cast<char*>(second));
        for (int32_t i = 0; i < n; ++i) {
            char* dst = i < n - wrap ? got + size_t(i) * E : reinterpret_cast<char*>(second) + size_t(i - (n - wrap)) * E;
            stamp(dst, m.now + m.fwd + m.out + i);
        }
        m.rev = std::min(m.rev, std::max(0, N - 1 - m.out - m.fwd - n));
        m.out += n;
        m.outDir = 1;
    }

    // An acknowledgement beyond the request is refused and changes nothing.
    void ackGiveBeyond() {
        const int32_t n = m.out + rnd(1, 3);
        run("AFIFO_GIVE_OVERRUN", [&] { fifo.AckGivePtr(nullptr, n, m.outDir ? m.outDir : dir()); });
    }

    void ackGive() {
        if (m.out == 0) return;
        // Acknowledge what was requested, in its direction (the only use that is defined).
        const int d = m.outDir;
        fifo.AckGivePtr(nullptr, m.out, d);
        (d > 0 ? m.fwd : m.rev) += m.out;
        m.out = 0;
    }

    void moveGive(int d) {
        if (m.out != 0) return;  // moving past an open request is not a defined use
        const int32_t freeB = m.freeFor(d);
        const int32_t n = rnd(0, std::max(1, freeB + 2));
        const bool ok = heldCheck(n <= freeB, N - 1 - m.fill(d) - n, d);
        if (!run(ok ? "" : "AFIFO_GIVE_OVERRUN", [&] { fifo.MoveGivePtr(n, d); })) return;
        ASSERT_EQ(0, m.overlapWithHeld(d > 0 ? m.fwdGivePos(0) : m.revGivePos(n), n)) << "moved over a held region";
        // The elements are written in place before the move, as a giver without a pointer does.
        for (int32_t i = 0; i < n; ++i) {
            const int64_t t = d > 0 ? m.now + m.fwd + i : m.now - m.rev - n + i;
            const int32_t pos = d > 0 ? Model::mod(int64_t(m.take) + m.fwd + i, N)
                                      : Model::mod(int64_t(m.take) - m.rev - n + i, N);
            stamp(at(pos), t);
        }
        int32_t& fill = d > 0 ? m.fwd : m.rev;
        int32_t& other = d > 0 ? m.rev : m.fwd;
        fill += n;
        other = std::min(other, N - 1 - fill);
    }

    void take(int d, bool ack) {
        const int32_t o = ack ? 0 : rnd(0, 3);
        const int32_t fill = m.fill(d);
        const int32_t n = rnd(0, std::max(1, fill - o + 2));
        std::string want;
        int64_t pos = 0;
        if (n + o > fill) {
            want = "AFIFO_TAKE_UNDERRUN";
        } else {
            pos = d > 0 ? Model::mod(int64_t(m.take) + o, N) : Model::mod(int64_t(m.take) - n - o, N);
            if (pos + n > N) want = "AFIFO_TAKE_WRAPPED";
        }
        char* got = nullptr;
        if (!run(want, [&] { got = reinterpret_cast<char*>(fifo.ReqOffsetTakePtr(o, n, d)); })) return;
        ASSERT_EQ(at(int32_t(pos)), got);
        for (int32_t i = 0; i < n; ++i) {
            const int64_t t = d > 0 ? m.now + o + i : m.now - o - n + i;
            expectStamp(got + size_t(i) * E, t);
        }
        m.held = d * std::max(0, n + o);
        if (ack && o == 0) {
            fifo.AckTakePtr(reinterpret_cast<KIVfltSample*>(got), n, d);
            m.moveTake(n, d);
        }
    }

    // Acknowledges a held request, or tries to go beyond it (or the other way): anything past
    // the held reach is refused.
    void ackTake(int d) {
        const int32_t reach = m.heldIn(d);
        const int32_t n = rnd(0, reach + 2);
        if (!run(n <= reach ? "" : "AFIFO_TAKE_UNDERRUN", [&] { fifo.AckTakePtr(nullptr, n, d); })) return;
        m.moveTake(n, d);
    }

    void moveTake(int d) {
        const int32_t fill = m.fill(d);
        const int32_t n = rnd(0, fill + 2);
        if (!run(n <= fill ? "" : "AFIFO_TAKE_UNDERRUN", [&] { fifo.MoveTakePtr(n, d); })) return;
        m.moveTake(n, d);
    }

    void flushDir(int d) {
        const int32_t fill = m.fill(d);
        const int32_t n = rnd(0, fill + 1);
        const bool ok = n <= fill && n >= m.heldIn(d);
        if (!run(ok ? "" : "AFIFO_FLUSH_ERR", [&] { fifo.FlushElemsInDir(n, d); })) return;
        (d > 0 ? m.fwd : m.rev) = n;
    }

    std::vector<std::string> trace;
    void note(const char* what) {
        char line[160];
        std::snprintf(line, sizeof line, "%s -> take %d rev %d fwd %d out %d held %d", what, m.take, m.rev, m.fwd,
                      m.out, m.held);
        trace.push_back(line);
        if (trace.size() > 12) trace.erase(trace.begin());
    }
    std::string recent() const {
        std::string s;
        for (const auto& t : trace) s += t + "\n";
        return s;
    }

    void step() {
        const int op = rnd(0, 107);
        stepOp(op);
        char what[32];
        std::snprintf(what, sizeof what, "op %d", op);
        note(what);
    }
    void stepOp(int op) {
        if (op < 20) {
            give(dir(), false);
        } else if (op < 28) {
            if (m.out > 0) give(m.outDir, true);
        } else if (op < 31) {
            if (m.out == 0 || m.outDir > 0) dualGive();
        } else if (op < 50) {
            ackGive();
        } else if (op < 56) {
            moveGive(dir());
        } else if (op < 76) {
            if (m.out == 0) take(dir(), true);  // the giver's open region is off limits
        } else if (op < 84) {
            if (m.out == 0) take(dir(), false);
        } else if (op < 95) {
            if (m.out == 0) moveTake(dir());
        } else if (op < 99) {
            if (m.out == 0) flushDir(dir());
        } else if (op < 100) {
            fifo.Flush();
            m.take = m.rev = m.fwd = m.out = m.held = 0;
        } else if (op < 105) {
            if (m.out == 0) ackTake(dir());
        } else {
            ackGiveBeyond();
        }
    }
};

}  // namespace

TEST(KIVbiFiFoModel, RandomSequencesMatchTheModel) {
    struct Case {
        const char* name;
        int32_t elems;
        int32_t elemSize;
        int32_t slack;
    } cases[] = {
        {"16 stereo frames", 16, 8, 2},
        {"mono, tiny ring", 5, 4, 2},
        {"3 channels, 37 frames", 37, 12, 2},
        {"8 channels, 64 frames, no slack", 64, 32, 0},
        {"stereo, 257 frames, slack 5", 257, 8, 5},
    };
    int64_t heldRefusals = 0;
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
            Harness h(c.elems, c.elemSize, seed * 7919u + uint32_t(c.elems));
            h.fifo.SetSlack(c.slack);
            h.m.slack = c.slack;
            for (int i = 0; i < 4000; ++i) {
                h.step();
                h.checkQueries();
                if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure()) {
                    ADD_FAILURE() << "at step " << i << "\n" << h.recent();
                    return;
                }
            }
            EXPECT_GT(h.checkedReads, 100);  // the run did read back data
            heldRefusals += h.heldRefusals;
        }
    }
    EXPECT_GT(heldRefusals, 50);  // the runs did try to give over held regions
}
