// The bidirectional ring FIFO: the versioned counts store and every give, take, query and move.
#include "KIVbiFiFo.h"

#include <climits>
#include <cstring>

#include "CpuFeatures.h"
#include "XError.h"

template class TSbiFiFo<KIVfltSample>;

namespace {
// Contiguous bytes from the forward give position p up to the buffer end or the take position.
inline int32_t fwdRoom(int32_t p, int32_t takePos, int32_t L) { return p < takePos ? takePos - p : L - p; }
// Contiguous bytes below the reverse give position p down to the buffer start or the take position.
inline int32_t revRoom(int32_t p, int32_t takePos, int32_t L) {
    if (p > takePos) return p - takePos;
    if (p == 0) return L - takePos;
    return p;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// FifoCountsCell

FifoCountsCell::FifoCountsCell() {
    // Word 0: slot 0, version 0, holding the all-zero record.
    for (PairLine& line : iLines) {
        line.current.Set(0);
        for (int k = 0; k < 2; ++k) {
            line.claim[k].store(0, std::memory_order_relaxed);
            for (auto& f : line.field[k]) f.store(0, std::memory_order_relaxed);
        }
    }
}

namespace {
// PREFETCHW, where the processor has it (CPUID 8000_0001h ECX bit 8): fetches a line ready to be
// written, so that a later write to it needs no second trip to the core that last wrote it.
const bool sHasPrefetchW = kivcpu::Detected().prefetchw;

inline void prefetchForWrite(const void* p) {
    if (sHasPrefetchW)
        asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
    else
        __builtin_prefetch(p, 1, 3);
}
}  // namespace

int64_t FifoCountsCell::SlotRefs(int slot) const {
    if (iLines[slot / 2].claim[slot % 2].load(std::memory_order_acquire) != 0) return -1;
    return CurrentIndex() == slot ? 1 : 0;
}

// Why a copy taken between two equal reads of the word is the record of that word: a writer
// fills slot j only after it has claimed j and then seen the word name another slot, that is,
// a word later than any that named j before. Its stores are releases, so if one of our (acquire)
// loads of the fields reads one of them, that sight of the later word happens before our second
// read of the word, which then cannot return the older word (read-read coherence). Versions never
// repeat (61 bits), so an equal word is the same publication. The first read is an acquire too:
// it pairs with the publishing exchange, so the record and everything the publisher wrote before
// it (the elements in the buffer) are visible. On x86-64 all of these are plain moves.
// Inline: the calls below then stay inside this unit instead of going through the library's
// symbol table.
inline int64_t FifoCountsCell::readCurrent(FifoCounts& copy) const {
    // Field by field into the caller's record: gathered in a local array and copied as a whole,
    // the wide reload of narrow stores would stall store forwarding on every look.
    const Sys_AtomicIntPtr& current = iLines[0].current;
    for (;;) {
        const int64_t w = current.GetAcquire();
        const std::atomic<int32_t>* f = fields(w & kIndexMask);
        copy.takePos = f[0].load(std::memory_order_acquire);
        copy.revFill = f[1].load(std::memory_order_acquire);
        copy.fwdFill = f[2].load(std::memory_order_acquire);
        copy.elemPhase = f[3].load(std::memory_order_acquire);
        copy.outstanding = f[4].load(std::memory_order_acquire);
        copy.takeHeld = f[5].load(std::memory_order_acquire);
        if (current.GetAcquire() == w) return w;
    }
}

FifoCounts FifoCountsCell::Snapshot() {
    FifoCounts copy;
    readCurrent(copy);
    return copy;
}

// An update goes on to claim and fill a slot of the word's line and to exchange the word: the
// line is fetched ready to be written, so the read does not fetch it once to read and again to
// write.
int64_t FifoCountsCell::PinCurrent(FifoCounts& copy) {
    prefetchForWrite(&iLines[0]);
    return readCurrent(copy);
}

bool FifoCountsCell::Commit(const FifoCounts& expected, const FifoCounts& next) {
    FifoCounts cur;
    const int64_t w = readCurrent(cur);
    if (cur != expected) return false;
    return publish(w, next);
}

bool FifoCountsCell::CommitPinned(int64_t token, const FifoCounts& /*expected*/, const FifoCounts& next) {
    // The exchange from token fails if anything was committed since the copy, so the record the
    // caller computed from is still the current one whenever it succeeds.
    return publish(token, next);
}

inline bool FifoCountsCell::publish(int64_t w, const FifoCounts& next) {
    Sys_AtomicIntPtr& current = iLines[0].current;
    const int64_t cur = w & kIndexMask;
    int j = cur == 0 ? 1 : 0;  // the word's line first, then on round the ring
    for (int probe = 0; probe < kMaxProbes; ++probe, j = (j == kNumSlots - 1) ? 0 : j + 1) {
        if (j == cur) continue;
        std::atomic<int32_t>& c = claim(j);
        int32_t freeClaim = 0;
        if (!c.compare_exchange_strong(freeClaim, 1, std::memory_order_acq_rel)) continue;
        // Published meanwhile by a writer that held the claim before us: not ours to fill.
        if ((current.GetAcquire() & kIndexMask) == j) {
            c.store(0, std::memory_order_release);
            continue;
        }
        std::atomic<int32_t>* f = fields(j);  // release stores: see readCurrent
        f[0].store(next.takePos, std::memory_order_release);
        f[1].store(next.revFill, std::memory_order_release);
        f[2].store(next.fwdFill, std::memory_order_release);
        f[3].store(next.elemPhase, std::memory_order_release);
        f[4].store(next.outstanding, std::memory_order_release);
        f[5].store(next.takeHeld, std::memory_order_release);
        const int64_t fresh = (((w >> kVersionShift) + 1) << kVersionShift) | j;
        const bool ok = current.CompareAndExchange(w, fresh);
        c.store(0, std::memory_order_release);
        return ok;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// KIVbiFiFoBase: construction, names, helpers

KIVbiFiFoBase::KIVbiFiFoBase(char* buf, int32_t bufLenBytes, int32_t elemSize)
    : iBufLen(bufLenBytes),
      iElemSize(elemSize),
      iBuf(buf),
      iBufEnd(buf ? buf + (bufLenBytes > 0 ? bufLenBytes : 0) : nullptr),
      iSlack(0) {
    KIVbiFiFoBase::SetSlack(2);
    SetFifoName("Unnamed");
    if (!buf) {
        XRaise("CORE_MEM_ALLOC_FAILED", XStr{"className"}, "KIVbiFiFoBase", XStr{"methodName"}, "KIVbiFiFoBase",
               XInt32{"bytesRequested"}, bufLenBytes, XInt32{"memAllocID"}, 0);
    }
    // A zero element size or length would divide by zero in every position computation.
    if (elemSize <= 0 || bufLenBytes <= 0 || bufLenBytes % elemSize != 0) XRaise("AFIFO_BAD_BUFLEN");
    resetCounts();
}

KIVbiFiFoBase::~KIVbiFiFoBase() = default;

void KIVbiFiFoBase::SetFifoName(const char* name) {
    std::memset(iName, 0, sizeof iName);
    if (name) std::strncpy(iName, name, kNameSize - 1);
    iName[kNameSize - 1] = '\0';
}

void KIVbiFiFoBase::checkDir(int dir) {
    if (dir != kFifoForward && dir != kFifoReverse) XRaise("AFIFO_ILL_DIRVAL");
}

void KIVbiFiFoBase::raiseFifo(const char* code) const { XRaise(code, XStr{"Fifo"}, iName); }

int32_t KIVbiFiFoBase::elemBytes(int32_t n, const char* code) const {
    const int64_t b = static_cast<int64_t>(n) * iElemSize;
    if (n < 0 || b > INT32_MAX) raiseFifo(code);
    return static_cast<int32_t>(b);
}

void KIVbiFiFoBase::cutOtherDir(FifoCounts& c, int dir, int64_t limit) const {
    int32_t& other = dir == kFifoForward ? c.revFill : c.fwdFill;
    if (limit < heldBytes(c, -dir)) raiseFifo("AFIFO_GIVE_OVERRUN");
    if (limit < other) other = static_cast<int32_t>(limit < 0 ? 0 : limit);
}

void KIVbiFiFoBase::resetCounts() {
    updateCounts([](FifoCounts& c) {
        c = FifoCounts{};
        return 0;
    });
}

// ---------------------------------------------------------------------------------------------
// Queries and simple setters

int32_t KIVbiFiFoBase::Size() { return iBufLen; }

int32_t KIVbiFiFoBase::GetElemSize() const { return iElemSize; }

// A negative slack would let a give raise its fill past the ring, so it counts as none; a huge
// one saturates and leaves no room.
void KIVbiFiFoBase::SetSlack(int32_t n) {
    const int64_t s = static_cast<int64_t>(n) * iElemSize;
    iSlack = static_cast<int32_t>(s > INT32_MAX ? INT32_MAX : (s < 0 ? 0 : s));
}

void KIVbiFiFoBase::TouchEachPageOfFifoMemory() {}

void KIVbiFiFoBase::Flush() { resetCounts(); }

void KIVbiFiFoBase::FlushElemsInDir(int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_FLUSH_ERR");
    updateCounts([&](FifoCounts& c) {
        int32_t& fill = dir == kFifoForward ? c.fwdFill : c.revFill;
        // The part an outstanding take request covers stays, as it would under a give.
        if (b > fill || b < heldBytes(c, dir)) raiseFifo("AFIFO_FLUSH_ERR");
        fill = b;
        return 0;
    });
}

int32_t KIVbiFiFoBase::NFilled() {
    const FifoCounts c = iCounts.Snapshot();
    return (c.revFill + c.fwdFill) / iElemSize;
}

int32_t KIVbiFiFoBase::OutstandingElems() { return iCounts.Snapshot().outstanding / iElemSize; }

int32_t KIVbiFiFoBase::AvailToTake(int dir) {
    checkDir(dir);
    const FifoCounts c = iCounts.Snapshot();
    return (dir == kFifoForward ? c.fwdFill : c.revFill) / iElemSize;
}

int32_t KIVbiFiFoBase::ElemsInFifo(int dir) { return AvailToTake(dir); }

int32_t KIVbiFiFoBase::AvailToGive(int dir) {
    checkDir(dir);
    const FifoCounts c = iCounts.Snapshot();
    int64_t free = freeBytes(dir == kFifoForward ? c.fwdFill : c.revFill);
    const int64_t unheld = unheldBytes(c, dir);
    if (unheld < free) free = unheld;
    return static_cast<int32_t>((free < 0 ? 0 : (free > INT32_MAX ? INT32_MAX : free)) / iElemSize);
}


int32_t KIVbiFiFoBase::MaxGiveReq(int dir) {
    checkDir(dir);
    const FifoCounts c = iCounts.Snapshot();
    const int32_t L = iBufLen;
    int64_t free;
    int32_t room;
    if (dir == kFifoForward) {
        free = freeBytes(c.fwdFill);
        room = fwdRoom((c.takePos + c.fwdFill) % L, c.takePos, L);
    } else {
        free = freeBytes(c.revFill);
        room = revRoom((L - c.revFill + c.takePos) % L, c.takePos, L);
    }
    const int64_t unheld = unheldBytes(c, dir);
    if (unheld < free) free = unheld;
    if (free < 0) free = 0;
    return static_cast<int32_t>((room < free ? room : free) / iElemSize);
}

int32_t KIVbiFiFoBase::MaxTakeReq(int dir) { return MaxOffsetTakeReq(0, dir); }

int32_t KIVbiFiFoBase::MaxOffsetTakeReq(int32_t offset, int dir) {
    checkDir(dir);
    const FifoCounts c = iCounts.Snapshot();
    // 64-bit so that a far offset cannot overflow; equal to the 32-bit result wherever that fits.
    const int64_t L = iBufLen;
    const int64_t o = static_cast<int64_t>(offset) * iElemSize;
    int64_t r;
    if (dir == kFifoForward) {
        const int64_t q = (c.takePos + o) % L;
        r = c.fwdFill - o;
        if (r + q > L) r = L - q;
    } else {
        int64_t q = (L - o + c.takePos) % L;
        if (q == 0) q = L;
        r = c.revFill - o;
        if (r > q) r = q;
    }
    r /= iElemSize;
    return static_cast<int32_t>(r < INT32_MIN ? INT32_MIN : r);
}

// ---------------------------------------------------------------------------------------------
// Giving

void* KIVbiFiFoBase::ReqGivePtrVoid(int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
    const int32_t L = iBufLen;
    const int32_t E = iElemSize;
    return updateCounts([&](FifoCounts& c) -> void* {
        int32_t start;
        if (dir == kFifoForward) {
            const int32_t p = (c.takePos + c.fwdFill) % L;
            if (b > fwdRoom(p, c.takePos, L) || b > freeBytes(c.fwdFill)) raiseFifo("AFIFO_GIVE_OVERRUN");
            start = p;
            cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.fwdFill - b);
        } else {
            const int32_t p = (L - c.revFill + c.takePos) % L;
            if (b > revRoom(p, c.takePos, L) || b > freeBytes(c.revFill)) raiseFifo("AFIFO_GIVE_OVERRUN");
            start = (L - c.revFill - b + c.takePos) % L;
            cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.revFill - b);
        }
        if (start < 0 || start + b > L) raiseFifo("Give pointer out-of-bounds");
        c.outstanding = b;  // a new request replaces an unacknowledged one
        return iBuf + start;
    });
}

void* KIVbiFiFoBase::ReqExtGivePtrVoid(int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
    const int32_t L = iBufLen;
    const int32_t E = iElemSize;
    return updateCounts([&](FifoCounts& c) -> void* {
        int32_t start;
        if (dir == kFifoForward) {
            // The capacity test leaves the outstanding bytes out, so an extension may reach into
            // the slack; it may never reach the take position, or the ring would overwrite itself.
            const int32_t p = (c.takePos + c.outstanding + c.fwdFill) % L;
            if (b > fwdRoom(p, c.takePos, L) || b > freeBytes(c.fwdFill) || exceedsRing(c, b))
                raiseFifo("AFIFO_GIVE_OVERRUN");
            start = p;
            cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.outstanding - c.fwdFill - b);
        } else {
            const int32_t p = (L - c.revFill - c.outstanding + c.takePos) % L;
            if (b > revRoom(p, c.takePos, L) || b > freeBytes(c.revFill) - c.outstanding)
                raiseFifo("AFIFO_GIVE_OVERRUN");
            start = (L - c.revFill - c.outstanding - b + c.takePos) % L;
            cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.revFill - c.outstanding - b);
        }
        if (start < 0 || start + b > L) raiseFifo("Give pointer out-of-bounds");
        c.outstanding += b;
        return iBuf + start;
    });
}

void* KIVbiFiFoBase::ReqExtDualGivePtrVoid(int32_t n, int dir, void** second, int32_t* wrapElems) {
    checkDir(dir);
    if (dir == kFifoReverse) raiseFifo("ReqExtDualGivePtrVoid doesn't implement reverse");
    const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
    const int32_t L = iBufLen;
    const int32_t E = iElemSize;
    return updateCounts([&](FifoCounts& c) -> void* {
        // No contiguity test here, so the ring bound is what keeps the wrapped piece off the data
        // at the take position.
        if (b > freeBytes(c.fwdFill) || exceedsRing(c, b)) raiseFifo("AFIFO_GIVE_OVERRUN");
        const int32_t p = (c.takePos + c.outstanding + c.fwdFill) % L;
        int32_t wrap = 0;
        if (static_cast<int64_t>(p) + b > L) wrap = static_cast<int32_t>((static_cast<int64_t>(p) + b - L) / E);
        *wrapElems = wrap;
        *second = iBuf;
        cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.outstanding - c.fwdFill - b);
        if (p < 0 || static_cast<int64_t>(p) + (b - wrap * E) > L) raiseFifo("Give pointer out-of-bounds");
        c.outstanding += b;
        return iBuf + p;
    });
}

// Acknowledging more than is outstanding would count bytes nobody requested, and could lift the
// fill past what the other direction was cut to.
void KIVbiFiFoBase::AckGivePtrVoid(void* /*p*/, int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
    updateCounts([&](FifoCounts& c) {
        if (b > c.outstanding) raiseFifo("AFIFO_GIVE_OVERRUN");
        c.outstanding -= b;
        (dir == kFifoForward ? c.fwdFill : c.revFill) += b;
        return 0;
    });
}

void KIVbiFiFoBase::MoveGivePtr(int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
    const int32_t L = iBufLen;
    const int32_t E = iElemSize;
    updateCounts([&](FifoCounts& c) {
        int32_t& fill = dir == kFifoForward ? c.fwdFill : c.revFill;
        // An open give request keeps its bytes: the move may not run into them, and the other
        // direction is cut so that they still fit once acknowledged (without one, this is the
        // plain capacity test and cut).
        if (b > freeBytes(fill) || static_cast<int64_t>(fill) + c.outstanding + b > static_cast<int64_t>(L) - E)
            raiseFifo("AFIFO_GIVE_OVERRUN");
        fill += b;
        cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.outstanding - fill);
        return 0;
    });
}

// ---------------------------------------------------------------------------------------------
// Taking

void* KIVbiFiFoBase::ReqTakePtrVoid(int32_t n, int dir) { return ReqOffsetTakePtrVoid(0, n, dir); }

void* KIVbiFiFoBase::ReqOffsetTakePtrVoid(int32_t offset, int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_TAKE_UNDERRUN");
    // 64-bit so that a far offset cannot overflow; equal to the 32-bit result wherever that fits.
    const int64_t L = iBufLen;
    const int64_t o = static_cast<int64_t>(offset) * iElemSize;
    // The request is committed so that the giver sees it before it could give over the region.
    return updateCounts([&](FifoCounts& c) -> void* {
        int64_t pos;
        if (dir == kFifoForward) {
            if (b + o > c.fwdFill) raiseFifo("AFIFO_TAKE_UNDERRUN");
            pos = (c.takePos + o) % L;
        } else {
            if (b + o > c.revFill) raiseFifo("AFIFO_TAKE_UNDERRUN");
            pos = (L - b - o + c.takePos) % L;
        }
        if (pos + b > L) raiseFifo("AFIFO_TAKE_WRAPPED");
        // A negative offset would reach back behind the take position, into the other
        // direction's data, which the held region cannot protect from the giver's cut.
        if (o < 0 || pos < 0 || pos + b > L) raiseFifo("AFIFO_TAKE_BOUNDS");
        const int64_t reach = b + o;
        c.takeHeld = static_cast<int32_t>(dir == kFifoForward ? reach : -reach);
        return iBuf + pos;
    });
}

// Only what the outstanding request covers may be acknowledged: anything beyond it may already be
// given over, and past the fill it would leave a negative count.
void KIVbiFiFoBase::AckTakePtrVoid(void* /*p*/, int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_TAKE_UNDERRUN");
    const int32_t L = iBufLen;
    updateCounts([&](FifoCounts& c) {
        if (b > heldBytes(c, dir) || b > (dir == kFifoForward ? c.fwdFill : c.revFill))
            raiseFifo("AFIFO_TAKE_UNDERRUN");
        c.takeHeld = 0;
        if (dir == kFifoForward) {
            c.fwdFill -= b;
            c.revFill += b;
            c.takePos = (c.takePos + b) % L;
        } else {
            c.revFill -= b;
            c.fwdFill += b;
            c.takePos = (L - b + c.takePos) % L;
        }
        return 0;
    });
}

void KIVbiFiFoBase::MoveTakePtr(int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_TAKE_UNDERRUN");
    const int32_t L = iBufLen;
    updateCounts([&](FifoCounts& c) {
        c.takeHeld = 0;  // a move ends any request the taker held
        if (dir == kFifoForward) {
            if (b > c.fwdFill) raiseFifo("AFIFO_TAKE_UNDERRUN");
            c.fwdFill -= b;
            c.revFill += b;
            c.takePos = (c.takePos + b) % L;
        } else {
            if (b > c.revFill) raiseFifo("AFIFO_TAKE_UNDERRUN");
            c.revFill -= b;
            c.fwdFill += b;
            c.takePos = (L - b + c.takePos) % L;
        }
        return 0;
    });
}
