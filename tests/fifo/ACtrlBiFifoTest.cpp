// The control-value FIFO: ramps both ways, takes within a record and moves across records,
// used-up records, refusals on an empty FIFO and on unsafe sequences that leave the counts
// alone, the value function, and randomized give/take/move sequences against a model kept as a
// list of records.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <random>

#include "ACtrlBiFifo.h"
#include "FifoTestUtil.h"

using fifotest::Buffer;
using fifotest::CatchXError;
using fifotest::CodeOf;

namespace {

// Checks ACtrlBiFifo, a ring of 32-byte records that each describe a ramp over a number of
// samples, by giving records built with rec() and comparing what the takes return. Takes count
// samples while gives are limited by records; a take position, with a phase inside the current
// record, links the two. Queries may step that position onto a neighbouring record, so the order
// of calls matters. The last part drives the FIFO and CtrlModel with the same random operations
// and compares their counts, which requires both to step at the same points.
ctrlValue_t rec(int32_t n, int32_t beg, int32_t end, int32_t tag = 0) {
    ctrlValue_t v{};
    v.numSamps = n;
    v.begValue = beg;
    v.endValue = end;
    for (int i = 0; i < 5; ++i) v.extra[i] = tag * 10 + i;
    return v;
}

// The buffer is declared before the FIFO because members are built in that order and the FIFO is
// handed the buffer's address. The size is passed in bytes: 16 records make 512.
struct Ctrl {
    explicit Ctrl(int32_t records = 16) : buf(size_t(records) * 32), fifo(buf.data(), records * 32) {}
    Buffer buf;
    ACtrlBiFifo fifo;
};

// Exposes the protected default value function.
struct CtrlAccess : ACtrlBiFifo {
    static int32_t dflt(ctrlValue_t* v, int32_t t) { return dfltCtrlValueFunc(v, t); }
};

// Exposes the record-wise take of the base class.
struct CtrlRaw : ACtrlBiFifo {
    using ACtrlBiFifo::ACtrlBiFifo;
    using KIVbiFiFoBase::AckTakePtrVoid;
    using KIVbiFiFoBase::ReqTakePtrVoid;
};

void expectValue(const ctrlValue_t& got, int32_t n, int32_t beg, int32_t end) {
    EXPECT_EQ(n, got.numSamps);
    EXPECT_EQ(beg, got.begValue);
    EXPECT_EQ(end, got.endValue);
}

}  // namespace

TEST(ACtrlBiFifo, OneRampBothWays) {
    Ctrl t;
    auto& f = t.fifo;
    f.GiveValue(rec(1000, 0, 1000, 7), 1);
    EXPECT_EQ(1000, f.AvailToTake(1));
    EXPECT_EQ(1000, f.MaxTakeReq(1));
    EXPECT_EQ(0, f.AvailToTake(-1));
    EXPECT_EQ(1000, f.NFilled());
    // The ramp is evaluated at both ends of the stretch taken: samples 0 and 250 of 1000 give 0
    // and 250.
    ctrlValue_t v = f.TakeValue(250, 1);
    expectValue(v, 250, 0, 250);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(70 + i, v.extra[i]);
    EXPECT_EQ(750, f.AvailToTake(1));
    EXPECT_EQ(250, f.AvailToTake(-1));
    // Taking only moves the position: 250 samples now lie behind it and 750 ahead, and both sides
    // are counted.
    EXPECT_EQ(1000, f.NFilled());
    expectValue(f.TakeValue(100, -1), 100, 150, 250);  // forward time order in reverse too
    EXPECT_EQ(1000, f.NFilled());
    EXPECT_EQ(150, f.MaxTakeReq(-1));
    EXPECT_EQ(850, f.ElemsInFifo(1));  // the derived count answers through the base's query
}

// Availability adds up the records of 100 and 50 samples, but a take returns a single ramp and so
// cannot span both.
TEST(ACtrlBiFifo, TakesStayWithinOneRecordMovesCross) {
    Ctrl t;
    auto& f = t.fifo;
    f.SetFifoName("AutoGain 2");
    f.GiveValue(rec(100, 0, 100), 1);
    f.GiveValue(rec(50, 200, 300), 1);
    EXPECT_EQ(150, f.AvailToTake(1));
    EXPECT_EQ(100, f.MaxTakeReq(1));
    const FifoCounts before = f.GetCounts();
    XError e = CatchXError([&] { f.TakeValue(120, 1); });
    EXPECT_EQ("AFIFO_TAKE_UNDERRUN", CodeOf(e));
    EXPECT_STREQ("AutoGain 2", e.ContextStr("str CtrlBiFifo"));
    EXPECT_EQ(before, f.GetCounts());
    // The move uses up the first 100 samples and 20 of the second record, where the ramp stands at
    // 200 + 100 * 20 / 50 = 240.
    f.MoveTakePtr(120, 1);
    EXPECT_EQ(30, f.MaxTakeReq(1));
    EXPECT_EQ(120, f.AvailToTake(-1));
    expectValue(f.TakeValue(30, 1), 30, 240, 300);
    // Back across the record boundary.
    f.MoveTakePtr(60, -1);
    // Sixty back from the end are the 50 samples of the second record and 10 of the first, which
    // leaves 90 behind.
    EXPECT_EQ(90, f.MaxTakeReq(-1));
    expectValue(f.TakeValue(10, -1), 10, 80, 90);
    EXPECT_EQ(150, f.NFilled());
}

TEST(ACtrlBiFifo, UsedUpRecord) {
    Ctrl t;
    auto& f = t.fifo;
    f.GiveValue(rec(40, 5, 5), 1);
    f.TakeValue(40, 1);
    EXPECT_EQ(0, f.AvailToTake(1));
    EXPECT_EQ(0, f.MaxTakeReq(1));
    const FifoCounts before = f.GetCounts();
    // Even a take of zero samples is refused, since no record with samples left lies ahead.
    for (int32_t n : {0, 1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ("AFIFO_TAKE_UNDERRUN", CodeOf(CatchXError([&] { f.TakeValue(n, 1); })));
        EXPECT_EQ(before, f.GetCounts());
    }
    EXPECT_EQ("AFIFO_TAKE_UNDERRUN", CodeOf(CatchXError([&] { f.MoveTakePtr(1, 1); })));
    EXPECT_EQ(40, f.NFilled());
    EXPECT_EQ(40, f.AvailToTake(-1));
    // A new record behind it is reached by stepping on; the samples available do not change.
    f.GiveValue(rec(10, 0, 10), 1);
    EXPECT_EQ(10, f.AvailToTake(1));
    EXPECT_EQ(40, f.AvailToTake(-1));
    EXPECT_EQ(10, f.MaxTakeReq(1));
    EXPECT_EQ(0, f.GetCounts().elemPhase);  // stepped onto the new record
    EXPECT_EQ(40, f.AvailToTake(-1));
    EXPECT_EQ(40, f.GetCounts().elemPhase);  // and back onto the used-up one
}

TEST(ACtrlBiFifo, EmptyFifoRefusals) {
    Ctrl t;
    auto& f = t.fifo;
    EXPECT_EQ(0, f.AvailToTake(1));
    EXPECT_EQ(0, f.AvailToTake(-1));
    EXPECT_EQ(0, f.MaxTakeReq(-1));
    EXPECT_EQ(0, f.NFilled());
    // The wrong directions are tried on an empty FIFO and still report the direction, so a take
    // tests the direction before it looks for samples.
    struct Case {
        const char* name;
        std::function<void()> op;
        const char* code;
    } cases[] = {
        {"take forward", [&] { f.TakeValue(1, 1); }, "AFIFO_TAKE_UNDERRUN"},
        {"take reverse", [&] { f.TakeValue(1, -1); }, "AFIFO_TAKE_UNDERRUN"},
        {"take negative", [&] { f.TakeValue(-1, 1); }, "AFIFO_TAKE_UNDERRUN"},
        {"move forward", [&] { f.MoveTakePtr(5, 1); }, "AFIFO_TAKE_UNDERRUN"},
        {"take bad dir", [&] { f.TakeValue(1, 0); }, "AFIFO_ILL_DIRVAL"},
        {"avail bad dir", [&] { f.AvailToTake(3); }, "AFIFO_ILL_DIRVAL"},
        {"max bad dir", [&] { f.MaxTakeReq(-3); }, "AFIFO_ILL_DIRVAL"},
        {"move bad dir", [&] { f.MoveTakePtr(1, 2); }, "AFIFO_ILL_DIRVAL"},
        {"flush", [&] { f.FlushElemsInDir(0, 1); }, "FlushElemsInDir not available in ACtrlBiFifo."},
        {"flush bad dir", [&] { f.FlushElemsInDir(0, 2); }, "AFIFO_ILL_DIRVAL"},
        {"give bad dir", [&] { f.GiveValue(rec(5, 0, 0), 0); }, "AFIFO_ILL_DIRVAL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XError e = CatchXError(c.op);
        EXPECT_EQ(c.code, CodeOf(e));
        if (std::string(c.code) != "AFIFO_ILL_DIRVAL") {
            EXPECT_STREQ("Unnamed", e.ContextStr("str CtrlBiFifo"));
        } else {
            EXPECT_TRUE(e.Context().empty());
        }
        EXPECT_EQ(FifoCounts{}, f.GetCounts());
    }
    f.MoveTakePtr(0, 5);   // nothing to move: no direction test
    // A negative move is ignored, whereas the negative take above is refused.
    f.MoveTakePtr(-4, 1);
    f.GiveValue(rec(0, 1, 2), 1);  // dropped
    EXPECT_EQ(FifoCounts{}, f.GetCounts());
}

// Sequences that once drove the counts outside the ring: each is refused (or, for the slack,
// made harmless) and the record walks that follow stay inside the buffer.
TEST(ACtrlBiFifo, UnsafeSequencesAreRefused) {
    {
        SCOPED_TRACE("negative slack");
        Ctrl t(8);
        auto& f = t.fifo;
        // With the default slack an eight-record ring accepts five records in one direction; the
        // negative slack lets in seven, which still keeps one free.
        f.SetSlack(-4);
        for (int i = 0; i < 7; ++i) f.GiveValue(rec(10, 0, 10, i), -1);
        // The ring less one record, never more.
        EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(CatchXError([&] { f.GiveValue(rec(10, 0, 10), -1); })));
        EXPECT_EQ(70, f.AvailToTake(-1));
        EXPECT_EQ(70, f.NFilled());
    }
    {
        SCOPED_TRACE("record-wise acknowledgement beyond the request");
        Buffer buf(8 * 32);
        CtrlRaw f(buf.data(), 8 * 32);
        f.GiveValue(rec(100, 0, 100), 1);
        f.ReqTakePtrVoid(1, 1);
        // Read after the request, so that the comparison covers the refused acknowledgements
        // alone. One record was requested forwards, so neither two forwards nor one in reverse can
        // be acknowledged.
        const FifoCounts before = f.GetCounts();
        EXPECT_EQ("AFIFO_TAKE_UNDERRUN", CodeOf(CatchXError([&] { f.AckTakePtrVoid(nullptr, 2, 1); })));
        EXPECT_EQ("AFIFO_TAKE_UNDERRUN", CodeOf(CatchXError([&] { f.AckTakePtrVoid(nullptr, 1, -1); })));
        EXPECT_EQ(before, f.GetCounts());
        EXPECT_EQ(100, f.AvailToTake(1));
        EXPECT_EQ(0, f.AvailToTake(-1));
    }
    {
        SCOPED_TRACE("records of negative length");
        Ctrl t(8);
        auto& f = t.fifo;
        f.SetFifoName("GainCtrl 2");
        f.GiveValue(rec(10, 0, 10), 1);
        const FifoCounts before = f.GetCounts();
        // A zero length is dropped silently, but a negative one raises its own error, which
        // carries the FIFO's name and the length.
        for (int32_t n : {-1, -500, INT32_MIN}) {
            for (int dir : {1, -1}) {
                XError e = CatchXError([&] { f.GiveValue(rec(n, 0, 10), dir); });
                EXPECT_EQ("CTRL_FIFO_NEGATIVE_LENGTH", CodeOf(e));
                EXPECT_STREQ("GainCtrl 2", e.ContextStr("str CtrlBiFifo"));
                EXPECT_EQ(n, e.ContextInt32("int32 numSamps"));
                EXPECT_EQ(before, f.GetCounts());
            }
        }
        EXPECT_EQ(10, f.AvailToTake(1));
        EXPECT_EQ(10, f.NFilled());
    }
}

TEST(ACtrlBiFifo, GiveSideCountsRecords) {
    Ctrl t(8);
    auto& f = t.fifo;
    // Room is counted in records, not samples: three of the eight are held back.
    EXPECT_EQ(5, f.AvailToGive(1));
    for (int i = 0; i < 5; ++i) f.GiveValue(rec(10, i, i), 1);
    XError e = CatchXError([&] { f.GiveValue(rec(10, 9, 9), 1); });
    EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(e));
    EXPECT_STREQ("Unnamed", e.ContextStr("str Fifo"));
    EXPECT_EQ(50, f.NFilled());
    EXPECT_EQ(0, f.OutstandingElems());
    // A reverse give places the record before the reverse data.
    Ctrl r;
    r.fifo.GiveValue(rec(10, 100, 200, 1), 1);
    r.fifo.GiveValue(rec(4, 0, 4, 2), -1);
    r.fifo.GiveValue(rec(6, 50, 56, 3), -1);
    // In time order the 6 samples come first, then the 4, then the take position, so a reverse
    // take meets the 4 first.
    EXPECT_EQ(10, r.fifo.AvailToTake(-1));
    ctrlValue_t v = r.fifo.TakeValue(4, -1);
    expectValue(v, 4, 0, 4);
    EXPECT_EQ(20, v.extra[0]);
    // These are the last two of six samples: 50 + 6 * 4 / 6 = 54 up to 56.
    expectValue(r.fifo.TakeValue(2, -1), 2, 54, 56);
    EXPECT_EQ(20, r.fifo.NFilled());
}

TEST(ACtrlBiFifo, SaturatingAvailability) {
    Ctrl t;
    auto& f = t.fifo;
    f.GiveValue(rec(2147483647, 0, 0), 1);
    f.GiveValue(rec(100, 0, 0), 1);
    EXPECT_EQ(2147483647, f.AvailToTake(1));
    f.TakeValue(5, 1);
    EXPECT_EQ(2147483647, f.AvailToTake(1));  // 2147483642 + 100 is limited
    Ctrl u;
    u.fifo.GiveValue(rec(2000000000, 0, 0), 1);
    u.fifo.GiveValue(rec(2000000000, 0, 0), 1);
    u.fifo.GiveValue(rec(2000000000, 0, 0), 1);
    EXPECT_EQ(2147483647, u.fifo.AvailToTake(1));
    // NFilled is a plain 32-bit sum.
    EXPECT_EQ(static_cast<int32_t>(6000000000u & 0xffffffffu), u.fifo.NFilled());
}

TEST(ACtrlBiFifo, DefaultValueFunction) {
    // Each expected value is begValue + (endValue - begValue) * t / numSamps in integers. In the
    // last case the difference wraps to -1, and -1 * 1 / 2 truncates to 0, which leaves INT32_MIN.
    struct Case {
        const char* name;
        ctrlValue_t v;
        int32_t t;
        int32_t want;
    } cases[] = {
        {"midpoint", rec(4, 10, 20), 2, 15},
        {"start", rec(4, 10, 20), 0, 10},
        {"end", rec(4, 10, 20), 4, 20},
        {"truncates toward zero, rising", rec(3, 0, 10), 1, 3},
        {"truncates toward zero, falling", rec(3, 0, -10), 1, -3},
        {"64-bit intermediate", rec(1000000, 0, 2000000000), 999999, 1999998000},
        {"difference wraps in 32 bits", rec(2, INT32_MIN, INT32_MAX), 1, INT32_MIN + (-1 / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctrlValue_t v = c.v;
        EXPECT_EQ(c.want, CtrlAccess::dflt(&v, c.t));
    }
    // A length of -5 would not divide by zero, yet it is refused with the same code. The function
    // receives only a record and a time, so the error carries no FIFO name.
    for (int32_t n : {0, -5}) {
        ctrlValue_t v = rec(n, 1, 2);
        XError e = CatchXError([&] { CtrlAccess::dflt(&v, 0); });
        EXPECT_EQ("CTRL_FIFO_ZERO_DIVIDE", CodeOf(e));
        EXPECT_TRUE(e.Context().empty());
    }
}

namespace {
// Kept at namespace scope because stepFunc is a plain function and cannot capture a local of the
// test.
int32_t sCalls = 0;
// Steps instead of ramping, so its result differs from the default's: for the record from 1 to 9
// over 10 samples, time 6 gives 9 here but 1 + 8 * 6 / 10 = 5 on the ramp.
int32_t stepFunc(ctrlValue_t* v, int32_t t) {
    ++sCalls;
    return t < v->numSamps / 2 ? v->begValue : v->endValue;
}
int32_t throwingFunc(ctrlValue_t*, int32_t) { throw XError("TEST_VALUE_FUNC", nullptr); }
}  // namespace

TEST(ACtrlBiFifo, ReplaceableValueFunction) {
    Ctrl t;
    auto& f = t.fifo;
    f.GiveValue(rec(10, 1, 9), 1);
    f.SetCtrlValueFunc(stepFunc);
    EXPECT_EQ(&stepFunc, f.GetCtrlValueFunc());
    sCalls = 0;
    expectValue(f.TakeValue(6, 1), 6, 1, 9);
    // One call for each end of the stretch taken.
    EXPECT_EQ(2, sCalls);
    f.SetCtrlValueFunc(throwingFunc);
    const FifoCounts before = f.GetCounts();
    EXPECT_EQ("TEST_VALUE_FUNC", CodeOf(CatchXError([&] { f.TakeValue(1, 1); })));
    // The value function runs before the position is advanced, so an exception from it takes
    // nothing.
    EXPECT_EQ(before, f.GetCounts());
    // A record of zero samples written straight into the ring reaches the default's refusal.
    Ctrl z;
    ctrlValue_t* slot = static_cast<ctrlValue_t*>(static_cast<void*>(z.buf.data()));
    z.fifo.GiveValue(rec(8, 0, 8), 1);
    // GiveValue refuses a negative length, so the record is changed in the ring itself; MaxTakeReq
    // then reports nothing to take.
    slot->numSamps = -1;
    EXPECT_EQ(0, z.fifo.MaxTakeReq(1));
}

// ---------------------------------------------------------------------------------------------
// Randomized against a record-list model.

namespace {

// Keeps the records in a plain list instead of a ring, with cur and phase as the take position.
// The current record counts as ahead of the position even when it is used up.
struct CtrlModel {
    int32_t N;                   // records in the ring
    std::deque<ctrlValue_t> recs;  // in forward time order
    int32_t cur = 0;             // index of the record at the take position (== size when none)
    // Samples of the current record that lie behind the take position, from 0 to its numSamps.
    int32_t phase = 0;

    int32_t rev() const { return cur; }
    int32_t fwd() const { return int32_t(recs.size()) - cur; }
    // The most records a give may leave on its own side: 2 in a ring of 5, 29 in one of 32.
    int32_t capacity() const { return N - 3; }

    // The difference is taken in 64 bits where the default function wraps in 32; for the values
    // from -1000 to 1000 used here both agree.
    static int32_t interp(const ctrlValue_t& v, int32_t t) {
        return static_cast<int32_t>(v.begValue + (int64_t(v.endValue) - v.begValue) * t / v.numSamps);
    }
    // Moves onto the next record when the current is used up, or onto the previous when nothing
    // of it lies behind; false when there is no record in that direction.
    bool normalise(int dir, int32_t& c, int32_t& ph) const {
        // Works on copies, so cur and phase change only if the caller stores a successful step.
        // One step is enough because give() keeps no record of zero samples.
        c = cur, ph = phase;
        if (dir > 0) {
            if (c >= int32_t(recs.size())) return false;
            if (ph >= recs[c].numSamps) {
                // A used-up last record stays current until another one follows it.
                if (c + 1 >= int32_t(recs.size())) return false;
                ++c, ph = 0;
            }
            return true;
        }
        if (ph > 0) return true;
        if (c == 0) return false;
        --c;
        ph = recs[c].numSamps;
        return true;
    }
    // Not const: a successful query stores the step it made, as the FIFO's own queries do, and the
    // comparison of counts relies on that.
    int32_t avail(int dir) {
        int32_t c, ph;
        if (!normalise(dir, c, ph)) return 0;
        cur = c, phase = ph;
        int64_t total = dir > 0 ? recs[c].numSamps - ph : ph;
        if (dir > 0) {
            for (size_t k = c + 1; k < recs.size(); ++k) total += recs[k].numSamps;
        } else {
            for (int32_t k = c - 1; k >= 0; --k) total += recs[k].numSamps;
        }
        return int32_t(std::min<int64_t>(total, INT32_MAX));
    }
    int32_t maxTake(int dir) {
        int32_t c, ph;
        if (!normalise(dir, c, ph)) return 0;
        cur = c, phase = ph;
        return dir > 0 ? recs[c].numSamps - ph : ph;
    }
    bool give(const ctrlValue_t& v, int dir) {
        if (v.numSamps == 0) return true;
        // Only the giving side counts against the capacity. With at most N - 3 records there, the
        // trimming below leaves at least two places on the other side, so the current record is
        // never dropped.
        if ((dir > 0 ? fwd() : rev()) + 1 > capacity()) return false;
        if (dir > 0) {
            recs.push_back(v);
            while (rev() > N - 1 - fwd()) recs.pop_front(), --cur;  // the far end behind is dropped
        } else {
            recs.push_front(v);
            // The new front record shifts the indices by one; this keeps the same record current
            // and phase valid.
            ++cur;
            while (fwd() > N - 1 - rev()) recs.pop_back();
        }
        return true;
    }
};

}  // namespace

TEST(ACtrlBiFifoModel, RandomSequencesMatchTheModel) {
    for (int32_t records : {5, 9, 32}) {
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(testing::Message() << records << " records, seed " << seed);
            // The seed depends only on the loop values, which the trace prints, so a failing
            // sequence can be repeated.
            std::mt19937 rng(seed * 104729u + records);
            auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
            Buffer buf(size_t(records) * 32);
            ACtrlBiFifo f(buf.data(), records * 32);
            CtrlModel m;
            m.N = records;
            int tag = 0;
            for (int step = 0; step < 3000; ++step) {
                const int op = rnd(0, 99);
                const int dir = rnd(0, 1) ? 1 : -1;
                if (op < 25) {
                    // About a quarter of the lengths come from 0 to 3, so dropped and very short
                    // records turn up often. The tag tells the records apart by their extra words.
                    ctrlValue_t v = rec(rnd(0, 3) == 0 ? rnd(0, 3) : rnd(1, 400), rnd(-1000, 1000), rnd(-1000, 1000), ++tag);
                    if (m.give(v, dir)) {
                        f.GiveValue(v, dir);
                    } else {
                        ASSERT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(CatchXError([&] { f.GiveValue(v, dir); })));
                    }
                } else if (op < 60) {
                    const int32_t max = m.maxTake(dir);
                    ASSERT_EQ(max, f.MaxTakeReq(dir));
                    // Reaches two beyond the limit so that refusals are tried too; with nothing
                    // left to take, even n = 0 must fail.
                    const int32_t n = rnd(0, max + 2);
                    if (max == 0 || n > max) {
                        const FifoCounts before = f.GetCounts();
                        ASSERT_EQ("AFIFO_TAKE_UNDERRUN", CodeOf(CatchXError([&] { f.TakeValue(n, dir); })));
                        ASSERT_EQ(before, f.GetCounts());
                        continue;
                    }
                    const ctrlValue_t& r = m.recs[m.cur];
                    const int32_t p = m.phase;
                    const ctrlValue_t got = f.TakeValue(n, dir);
                    ASSERT_EQ(n, got.numSamps);
                    // A reverse take from phase p covers p - n to p and is returned in forward
                    // time, so p is its end rather than its beginning.
                    ASSERT_EQ(CtrlModel::interp(r, dir > 0 ? p : p - n), got.begValue);
                    ASSERT_EQ(CtrlModel::interp(r, dir > 0 ? p + n : p), got.endValue);
                    ASSERT_EQ(r.extra[0], got.extra[0]);
                    ASSERT_EQ(r.extra[4], got.extra[4]);
                    m.phase = p + n * dir;
                } else if (op < 80) {
                    const int32_t total = m.avail(dir);
                    ASSERT_EQ(total, f.AvailToTake(dir));
                    const int32_t n = rnd(0, 3) == 0 ? total + rnd(1, 50) : rnd(0, total);
                    if (n <= total) {
                        f.MoveTakePtr(n, dir);
                        int32_t left = n;
                        // The model crosses records piece by piece: maxTake() steps onto the next
                        // record and k is limited to it. A move that ends exactly at a record's
                        // end stays there until a later query steps on.
                        while (left > 0) {
                            const int32_t k = std::min(left, m.maxTake(dir));
                            m.phase += k * dir;
                            left -= k;
                        }
                    } else {
                        // Fails after taking everything there was; those takes stay.
                        ASSERT_EQ("AFIFO_TAKE_UNDERRUN", CodeOf(CatchXError([&] { f.MoveTakePtr(n, dir); })));
                        for (int32_t k; (k = m.maxTake(dir)) > 0;) m.phase += k * dir;
                    }
                } else if (op < 98) {
                    int64_t sum = 0;
                    for (const auto& r : m.recs) sum += r.numSamps;
                    ASSERT_EQ(int32_t(uint32_t(sum)), f.NFilled());
                } else {
                    f.Flush();
                    m.recs.clear();
                    m.cur = m.phase = 0;
                }
                // The fill counts are in bytes, 32 to a record. Comparing them with the phase
                // after a step shows a difference where it arises; a refused take has already
                // compared its counts and skips this.
                ASSERT_EQ(m.rev() * 32, f.GetCounts().revFill) << "step " << step << " op " << op;
                ASSERT_EQ(m.fwd() * 32, f.GetCounts().fwdFill) << "step " << step << " op " << op;
                ASSERT_EQ(m.phase, f.GetCounts().elemPhase) << "step " << step << " op " << op;
            }
        }
    }
}
