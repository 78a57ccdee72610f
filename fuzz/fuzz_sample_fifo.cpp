// Operation sequences on the sample FIFO (TSbiFiFo<KIVfltSample> over KIVbiFiFoBase) against a
// plain model of its counts. One giver and one taker take turns in one thread; each holds the
// region its last request returned until it acknowledges, and writes or reads every byte of it,
// over a buffer of exactly the ring's size, so a region outside the ring shows as a heap fault.
//
// Where the calls follow the protocol and neither side's region is disturbed, the model predicts
// every count, pointer and refusal exactly. Where they do not (an acknowledgement beyond the
// request, a give that would take over data the taker still reads, a negative slack), the FIFO
// may refuse with an XError, leaving the counts as they were, or go on; either way its counts
// must stay sane and no region it hands out may overlap one the other side holds. The model
// then continues from the FIFO's counts.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "KIVbiFiFo.h"
#include "XError.h"

namespace {

using kivfuzz::Fail;
using kivfuzz::Input;

// The counts in bytes, 64-bit so that the model itself cannot overflow.
struct Counts {
    int64_t take = 0, rev = 0, fwd = 0, out = 0;
};

struct Region {
    int64_t start = 0, len = 0;  // bytes from the buffer start; len 0 = none
};

bool overlaps(const Region& a, const Region& b) {
    return a.len > 0 && b.len > 0 && a.start < b.start + b.len && b.start < a.start + a.len;
}

// A circular byte range [from, from + len) of a ring of L bytes as up to two plain regions.
void circular(int64_t from, int64_t len, int64_t L, Region out[2]) {
    out[0] = out[1] = Region{};
    if (len <= 0) return;
    from = ((from % L) + L) % L;
    if (from + len <= L) {
        out[0] = {from, len};
    } else {
        out[0] = {from, L - from};
        out[1] = {0, len - (L - from)};
    }
}

// What an operation is expected to do.
struct Expect {
    bool exact = true;    // false: refusal or any sane outcome
    std::string code;     // exact: the code it must throw (empty: success)
    bool anyCode = false; // exact: any XError, counts unchanged (a count the FIFO cannot represent)
    Counts next;          // exact success: the counts after it
    int64_t ptr = -1;     // exact success of a request: the region's start offset
    int64_t wrap = -1;    // dual request: the elements of the wrapped piece
};

class Harness {
public:
    Harness(int32_t elems, int32_t elemSize)
        : N(elems), E(elemSize), L(int64_t(elems) * elemSize), iBuf(new char[size_t(L)]),
          iFifo(iBuf.get(), int32_t(L), elemSize), S(2 * int64_t(elemSize)) {
        std::memset(iBuf.get(), 0x5A, size_t(L));
        kivfuzz::Trace::Get().Clear();
        kivfuzz::Trace::Get().Add("TSbiFiFo<KIVfltSample> of %d elements of %d bytes", elems, elemSize);
    }

    void Run(Input& in) {
        int steps = 0;
        while (!in.Done() && steps++ < 4000) {
            step(in);
            checkState();
        }
    }

private:
    const int32_t N, E;
    const int64_t L;
    std::unique_ptr<char[]> iBuf;
    TSbiFiFo<KIVfltSample> iFifo;

    Counts m;             // the model
    int64_t S;            // slack bytes as the model believes it
    bool slackKnown = true;
    int outDir = 0;       // direction of the giver's outstanding request
    int64_t giveFrom = 0, giveLen = 0;  // the giver's held region, one circular byte range
    bool takeHeld = false;
    // The hold may or may not still be counted by the FIFO (after a refused new request or a
    // partial acknowledgement): the giver may then be refused where it would cut into it, and
    // acknowledging it is not exact. The taker reads its region only until it acknowledges or
    // asks again, so only a live request keeps takeRegion for the overlap checks.
    bool takeStale = false;
    int takeDir = 0;
    int64_t takeOff = 0, takeN = 0;  // bytes
    Region takeRegion;

    // ---- the model, as the FIFO's documentation describes it ----
    static int64_t fwdRoom(int64_t p, int64_t tp, int64_t L) { return p < tp ? tp - p : L - p; }
    static int64_t revRoom(int64_t p, int64_t tp, int64_t L) { return p > tp ? p - tp : (p == 0 ? L - tp : p); }
    int64_t fill(const Counts& c, int dir) const { return dir > 0 ? c.fwd : c.rev; }
    int64_t freeB(const Counts& c, int dir) const { return L - E - fill(c, dir) - S; }
    int64_t mod(int64_t x) const { return ((x % L) + L) % L; }
    bool badCount(int64_t n) const { return n < 0 || n * E > INT32_MAX; }

    Counts actual() {
        const FifoCounts c = iFifo.GetCounts();
        if (c.elemPhase != 0) Fail("elemPhase moved in a sample FIFO", c.elemPhase);
        Counts r;
        r.take = c.takePos, r.rev = c.revFill, r.fwd = c.fwdFill, r.out = c.outstanding;
        return r;
    }

    // Sane counts: inside the ring, whole elements, the two directions and the outstanding
    // bytes never meeting (together at most the ring less one element).
    void checkSane(const Counts& c) const {
        if (c.take < 0 || c.take >= L) Fail("take position outside the ring", c.take, L);
        if (c.rev < 0) Fail("reverse fill negative", c.rev);
        if (c.fwd < 0) Fail("forward fill negative", c.fwd);
        if (c.out < 0) Fail("outstanding bytes negative", c.out);
        if (c.take % E || c.rev % E || c.fwd % E || c.out % E) Fail("a count is not whole elements", c.rev, c.fwd);
        if (c.rev + c.fwd + c.out > L - E) Fail("fills and outstanding exceed the ring", c.rev + c.fwd + c.out, L - E);
    }

    // The regions the data occupies after an operation, checked against a region handed out.
    void checkNotOnData(const Counts& c, const Region& r, const char* what) const {
        Region f[2], b[2];
        circular(c.take, c.fwd, L, f);
        circular(c.take - c.rev, c.rev, L, b);
        for (const Region& d : {f[0], f[1], b[0], b[1]})
            if (overlaps(r, d)) Fail(what, r.start, r.len);
    }

    void checkState() {
        const Counts c = actual();
        checkSane(c);
        if (c.take != m.take || c.rev != m.rev || c.fwd != m.fwd || c.out != m.out) {
            std::fprintf(stderr, "model take %lld rev %lld fwd %lld out %lld; fifo %lld %lld %lld %lld\n",
                         (long long)m.take, (long long)m.rev, (long long)m.fwd, (long long)m.out, (long long)c.take,
                         (long long)c.rev, (long long)c.fwd, (long long)c.out);
            Fail("counts differ from the model");
        }
        if (iFifo.NFilled() != (m.rev + m.fwd) / E) Fail("NFilled", iFifo.NFilled());
        if (iFifo.OutstandingElems() != m.out / E) Fail("OutstandingElems", iFifo.OutstandingElems());
        if (iFifo.Size() != L || iFifo.GetElemSize() != E || iFifo.GetSampsPerElem() != E / 4) Fail("sizes");
        for (int d : {1, -1}) {
            if (iFifo.AvailToTake(d) != fill(m, d) / E) Fail("AvailToTake", d, iFifo.AvailToTake(d));
            if (iFifo.ElemsInFifo(d) != fill(m, d) / E) Fail("ElemsInFifo", d);
            if (!slackKnown) continue;
            // While the taker holds a region the FIFO may offer less (it may count the held
            // part as taken), never more.
            const int64_t fr = std::max<int64_t>(0, freeB(m, d));
            const int64_t avail = std::min<int64_t>(fr, INT32_MAX) / E;
            const int32_t gotAvail = iFifo.AvailToGive(d);
            if (takeHeld ? gotAvail > avail || gotAvail < 0 : gotAvail != avail) Fail("AvailToGive", d, gotAvail);
            const int64_t room = d > 0 ? fwdRoom(mod(m.take + m.fwd), m.take, L)
                                       : revRoom(mod(L - m.rev + m.take), m.take, L);
            const int64_t maxReq = std::min(room, fr) / E;
            const int32_t gotMax = iFifo.MaxGiveReq(d);
            if (takeHeld ? gotMax > maxReq || gotMax < 0 : gotMax != maxReq) Fail("MaxGiveReq", d, gotMax);
            if (iFifo.MaxTakeReq(d) != maxOffsetTake(0, d)) Fail("MaxTakeReq", d, iFifo.MaxTakeReq(d));
        }
    }

    int64_t maxOffsetTake(int64_t offset, int d) const {
        const int64_t o = offset * E;
        int64_t r;
        if (d > 0) {
            const int64_t q = mod(m.take + o);
            r = m.fwd - o;
            if (r + q > L) r = L - q;
        } else {
            int64_t q = mod(L - o + m.take);
            if (q == 0) q = L;
            r = m.rev - o;
            if (r > q) r = q;
        }
        return r / E;
    }

    // Runs op against the expectation; returns true when it succeeded.
    template <class Op>
    bool run(const Expect& x, Op op, const char* name) {
        if (!x.exact && kivfuzz::ProtocolOnly()) return false;
        const Counts before = actual();
        std::string threw;
        const bool ok = kivfuzz::CallKeepingCode(op, threw);
        const Counts after = actual();
        kivfuzz::Trace::Get().Add("%s(%s) -> %s; take %lld rev %lld fwd %lld out %lld (bytes)", name, iArgs,
                                  ok ? "ok" : threw.c_str(), (long long)after.take, (long long)after.rev,
                                  (long long)after.fwd, (long long)after.out);
        if (!ok) {
            if (after.take != before.take || after.rev != before.rev || after.fwd != before.fwd ||
                after.out != before.out)
                Fail("a refusal changed the counts");
        }
        if (x.exact) {
            if (x.anyCode) {
                if (ok) Fail("accepted a count it cannot represent");
                return false;
            }
            if (!ok && threw != x.code) {
                std::fprintf(stderr, "%s threw %s, expected %s\n", name, threw.c_str(),
                             x.code.empty() ? "success" : x.code.c_str());
                Fail("unexpected refusal");
            }
            if (ok && !x.code.empty()) {
                std::fprintf(stderr, "%s succeeded, expected %s\n", name, x.code.c_str());
                Fail("missing refusal");
            }
            if (ok) m = x.next;
        } else {
            checkSane(after);
            m = after;  // the model follows the FIFO from here
        }
        return ok;
    }

    int dirFrom(Input& in) { return in.Bool() ? 1 : -1; }

    char iArgs[96] = "";
    template <class... A>
    void args(const char* fmt, A... a) {
        std::snprintf(iArgs, sizeof iArgs, fmt, a...);
    }

    // An element count: mostly within the ring, sometimes beyond it, negative or huge.
    int32_t count(Input& in) { return in.Count(N + 2); }

    void dropGive() {
        giveFrom = giveLen = 0;
        outDir = 0;
    }
    void dropTake() {
        takeHeld = false;
        takeStale = false;
        takeRegion = Region{};
    }

    // The giver's new region must not meet the taker's region nor any held data.
    void handOutGive(int64_t from, int64_t len, const char* what) {
        Region parts[2];
        circular(from, len, L, parts);
        const Counts c = actual();
        for (const Region& r : parts) {
            if (r.len == 0) continue;
            if (overlaps(r, takeRegion)) Fail("give region overlaps the region the taker holds", r.start, r.len);
            checkNotOnData(c, r, "give region overlaps data held in the FIFO");
            std::memset(iBuf.get() + r.start, int(0xC0 + (r.start & 15)), size_t(r.len));
        }
        (void)what;
    }

    // A give request whose result would take over data inside the taker's held region.
    bool disturbsTaker(const Counts& next, const Region parts[2]) const {
        if (!takeHeld) return false;
        if (fill(next, takeDir) < takeOff + takeN) return true;
        return overlaps(parts[0], takeRegion) || overlaps(parts[1], takeRegion);
    }

    void reqGive(Input& in, bool extend) {
        const int d = dirFrom(in);
        const int32_t n = count(in);
        Expect x;
        const bool conforming = !extend || m.out == 0 || d == outDir;
        const int64_t base = extend ? m.out : 0;
        if (badCount(n)) {
            x.anyCode = true;
        } else if (!slackKnown || !conforming) {
            x.exact = false;
        } else {
            const int64_t b = int64_t(n) * E;
            Counts c = m;
            int64_t start;
            if (d > 0) {
                const int64_t p = mod(c.take + base + c.fwd);
                bool over = b > fwdRoom(p, c.take, L) || b > freeB(c, 1);
                if (extend) over = over || c.fwd + c.out + b > L - E;
                if (over) x.code = "AFIFO_GIVE_OVERRUN";
                start = p;
                c.rev = std::min(c.rev, std::max<int64_t>(0, L - E - base - c.fwd - b));
            } else {
                const int64_t p = mod(L - c.rev - base + c.take);
                if (b > revRoom(p, c.take, L) || b > freeB(c, -1) - base) x.code = "AFIFO_GIVE_OVERRUN";
                start = mod(L - c.rev - base - b + c.take);
                c.fwd = std::min(c.fwd, std::max<int64_t>(0, L - E - c.rev - base - b));
            }
            if (x.code.empty() && (start < 0 || start + b > L)) x.code = "Give pointer out-of-bounds";
            c.out = base + b;
            x.next = c;
            x.ptr = start;
            Region parts[2];
            circular(start, b, L, parts);
            if (x.code.empty() && disturbsTaker(c, parts)) x.exact = false;
        }
        args("n %d, dir %d", n, d);
        void* got = nullptr;
        const bool ok = run(x, [&] {
            got = extend ? iFifo.ReqExtGivePtr(n, d) : iFifo.ReqGivePtr(n, d);
        }, extend ? "ReqExtGivePtr" : "ReqGivePtr");
        if (!ok) return;
        const int64_t at = static_cast<char*>(got) - iBuf.get();
        if (x.exact && at != x.ptr) Fail("give region start differs from the model", at, x.ptr);
        const int64_t b = int64_t(n) * E;
        if (b > 0 && (at < 0 || at + b > L)) Fail("give region outside the buffer", at, b);
        if (!extend || outDir != d) dropGive();
        outDir = d;
        handOutGive(at, b, "give");
        // The held range grows away from the take position: forward upward, reverse downward.
        if (giveLen == 0) giveFrom = at;
        if (d < 0) giveFrom = at;
        giveLen += b;
    }

    void reqDual(Input& in) {
        const int d = in.U8() < 240 ? 1 : -1;
        const int32_t n = count(in);
        Expect x;
        const bool conforming = m.out == 0 || outDir > 0;
        if (d < 0) {
            x.code = "ReqExtDualGivePtrVoid doesn't implement reverse";
        } else if (badCount(n)) {
            x.anyCode = true;
        } else if (!slackKnown || !conforming) {
            x.exact = false;
        } else {
            const int64_t b = int64_t(n) * E;
            Counts c = m;
            if (b > freeB(c, 1) || c.fwd + c.out + b > L - E) x.code = "AFIFO_GIVE_OVERRUN";
            const int64_t p = mod(c.take + c.out + c.fwd);
            x.wrap = p + b > L ? (p + b - L) / E : 0;
            c.rev = std::min(c.rev, std::max<int64_t>(0, L - E - c.out - c.fwd - b));
            c.out += b;
            x.next = c;
            x.ptr = p;
            Region parts[2];
            circular(p, b, L, parts);
            if (x.code.empty() && disturbsTaker(c, parts)) x.exact = false;
        }
        args("n %d, dir %d", n, d);
        KIVfltSample* second = nullptr;
        int32_t wrap = -1;
        KIVfltSample* got = nullptr;
        const bool ok = run(x, [&] { got = iFifo.ReqExtDualGivePtr(n, d, &second, &wrap); }, "ReqExtDualGivePtr");
        if (!ok) return;
        const int64_t at = reinterpret_cast<char*>(got) - iBuf.get();
        if (x.exact && (at != x.ptr || wrap != x.wrap)) Fail("dual region differs from the model", at, wrap);
        if (reinterpret_cast<char*>(second) != iBuf.get()) Fail("dual second piece not at the buffer start");
        const int64_t b = int64_t(n) * E;
        if (wrap < 0 || wrap > n) Fail("dual wrap count outside the request", wrap, n);
        const int64_t firstLen = b - int64_t(wrap) * E;
        if (at < 0 || at + firstLen > L) Fail("dual first piece outside the buffer", at, firstLen);
        if (outDir != 1) dropGive();
        outDir = 1;
        // The two pieces as one circular range from the first piece's start.
        handOutGive(at, b, "dual");
        if (giveLen == 0) giveFrom = at;
        giveLen += b;
    }

    void ackGive(Input& in) {
        const uint8_t kind = in.U8();
        int d = outDir != 0 ? outDir : dirFrom(in);
        int32_t n;
        if (kind < 150) {
            n = int32_t(m.out / E);
        } else if (kind < 190) {
            n = m.out > 0 ? in.Range(0, int32_t(m.out / E)) : 0;
        } else if (kind < 200) {
            d = -d;
            n = int32_t(m.out / E);
        } else {
            n = count(in);
        }
        Expect x;
        const bool conforming = n >= 0 && int64_t(n) * E <= m.out && (n == 0 || d == outDir);
        if (!conforming) {
            x.exact = false;
        } else {
            Counts c = m;
            const int64_t b = int64_t(n) * E;
            c.out -= b;
            (d > 0 ? c.fwd : c.rev) += b;
            x.next = c;
        }
        args("n %d, dir %d", n, d);
        const bool ok = run(x, [&] { iFifo.AckGivePtr(nullptr, n, d); }, "AckGivePtr");
        if (ok || !conforming) {
            // What is acknowledged is data now; a remainder of a forward request stays held
            // beyond it, a reverse one below it.
            if (!conforming || m.out == 0) {
                dropGive();
            } else if (ok) {
                const int64_t b = int64_t(n) * E;
                if (d > 0) giveFrom += b;
                giveLen -= b;
            }
        }
    }

    void moveGive(Input& in) {
        const int d = dirFrom(in);
        const int32_t n = count(in);
        Expect x;
        if (badCount(n)) {
            x.anyCode = true;
        } else if (!slackKnown || m.out != 0) {
            x.exact = false;  // moving past an open request is outside the protocol
        } else {
            const int64_t b = int64_t(n) * E;
            Counts c = m;
            int64_t& f = d > 0 ? c.fwd : c.rev;
            int64_t& other = d > 0 ? c.rev : c.fwd;
            if (b > freeB(c, d)) x.code = "AFIFO_GIVE_OVERRUN";
            f += b;
            other = std::min(other, L - E - f);
            x.next = c;
            if (takeHeld && x.code.empty() && fill(c, takeDir) < takeOff + takeN) x.exact = false;
        }
        // The giver writes the elements in place before the move.
        const Counts before = m;
        args("n %d, dir %d", n, d);
        const bool ok = run(x, [&] { iFifo.MoveGivePtr(n, d); }, "MoveGivePtr");
        if (ok && before.out == 0) {
            const int64_t b = int64_t(n) * E;
            const int64_t from = d > 0 ? before.take + before.fwd : before.take - before.rev - b;
            Region parts[2];
            circular(from, b, L, parts);
            for (const Region& r : parts)
                if (overlaps(r, takeRegion)) Fail("a move gave over the region the taker holds", r.start, r.len);
        }
        if (ok) dropGive();
    }

    void reqTake(Input& in) {
        const int d = dirFrom(in);
        const int32_t o = in.U8() < 200 ? 0 : count(in);
        const int32_t n = count(in);
        Expect x;
        x.next = m;  // a take request changes nothing
        if (badCount(n) || int64_t(o) * E > INT32_MAX) {
            x.anyCode = true;
        } else if (o < 0) {
            // Offsets count away from the take position; a negative one is not defined. It may
            // be refused or served, but what it hands out is checked like any take region.
            x.exact = false;
        } else {
            const int64_t b = int64_t(n) * E, off = int64_t(o) * E;
            int64_t pos;
            if (d > 0) {
                if (b + off > m.fwd) x.code = "AFIFO_TAKE_UNDERRUN";
                pos = mod(m.take + off);
            } else {
                if (b + off > m.rev) x.code = "AFIFO_TAKE_UNDERRUN";
                pos = mod(L - b - off + m.take);
            }
            if (x.code.empty() && pos + b > L) x.code = "AFIFO_TAKE_WRAPPED";
            x.ptr = pos;
        }
        args("offset %d, n %d, dir %d", o, n, d);
        KIVfltSample* got = nullptr;
        const bool ok = run(x, [&] { got = o == 0 && in.Bool() ? iFifo.ReqTakePtr(n, d) : iFifo.ReqOffsetTakePtr(o, n, d); },
                            "ReqOffsetTakePtr");
        if (!ok) {
            if (takeHeld) takeStale = true;
            takeRegion = Region{};
            return;
        }
        dropTake();
        const int64_t at = reinterpret_cast<char*>(got) - iBuf.get();
        const int64_t b = int64_t(n) * E;
        if (x.exact && at != x.ptr) Fail("take region start differs from the model", at, x.ptr);
        if (b > 0 && (at < 0 || at + b > L)) Fail("take region outside the buffer", at, b);
        // The taker reads every byte; none of it may lie in the giver's held region.
        unsigned sum = 0;
        for (int64_t i = 0; i < b; ++i) sum += static_cast<unsigned char>(iBuf[size_t(at + i)]);
        (void)sum;
        takeHeld = true;
        takeDir = d;
        takeOff = int64_t(o) * E;
        takeN = b;
        takeRegion = {at, b};
        Region parts[2];
        circular(giveFrom, giveLen, L, parts);
        for (const Region& r : parts)
            if (overlaps(r, takeRegion)) Fail("take region overlaps the region the giver holds", at, b);
    }

    void ackTake(Input& in) {
        const uint8_t kind = in.U8();
        int d = takeHeld ? takeDir : dirFrom(in);
        int32_t n;
        if (kind < 150) {
            n = int32_t(takeHeld ? takeN / E : 0);
        } else if (kind < 190) {
            n = takeHeld && takeN > 0 ? in.Range(0, int32_t(takeN / E)) : 0;
        } else if (kind < 200) {
            d = -d;
            n = int32_t(takeN / E);
        } else {
            n = count(in);
        }
        Expect x;
        const int64_t b = int64_t(n) * E;
        const bool conforming = takeHeld && !takeStale && takeOff == 0 && n >= 0 && b <= takeN &&
                                (n == 0 || d == takeDir) && b <= fill(m, d);
        if (!conforming) {
            x.exact = false;
        } else {
            Counts c = m;
            if (d > 0) {
                c.fwd -= b, c.rev += b, c.take = mod(c.take + b);
            } else {
                c.rev -= b, c.fwd += b, c.take = mod(L - b + c.take);
            }
            x.next = c;
        }
        args("n %d, dir %d", n, d);
        const bool ok = run(x, [&] { iFifo.AckTakePtr(nullptr, n, d); }, "AckTakePtr");
        if (ok && conforming && b < takeN) {
            // The acknowledgement ends the taker's reading; the FIFO may still count the rest.
            takeStale = true;
            takeN -= b;
            takeRegion = Region{};
        } else if (ok) {
            dropTake();
        } else if (takeHeld) {
            takeStale = true;  // a refusal leaves whatever the FIFO held
        }
    }

    void moveTake(Input& in) {
        const int d = dirFrom(in);
        const int32_t n = count(in);
        Expect x;
        if (badCount(n)) {
            x.anyCode = true;
        } else if (takeHeld) {
            x.exact = false;  // moving while holding a request is outside the protocol
        } else {
            const int64_t b = int64_t(n) * E;
            Counts c = m;
            if (b > fill(c, d)) x.code = "AFIFO_TAKE_UNDERRUN";
            if (d > 0) {
                c.fwd -= b, c.rev += b, c.take = mod(c.take + b);
            } else {
                c.rev -= b, c.fwd += b, c.take = mod(L - b + c.take);
            }
            x.next = c;
        }
        args("n %d, dir %d", n, d);
        if (run(x, [&] { iFifo.MoveTakePtr(n, d); }, "MoveTakePtr"))
            dropTake();
        else if (takeHeld)
            takeStale = true;
    }

    void flushDir(Input& in) {
        if (takeHeld || m.out != 0) return;  // only between transfers
        const int d = dirFrom(in);
        const int32_t n = count(in);
        Expect x;
        if (badCount(n)) {
            x.anyCode = true;
        } else {
            Counts c = m;
            if (int64_t(n) * E > fill(c, d)) x.code = "AFIFO_FLUSH_ERR";
            (d > 0 ? c.fwd : c.rev) = int64_t(n) * E;
            x.next = c;
        }
        args("n %d, dir %d", n, d);
        run(x, [&] { iFifo.FlushElemsInDir(n, d); }, "FlushElemsInDir");
    }

    void flush() {
        if (takeHeld) return;
        Expect x;
        x.next = Counts{};
        args("%s", "");
        run(x, [&] { iFifo.Flush(); }, "Flush");
        dropGive();
    }

    void setSlack(Input& in) {
        const uint8_t kind = in.U8();
        int32_t k = kind < 200 ? in.Range(0, N + 2) : (kind < 240 ? in.Range(-N - 2, -1) : in.I32());
        if (k < 0 && kivfuzz::ProtocolOnly()) return;
        bool ok = true;
        try {
            iFifo.SetSlack(k);
        } catch (const XError&) {
            ok = false;  // refusing a slack the ring cannot honour is sound
        }
        kivfuzz::Trace::Get().Add("SetSlack(%d) -> %s", k, ok ? "ok" : "refused");
        if (!ok) return;
        const int64_t s = int64_t(k) * E;
        if (s < 0 || s > INT32_MAX) {
            // How a negative slack or one beyond 32 bits is honoured is the FIFO's business;
            // the gives are then held to sanity only, until a plain slack is set again.
            slackKnown = false;
        } else {
            S = s;
            slackKnown = true;
        }
    }

    void badDirection(Input& in) {
        static const int dirs[] = {0, 2, -2, 3, INT32_MIN, INT32_MAX};
        const int d = dirs[in.U8() % 6];
        const int which = in.U8() % 8;
        Expect x;
        x.code = "AFIFO_ILL_DIRVAL";
        x.next = m;
        KIVfltSample* s = nullptr;
        int32_t w = 0;
        args("op %d, dir %d", which, d);
        run(x, [&] {
            switch (which) {
                case 0: iFifo.ReqGivePtr(1, d); break;
                case 1: iFifo.ReqExtGivePtr(1, d); break;
                case 2: iFifo.ReqExtDualGivePtr(1, d, &s, &w); break;
                case 3: iFifo.AckGivePtr(nullptr, 0, d); break;
                case 4: iFifo.ReqTakePtr(0, d); break;
                case 5: iFifo.AckTakePtr(nullptr, 0, d); break;
                case 6: iFifo.MoveTakePtr(0, d); break;
                default: iFifo.AvailToGive(d); break;
            }
        }, "bad direction");
    }

    void offsetQuery(Input& in) {
        const int d = dirFrom(in);
        const int32_t o = in.U8() < 200 ? in.Range(0, 4 * N) : in.I32();
        const int32_t got = iFifo.MaxOffsetTakeReq(o, d);
        if (o >= 0 && o <= 4 * N && got != maxOffsetTake(o, d)) Fail("MaxOffsetTakeReq", o, got);
    }

    void step(Input& in) {
        switch (in.U8() % 16) {
            case 0: case 1: reqGive(in, false); break;
            case 2: reqGive(in, true); break;
            case 3: reqDual(in); break;
            case 4: case 5: ackGive(in); break;
            case 6: moveGive(in); break;
            case 7: case 8: reqTake(in); break;
            case 9: case 10: ackTake(in); break;
            case 11: moveTake(in); break;
            case 12: flushDir(in); break;
            case 13: if (in.U8() < 32) flush(); else offsetQuery(in); break;
            case 14: setSlack(in); break;
            default: badDirection(in); break;
        }
    }
};

// Construction: a bad length, element size or buffer is refused; a good one gives an empty FIFO.
void construction(Input& in) {
    const int32_t len = in.I32(), elem = in.I32();
    const bool valid = elem > 0 && len > 0 && len % elem == 0;
    // Only a length that is refused, or small enough to allocate, is tried.
    if (valid && len > (1 << 16)) return;
    std::unique_ptr<char[]> buf(valid ? new char[size_t(len)] : new char[1]);
    const bool withBuf = in.Bool();
    bool ok = true;
    try {
        TSbiFiFo<KIVfltSample> f(withBuf ? buf.get() : nullptr, len, elem);
        if (f.NFilled() != 0 || f.OutstandingElems() != 0 || f.AvailToTake(1) != 0) Fail("a new FIFO is not empty");
    } catch (const XError&) {
        ok = false;
    }
    if (ok != (valid && withBuf)) Fail("construction accepted a bad buffer or refused a good one", len, elem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const uint8_t shape = in.U8();
    if (shape == 0xFF) {
        construction(in);
        return 0;
    }
    const int32_t elems = 1 + shape % 40;
    const int32_t elemSize = 4 * in.Range(1, 4);
    Harness h(elems, elemSize);
    h.Run(in);
    return 0;
}
