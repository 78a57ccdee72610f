// Bidirectional lock-free ring FIFO of fixed-size elements (KIVbiFiFoBase), its typed sample
// form (TSbiFiFo), and the versioned counts store that giver and taker share without a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "KIVExport.h"
#include "KIVSampleTypes.h"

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

// The counts, kept so that the giver and the taker each write lines of their own while data
// flows forward, and so that every other change is one atomic step over both.
//
// Each side has a word on its own line, naming the record that holds its part of the counts:
//   giver: the forward give end F = fwdFill + D, the reverse give end B = D - revFill, and
//          outstanding;
//   taker: takePos, a move count D (grown by every forward move, shrunk by every reverse one),
//          takeHeld and elemPhase.
// fwdFill = F - D and revFill = D - B (32-bit wrapping arithmetic, exact for any count), so a
// take changes only the taker's part and a forward give only the giver's. A word is a version
// that grows at every change, a record index and, while a change over both words is under way,
// a descriptor of that change.
//
// The records a word can name: one of the side's own two (written only by that side's thread,
// on the side's line), or one of six shared slots that each hold a whole record and that a
// general Commit fills, claiming the slot first so that no other writer fills it too.
//
// Commit changes both words at once by a two-word compare-and-swap with descriptors: it puts its
// descriptor in the giver's word, then in the taker's, decides, and writes both new words; any
// thread that meets a descriptor completes that change before going on, so no thread ever waits
// for another. Every Commit gives both words new versions, so a side that computed from an older
// view of the other side fails its exchange and starts over.
//
// The side paths (SideBegin, SideRefresh, SideCommit) serve the forward operations: a side
// computes from its own record and a cached view of the other side, and publishes by one
// compare-and-exchange of its own word. The FIFO uses them only for operations whose other-side
// inputs can only have moved in their favour since the view was read (see KIVbiFiFoBase).
class FifoCountsCell {
public:
    static constexpr int kNumSlots = 6;
    static constexpr int kMaxProbes = 12;
    enum : int { kGiverSide = 0, kTakerSide = 1 };

    FifoCountsCell();
    FifoCountsCell(const FifoCountsCell&) = delete;
    FifoCountsCell& operator=(const FifoCountsCell&) = delete;

    // A consistent copy of the current record. SnapshotFor(side) reads the same record from the
    // side's word first, so that a look by one side does not race the other side's stream.
    FifoCounts Snapshot();
    FifoCounts SnapshotFor(int side);
    // Publishes next if the current record still equals expected; false when it does not, when
    // another writer won the race, or when no free slot turned up. A commit of the record it
    // expects changes nothing and only confirms it.
    bool Commit(const FifoCounts& expected, const FifoCounts& next);

    // The read-modify-commit of one update: PinCurrent copies the current record and returns a
    // token naming the giver's word it was read under; CommitPinned fails at once when that word
    // has moved, and otherwise commits as Commit does. Unpin drops the token; nothing is held.
    int64_t PinCurrent(FifoCounts& copy);
    bool CommitPinned(int64_t token, const FifoCounts& expected, const FifoCounts& next);
    void Unpin(int64_t /*token*/) {}

    // Inspection, for tests and debugging: the shared slot that the last general commit filled,
    // while a word still names it (-1 once both sides have gone on to their own records), and a
    // shared slot's state: 1 while a word names it, -1 while a writer has claimed it, 0 otherwise.
    int64_t CurrentIndex() const {
        for (const SideLine& line : iSideLines) {
            const uint64_t r = recOf(line.word.load(std::memory_order_acquire));
            if (r < kOwnRec) return static_cast<int64_t>(r);
        }
        return -1;
    }
    int64_t SlotRefs(int slot) const;

private:
    friend class KIVbiFiFoBase;
    // A side's own path; each side's calls come from one thread at a time. SideBegin fills next
    // from the side's record and its view of the other side (read now if it has none);
    // SideRefresh reads the other side again and refills it; SideCommit publishes next, which
    // must keep the other side's part as the view has it. Each returns false where the caller
    // must take the general path instead (a Commit under way or done since, or a lost exchange).
    // Defined inline in the source, where the FIFO's operations use them; unexported like the
    // members below.
    template <int kSide>
    inline bool SideBegin(FifoCounts& next);
    template <int kSide>
    inline bool SideRefresh(FifoCounts& next);
    template <int kSide>
    inline bool SideCommit(const FifoCounts& next);
    // The quick form of the own path, for the forward stream's operations, which compute the
    // side's new record straight from its record and view: SideQuick returns the side's private
    // state while its word is the one it last wrote (null otherwise: the caller goes the usual
    // way), and SidePublish writes a new record of the side's and exchanges its word to it (false
    // when the exchange is lost). SideCommit publishes through SidePublish as well.
    struct SidePrivate;
    template <int kSide>
    inline SidePrivate* SideQuick();
    template <int kSide>
    inline bool SidePublish(int32_t r0, int32_t r1, int32_t r2, int32_t r3);

    // Word layout: bits 0-2 the record (0-5 shared slots, 6-7 the side's own two), bit 3 set
    // while a descriptor is in the word, bits 4-5 the descriptor, the rest the version.
    static constexpr uint64_t kRecMask = 7;
    static constexpr uint64_t kDescFlag = 8;
    static constexpr int kDescShift = 4;
    static constexpr int kVersionShift = 6;
    static constexpr uint64_t kOwnRec = 6;
    static constexpr int kNumDescs = 4;
    static constexpr int kGiverFields = 3;  // F, B, outstanding
    static constexpr int kTakerFields = 4;  // takePos, D, takeHeld, elemPhase

    struct alignas(64) SideLine {
        std::atomic<uint64_t> word{0};
        std::atomic<int32_t> own[2][4];
    };
    struct alignas(32) SharedSlot {
        std::atomic<int32_t> claim{0};
        std::atomic<int32_t> giver[kGiverFields];
        std::atomic<int32_t> taker[kTakerFields];
    };
    static_assert(sizeof(SharedSlot) == 32, "two slots per line");
    struct alignas(64) Desc {
        std::atomic<int32_t> claim{0};
        std::atomic<int32_t> slot{0};
        std::atomic<uint64_t> seq{0};
        std::atomic<uint64_t> expGiver{0}, expTaker{0};
        std::atomic<uint64_t> status{0};  // seq << 2 | state
    };
    // A side's private state, touched only by that side's thread: its last word and record, and
    // its view of the other side.
    struct alignas(64) SidePrivate {
        uint64_t last = ~uint64_t(0);  // no word yet: the first call reads the record
        int32_t rec[4] = {0, 0, 0, 0};
        int32_t view[4] = {0, 0, 0, 0};
        bool viewValid = false;
    };

    static uint64_t versionOf(uint64_t w) { return w >> kVersionShift; }
    static uint64_t recOf(uint64_t w) { return w & kRecMask; }
    static bool isDesc(uint64_t w) { return (w & kDescFlag) != 0; }
    static uint64_t withVersion(uint64_t version, uint64_t rec) { return version << kVersionShift | rec; }
    // Copies the side's record named by w; false when the word has moved meanwhile.
    inline bool readRec(int side, uint64_t w, int32_t* rec) const;
    // A consistent pair of words and records, completing any change under way; the side first
    // read is the one whose word is read twice.
    inline void readBoth(int first, uint64_t& wg, uint64_t& wt, int32_t* g, int32_t* t);
    inline static FifoCounts combine(const int32_t* g, const int32_t* t);
    // These are defined inline in the source, for the members there: declared inline here too,
    // so that they stay unexported whether or not the compiler keeps an out-of-line copy.
    // help completes the change whose descriptor the word w of side holds (returning at once
    // when the word no longer holds it); complete carries change seq of descriptor d through.
    inline void help(int side, uint64_t w);
    inline void complete(int d, uint64_t seq, uint64_t expG, uint64_t expT, int slot);
    // Both words from expG, expT to the shared slot (already filled); false when either moved.
    inline bool swapBoth(uint64_t expG, uint64_t expT, int slot);
    inline bool refreshView(int side);

    SideLine iSideLines[2];
    SharedSlot iSlots[kNumSlots];
    Desc iDescs[kNumDescs];
    SidePrivate iPrivate[2];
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

    // Runs change(next) on a copy of a fresh snapshot and commits it, until a commit succeeds. A
    // throw from change leaves the counts untouched.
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

    // Runs step on the counts and commits what it made; step returns the code of its refusal, or
    // null. With own set, the side's own path goes first: step runs on the side's view of the
    // other side, and once more on a fresh view if it refuses. Wherever that path cannot decide,
    // the general update runs step on fresh counts, and a refusal there throws. Defined in the
    // source, where the operations use it.
    template <int kSide, class Step>
    inline void applyStep(bool own, Step&& step);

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
    // outstanding take request holds (false, and the counts as they were).
    static bool cutOtherDir(FifoCounts& c, int dir, int64_t limit);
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
