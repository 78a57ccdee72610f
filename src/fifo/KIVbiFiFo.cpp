// The bidirectional ring FIFO: the versioned counts store and every give, take, query and move.
#include "KIVbiFiFo.h"

#include <climits>
#include <cpuid.h>
#include <cstring>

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
    iRefs[0].Set(1);  // slot 0 holds the all-zero record and is current
}

namespace {
// PREFETCHW, where the processor has it (CPUID 8000_0001h ECX bit 8): fetches a line ready to be
// written, so that a later write to it needs no second trip to the core that last wrote it.
bool hasPrefetchW() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 8)) != 0;
}
const bool sHasPrefetchW = hasPrefetchW();

inline void prefetchForWrite(const void* p) {
    if (sHasPrefetchW)
        asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
    else
        __builtin_prefetch(p, 1, 3);
}

// Raises a live count r to r + 1; false when the slot is not live or the count moved meanwhile.
// The first try assumes the usual count of 1 (current, nobody else pinning), which saves a read
// that would fetch the cache line once to read it and again to write it.
inline bool pinSlot(Sys_AtomicIntPtr& refs) {
    if (refs.CompareAndExchange(1, 2)) return true;
    const int64_t r = refs.Get();
    return r > 0 && refs.CompareAndExchange(r, r + 1);
}
}  // namespace

// Both ask for the cell's three lines before touching any: after the other party's last update
// each is on its core, and fetched one after another (the index, then the pin, then the record)
// every one would cost a round trip of its own. A snapshot only reads the records; an update
// writes them too.
FifoCounts FifoCountsCell::Snapshot() {
    prefetchForWrite(&iRefs[0]);
    __builtin_prefetch(&iRecordLines[0], 0, 3);
    __builtin_prefetch(&iRecordLines[1], 0, 3);
    __builtin_prefetch(&iRecordLines[2], 0, 3);
    FifoCounts copy;
    Unpin(pinCurrent(copy));
    return copy;
}

int64_t FifoCountsCell::PinCurrent(FifoCounts& copy) {
    prefetchForWrite(&iRefs[0]);
    prefetchForWrite(&iRecordLines[0]);
    prefetchForWrite(&iRecordLines[1]);
    prefetchForWrite(&iRecordLines[2]);
    return pinCurrent(copy);
}

// A slot read from a stale index may meanwhile hold a record that a failing commit filled and
// never made current; the pin counts only while the slot is still the current one.
int64_t FifoCountsCell::pinCurrent(FifoCounts& copy) {
    for (;;) {
        const int64_t i = iCurrent.GetAcquire();
        if (!pinSlot(iRefs[i])) continue;
        if (iCurrent.GetAcquire() != i) {
            Unpin(i);
            continue;
        }
        copy = record(i);
        return i;
    }
}

bool FifoCountsCell::Commit(const FifoCounts& expected, const FifoCounts& next) {
    const int64_t i = iCurrent.GetAcquire();
    if (!pinSlot(iRefs[i])) return false;
    if (record(i) != expected) {
        Unpin(i);
        return false;
    }
    return publish(i, next);
}

bool FifoCountsCell::CommitPinned(int64_t slot, const FifoCounts& expected, const FifoCounts& next) {
    if (iCurrent.GetAcquire() == slot) return publish(slot, next);
    Unpin(slot);
    return Commit(expected, next);
}

bool FifoCountsCell::publish(int64_t i, const FifoCounts& next) {
    Sys_AtomicIntPtr& cur = iRefs[i];
    int64_t c = iProbe.Increment();
    if (c < 0) c = -c;
    int64_t j = c % kNumSlots;
    bool claimed = false;
    for (int probe = 0; probe < kMaxProbes; ++probe) {
        if (iRefs[j].CompareAndExchange(0, -1)) {
            claimed = true;
            break;
        }
        j = (j == kNumSlots - 1) ? 0 : j + 1;
    }
    if (!claimed) {
        cur.Decrement();
        return false;
    }
    Sys_AtomicIntPtr& fresh = iRefs[j];
    record(j) = next;
    // Release: a reader that pins the slot sees the record written above.
    fresh.SetRelease(1);
    if (iCurrent.CompareAndExchange(i, j)) {
        cur.Add(-2);  // our pin and its being current, in one step
        return true;
    }
    fresh.Decrement();
    cur.Decrement();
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
        +XError("CORE_MEM_ALLOC_FAILED", "str className", "KIVbiFiFoBase", "str methodName", "KIVbiFiFoBase",
                "int32 bytesRequested", bufLenBytes, "int32 memAllocID", 0, nullptr);
    }
    // A zero element size or length would divide by zero in every position computation.
    if (elemSize <= 0 || bufLenBytes <= 0 || bufLenBytes % elemSize != 0) KivRaise("AFIFO_BAD_BUFLEN", nullptr);
    resetCounts();
}

KIVbiFiFoBase::~KIVbiFiFoBase() = default;

void KIVbiFiFoBase::SetFifoName(const char* name) {
    std::memset(iName, 0, sizeof iName);
    if (name) std::strncpy(iName, name, kNameSize - 1);
    iName[kNameSize - 1] = '\0';
}

void KIVbiFiFoBase::checkDir(int dir) {
    if (dir != kFifoForward && dir != kFifoReverse) KivRaise("AFIFO_ILL_DIRVAL", nullptr);
}

void KIVbiFiFoBase::raiseFifo(const char* code) const { KivRaise(code, "str Fifo", iName, nullptr); }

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
        if (b > freeBytes(fill)) raiseFifo("AFIFO_GIVE_OVERRUN");
        fill += b;
        cutOtherDir(c, dir, static_cast<int64_t>(L) - E - fill);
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
        if (pos < 0 || pos + b > L) raiseFifo("AFIFO_TAKE_BOUNDS");
        // A region reaching back behind the take position (a negative offset) holds only its
        // part on the asked side.
        const int64_t reach = b + o > 0 ? b + o : 0;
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
