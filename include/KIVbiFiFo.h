// Bidirectional lock-free ring FIFO of fixed-size elements (KIVbiFiFoBase), its typed sample
// form (TSbiFiFo), and the versioned counts store that giver and taker share without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "KIVExport.h"
#include "KIVSampleTypes.h"
#include "SysAtomic.h"

KIV_API_BEGIN

// The counts of a FIFO, all in bytes. Six 32-bit fields, in this order (the counts cell copies
// them field by field).
struct FifoCounts {
    int32_t takePos;      // byte offset of the take position, 0 <= takePos < buffer length
    int32_t revFill;      // bytes behind the take position that can be taken in reverse
    int32_t fwdFill;      // bytes ahead of the take position that can be taken forward
    int32_t elemPhase;    // carried for derived classes (samples consumed of the current element)
    int32_t outstanding;  // bytes requested by the giver and not yet acknowledged
    // How far the taker's unacknowledged request reaches from the take position, in bytes:
    // > 0 forward, < 0 reverse, 0 when none is held. No give cuts the other direction's data
    // below it, and no acknowledgement may move the take position past it.
    int32_t takeHeld = 0;
};

inline bool operator==(const FifoCounts& a, const FifoCounts& b) {
    return a.takePos == b.takePos && a.revFill == b.revFill && a.fwdFill == b.fwdFill &&
           a.elemPhase == b.elemPhase && a.outstanding == b.outstanding && a.takeHeld == b.takeHeld;
}
inline bool operator!=(const FifoCounts& a, const FifoCounts& b) { return !(a == b); }

// Six slots, one of them current, and a current word holding the current slot's index with a
// version that grows at every publication. A writer fills a slot that is not current, claiming it
// first so that no other writer fills it too, and publishes it by compare-and-exchange of the
// current word. Readers take no pin: they copy the current slot and read the word again, and
// the copy stands when the word has not moved (a slot is only ever rewritten once it is no
// longer current, and the version never repeats). A reader writes no shared line, and an update
// costs one claim and one compare-and-exchange. The word and the two slots that updates fill
// first share one cache line, so an update or a look after the other party's update waits for
// that one line to come over from the other core.
class FifoCountsCell {
public:
    static constexpr int kNumSlots = 6;
    static constexpr int kMaxProbes = 12;
    FifoCountsCell();
    FifoCountsCell(const FifoCountsCell&) = delete;
    FifoCountsCell& operator=(const FifoCountsCell&) = delete;

    // A consistent copy of the current record.
    FifoCounts Snapshot();
    // Publishes next if the current record still equals expected; false when it does not, when
    // another writer won the race, or when no free slot turned up.
    bool Commit(const FifoCounts& expected, const FifoCounts& next);

    // The read-modify-commit of one update: PinCurrent copies the current record and returns a
    // token naming the word it was read under; CommitPinned then publishes only if that word is
    // still current (nothing was committed since, so the record is unchanged and the comparison
    // is skipped). Unpin drops the token; nothing is held, so it costs nothing.
    int64_t PinCurrent(FifoCounts& copy);
    bool CommitPinned(int64_t token, const FifoCounts& expected, const FifoCounts& next);
    void Unpin(int64_t /*token*/) {}

    // Inspection, for tests and debugging: the current slot, and a slot's state as 1 while it is
    // current, -1 while a writer has claimed it, 0 otherwise (no slot is ever pinned).
    int64_t CurrentIndex() const { return iLines[0].current.GetAcquire() & kIndexMask; }
    int64_t SlotRefs(int slot) const;

private:
    static constexpr int64_t kIndexMask = 7;
    static constexpr int kVersionShift = 3;
    static constexpr int kFields = 6;

    // Claims a slot that is not current, fills it with next and makes it current in place of the
    // word w; false when the word moved or no slot could be claimed.
    // Both are defined inline in the source, for the members there: declared inline here too, so
    // that they stay unexported whether or not the compiler keeps an out-of-line copy.
    inline bool publish(int64_t w, const FifoCounts& next);
    inline int64_t readCurrent(FifoCounts& copy) const;

    // One line per pair of slots: their two claims and two records. The first line also holds
    // the current word; the other two serve only while a slot of the first is claimed by a
    // writer that lost the race (so that no writer ever waits for another).
    struct alignas(64) PairLine {
        Sys_AtomicIntPtr current;  // used in the first line only
        std::atomic<int32_t> claim[2];
        std::atomic<int32_t> field[2][kFields];
    };
    static_assert(sizeof(PairLine) == 64, "one line per pair");
    std::atomic<int32_t>* fields(int64_t slot) { return iLines[slot / 2].field[slot % 2]; }
    const std::atomic<int32_t>* fields(int64_t slot) const { return iLines[slot / 2].field[slot % 2]; }
    std::atomic<int32_t>& claim(int64_t slot) { return iLines[slot / 2].claim[slot % 2]; }
    PairLine iLines[kNumSlots / 2];
};

// Directions of every FIFO operation.
enum : int { kFifoForward = 1, kFifoReverse = -1 };

// A ring of elements over memory the creator supplies and frees. Counts at the interface are
// elements; inside they are bytes, in 32-bit signed arithmetic. One giver and one taker, on
// different threads, work on it without a lock.
//
// A new FIFO withholds a slack of 2 elements from the giver besides the one element that always
// separates the two directions: a ring of N elements takes at most N - 3 in one direction
// (SetSlack changes it; a negative slack counts as 0).
//
// A give region is contiguous: ReqGivePtr and ReqExtGivePtr never cross the ring's end (nor the
// take position) and refuse with "AFIFO_GIVE_OVERRUN" what would, however much room AvailToGive
// reports; MaxGiveReq tells the room up to the end. To give across the end, use
// ReqExtDualGivePtr, which hands out the piece up to the end and the wrapped rest at the start.
// A take region does not wrap either ("AFIFO_TAKE_WRAPPED"); take the rest after acknowledging.
//
// Each side's region is its own until it acknowledges: a give in one direction overwrites the
// far end of the other direction's data, but never the part that an outstanding take request
// covers (such a give is refused with "AFIFO_GIVE_OVERRUN", and AvailToGive and MaxGiveReq
// count the held part as taken). An acknowledgement of more than was requested is refused
// ("AFIFO_GIVE_OVERRUN" for a give, "AFIFO_TAKE_UNDERRUN" for a take) and changes nothing.
class KIVbiFiFoBase {
protected:
    virtual void* ReqGivePtrVoid(int32_t n, int dir);
    virtual void* ReqExtGivePtrVoid(int32_t n, int dir);
    virtual void* ReqExtDualGivePtrVoid(int32_t n, int dir, void** second, int32_t* wrapElems);
    virtual void AckGivePtrVoid(void* p, int32_t n, int dir);
    // A take request is held until the taker acknowledges it, moves the take position, makes a
    // new request or the FIFO is flushed; the acknowledgement may move up to offset + n elements.
    // The offset counts away from the take position in the direction taken; a negative one is
    // refused ("AFIFO_TAKE_BOUNDS").
    virtual void* ReqTakePtrVoid(int32_t n, int dir);
    virtual void* ReqOffsetTakePtrVoid(int32_t offset, int32_t n, int dir);
    virtual void AckTakePtrVoid(void* p, int32_t n, int dir);

public:
    // Refuses a null buffer ("CORE_MEM_ALLOC_FAILED"), and an element size of zero or less, a
    // length of zero or less, or a length that is not a multiple of the element size
    // ("AFIFO_BAD_BUFLEN").
    KIVbiFiFoBase(char* buf, int32_t bufLenBytes, int32_t elemSize);
    virtual ~KIVbiFiFoBase();

    // Who may call what. The declarations keep their slot order, so each says its side:
    //   giver:  the give requests and acknowledgements (protected above, typed in TSbiFiFo),
    //           AvailToGive, MaxGiveReq, MoveGivePtr;
    //   taker:  the take requests and acknowledgements, AvailToTake, MaxTakeReq,
    //           MaxOffsetTakeReq, MoveTakePtr;
    //   either side, any time: Size, NFilled, OutstandingElems, ElemsInFifo, GetElemSize,
    //           GetCounts (each a consistent snapshot of the counts);
    //   either side while both are quiet (no request outstanding, the other side not calling):
    //           Flush, FlushElemsInDir, SetSlack, TouchEachPageOfFifoMemory, SetFifoName.
    virtual int32_t Size();  // bytes; any time
    virtual void Flush();    // while both sides are quiet
    virtual void FlushElemsInDir(int32_t n, int dir);  // while both sides are quiet
    virtual int32_t NFilled();           // any time
    virtual int32_t OutstandingElems();  // any time
    virtual void SetSlack(int32_t n);    // while both sides are quiet
    virtual void TouchEachPageOfFifoMemory();  // while both sides are quiet
    virtual int32_t AvailToGive(int dir);      // giver
    virtual int32_t MaxGiveReq(int dir);       // giver
    virtual void MoveGivePtr(int32_t n, int dir);  // giver
    virtual int32_t AvailToTake(int dir);      // taker
    virtual int32_t ElemsInFifo(int dir);      // any time
    virtual int32_t MaxTakeReq(int dir);       // taker
    virtual int32_t MaxOffsetTakeReq(int32_t offset, int dir);  // taker
    virtual void MoveTakePtr(int32_t n, int dir);  // taker
    virtual int32_t GetElemSize() const;       // any time

    void SetFifoName(const char* name);
    char* GetFifoName() { return iName; }
    int32_t GetFifoNameSize() const { return kNameSize; }

    // The current counts (bytes), for inspection.
    FifoCounts GetCounts() { return iCounts.Snapshot(); }

    KIVbiFiFoBase(const KIVbiFiFoBase&) = delete;
    KIVbiFiFoBase& operator=(const KIVbiFiFoBase&) = delete;

protected:
    static constexpr int32_t kNameSize = 32;

    static void checkDir(int dir);
    // Raises code with "str Fifo" = the name.
    [[noreturn]] void raiseFifo(const char* code) const;
    // n elements in bytes; a negative count or one whose byte count leaves 32 bits raises code.
    int32_t elemBytes(int32_t n, const char* code) const;

    // Runs change(next) on a copy of a fresh snapshot and commits it, until a commit succeeds. A throw from change leaves the counts untouched. The commit succeeds only
    // if nothing was committed since the snapshot, so no comparison is needed.
    template <class Change>
    auto updateCounts(Change&& change) {
        for (;;) {
            FifoCounts next;
            const int64_t token = iCounts.PinCurrent(next);
            const FifoCounts snap = next;
            auto result = change(next);
            if (iCounts.CommitPinned(token, snap, next)) return result;
        }
    }

    int32_t iBufLen;
    int32_t iElemSize;
    char* iBuf;
    char* iBufEnd;
    int32_t iSlack;
    char iName[kNameSize];
    FifoCountsCell iCounts;

    // Bytes of each direction's data that the taker's outstanding request covers.
    static int32_t heldBytes(const FifoCounts& c, int dir) {
        return dir == kFifoForward ? (c.takeHeld > 0 ? c.takeHeld : 0) : (c.takeHeld < 0 ? -c.takeHeld : 0);
    }

private:
    void resetCounts();
    // A give towards dir leaves limit bytes (L - E - everything given that way) for the data of
    // the other direction: cuts that data to it, and refuses when it would cut into the part an
    // outstanding take request holds.
    void cutOtherDir(FifoCounts& c, int dir, int64_t limit) const;
    // Bytes a give towards dir may add without cutting into the other direction's held part.
    int64_t unheldBytes(const FifoCounts& c, int dir) const {
        const int32_t fill = dir == kFifoForward ? c.fwdFill : c.revFill;
        return static_cast<int64_t>(iBufLen) - iElemSize - fill - heldBytes(c, -dir);
    }
    // True when extending the forward request by b bytes would let the forward data and the
    // outstanding bytes meet the take position (more than L - E bytes in all).
    bool exceedsRing(const FifoCounts& c, int32_t b) const {
        return static_cast<int64_t>(c.fwdFill) + c.outstanding + b > static_cast<int64_t>(iBufLen) - iElemSize;
    }
    // Bytes a give in the direction of fill may still add (may be negative); 64-bit so that any
    // slack cannot overflow it.
    int64_t freeBytes(int32_t fill) const {
        return static_cast<int64_t>(iBufLen) - iElemSize - fill - iSlack;
    }
};

// The typed face of the FIFO: the same operations handing out pointers to T. One element is one
// frame of interleaved samples, so an element holds GetSampsPerElem() values of T.
template <class T>
class TSbiFiFo : public KIVbiFiFoBase {
public:
    TSbiFiFo(char* buf, int32_t bufLenBytes, int32_t elemSize) : KIVbiFiFoBase(buf, bufLenBytes, elemSize) {}

    virtual T* ReqGivePtr(int32_t n, int dir) { return static_cast<T*>(ReqGivePtrVoid(n, dir)); }
    virtual T* ReqExtGivePtr(int32_t n, int dir) { return static_cast<T*>(ReqExtGivePtrVoid(n, dir)); }
    virtual T* ReqExtDualGivePtr(int32_t n, int dir, T** second, int32_t* wrapElems) {
        void* s = nullptr;
        T* first = static_cast<T*>(ReqExtDualGivePtrVoid(n, dir, &s, wrapElems));
        *second = static_cast<T*>(s);
        return first;
    }
    virtual void AckGivePtr(T* p, int32_t n, int dir) { AckGivePtrVoid(p, n, dir); }
    virtual T* ReqTakePtr(int32_t n, int dir) { return static_cast<T*>(ReqTakePtrVoid(n, dir)); }
    virtual T* ReqOffsetTakePtr(int32_t offset, int32_t n, int dir) {
        return static_cast<T*>(ReqOffsetTakePtrVoid(offset, n, dir));
    }
    virtual void AckTakePtr(T* p, int32_t n, int dir) { AckTakePtrVoid(p, n, dir); }
    virtual int32_t GetSampsPerElem() { return GetElemSize() / static_cast<int32_t>(sizeof(T)); }
};

extern template class TSbiFiFo<KIVfltSample>;

KIV_API_END
