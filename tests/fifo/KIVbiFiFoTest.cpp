// The bidirectional FIFO: construction, gives and takes across the buffer end both ways,
// acknowledgements and held regions, every refusal leaving the counts unchanged, the counts
// cell protocol, and a randomized run against an element-unit model.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>

#include "FifoTestUtil.h"
#include "KIVbiFiFo.h"

using fifotest::Buffer;
using fifotest::CatchXError;
using fifotest::CodeOf;

namespace {

constexpr int32_t kE = 8;  // one stereo float frame

struct Fifo16 {
    explicit Fifo16(int32_t elems = 16, int32_t elemSize = kE)
        : buf(elems * elemSize), fifo(buf.data(), elems * elemSize, elemSize) {}
    Buffer buf;
    TSbiFiFo<KIVfltSample> fifo;
    char* base() { return buf.data(); }
};

void expectCounts(KIVbiFiFoBase& f, FifoCounts want) {
    const FifoCounts c = f.GetCounts();
    EXPECT_EQ(want.takePos, c.takePos);
    EXPECT_EQ(want.revFill, c.revFill);
    EXPECT_EQ(want.fwdFill, c.fwdFill);
    EXPECT_EQ(want.elemPhase, c.elemPhase);
    EXPECT_EQ(want.outstanding, c.outstanding);
    EXPECT_EQ(want.takeHeld, c.takeHeld);
}

// Brings a fresh FIFO to take position 0 with the given fills (elements) by giving forward and
// taking across: give rev+fwd forward from position 0 after parking the take position.
void setFills(Fifo16& t, int32_t revElems, int32_t fwdElems) {
    auto& f = t.fifo;
    const int32_t n = f.Size() / f.GetElemSize();
    // Start revElems before the end so that after giving and taking revElems the take position
    // is at the buffer start.
    f.Flush();
    if (revElems > 0) {
        f.MoveGivePtr(n - revElems, 1);
        f.MoveTakePtr(n - revElems, 1);
        f.FlushElemsInDir(0, -1);
        f.MoveGivePtr(revElems, 1);
        f.MoveTakePtr(revElems, 1);
    }
    if (fwdElems > 0) f.MoveGivePtr(fwdElems, 1);
    ASSERT_EQ(0, f.GetCounts().takePos);
    ASSERT_EQ(revElems * f.GetElemSize(), f.GetCounts().revFill);
    ASSERT_EQ(fwdElems * f.GetElemSize(), f.GetCounts().fwdFill);
}

}  // namespace

TEST(KIVbiFiFo, ConstructionRefusals) {
    Buffer buf(256);
    struct Case {
        const char* name;
        char* b;
        int32_t len;
        int32_t elem;
        const char* code;
    } cases[] = {
        {"null buffer", nullptr, 64, 8, "CORE_MEM_ALLOC_FAILED"},
        {"length not a multiple", buf.data(), 60, 8, "AFIFO_BAD_BUFLEN"},
        {"zero element size", buf.data(), 64, 0, "AFIFO_BAD_BUFLEN"},
        {"negative element size", buf.data(), 64, -8, "AFIFO_BAD_BUFLEN"},
        {"negative length", buf.data(), -64, 8, "AFIFO_BAD_BUFLEN"},
        {"zero length", buf.data(), 0, 8, "AFIFO_BAD_BUFLEN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XError e = CatchXError([&] { KIVbiFiFoBase f(c.b, c.len, c.elem); });
        EXPECT_EQ(c.code, CodeOf(e));
    }
    XError e = CatchXError([&] { KIVbiFiFoBase f(nullptr, 96, 8); });
    EXPECT_STREQ("KIVbiFiFoBase", e.ContextStr("str className"));
    EXPECT_STREQ("KIVbiFiFoBase", e.ContextStr("str methodName"));
    EXPECT_EQ(96, e.ContextInt32("int32 bytesRequested"));
    EXPECT_EQ(0, e.ContextInt32("int32 memAllocID"));
    ASSERT_EQ(4u, e.Context().size());
}

TEST(KIVbiFiFo, NewFifoState) {
    Fifo16 t;
    auto& f = t.fifo;
    EXPECT_EQ(0, f.NFilled());
    EXPECT_EQ(0, f.AvailToTake(1));
    EXPECT_EQ(0, f.AvailToTake(-1));
    EXPECT_EQ(13, f.AvailToGive(1));
    EXPECT_EQ(13, f.AvailToGive(-1));
    EXPECT_EQ(13, f.MaxGiveReq(1));
    EXPECT_EQ(13, f.MaxGiveReq(-1));
    EXPECT_EQ(0, f.OutstandingElems());
    EXPECT_EQ(16 * kE, f.Size());
    EXPECT_EQ(kE, f.GetElemSize());
    EXPECT_EQ(2, f.GetSampsPerElem());
    EXPECT_STREQ("Unnamed", f.GetFifoName());
    EXPECT_EQ(32, f.GetFifoNameSize());
    expectCounts(f, {0, 0, 0, 0, 0});
}

TEST(KIVbiFiFo, NamesKeepThirtyOneCharacters) {
    Fifo16 t;
    t.fifo.SetFifoName("0123456789012345678901234567890123456789");
    EXPECT_STREQ("0123456789012345678901234567890", t.fifo.GetFifoName());
    t.fifo.SetFifoName("ab");
    EXPECT_STREQ("ab", t.fifo.GetFifoName());
    for (int i = 2; i < 32; ++i) EXPECT_EQ('\0', t.fifo.GetFifoName()[i]) << i;
}

TEST(KIVbiFiFo, GiveThenMoveTakeBothWays) {
    struct Case {
        int32_t k, j;
    } cases[] = {{5, 0}, {5, 3}, {13, 13}, {10, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k=" << c.k << " j=" << c.j);
        Fifo16 t;
        auto& f = t.fifo;
        KIVfltSample* p = f.ReqGivePtr(c.k, 1);
        EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base()), p);
        EXPECT_EQ(c.k, f.OutstandingElems());
        f.AckGivePtr(p, c.k, 1);
        EXPECT_EQ(0, f.OutstandingElems());
        f.MoveTakePtr(c.j, 1);
        EXPECT_EQ(c.k - c.j, f.AvailToTake(1));
        EXPECT_EQ(c.j, f.AvailToTake(-1));
        EXPECT_EQ(c.k, f.NFilled());
        EXPECT_EQ(c.k - c.j, f.ElemsInFifo(1));
        f.MoveTakePtr(c.j, -1);
        expectCounts(f, {0, 0, c.k * kE, 0, 0});
    }
}

TEST(KIVbiFiFo, ForwardGiveLowersReverseFillOnlyWhenNeeded) {
    Fifo16 t;
    setFills(t, 10, 0);
    auto& f = t.fifo;
    f.AckGivePtr(f.ReqGivePtr(5, 1), 5, 1);
    EXPECT_EQ(10, f.AvailToTake(-1));
    EXPECT_EQ(5, f.AvailToTake(1));
    KIVfltSample* p = f.ReqGivePtr(3, 1);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 5 * kE), p);
    EXPECT_EQ(7, f.AvailToTake(-1));  // lowered at the request, before the acknowledge
    f.AckGivePtr(p, 3, 1);
    EXPECT_EQ(7, f.AvailToTake(-1));
    EXPECT_EQ(8, f.AvailToTake(1));
}

TEST(KIVbiFiFo, ForwardRequestDoesNotCrossTheBufferEnd) {
    Fifo16 t;
    auto& f = t.fifo;
    f.MoveGivePtr(12, 1);
    f.MoveTakePtr(12, 1);  // take and give position at element 12
    EXPECT_EQ(13, f.AvailToGive(1));
    EXPECT_EQ(4, f.MaxGiveReq(1));
    const FifoCounts before = f.GetCounts();
    XError e = CatchXError([&] { f.ReqGivePtr(5, 1); });
    EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(e));
    EXPECT_STREQ("Unnamed", e.ContextStr("str Fifo"));
    expectCounts(f, before);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 12 * kE), f.ReqGivePtr(4, 1));
}

TEST(KIVbiFiFo, TakeAcrossTheEndIsWrapped) {
    Fifo16 t;
    auto& f = t.fifo;
    f.SetFifoName("PlaySamp 3");
    f.MoveGivePtr(12, 1);
    f.MoveTakePtr(12, 1);
    f.FlushElemsInDir(0, -1);
    f.AckGivePtr(f.ReqGivePtr(4, 1), 4, 1);
    f.AckGivePtr(f.ReqGivePtr(3, 1), 3, 1);  // wraps to the start
    EXPECT_EQ(7, f.AvailToTake(1));
    EXPECT_EQ(4, f.MaxTakeReq(1));
    XError e = CatchXError([&] { f.ReqTakePtr(5, 1); });
    EXPECT_EQ("AFIFO_TAKE_WRAPPED", CodeOf(e));
    EXPECT_STREQ("PlaySamp 3", e.ContextStr("str Fifo"));
    KIVfltSample* p = f.ReqTakePtr(4, 1);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 12 * kE), p);
    f.AckTakePtr(p, 4, 1);
    EXPECT_EQ(3, f.MaxTakeReq(1));
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base()), f.ReqTakePtr(3, 1));
    // In reverse the region ending at the take position (element 0) cannot reach back past the
    // buffer start in one piece either.
    f.AckTakePtr(nullptr, 0, 1);
    EXPECT_EQ(4, f.AvailToTake(-1));
    EXPECT_EQ(4, f.MaxTakeReq(-1));
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 12 * kE), f.ReqTakePtr(4, -1));
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 14 * kE), f.ReqOffsetTakePtr(1, 1, -1));
}

TEST(KIVbiFiFo, ExtendedDualGiveWraps) {
    Fifo16 t;
    auto& f = t.fifo;
    f.MoveGivePtr(12, 1);
    f.MoveTakePtr(12, 1);
    f.FlushElemsInDir(0, -1);
    f.MoveGivePtr(2, 1);  // take at 12, give position at 14: two elements before the end
    KIVfltSample* second = nullptr;
    int32_t wrap = -1;
    KIVfltSample* first = f.ReqExtDualGivePtr(5, 1, &second, &wrap);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 14 * kE), first);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base()), second);
    EXPECT_EQ(3, wrap);
    EXPECT_EQ(5, f.OutstandingElems());
    // Without a wrap the second piece is empty.
    f.Flush();
    first = f.ReqExtDualGivePtr(5, 1, &second, &wrap);
    EXPECT_EQ(0, wrap);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base()), first);
    // Reverse is not implemented; the error names the FIFO.
    XError e = CatchXError([&] { f.ReqExtDualGivePtr(1, -1, &second, &wrap); });
    EXPECT_EQ("ReqExtDualGivePtrVoid doesn't implement reverse", CodeOf(e));
    EXPECT_STREQ("Unnamed", e.ContextStr("str Fifo"));
    // Over capacity it overruns.
    e = CatchXError([&] { f.ReqExtDualGivePtr(14, 1, &second, &wrap); });
    EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(e));
}

TEST(KIVbiFiFo, SecondRequestReplacesTheFirst) {
    Fifo16 t;
    auto& f = t.fifo;
    KIVfltSample* a = f.ReqGivePtr(6, 1);
    KIVfltSample* b = f.ReqGivePtr(2, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(2, f.OutstandingElems());
    KIVfltSample* ra = f.ReqGivePtr(6, -1);
    KIVfltSample* rb = f.ReqGivePtr(2, -1);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 10 * kE), ra);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 14 * kE), rb);
    EXPECT_EQ(2, f.OutstandingElems());
}

// A move while a give request is open (outside the protocol, but the counts must stay whole):
// it may not run into the requested bytes, and it cuts the other direction so that the request
// still fits when acknowledged.
TEST(KIVbiFiFo, MoveGiveKeepsRoomForAnOpenRequest) {
    Fifo16 t(37, 4);
    auto& f = t.fifo;
    KIVfltSample* r = f.ReqGivePtr(33, -1);  // 132 of the 144 usable bytes
    const FifoCounts before = f.GetCounts();
    EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(CatchXError([&] { f.MoveGivePtr(13, 1); })));
    expectCounts(f, before);
    f.MoveGivePtr(3, 1);
    f.AckGivePtr(r, 33, -1);
    expectCounts(f, {0, 132, 12, 0, 0, 0});
    // A move in the direction of the open request: the forward data is cut to leave room for
    // the moved and the requested bytes (80 + 64 = 144, not 80 + 80).
    f.Flush();
    f.MoveGivePtr(20, 1);
    r = f.ReqGivePtr(10, -1);
    f.MoveGivePtr(10, -1);
    f.AckGivePtr(r, 10, -1);
    expectCounts(f, {0, 80, 64, 0, 0, 0});
}

TEST(KIVbiFiFo, ExtendedGiveCapacity) {
    Fifo16 t;
    auto& f = t.fifo;
    // Forward: the outstanding bytes are left out of the capacity test.
    f.ReqGivePtr(10, 1);
    KIVfltSample* p = f.ReqExtGivePtr(5, 1);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 10 * kE), p);
    EXPECT_EQ(15, f.OutstandingElems());
    // Reverse: they count.
    f.Flush();
    f.ReqGivePtr(10, -1);
    const FifoCounts before = f.GetCounts();
    XError e = CatchXError([&] { f.ReqExtGivePtr(5, -1); });
    EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(e));
    expectCounts(f, before);
    p = f.ReqExtGivePtr(3, -1);
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base() + 3 * kE), p);
    EXPECT_EQ(13, f.OutstandingElems());
    f.AckGivePtr(p, 13, -1);
    EXPECT_EQ(13, f.AvailToTake(-1));
    EXPECT_EQ(0, f.OutstandingElems());
}

TEST(KIVbiFiFo, FlushElemsInDir) {
    Fifo16 t;
    setFills(t, 4, 6);
    auto& f = t.fifo;
    f.SetFifoName("RecSamp 1");
    const FifoCounts before = f.GetCounts();
    for (int32_t n : {7, -1, INT32_MAX}) {
        SCOPED_TRACE(n);
        XError e = CatchXError([&] { f.FlushElemsInDir(n, 1); });
        EXPECT_EQ("AFIFO_FLUSH_ERR", CodeOf(e));
        EXPECT_STREQ("RecSamp 1", e.ContextStr("str Fifo"));
        expectCounts(f, before);
    }
    f.FlushElemsInDir(0, 1);
    EXPECT_EQ(0, f.AvailToTake(1));
    EXPECT_EQ(4, f.AvailToTake(-1));
    EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base()), f.ReqGivePtr(1, 1));  // give position moved back
    f.FlushElemsInDir(2, -1);
    EXPECT_EQ(2, f.AvailToTake(-1));
    f.Flush();
    expectCounts(f, {0, 0, 0, 0, 0});
}

TEST(KIVbiFiFo, ElemPhaseIsCarriedAndFlushed) {
    // The phase belongs to derived classes: every operation here keeps it.
    struct Phased : TSbiFiFo<KIVfltSample> {
        using TSbiFiFo::TSbiFiFo;
        void setPhase(int32_t ph) {
            for (;;) {
                FifoCounts s = iCounts.Snapshot(), n = s;
                n.elemPhase = ph;
                if (iCounts.Commit(s, n)) return;
            }
        }
    };
    Buffer buf(16 * kE);
    Phased f(buf.data(), 16 * kE, kE);
    f.setPhase(77);
    f.AckGivePtr(f.ReqGivePtr(4, 1), 4, 1);
    f.ReqExtGivePtr(1, 1);
    void* s;
    int32_t w;
    f.ReqExtDualGivePtr(1, 1, reinterpret_cast<KIVfltSample**>(&s), &w);
    f.MoveGivePtr(1, -1);
    f.MoveTakePtr(2, 1);
    f.AckTakePtr(f.ReqTakePtr(1, -1), 1, -1);
    f.FlushElemsInDir(1, -1);
    EXPECT_EQ(77, f.GetCounts().elemPhase);
    f.Flush();
    EXPECT_EQ(0, f.GetCounts().elemPhase);
}

TEST(KIVbiFiFo, BadDirectionRefusedEverywhere) {
    Fifo16 t;
    setFills(t, 3, 3);
    auto& f = t.fifo;
    const FifoCounts before = f.GetCounts();
    KIVfltSample* s;
    int32_t w;
    const std::vector<std::pair<const char*, std::function<void(int)>>> ops = {
        {"AvailToTake", [&](int d) { f.AvailToTake(d); }},
        {"ElemsInFifo", [&](int d) { f.ElemsInFifo(d); }},
        {"AvailToGive", [&](int d) { f.AvailToGive(d); }},
        {"MaxGiveReq", [&](int d) { f.MaxGiveReq(d); }},
        {"MaxTakeReq", [&](int d) { f.MaxTakeReq(d); }},
        {"MaxOffsetTakeReq", [&](int d) { f.MaxOffsetTakeReq(0, d); }},
        {"ReqGivePtr", [&](int d) { f.ReqGivePtr(1, d); }},
        {"ReqExtGivePtr", [&](int d) { f.ReqExtGivePtr(1, d); }},
        {"ReqExtDualGivePtr", [&](int d) { f.ReqExtDualGivePtr(1, d, &s, &w); }},
        {"AckGivePtr", [&](int d) { f.AckGivePtr(nullptr, 1, d); }},
        {"MoveGivePtr", [&](int d) { f.MoveGivePtr(1, d); }},
        {"ReqTakePtr", [&](int d) { f.ReqTakePtr(1, d); }},
        {"ReqOffsetTakePtr", [&](int d) { f.ReqOffsetTakePtr(0, 1, d); }},
        {"AckTakePtr", [&](int d) { f.AckTakePtr(nullptr, 1, d); }},
        {"MoveTakePtr", [&](int d) { f.MoveTakePtr(1, d); }},
        {"FlushElemsInDir", [&](int d) { f.FlushElemsInDir(0, d); }},
    };
    for (const auto& op : ops) {
        for (int d : {0, 2, -2, INT_MIN}) {
            SCOPED_TRACE(testing::Message() << op.first << " dir " << d);
            XError e = CatchXError([&] { op.second(d); });
            EXPECT_EQ("AFIFO_ILL_DIRVAL", CodeOf(e));
            EXPECT_TRUE(e.Context().empty());
            expectCounts(f, before);
        }
    }
}

TEST(KIVbiFiFo, CountsBeyondRangeAreRefused) {
    Fifo16 t;
    setFills(t, 3, 3);
    auto& f = t.fifo;
    const FifoCounts before = f.GetCounts();
    KIVfltSample* s;
    int32_t w;
    struct Case {
        const char* name;
        std::function<void()> op;
        const char* code;
    } cases[] = {
        {"give negative", [&] { f.ReqGivePtr(-1, 1); }, "AFIFO_GIVE_OVERRUN"},
        {"give huge", [&] { f.ReqGivePtr(INT32_MAX / 4, 1); }, "AFIFO_GIVE_OVERRUN"},
        {"ext give negative", [&] { f.ReqExtGivePtr(-2, -1); }, "AFIFO_GIVE_OVERRUN"},
        {"dual give negative", [&] { f.ReqExtDualGivePtr(-2, 1, &s, &w); }, "AFIFO_GIVE_OVERRUN"},
        {"move give negative", [&] { f.MoveGivePtr(-1, 1); }, "AFIFO_GIVE_OVERRUN"},
        {"move give beyond", [&] { f.MoveGivePtr(11, 1); }, "AFIFO_GIVE_OVERRUN"},
        {"take negative", [&] { f.ReqTakePtr(-1, 1); }, "AFIFO_TAKE_UNDERRUN"},
        {"take beyond", [&] { f.ReqTakePtr(4, -1); }, "AFIFO_TAKE_UNDERRUN"},
        {"offset take beyond", [&] { f.ReqOffsetTakePtr(2, 2, 1); }, "AFIFO_TAKE_UNDERRUN"},
        {"offset take far", [&] { f.ReqOffsetTakePtr(INT32_MAX, 1, 1); }, "AFIFO_TAKE_UNDERRUN"},
        {"move take negative", [&] { f.MoveTakePtr(-1, -1); }, "AFIFO_TAKE_UNDERRUN"},
        {"move take beyond", [&] { f.MoveTakePtr(4, 1); }, "AFIFO_TAKE_UNDERRUN"},
        {"offset before the buffer", [&] { f.ReqOffsetTakePtr(-2, 1, 1); }, "AFIFO_TAKE_BOUNDS"},
        // Behind the take position lies the other direction's data, which a held take region
        // cannot keep from the giver: every negative offset is refused, in either direction.
        {"negative offset onto the other side's data", [&] { f.ReqOffsetTakePtr(-3, 1, -1); }, "AFIFO_TAKE_BOUNDS"},
        {"negative offset past the other side's data", [&] { f.ReqOffsetTakePtr(-4, 1, -1); }, "AFIFO_TAKE_BOUNDS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XError e = CatchXError(c.op);
        EXPECT_EQ(c.code, CodeOf(e));
        EXPECT_STREQ("Unnamed", e.ContextStr("str Fifo"));
        expectCounts(f, before);
    }
    EXPECT_EQ(-2, f.MaxOffsetTakeReq(5, 1));  // negative when the offset exceeds the fill
    EXPECT_LT(f.MaxOffsetTakeReq(INT32_MAX, 1), 0);  // a far offset does not overflow
    EXPECT_LT(f.MaxOffsetTakeReq(INT32_MAX, -1), 0);
}

// Acknowledgements beyond the request, and gives over a region the taker holds: each sequence
// is refused before anything changes, and what follows stays inside the buffer with sane counts.
TEST(KIVbiFiFo, AcknowledgementsAndHeldRegions) {
    struct Case {
        const char* name;
        int32_t elems;
        std::function<void(Fifo16&)> prepare;
        std::function<void(Fifo16&)> refused;
        const char* code;
        std::function<void(Fifo16&)> after;
    } cases[] = {
        {"take ack beyond the fill of a 2-element ring", 2, [](Fifo16&) {},
         [](Fifo16& t) { t.fifo.AckTakePtr(nullptr, 1, 1); }, "AFIFO_TAKE_UNDERRUN",
         [](Fifo16& t) {
             // With a negative fill this once handed out 5 elements over a 2-element buffer.
             KIVfltSample* second = nullptr;
             int32_t wrap = 0;
             EXPECT_EQ("AFIFO_GIVE_OVERRUN",
                       CodeOf(CatchXError([&] { t.fifo.ReqExtDualGivePtr(5, 1, &second, &wrap); })));
         }},
        {"take ack whose byte count wraps", 16,
         [](Fifo16& t) {
             setFills(t, 0, 4);
             t.fifo.ReqTakePtr(4, 1);
         },
         [](Fifo16& t) { t.fifo.AckTakePtr(nullptr, 0x20000001, 1); }, "AFIFO_TAKE_UNDERRUN",
         [](Fifo16& t) { t.fifo.AckTakePtr(nullptr, 4, 1); }},
        {"take ack beyond the request", 16,
         [](Fifo16& t) {
             setFills(t, 0, 8);
             t.fifo.ReqTakePtr(3, 1);
         },
         [](Fifo16& t) { t.fifo.AckTakePtr(nullptr, 4, 1); }, "AFIFO_TAKE_UNDERRUN",
         [](Fifo16& t) {
             t.fifo.AckTakePtr(nullptr, 3, 1);
             EXPECT_EQ(5, t.fifo.AvailToTake(1));
         }},
        {"take ack against the request's direction", 16,
         [](Fifo16& t) {
             setFills(t, 4, 4);
             t.fifo.ReqTakePtr(2, 1);
         },
         [](Fifo16& t) { t.fifo.AckTakePtr(nullptr, 1, -1); }, "AFIFO_TAKE_UNDERRUN", [](Fifo16&) {}},
        {"take ack without a request", 16, [](Fifo16& t) { setFills(t, 0, 4); },
         [](Fifo16& t) { t.fifo.AckTakePtr(nullptr, 1, 1); }, "AFIFO_TAKE_UNDERRUN",
         [](Fifo16& t) { t.fifo.AckTakePtr(nullptr, 0, 1); }},
        {"offset take ack beyond offset + n", 16,
         [](Fifo16& t) {
             setFills(t, 0, 8);
             t.fifo.ReqOffsetTakePtr(2, 3, 1);
         },
         [](Fifo16& t) { t.fifo.AckTakePtr(nullptr, 6, 1); }, "AFIFO_TAKE_UNDERRUN",
         [](Fifo16& t) {
             t.fifo.AckTakePtr(nullptr, 5, 1);
             EXPECT_EQ(3, t.fifo.AvailToTake(1));
         }},
        {"give ack beyond the request", 16, [](Fifo16& t) { t.fifo.ReqGivePtr(3, 1); },
         [](Fifo16& t) { t.fifo.AckGivePtr(nullptr, 4, 1); }, "AFIFO_GIVE_OVERRUN",
         [](Fifo16& t) {
             t.fifo.AckGivePtr(nullptr, 3, 1);
             EXPECT_EQ(3, t.fifo.AvailToTake(1));
         }},
        {"give ack whose byte count wraps", 16, [](Fifo16& t) { t.fifo.ReqGivePtr(1, 1); },
         [](Fifo16& t) { t.fifo.AckGivePtr(nullptr, 0x20000001, 1); }, "AFIFO_GIVE_OVERRUN", [](Fifo16&) {}},
        {"negative give ack", 16, [](Fifo16& t) { t.fifo.ReqGivePtr(2, 1); },
         [](Fifo16& t) { t.fifo.AckGivePtr(nullptr, -1, 1); }, "AFIFO_GIVE_OVERRUN", [](Fifo16&) {}},
        {"forward give over a held reverse take", 16,
         [](Fifo16& t) {
             setFills(t, 10, 0);
             t.fifo.ReqTakePtr(5, -1);  // elements 11..15
         },
         [](Fifo16& t) { t.fifo.ReqGivePtr(11, 1); }, "AFIFO_GIVE_OVERRUN",
         [](Fifo16& t) {
             auto& f = t.fifo;
             EXPECT_EQ(10, f.MaxGiveReq(1));
             EXPECT_EQ(10, f.AvailToGive(1));
             EXPECT_EQ(reinterpret_cast<KIVfltSample*>(t.base()), f.ReqGivePtr(10, 1));  // elements 0..9
             EXPECT_EQ(5, f.AvailToTake(-1));  // cut down to the held part, not into it
             f.AckTakePtr(nullptr, 5, -1);
             EXPECT_EQ(0, f.GetCounts().revFill);
             f.AckGivePtr(nullptr, 10, 1);
             EXPECT_EQ(15, f.AvailToTake(1));
         }},
        {"forward move over a held reverse take", 16,
         [](Fifo16& t) {
             setFills(t, 10, 0);
             t.fifo.ReqTakePtr(5, -1);
         },
         [](Fifo16& t) { t.fifo.MoveGivePtr(11, 1); }, "AFIFO_GIVE_OVERRUN", [](Fifo16&) {}},
        {"dual give over a held reverse take", 16,
         [](Fifo16& t) {
             setFills(t, 10, 0);
             t.fifo.ReqTakePtr(5, -1);
         },
         [](Fifo16& t) {
             KIVfltSample* second = nullptr;
             int32_t wrap = 0;
             t.fifo.ReqExtDualGivePtr(11, 1, &second, &wrap);
         },
         "AFIFO_GIVE_OVERRUN", [](Fifo16&) {}},
        {"reverse give over a held forward take", 16,
         [](Fifo16& t) {
             setFills(t, 0, 10);
             t.fifo.ReqTakePtr(6, 1);
         },
         [](Fifo16& t) { t.fifo.ReqGivePtr(10, -1); }, "AFIFO_GIVE_OVERRUN",
         [](Fifo16& t) {
             auto& f = t.fifo;
             EXPECT_EQ(9, f.AvailToGive(-1));
             EXPECT_EQ(9, f.MaxGiveReq(-1));
             EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(CatchXError([&] { f.MoveGivePtr(10, -1); })));
             EXPECT_EQ("AFIFO_FLUSH_ERR", CodeOf(CatchXError([&] { f.FlushElemsInDir(5, 1); })));
             f.AckTakePtr(nullptr, 6, 1);  // once acknowledged, nothing is held
             EXPECT_EQ(7, f.AvailToGive(-1));
             f.MoveGivePtr(7, -1);
             EXPECT_EQ(2, f.AvailToTake(1));  // the forward data is cut as usual
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fifo16 t(c.elems);
        c.prepare(t);
        const FifoCounts before = t.fifo.GetCounts();
        XError e = CatchXError([&] { c.refused(t); });
        EXPECT_EQ(c.code, CodeOf(e));
        EXPECT_STREQ("Unnamed", e.ContextStr("str Fifo"));
        expectCounts(t.fifo, before);
        c.after(t);
        const FifoCounts now = t.fifo.GetCounts();
        EXPECT_GE(now.revFill, 0);
        EXPECT_GE(now.fwdFill, 0);
        EXPECT_LE(now.revFill + now.fwdFill, t.fifo.Size() - kE);
    }
}

TEST(KIVbiFiFo, SlackAndOddElementSizes) {
    Fifo16 t(10, 12);
    auto& f = t.fifo;
    EXPECT_EQ(7, f.AvailToGive(1));
    EXPECT_EQ(3, f.GetSampsPerElem());
    f.SetSlack(0);
    EXPECT_EQ(9, f.AvailToGive(1));
    EXPECT_EQ(9, f.MaxGiveReq(-1));
    f.SetSlack(20);
    EXPECT_EQ(0, f.AvailToGive(1));
    EXPECT_EQ(0, f.MaxGiveReq(1));
    EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(CatchXError([&] { f.ReqGivePtr(1, 1); })));
    f.SetSlack(INT32_MAX);  // saturates instead of wrapping
    EXPECT_EQ(0, f.AvailToGive(-1));
    f.SetSlack(-3);  // counts as none: a give can never fill more than the ring less one element
    EXPECT_EQ(9, f.AvailToGive(-1));
    EXPECT_EQ("AFIFO_GIVE_OVERRUN", CodeOf(CatchXError([&] { f.MoveGivePtr(10, 1); })));
    f.TouchEachPageOfFifoMemory();
}

// ---------------------------------------------------------------------------------------------
// The counts cell

TEST(FifoCountsCell, InitialStateAndPublication) {
    FifoCountsCell cell;
    EXPECT_EQ(0, cell.CurrentIndex());
    EXPECT_EQ(1, cell.SlotRefs(0));
    for (int i = 1; i < 6; ++i) EXPECT_EQ(0, cell.SlotRefs(i));
    const FifoCounts zero{};
    const FifoCounts a{1, 2, 3, 4, 5};
    EXPECT_TRUE(cell.Commit(zero, a));
    EXPECT_EQ(a, cell.Snapshot());
    EXPECT_NE(0, cell.CurrentIndex());
    // Exactly one live slot, holding one reference: no pin leaks.
    int live = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_GE(cell.SlotRefs(i), 0);
        live += cell.SlotRefs(i) > 0;
        if (i == cell.CurrentIndex()) {
            EXPECT_EQ(1, cell.SlotRefs(i));
        }
    }
    EXPECT_EQ(1, live);
    // A stale expectation fails and changes nothing.
    EXPECT_FALSE(cell.Commit(zero, FifoCounts{9, 9, 9, 9, 9}));
    EXPECT_EQ(a, cell.Snapshot());
    FifoCounts differsInOneField = a;
    for (int field = 0; field < 5; ++field) {
        SCOPED_TRACE(field);
        FifoCounts e = a;
        reinterpret_cast<int32_t*>(&e)[field] += 1;
        EXPECT_FALSE(cell.Commit(e, differsInOneField));
    }
    // Many commits cycle through the slots without leaking.
    FifoCounts cur = a;
    for (int k = 0; k < 100; ++k) {
        FifoCounts next = cur;
        next.takePos = k;
        ASSERT_TRUE(cell.Commit(cur, next));
        cur = next;
    }
    int64_t sum = 0;
    for (int i = 0; i < 6; ++i) sum += cell.SlotRefs(i);
    EXPECT_EQ(1, sum);
}
