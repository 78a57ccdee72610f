// Operation sequences on the control-value FIFO (ACtrlBiFifo) against a plain model: the counts,
// the phase in the current record and a shadow of the records the giver wrote. The model
// predicts every taken value, every sample count and every refusal; the FIFO's buffer is
// exactly the ring's size, so a record walk outside it shows as a heap fault.
//
// Calls outside the protocol (a negative slack, a record of negative length, an inherited
// whole-record acknowledgement beyond the request) may be refused with an XError that leaves
// the counts as they were; a record of negative length must be refused. Where the FIFO goes
// on, its counts must stay sane and the model continues from them.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ACtrlBiFifo.h"
#include "FuzzInput.h"
#include "XError.h"

namespace {

using kivfuzz::Fail;
using kivfuzz::Input;

// Bytes in one control record. Ring positions and fills in the model are byte offsets, so they
// move in steps of 32, while phases and durations count samples.
constexpr int32_t E = 32;

// Opens the inherited whole-record take of the base class.
class OpenCtrlFifo : public ACtrlBiFifo {
public:
    using ACtrlBiFifo::ACtrlBiFifo;
    // The public wrappers let the harness request and acknowledge whole records. The
    // acknowledgement passes no pointer, only the count and the direction.
    void* ReqTake(int32_t n, int dir) { return ReqTakePtrVoid(n, dir); }
    void AckTake(int32_t n, int dir) { AckTakePtrVoid(nullptr, n, dir); }
};

// A value function with a failure the model can predict: records whose first extra word is odd
// cannot be evaluated.
int32_t pickyValue(ctrlValue_t* v, int32_t t) {
    // giveValue sets extra[0] to 0 or 1, so records of both kinds reach this test. Harness::value
    // repeats the rule and the formula below, and the two must change together.
    if (v->extra[0] & 1) throw XError("FUZZ_VALUE_FUNC");
    return static_cast<int32_t>(static_cast<uint32_t>(v->begValue) ^ static_cast<uint32_t>(t));
}

// take, rev, fwd and out are in bytes; phase is in samples within the record at take. A phase
// equal to the record's length is valid: the record is used up, but take moves on only with the
// next forward access.
struct Counts {
    int64_t take = 0, rev = 0, fwd = 0, phase = 0, out = 0;
    bool operator==(const Counts& o) const {
        return take == o.take && rev == o.rev && fwd == o.fwd && phase == o.phase && out == o.out;
    }
};

// Each operation works on a copy of the model's counts, predicts the result and the error code,
// and passes both to run, which makes the real call and commits the copy. checkState then compares
// everything after each step. An operation that skips the prediction must let the model adopt the
// FIFO's counts, or the next checkState fails.
class Harness {
public:
    // Members are initialised in the order of their declaration: L must come before iBuf, which is
    // sized by it, and iBuf before iFifo, which works inside it.
    explicit Harness(int32_t records)
        : N(records), L(int64_t(records) * E), iBuf(new char[size_t(L)]), iFifo(iBuf.get(), int32_t(L)),
          iShadow(size_t(records)) {
        // The ring must start out equal to the zeroed shadow records, because checkState compares
        // all L bytes, including slots not yet written.
        std::memset(iBuf.get(), 0, size_t(L));
        kivfuzz::Trace::Get().Clear();
        kivfuzz::Trace::Get().Add("ACtrlBiFifo of %d records", records);
    }

    void Run(Input& in) {
        int steps = 0;
        while (!in.Done() && steps++ < 3000) {
            step(in);
            checkState();
        }
    }

private:
    const int32_t N;
    const int64_t L;
    std::unique_ptr<char[]> iBuf;
    OpenCtrlFifo iFifo;
    std::vector<ctrlValue_t> iShadow;  // what the giver wrote, slot by slot
    Counts m;
    // Slack in bytes: room a give must leave free beyond the one spare record. It starts at two
    // records and changes with SetSlack.
    int64_t S = 2 * E;
    // While this is false the model cannot predict whether a give fits, so giveValue runs
    // inexactly and the AvailToGive check is skipped.
    bool slackKnown = true;
    bool picky = false;
    bool takeHeld = false;
    bool takeStale = false;  // a hold the FIFO may have ended
    int takeDir = 0;
    // Size in bytes of the held whole-record take, not a record count.
    int64_t takeN = 0;
    // Filled by args just before run, which prints it in the trace.
    char iArgs[96] = "";

    // The % operator keeps the sign of a negative operand, hence the second step: with L = 128,
    // mod(-32) gives -32 + 128 = 96.
    int64_t mod(int64_t x) const { return ((x % L) + L) % L; }
    int32_t dur(int64_t byteOff) const { return iShadow[size_t(byteOff / E)].numSamps; }
    ctrlValue_t& rec(int64_t byteOff) { return iShadow[size_t(byteOff / E)]; }

    Counts actual() {
        const FifoCounts c = iFifo.GetCounts();
        Counts r;
        r.take = c.takePos, r.rev = c.revFill, r.fwd = c.fwdFill, r.phase = c.elemPhase, r.out = c.outstanding;
        return r;
    }

    void checkSane(const Counts& c) const {
        if (c.take < 0 || c.take >= L || c.take % E) Fail("take position outside the ring", c.take, L);
        if (c.rev < 0 || c.rev % E) Fail("reverse fill negative or not whole records", c.rev);
        if (c.fwd < 0 || c.fwd % E) Fail("forward fill negative or not whole records", c.fwd);
        if (c.out < 0 || c.out % E) Fail("outstanding bytes negative", c.out);
        if (c.phase < 0) Fail("phase negative", c.phase);
        // One record of the ring stays unused, so the fills add up to at most L - E. In a ring of
        // one record that is 0, and nothing can be stored.
        if (c.rev + c.fwd + c.out > L - E) Fail("fills exceed the ring", c.rev + c.fwd, L - E);
    }

    void checkState() {
        const Counts c = actual();
        // Sanity comes first: the record lookups further down index the shadow by these positions.
        checkSane(c);
        if (!(c == m)) {
            std::fprintf(stderr, "model take %lld rev %lld fwd %lld phase %lld; fifo %lld %lld %lld %lld\n",
                         (long long)m.take, (long long)m.rev, (long long)m.fwd, (long long)m.phase,
                         (long long)c.take, (long long)c.rev, (long long)c.fwd, (long long)c.phase);
            Fail("counts differ from the model");
        }
        // Takes must not write to the ring and a give may change only its own slot, so the whole
        // buffer has to match the shadow after every step.
        if (std::memcmp(iBuf.get(), iShadow.data(), size_t(L)) != 0) Fail("a record in the ring changed");
        uint32_t sum = 0;
        // NFilled covers the records already taken (from -rev) as well as those still to come, at
        // full length whatever the phase. The sum wraps in 32 bits, as the comparison expects.
        for (int64_t k = -m.rev; k < m.fwd; k += E) sum += static_cast<uint32_t>(dur(mod(m.take + k)));
        if (iFifo.NFilled() != static_cast<int32_t>(sum)) Fail("NFilled", iFifo.NFilled(), int32_t(sum));
        if (!slackKnown) return;
        for (int d : {1, -1}) {
            // Only the fill on the giving side counts, since a give may overwrite records on the
            // other side. With L = 256, a fill of 96 and a slack of 64, 256 - 32 - 96 - 64 = 64
            // bytes are free, that is 2 records.
            const int64_t fr = std::max<int64_t>(0, L - E - (d > 0 ? m.fwd : m.rev) - S);
            // While a whole-record take is held the FIFO may count it as taken: less, never more.
            const int64_t want = std::min<int64_t>(fr, INT32_MAX) / E;
            const int32_t got = iFifo.AvailToGive(d);
            if (takeHeld ? got > want || got < 0 : got != want) Fail("AvailToGive", d, got);
        }
    }

    // ---- the model's take side ----
    bool stepForward(Counts& c) const {
        // A used-up record passes from the forward to the reverse fill and the phase restarts at
        // 0. When that was the last one the result is false although c has already changed, so
        // callers must discard c or keep an earlier copy.
        if (c.phase >= dur(c.take)) {
            c.take = mod(c.take + E), c.fwd -= E, c.rev += E, c.phase = 0;
            if (c.fwd <= 0) return false;
        }
        return true;
    }
    bool stepReverse(Counts& c) const {
        // With a phase above 0 the current record still has samples behind the position. Otherwise
        // take moves back one record and the phase starts at that record's end, as reverse play
        // consumes it from there.
        if (c.phase > 0) return true;
        if (c.rev <= 0) return false;
        c.take = mod(L - E + c.take), c.fwd += E, c.rev -= E, c.phase = dur(c.take);
        return true;
    }
    bool normalise(Counts& c, int d) const { return d > 0 ? c.fwd > 0 && stepForward(c) : stepReverse(c); }

    // The value function's result, or false when it throws.
    bool value(ctrlValue_t& r, int64_t t, int32_t& out, std::string& code) {
        // Uses the function in force now, not the one in force when the record was given, so a
        // change of function also affects records already in the ring.
        if (picky) {
            if (r.extra[0] & 1) {
                code = "FUZZ_VALUE_FUNC";
                return false;
            }
            out = static_cast<int32_t>(static_cast<uint32_t>(r.begValue) ^ static_cast<uint32_t>(t));
            return true;
        }
        if (r.numSamps <= 0) {
            code = "CTRL_FIFO_ZERO_DIVIDE";
            return false;
        }
        // Linear interpolation, rounded toward zero: from 0 to 10 over 4 samples, t = 1 gives 10 *
        // 1 / 4 = 2. The differences and sums go through uint32_t so that they wrap instead of
        // overflowing, and the product needs 64 bits.
        const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(r.endValue) - static_cast<uint32_t>(r.begValue));
        const int64_t step = int64_t(diff) * t / r.numSamps;
        out = static_cast<int32_t>(static_cast<uint32_t>(r.begValue) + static_cast<uint32_t>(int32_t(step)));
        return true;
    }

    // The format takes exactly one value and one int. Callers with less to print add a %c and pass
    // a space.
    template <class A>
    void args(const char* fmt, A a, int d) {
        std::snprintf(iArgs, sizeof iArgs, fmt, a, d);
    }

    // Runs op; exact: it must throw want (empty: succeed) and, on success, leave the model's
    // next counts. Not exact: a refusal leaves the counts alone, success must leave them sane.
    template <class Op>
    bool run(bool exact, const std::string& want, const Counts& next, Op op, const char* name,
             bool refusalMayChange = false) {
        // In protocol-only mode an inexact call is not made at all, and callers see the same false
        // as for a refusal.
        if (!exact && kivfuzz::ProtocolOnly()) return false;
        const Counts before = actual();
        std::string threw;
        const bool ok = kivfuzz::CallKeepingCode(op, threw);
        const Counts after = actual();
        kivfuzz::Trace::Get().Add("%s(%s) -> %s; take %lld rev %lld fwd %lld phase %lld", name, iArgs,
                                  ok ? "ok" : threw.c_str(), (long long)after.take, (long long)after.rev,
                                  (long long)after.fwd, (long long)after.phase);
        if (!ok && !refusalMayChange && !(after == before)) Fail("a refusal changed the counts");
        if (exact) {
            if (ok != want.empty() || (!ok && threw != want)) {
                std::fprintf(stderr, "%s: got %s, expected %s\n", name, ok ? "success" : threw.c_str(),
                             want.empty() ? "success" : want.c_str());
                Fail("outcome differs from the model");
            }
            // A refusal normally leaves the model as it was. MoveTakePtr may fail halfway, and
            // then next holds the progress made up to the failure.
            if (ok || refusalMayChange) m = next;
        } else {
            // With no prediction to compare, the FIFO's own counts become the model, provided they
            // are sane.
            checkSane(after);
            m = after;
        }
        return ok;
    }

    int dirFrom(Input& in) { return in.Bool() ? 1 : -1; }

    // Mostly short records. Lengths near INT32_MAX drive the sums of durations to their limits,
    // and zero and negative lengths test the special cases of giveValue.
    int32_t samples(Input& in) {
        const uint8_t tag = in.U8();
        if (tag < 160) return 1 + in.U8() % 64;
        if (tag < 200) return 1 + in.U16();
        if (tag < 215) return 0;
        if (tag < 230) return INT32_MAX - in.U8() % 2;
        if (tag < 240) return -1 - in.U8() % 4;
        return in.I32();
    }

    void giveValue(Input& in) {
        const int d = dirFrom(in);
        ctrlValue_t v;
        v.numSamps = samples(in);
        const uint8_t vals = in.U8();
        v.begValue = vals < 128 ? in.Range(-1000, 1000) : in.I32();
        v.endValue = vals < 128 ? in.Range(-1000, 1000) : in.I32();
        for (int32_t& x : v.extra) x = in.U8() < 250 ? 0 : in.I32();
        v.extra[0] = in.U8() & 1;
        args("numSamps %d, dir %d", v.numSamps, d);
        Counts c = m;
        std::string want;
        int64_t start = -1;
        // Outstanding bytes, like an unknown slack, make the outcome unpredictable here.
        bool exact = slackKnown && m.out == 0;
        if (v.numSamps < 0) {
            // A record of negative length cannot be taken sample by sample: it must be refused.
            if (kivfuzz::ProtocolOnly()) return;
            bool refused = false;
            const Counts before = actual();
            try {
                iFifo.GiveValue(v, d);
            } catch (const XError&) {
                refused = true;
            }
            kivfuzz::Trace::Get().Add("GiveValue(%s) -> %s", iArgs, refused ? "refused" : "ok");
            if (!refused) Fail("a record of negative length was accepted", v.numSamps);
            if (!(actual() == before)) Fail("a refused record changed the counts");
            return;
        }
        // A record of zero length is expected to succeed without being stored: the counts stay as
        // they are and the shadow is not touched.
        if (v.numSamps != 0) {
            if (d > 0) {
                const int64_t p = mod(c.take + c.fwd);
                // A record must fit in one piece, up to take or to the ring's end, and also within
                // the fill limit with slack.
                const int64_t room = p < c.take ? c.take - p : L - p;
                if (E > room || E > L - E - c.fwd - S) want = "AFIFO_GIVE_OVERRUN";
                start = p;
                // The give drops the oldest history to keep one record free. With L = 128, rev =
                // 96, fwd = 0 and a slack of 64, one record just fits: rev shrinks to 64, fwd
                // becomes 32, and the sum is L - E = 96.
                c.rev = std::min(c.rev, std::max<int64_t>(0, L - E - c.fwd - E));
                c.fwd += E;
            } else {
                const int64_t p = mod(L - c.rev + c.take);
                // The record goes in front of p, so the room is counted backwards. At p = 0 it
                // wraps to the end of the ring: with take = 0 and L = 128 it starts at 96.
                const int64_t room = p > c.take ? p - c.take : (p == 0 ? L - c.take : p);
                if (E > room || E > L - E - c.rev - S) want = "AFIFO_GIVE_OVERRUN";
                start = mod(L - c.rev - E + c.take);
                c.fwd = std::min(c.fwd, std::max<int64_t>(0, L - E - c.rev - E));
                c.rev += E;
            }
            c.out = 0;
        }
        // A give that would cut into a held whole-record take may be refused.
        if (takeHeld && (takeDir > 0 ? c.fwd : c.rev) < takeN) exact = false;
        const bool ok = run(exact, want, c, [&] { iFifo.GiveValue(v, d); }, "GiveValue");
        if (ok && v.numSamps != 0) {
            // run has already copied the FIFO's counts into m, so the new record is the last of
            // the forward fill or the first of the reverse fill.
            if (!exact) {
                // Where the model lost track, find the record by its position after the give.
                start = d > 0 ? mod(m.take + m.fwd - E) : mod(m.take - m.rev);
            }
            iShadow[size_t(start / E)] = v;
        }
    }

    void takeValue(Input& in) {
        const int d = dirFrom(in);
        const uint8_t kind = in.U8();
        Counts c = m;
        std::string want;
        ctrlValue_t expect{};
        int32_t n;
        if (kind < 200 && normalise(c, d)) {
            const int64_t avail = d > 0 ? dur(c.take) - c.phase : c.phase;
            // Up to one sample more than the record has left, so that the refusal at its end is
            // tried as well. The next line often takes exactly the rest, which leaves the phase on
            // a record boundary.
            n = int32_t(in.Range(0, int32_t(std::min<int64_t>(std::max<int64_t>(avail, 0) + 1, 60000))));
            if (kind < 100 && avail > 0 && avail <= INT32_MAX) n = int32_t(avail);
        } else {
            n = in.Count(100);
        }
        // The trial normalise above only served to choose n, so the prediction starts again from
        // the model.
        c = m;
        if (n < 0 || !normalise(c, d)) {
            want = "AFIFO_TAKE_UNDERRUN";
        } else {
            ctrlValue_t& r = rec(c.take);
            const int64_t p = c.phase;
            expect = r;
            expect.numSamps = n;
            // One take cannot span two records, even when the following record has samples.
            if (d > 0 ? n > int64_t(r.numSamps) - p : n > p) {
                want = "AFIFO_TAKE_UNDERRUN";
            } else {
                // t0 is the earlier time in both directions. In reverse from phase 10, n = 4
                // evaluates 6 and 10 and leaves the phase at 6.
                const int64_t t0 = d > 0 ? p : p - n, t1 = d > 0 ? p + n : p;
                if (value(r, t0, expect.begValue, want) && value(r, t1, expect.endValue, want)) c.phase = p + n * d;
            }
        }
        args("n %d, dir %d", n, d);
        ctrlValue_t got{};
        const bool ok = run(true, want, c, [&] { got = iFifo.TakeValue(n, d); }, "TakeValue");
        if (ok && std::memcmp(&got, &expect, sizeof got) != 0)
            Fail("taken value differs from the model", got.begValue, expect.begValue);
    }

    void availToTake(Input& in) {
        const int d = dirFrom(in);
        Counts c = m;
        int64_t total = 0;
        if (normalise(c, d)) {
            uint32_t t;
            if (d > 0) {
                t = static_cast<uint32_t>(dur(c.take) - c.phase);
                // The loop stops once the sum reaches 2147483647, so adding one more record cannot
                // wrap it: two records of that length give 4294967294, which is then capped.
                for (int64_t k = E; k < c.fwd && t < 2147483647u; k += E) t += static_cast<uint32_t>(dur(mod(c.take + k)));
            } else {
                t = static_cast<uint32_t>(c.phase);
                // The bound includes c.rev because the current record, at take, is covered by the
                // phase, and the reverse records lie at distances E to c.rev behind it. Going
                // forward, the record at take is itself part of the fill.
                for (int64_t k = E; k <= c.rev && t < 2147483647u; k += E)
                    t += static_cast<uint32_t>(dur(mod(L - k + c.take)));
            }
            total = std::min<uint32_t>(t, 2147483647u);
        } else {
            c = m;  // an early return commits nothing
        }
        args("dir %d%c", d, ' ');
        int32_t got = -1;
        // A query can move take: stepping over a used-up record is committed, so c is the expected
        // state rather than m.
        run(true, "", c, [&] { got = iFifo.AvailToTake(d); }, "AvailToTake");
        if (got != total) Fail("AvailToTake differs from the model", got, total);
    }

    void maxTakeReq(Input& in) {
        const int d = dirFrom(in);
        Counts c = m;
        int64_t want = 0;
        if (normalise(c, d)) {
            // Only the rest of the current record, whereas AvailToTake adds up the records after
            // it.
            want = d > 0 ? dur(c.take) - c.phase : c.phase;
        } else {
            c = m;
        }
        args("dir %d%c", d, ' ');
        int32_t got = -1;
        run(true, "", c, [&] { got = iFifo.MaxTakeReq(d); }, "MaxTakeReq");
        if (got != want) Fail("MaxTakeReq differs from the model", got, want);
    }

    void moveTake(Input& in) {
        const int d = dirFrom(in);
        const int32_t n = in.U8() < 200 ? in.Range(0, 3000) : in.I32();
        // The model runs the same walk: MaxTakeReq, then TakeValue of what it allows.
        Counts c = m;
        std::string want;
        int64_t left = n;
        // From phase 0 with two records of 10 samples, n = 15 ends at phase 5 of the second. n =
        // 25 takes all 20 and then underruns, with the 20 kept as taken. A negative n skips the
        // loop and must succeed without effect.
        while (left > 0 && want.empty()) {
            Counts probe = c;
            int64_t avail = 0;
            if (normalise(probe, d)) {
                avail = d > 0 ? dur(probe.take) - probe.phase : probe.phase;
                c = probe;
            }
            const int64_t k = std::min(left, avail);
            if (k <= 0) {
                want = "AFIFO_TAKE_UNDERRUN";
                break;
            }
            ctrlValue_t& r = rec(c.take);
            int32_t dummy;
            const int64_t p = c.phase;
            // The values are thrown away, but the walk evaluates both ends of each piece, so a
            // failing value function stops it here with the earlier pieces done.
            if (!value(r, d > 0 ? p : p - k, dummy, want) || !value(r, d > 0 ? p + k : p, dummy, want)) break;
            c.phase = p + k * d;
            left -= k;
        }
        args("n %d, dir %d", n, d);
        run(true, want, c, [&] { iFifo.MoveTakePtr(n, d); }, "MoveTakePtr", true);
    }

    void rawTake(Input& in) {
        const int d = dirFrom(in);
        const int32_t n = in.Count(N + 2);
        std::string want;
        const int64_t b = int64_t(n) * E;
        const int64_t fill = d > 0 ? m.fwd : m.rev;
        int64_t pos = 0;
        if (n < 0 || b > fill) {
            want = "AFIFO_TAKE_UNDERRUN";
        } else {
            pos = d > 0 ? m.take : mod(L - b + m.take);
            // The region must be contiguous. With L = 128, take = 96 and two records wanted, 96 +
            // 64 = 160 passes the end, so the request is refused although the fill suffices.
            if (pos + b > L) want = "AFIFO_TAKE_WRAPPED";
        }
        args("n %d, dir %d", n, d);
        void* got = nullptr;
        // A request alone moves nothing, so the expected counts are the present ones; only the
        // acknowledgement advances take.
        if (!run(true, want, m, [&] { got = iFifo.ReqTake(n, d); }, "ReqTakePtrVoid")) {
            takeStale = true;  // a refused request may leave the earlier one held
            return;
        }
        takeStale = false;
        if (static_cast<char*>(got) - iBuf.get() != pos) Fail("whole-record take region differs from the model");
        takeHeld = true, takeDir = d, takeN = b;
    }

    void rawAck(Input& in) {
        const uint8_t kind = in.U8();
        const int d = takeHeld ? takeDir : dirFrom(in);
        const int32_t n = kind < 200 ? int32_t(takeN / E) : in.Count(N + 2);
        const int64_t b = int64_t(n) * E;
        // The fill is tested again because gives made since the request may have trimmed the held
        // side.
        const bool conforming = takeHeld && !takeStale && n >= 0 && b <= takeN && b <= (d > 0 ? m.fwd : m.rev);
        Counts c = m;
        if (d > 0) {
            c.fwd -= b, c.rev += b, c.take = mod(c.take + b);
        } else {
            c.rev -= b, c.fwd += b, c.take = mod(L - b + c.take);
        }
        args("n %d, dir %d", n, d);
        if (run(conforming, "", c, [&] { iFifo.AckTake(n, d); }, "AckTakePtrVoid")) {
            takeHeld = false;
            takeN = 0;
        } else {
            takeStale = true;  // a refusal leaves whatever the FIFO held
        }
    }

    void setSlack(Input& in) {
        const uint8_t kind = in.U8();
        const int32_t k = kind < 200 ? in.Range(0, N + 2) : (kind < 240 ? in.Range(-N - 2, -1) : in.I32());
        if (k < 0 && kivfuzz::ProtocolOnly()) return;
        bool ok = true;
        try {
            iFifo.SetSlack(k);
        } catch (const XError&) {
            ok = false;
        }
        kivfuzz::Trace::Get().Add("SetSlack(%d) -> %s", k, ok ? "ok" : "refused");
        if (!ok) return;
        // Computed in 64 bits: k = 100000000 gives 3200000000 bytes, beyond int32_t, and the slack
        // then counts as unknown until a later call sets a usable one.
        const int64_t s = int64_t(k) * E;
        slackKnown = s >= INT32_MIN && s <= INT32_MAX;
        if (slackKnown) S = s;
        // Until the model knows how a negative slack is honoured, the gives follow the FIFO.
        if (s < 0) slackKnown = false;
    }

    void flush(Input& in) {
        if (in.U8() < 128) {
            args("n %d, dir %d", 0, 1);
            run(true, "FlushElemsInDir not available in ACtrlBiFifo.", m, [&] { iFifo.FlushElemsInDir(0, 1); },
                "FlushElemsInDir");
            return;
        }
        args("%s%c", "", ' ');
        // All counts go back to zero, take included, but the bytes in the ring must stay, since
        // the shadow is not cleared.
        run(true, "", Counts{}, [&] { iFifo.Flush(); }, "Flush");
        takeHeld = false;
    }

    void badDirection(Input& in) {
        static const int dirs[] = {0, 2, -2, INT32_MIN};
        const int d = dirs[in.U8() % 4];
        const int which = in.U8() % 5;
        args("op %d, dir %d", which, d);
        // The direction has to be checked before anything else: even on an empty FIFO, or for
        // FlushElemsInDir, which is refused anyway, this code is expected.
        run(true, "AFIFO_ILL_DIRVAL", m, [&] {
            switch (which) {
                case 0: iFifo.TakeValue(1, d); break;
                case 1: iFifo.AvailToTake(d); break;
                case 2: iFifo.MaxTakeReq(d); break;
                case 3: iFifo.FlushElemsInDir(0, d); break;
                default: iFifo.MoveTakePtr(1, d); break;
            }
        }, "bad direction");
    }

    void step(Input& in) {
        const uint8_t op = in.U8() % 14;
        // Sample-wise takes may end a held whole-record request: it still bounds the giver,
        // but acknowledging it is then outside the protocol.
        if ((op >= 3 && op <= 8) || op == 12) takeStale = true;
        switch (op) {
            case 0: case 1: case 2: giveValue(in); break;
            case 3: case 4: takeValue(in); break;
            case 5: availToTake(in); break;
            case 6: maxTakeReq(in); break;
            case 7: case 8: moveTake(in); break;
            // Runs for 20 of the 256 tag values; otherwise the step only uses up the byte.
            case 9: if (in.U8() < 20) rawTake(in); break;
            case 10: if (in.U8() < 20) rawAck(in); break;
            case 11: setSlack(in); break;
            case 12:
                if (in.U8() < 40) {
                    // The flag and the FIFO's function must change together, as value() predicts
                    // from the flag.
                    picky = !picky;
                    iFifo.SetCtrlValueFunc(picky ? pickyValue : defaultFunc);
                    kivfuzz::Trace::Get().Add("SetCtrlValueFunc(%s)", picky ? "picky" : "default");
                } else {
                    flush(in);
                }
                break;
            default: badDirection(in); break;
        }
    }

public:
    // Declared after iFifo and so initialised from it, before an operation can replace the
    // function.
    CtrlValueFunc defaultFunc = iFifo.GetCtrlValueFunc();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // Rings of 1 to 24 records. At the starting slack of two records a give needs at least four,
    // one spare, two slack and one to write; smaller rings refuse until SetSlack lowers it.
    Harness h(1 + in.U8() % 24);
    h.Run(in);
    return 0;
}
