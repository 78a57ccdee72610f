// The bidirectional ring FIFO: the versioned counts store and every give, take, query and move.
#include "KIVbiFiFo.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "CpuFeatures.h"
#include "XError.h"

template class TSbiFiFo<KIVfltSample>;

// The own path's pieces and each operation's step are forced inline into the operation: there
// the counts stay in registers, and a step called from two places is not left out of line.
#define KIV_FORCE_INLINE __attribute__((always_inline))

namespace {
// PREFETCHW, where the processor has it (CPUID 8000_0001h ECX bit 8): fetches a line ready to be
// written, so that a later write to it needs no second trip to the core that last read it.
const bool sHasPrefetchW = kivcpu::Detected().prefetchw;

inline void prefetchForWrite(const void* p) {
    if (sHasPrefetchW)
        asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
    else
        __builtin_prefetch(p, 1, 3);
}

// Asks for the lines that begin within the bytes [off, off + n) of the ring of L bytes at buf, at
// most maxLines of them (a run of small requests asks for each line once): ready to be written for the
// giver, which asks for what it will give a little later; for reading for the taker, which asks
// for what it will take next. The fetches from the core that last used those lines then run
// while the side works, instead of one after another behind the exchange that publishes its next
// step.
constexpr int64_t kLineBytes = 64;
constexpr int32_t kAheadBytes = 512;
constexpr int64_t kAheadLines = 16;
constexpr int64_t kRegionLines = 32;
template <bool kForWrite>
inline void prefetchRing(const char* buf, int64_t L, int64_t off, int64_t n, int64_t maxLines = kAheadLines) {
    const int64_t first = (off + kLineBytes - 1) & ~(kLineBytes - 1);
    for (int64_t o = first; o < off + n && o < first + maxLines * kLineBytes; o += kLineBytes) {
        const char* line = buf + (o < L ? o : o % L);
        if (kForWrite)
            prefetchForWrite(line);
        else
            __builtin_prefetch(line, 0, 3);
    }
}

// x mod L for a ring of L bytes (x % L, for every x), without a division for the positions a
// FIFO's counts give, which lie within one ring length beyond the start.
template <class T>
inline T ringMod(T x, T L) {
    if (x >= 0 && x < L) return x;
    if (x >= L && x - L < L) return x - L;
    return x % L;
}
// Contiguous bytes from the forward give position p up to the buffer end or the take position.
inline int32_t fwdRoom(int32_t p, int32_t takePos, int32_t L) { return p < takePos ? takePos - p : L - p; }
// Contiguous bytes below the reverse give position p down to the buffer start or the take position.
inline int32_t revRoom(int32_t p, int32_t takePos, int32_t L) {
    if (p > takePos) return p - takePos;
    if (p == 0) return L - takePos;
    return p;
}
// The bytes of n elements of E bytes where the quick way may take them: n not negative and the
// product within 32 bits (anything else goes the usual way, which refuses it).
inline bool quickBytes(int32_t n, int32_t E, int32_t& b) {
    const int64_t bytes = static_cast<int64_t>(n) * E;
    if (n < 0 || bytes > INT32_MAX) return false;
    b = static_cast<int32_t>(bytes);
    return true;
}
// After a forward give request of b bytes at p, with beyond bytes free behind it: the lines that
// the next request of this size will cover a little later, where there is room for it (so not
// where the taker is reading). A request longer than that asks for its own lines instead, at
// most 32: the giver fills them with narrow stores, of which only a few lines' worth can wait
// for their lines at a time, while these asks go out together (asking for a whole 8 KB block at
// once held the giver up more than it saved). Such a request does not ask for the next one's
// lines as well: in paired runs at 256 and 1024 frames that gained nothing where lines move
// slowly between the two cores, and cost up to a tenth where they move fast.
inline void prefetchGiveAhead(const char* buf, int64_t L, int64_t p, int32_t b, int64_t beyond) {
    if (b > kAheadBytes)
        prefetchRing<true>(buf, L, p, b, kRegionLines);
    else if (beyond >= kAheadBytes + b)
        prefetchRing<true>(buf, L, ringMod<int64_t>(p + b + kAheadBytes, L), b);
}
// After a forward take of b bytes, the take position at pos and fill bytes given ahead of it: what
// the next take of this size reads, as far as it is given and so written already (the line the
// giver may be writing left out).
inline void prefetchTakeAhead(const char* buf, int64_t L, int64_t pos, int64_t fill, int32_t b) {
    prefetchRing<false>(buf, L, pos, std::min<int64_t>(fill - kLineBytes, b));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// FifoCountsCell

FifoCountsCell::FifoCountsCell() {
    // Both words name shared slot 0, version 0, holding the all-zero record.
    for (SideLine& line : iSideLines) {
        line.word.store(0, std::memory_order_relaxed);
        for (auto& rec : line.own)
            for (auto& f : rec) f.store(0, std::memory_order_relaxed);
    }
    for (SharedSlot& s : iSlots) {
        s.claim.store(0, std::memory_order_relaxed);
        for (auto& f : s.giver) f.store(0, std::memory_order_relaxed);
        for (auto& f : s.taker) f.store(0, std::memory_order_relaxed);
    }
}

int64_t FifoCountsCell::SlotRefs(int slot) const {
    if (iSlots[slot].claim.load(std::memory_order_acquire) != 0) return -1;
    for (const SideLine& line : iSideLines)
        if (recOf(line.word.load(std::memory_order_acquire)) == static_cast<uint64_t>(slot)) return 1;
    return 0;
}

// Why a copy taken between two equal reads of a word is the record of that word: a record is
// rewritten only once no word names it any more (a side writes the own record its word does not
// name; a Commit fills a shared slot after claiming it and seeing that neither word names it),
// that is, after a word later than any that named it. The stores are releases, so if one of our
// (acquire) loads of the fields reads one of them, that sight of the later word happens before
// our second read of the word, which then cannot return the older word (read-read coherence).
// Versions never repeat (58 bits), so an equal word is the same publication. The first read is an
// acquire too: it pairs with the publishing exchange, so the record and everything the publisher
// wrote before it (the elements in the buffer) are visible. On x86-64 all of these are plain
// moves.
inline bool FifoCountsCell::readRec(int side, uint64_t w, int32_t* rec) const {
    const uint64_t r = recOf(w);
    const int n = side == kGiverSide ? kGiverFields : kTakerFields;
    const std::atomic<int32_t>* f;
    if (r >= kOwnRec)
        f = iSideLines[side].own[r - kOwnRec];
    else
        f = side == kGiverSide ? iSlots[r].giver : iSlots[r].taker;
    for (int k = 0; k < n; ++k) rec[k] = f[k].load(std::memory_order_acquire);
    return iSideLines[side].word.load(std::memory_order_acquire) == w;
}

inline FifoCounts FifoCountsCell::combine(const int32_t* g, const int32_t* t) {
    FifoCounts c;
    c.takePos = t[0];
    c.revFill = static_cast<int32_t>(static_cast<uint32_t>(t[1]) - static_cast<uint32_t>(g[1]));
    c.fwdFill = static_cast<int32_t>(static_cast<uint32_t>(g[0]) - static_cast<uint32_t>(t[1]));
    c.elemPhase = t[3];
    c.outstanding = g[2];
    c.takeHeld = t[2];
    return c;
}

// Both words read, each record copied and checked against its word, and the first word read
// again at the end: unchanged, it held its value throughout (versions never repeat), so both
// were current when the second word was read. The first is the caller's own side, whose word
// only its own calls and Commits move, so that a look does not race the other side's stream.
inline void FifoCountsCell::readBoth(int first, uint64_t& wg, uint64_t& wt, int32_t* g, int32_t* t) {
    const int second = 1 - first;
    uint64_t* w[2] = {&wg, &wt};
    int32_t* rec[2] = {g, t};
    const std::atomic<uint64_t>& firstWord = iSideLines[first].word;
    for (;;) {
        uint64_t& w1 = *w[first];
        w1 = firstWord.load(std::memory_order_acquire);
        if (isDesc(w1)) {
            help(first, w1);
            continue;
        }
        if (!readRec(first, w1, rec[first])) continue;
        uint64_t& w2 = *w[second];
        w2 = iSideLines[second].word.load(std::memory_order_acquire);
        if (isDesc(w2)) {
            help(second, w2);
            continue;
        }
        if (!readRec(second, w2, rec[second])) continue;
        if (firstWord.load(std::memory_order_acquire) == w1) return;
    }
}

FifoCounts FifoCountsCell::SnapshotFor(int side) {
    uint64_t wg, wt;
    int32_t g[kGiverFields], t[kTakerFields];
    readBoth(side, wg, wt, g, t);
    return combine(g, t);
}

FifoCounts FifoCountsCell::Snapshot() { return SnapshotFor(kGiverSide); }

int64_t FifoCountsCell::PinCurrent(FifoCounts& copy) {
    uint64_t wg, wt;
    int32_t g[kGiverFields], t[kTakerFields];
    readBoth(kGiverSide, wg, wt, g, t);
    copy = combine(g, t);
    return static_cast<int64_t>(wg);
}

bool FifoCountsCell::CommitPinned(int64_t token, const FifoCounts& expected, const FifoCounts& next) {
    // A moved giver's word means a change since the pin (or a change that came to nothing, which
    // the retry costs only time): fail without reading again.
    if (iSideLines[kGiverSide].word.load(std::memory_order_acquire) != static_cast<uint64_t>(token)) return false;
    return Commit(expected, next);
}

bool FifoCountsCell::Commit(const FifoCounts& expected, const FifoCounts& next) {
    uint64_t wg, wt;
    int32_t g[kGiverFields], t[kTakerFields];
    readBoth(kGiverSide, wg, wt, g, t);
    if (combine(g, t) != expected) return false;
    if (next == expected) return true;  // nothing to publish; the read confirms the record
    // The move count stays; the giver's ends follow from it.
    const uint32_t D = static_cast<uint32_t>(t[1]);
    const int32_t ng[kGiverFields] = {static_cast<int32_t>(static_cast<uint32_t>(next.fwdFill) + D),
                                      static_cast<int32_t>(D - static_cast<uint32_t>(next.revFill)),
                                      next.outstanding};
    const int32_t nt[kTakerFields] = {next.takePos, t[1], next.takeHeld, next.elemPhase};
    // A shared slot that is neither claimed nor named by a word (a word names the slot it had
    // before a change even while the change's descriptor is in it).
    int j = static_cast<int>((recOf(wg) + 1) % kNumSlots);
    for (int probe = 0; probe < kMaxProbes; ++probe, j = (j + 1) % kNumSlots) {
        SharedSlot& s = iSlots[j];
        int32_t freeClaim = 0;
        if (!s.claim.compare_exchange_strong(freeClaim, 1, std::memory_order_acq_rel)) continue;
        if (recOf(iSideLines[kGiverSide].word.load(std::memory_order_acquire)) == static_cast<uint64_t>(j) ||
            recOf(iSideLines[kTakerSide].word.load(std::memory_order_acquire)) == static_cast<uint64_t>(j)) {
            s.claim.store(0, std::memory_order_release);
            continue;
        }
        for (int k = 0; k < kGiverFields; ++k) s.giver[k].store(ng[k], std::memory_order_release);
        for (int k = 0; k < kTakerFields; ++k) s.taker[k].store(nt[k], std::memory_order_release);
        const bool ok = swapBoth(wg, wt, j);
        // Published, the slot is named by both words; not, it is free again.
        s.claim.store(0, std::memory_order_release);
        return ok;
    }
    return false;
}

// The two-word compare-and-swap. A descriptor word carries the version after the expected one
// and the expected record, and the final word the version after that: no word ever returns to
// an earlier value, so an exchange from an expected word cannot succeed once the change it
// belongs to is decided, and a late helper's exchanges all fail.
inline bool FifoCountsCell::swapBoth(uint64_t expG, uint64_t expT, int slot) {
    int d = 0;
    for (;; ++d) {
        if (d == kNumDescs) return false;  // all in use: the caller starts over
        int32_t freeClaim = 0;
        if (iDescs[d].claim.compare_exchange_strong(freeClaim, 1, std::memory_order_acq_rel)) break;
    }
    Desc& desc = iDescs[d];
    const uint64_t seq = desc.seq.load(std::memory_order_relaxed) + 1;
    desc.seq.store(seq, std::memory_order_release);
    desc.expGiver.store(expG, std::memory_order_release);
    desc.expTaker.store(expT, std::memory_order_release);
    desc.slot.store(slot, std::memory_order_release);
    desc.status.store(seq << 2, std::memory_order_release);
    const uint64_t inGiver = withVersion(versionOf(expG) + 1, recOf(expG)) | kDescFlag | uint64_t(d) << kDescShift;
    uint64_t e = expG;
    bool ok = false;
    if (iSideLines[kGiverSide].word.compare_exchange_strong(e, inGiver, std::memory_order_acq_rel)) {
        complete(d, seq, expG, expT, slot);
        ok = (desc.status.load(std::memory_order_acquire) & 3) == 1;
    }
    desc.claim.store(0, std::memory_order_release);
    return ok;
}

namespace {
enum : uint64_t { kUndecided = 0, kSucceeded = 1, kFailed = 2 };
}

inline void FifoCountsCell::complete(int d, uint64_t seq, uint64_t expG, uint64_t expT, int slot) {
    Desc& desc = iDescs[d];
    const uint64_t descBits = kDescFlag | uint64_t(d) << kDescShift;
    const uint64_t inGiver = withVersion(versionOf(expG) + 1, recOf(expG)) | descBits;
    const uint64_t inTaker = withVersion(versionOf(expT) + 1, recOf(expT)) | descBits;
    std::atomic<uint64_t>& giver = iSideLines[kGiverSide].word;
    std::atomic<uint64_t>& taker = iSideLines[kTakerSide].word;
    uint64_t st = desc.status.load(std::memory_order_acquire);
    if (st >> 2 != seq) return;  // that change is over
    if ((st & 3) == kUndecided) {
        uint64_t decided = kFailed;
        for (;;) {
            uint64_t v = taker.load(std::memory_order_acquire);
            if (v == inTaker) {
                decided = kSucceeded;
                break;
            }
            if (v == expT) {
                if (taker.compare_exchange_strong(v, inTaker, std::memory_order_acq_rel)) {
                    decided = kSucceeded;
                    break;
                }
                continue;
            }
            // Another change's descriptor can still be in the taker's word only while that
            // change, already out of the giver's word and so decided, finishes: finish it.
            if (isDesc(v)) {
                help(kTakerSide, v);
                continue;
            }
            break;
        }
        uint64_t undecided = seq << 2;
        desc.status.compare_exchange_strong(undecided, seq << 2 | decided, std::memory_order_acq_rel);
        st = desc.status.load(std::memory_order_acquire);
        if (st >> 2 != seq) return;
    }
    const bool success = (st & 3) == kSucceeded;
    uint64_t e = inGiver;
    giver.compare_exchange_strong(e, withVersion(versionOf(expG) + 2, success ? uint64_t(slot) : recOf(expG)),
                                  std::memory_order_acq_rel);
    e = inTaker;
    taker.compare_exchange_strong(e, withVersion(versionOf(expT) + 2, success ? uint64_t(slot) : recOf(expT)),
                                  std::memory_order_acq_rel);
}

// The descriptor's fields are read and then the word again: still holding the descriptor, the
// change was not over while they were read, so they are that change's (a descriptor is filled
// anew only after its last change has left both words).
inline void FifoCountsCell::help(int side, uint64_t w) {
    const int d = static_cast<int>((w >> kDescShift) & (kNumDescs - 1));
    Desc& desc = iDescs[d];
    const uint64_t seq = desc.seq.load(std::memory_order_acquire);
    const uint64_t expG = desc.expGiver.load(std::memory_order_acquire);
    const uint64_t expT = desc.expTaker.load(std::memory_order_acquire);
    const int slot = desc.slot.load(std::memory_order_acquire);
    if (iSideLines[side].word.load(std::memory_order_acquire) != w) return;
    const uint64_t exp = side == kGiverSide ? expG : expT;
    if (versionOf(w) != versionOf(exp) + 1 || recOf(w) != recOf(exp)) return;
    complete(d, seq, expG, expT, slot);
}

// ---------------------------------------------------------------------------------------------
// FifoCountsCell: a side's own path
//
// A side's own record changes only by its own exchanges and by Commits, which give its word a new
// version; so while its word is the one it last wrote, its record is the one it keeps. Its view
// of the other side is taken while its own word is unchanged, so the two form a state the counts
// had. Between the view and the exchange the other side may have gone on by its own path only
// (any Commit would have moved this side's word too, and failed the exchange).

inline bool FifoCountsCell::refreshView(int side) {
    SidePrivate& me = iPrivate[side];
    const int other = 1 - side;
    me.viewValid = false;  // until the copy below is known whole
    for (;;) {
        const uint64_t v = iSideLines[other].word.load(std::memory_order_acquire);
        if (isDesc(v)) return false;
        // A copy spoilt by the other side's own exchange meanwhile is simply taken again.
        if (readRec(other, v, me.view)) break;
    }
    if (iSideLines[side].word.load(std::memory_order_acquire) != me.last) return false;
    me.viewValid = true;
    return true;
}

template <int kSide>
KIV_FORCE_INLINE inline bool FifoCountsCell::SideBegin(FifoCounts& next) {
    SidePrivate& me = iPrivate[kSide];
    if (!SideQuick<kSide>()) {
        // A Commit has moved the word since this side wrote it: take up the record it names.
        const uint64_t w = iSideLines[kSide].word.load(std::memory_order_acquire);
        if (isDesc(w) || !readRec(kSide, w, me.rec)) {
            me.last = ~uint64_t(0);
            return false;
        }
        me.last = w;
        me.viewValid = false;
    }
    if (!me.viewValid && !refreshView(kSide)) return false;
    next = kSide == kGiverSide ? combine(me.rec, me.view) : combine(me.view, me.rec);
    return true;
}

template <int kSide>
KIV_FORCE_INLINE inline bool FifoCountsCell::SideRefresh(FifoCounts& next) {
    SidePrivate& me = iPrivate[kSide];
    if (!refreshView(kSide)) return false;
    next = kSide == kGiverSide ? combine(me.rec, me.view) : combine(me.view, me.rec);
    return true;
}

template <int kSide>
KIV_FORCE_INLINE inline bool FifoCountsCell::SideCommit(const FifoCounts& next) {
    SidePrivate& me = iPrivate[kSide];
    // The new record's fields as scalars, stored one by one: a record built in an array and
    // copied would be read back from stores that the processor cannot forward in one piece.
    int32_t r0, r1, r2, r3;
    if (kSide == kGiverSide) {
        // The taker's part as the view has it.
        if (next.takePos != me.view[0] || next.takeHeld != me.view[2] || next.elemPhase != me.view[3]) return false;
        const uint32_t D = static_cast<uint32_t>(me.view[1]);
        r0 = static_cast<int32_t>(static_cast<uint32_t>(next.fwdFill) + D);
        r1 = static_cast<int32_t>(D - static_cast<uint32_t>(next.revFill));
        r2 = next.outstanding;
        r3 = 0;
    } else {
        if (next.outstanding != me.view[2]) return false;
        // The move count that keeps the giver's forward end; the reverse end must stay too.
        const uint32_t D = static_cast<uint32_t>(me.view[0]) - static_cast<uint32_t>(next.fwdFill);
        if (static_cast<int32_t>(D - static_cast<uint32_t>(next.revFill)) != me.view[1]) return false;
        r0 = next.takePos;
        r1 = static_cast<int32_t>(D);
        r2 = next.takeHeld;
        r3 = next.elemPhase;
    }
    return SidePublish<kSide>(r0, r1, r2, r3);
}

template <int kSide>
KIV_FORCE_INLINE inline FifoCountsCell::SidePrivate* FifoCountsCell::SideQuick() {
    SidePrivate& me = iPrivate[kSide];
    // The exchange at the end writes this line; if the other side has read it since, asking for
    // it now lets the fetch overlap the work in between.
    prefetchForWrite(&iSideLines[kSide]);
    return iSideLines[kSide].word.load(std::memory_order_acquire) == me.last ? &me : nullptr;
}

template <int kSide>
KIV_FORCE_INLINE inline bool FifoCountsCell::SidePublish(int32_t r0, int32_t r1, int32_t r2, int32_t r3) {
    SidePrivate& me = iPrivate[kSide];
    // The own record that the word does not name; a Commit never fills it, so nobody else writes it.
    const uint64_t r = recOf(me.last) == kOwnRec ? kOwnRec + 1 : kOwnRec;
    std::atomic<int32_t>* f = iSideLines[kSide].own[r - kOwnRec];
    f[0].store(r0, std::memory_order_release);
    f[1].store(r1, std::memory_order_release);
    f[2].store(r2, std::memory_order_release);
    if (kSide == kTakerSide) f[3].store(r3, std::memory_order_release);
    const uint64_t fresh = withVersion(versionOf(me.last) + 1, r);
    uint64_t e = me.last;
    if (!iSideLines[kSide].word.compare_exchange_strong(e, fresh, std::memory_order_acq_rel)) return false;
    me.last = fresh;
    me.rec[0] = r0;
    me.rec[1] = r1;
    me.rec[2] = r2;
    if (kSide == kTakerSide) me.rec[3] = r3;
    return true;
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

bool KIVbiFiFoBase::cutOtherDir(FifoCounts& c, int dir, int64_t limit) {
    int32_t& other = dir == kFifoForward ? c.revFill : c.fwdFill;
    if (limit < heldBytes(c, -dir)) return false;
    if (limit < other) other = static_cast<int32_t>(limit < 0 ? 0 : limit);
    return true;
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
    const FifoCounts c = iCounts.SnapshotFor(FifoCountsCell::kTakerSide);
    return (dir == kFifoForward ? c.fwdFill : c.revFill) / iElemSize;
}

int32_t KIVbiFiFoBase::ElemsInFifo(int dir) { return AvailToTake(dir); }

int32_t KIVbiFiFoBase::AvailToGive(int dir) {
    checkDir(dir);
    const FifoCounts c = iCounts.SnapshotFor(FifoCountsCell::kGiverSide);
    int64_t free = freeBytes(dir == kFifoForward ? c.fwdFill : c.revFill);
    const int64_t unheld = unheldBytes(c, dir);
    if (unheld < free) free = unheld;
    return static_cast<int32_t>((free < 0 ? 0 : (free > INT32_MAX ? INT32_MAX : free)) / iElemSize);
}


int32_t KIVbiFiFoBase::MaxGiveReq(int dir) {
    checkDir(dir);
    const FifoCounts c = iCounts.SnapshotFor(FifoCountsCell::kGiverSide);
    const int32_t L = iBufLen;
    int64_t free;
    int32_t room;
    if (dir == kFifoForward) {
        free = freeBytes(c.fwdFill);
        room = fwdRoom(ringMod<int32_t>(c.takePos + c.fwdFill, L), c.takePos, L);
    } else {
        free = freeBytes(c.revFill);
        room = revRoom(ringMod<int32_t>(L - c.revFill + c.takePos, L), c.takePos, L);
    }
    const int64_t unheld = unheldBytes(c, dir);
    if (unheld < free) free = unheld;
    if (free < 0) free = 0;
    return static_cast<int32_t>((room < free ? room : free) / iElemSize);
}

int32_t KIVbiFiFoBase::MaxTakeReq(int dir) { return MaxOffsetTakeReq(0, dir); }

int32_t KIVbiFiFoBase::MaxOffsetTakeReq(int32_t offset, int dir) {
    checkDir(dir);
    const FifoCounts c = iCounts.SnapshotFor(FifoCountsCell::kTakerSide);
    // 64-bit so that a far offset cannot overflow; equal to the 32-bit result wherever that fits.
    const int64_t L = iBufLen;
    const int64_t o = static_cast<int64_t>(offset) * iElemSize;
    int64_t r;
    if (dir == kFifoForward) {
        const int64_t q = ringMod<int64_t>(c.takePos + o, L);
        r = c.fwdFill - o;
        if (r + q > L) r = L - q;
    } else {
        int64_t q = ringMod<int64_t>(L - o + c.takePos, L);
        if (q == 0) q = L;
        r = c.revFill - o;
        if (r > q) r = q;
    }
    r /= iElemSize;
    return static_cast<int32_t>(r < INT32_MIN ? INT32_MIN : r);
}

template <int kSide, class Step>
KIV_FORCE_INLINE inline void KIVbiFiFoBase::applyStep(bool own, Step&& step) {
    if (own) {
        FifoCounts next;
        if (iCounts.SideBegin<kSide>(next)) {
            // One call site, so that the step is inlined here and its counts stay in registers.
            for (bool refreshed = false;;) {
                if (!step(next)) {
                    if (iCounts.SideCommit<kSide>(next)) return;
                    break;
                }
                if (refreshed || !iCounts.SideRefresh<kSide>(next)) break;
                refreshed = true;
            }
        }
    }
    // The general way, kept out of line: the own path above is what runs while data streams. It
    // takes a copy of the step, and each step holds its scalars by value, so that nothing of the
    // own path's lies in memory that the exchanges would make the compiler read again.
    [this, step]() __attribute__((noinline, cold)) {
        updateCounts([&](FifoCounts& c) {
            if (const char* code = step(c)) raiseFifo(code);
            return 0;
        });
    }();
}

// ---------------------------------------------------------------------------------------------
// Giving
//
// The forward gives, and acknowledgements in either direction, go by the giver's own path: what
// they read of the taker (the take position and the move count advanced together, and a reverse
// reach) can since the view only have moved forward or been released by the taker's own path, and
// forward moves only widen the room, the capacity and the limit of the cut, and leave the give
// position and the giver's new record as they were. A reverse give cuts the forward data the
// taker's path counts on, so it goes the general way.
//
// The forward requests and acknowledgements on both sides first try a quick way: their step,
// computed straight from the side's record and view, taken only while the side's word is the one
// it last wrote and the step goes through. Anything else (a view that says no, a word moved by a
// Commit, a lost exchange, bad arguments) goes the usual way below, which decides it afresh; the
// quick way changes nothing before its exchange, so the result is the usual way's in every case.

void* KIVbiFiFoBase::ReqGivePtrVoid(int32_t n, int dir) {
    if (int32_t b; dir == kFifoForward && quickBytes(n, iElemSize, b)) {
        FifoCountsCell::SidePrivate* me = iCounts.SideQuick<FifoCountsCell::kGiverSide>();
        if (me && me->viewValid) {
            // The step below for a forward request the view lets through: room, capacity, and the
            // cut of the reverse data, which may not reach into a reverse take request.
            const int32_t L = iBufLen;
            const uint32_t D = static_cast<uint32_t>(me->view[1]);
            const int32_t fwdFill = static_cast<int32_t>(static_cast<uint32_t>(me->rec[0]) - D);
            const int32_t takePos = me->view[0];
            const int32_t p = ringMod<int32_t>(takePos + fwdFill, L);
            const int64_t free = freeBytes(fwdFill);
            const int64_t limit = static_cast<int64_t>(L) - iElemSize - fwdFill - b;
            const int32_t revHeld = me->view[2] < 0 ? -me->view[2] : 0;
            if (b <= fwdRoom(p, takePos, L) && b <= free && limit >= revHeld && p >= 0 && p + b <= L) {
                const int32_t revFill = static_cast<int32_t>(D - static_cast<uint32_t>(me->rec[1]));
                const int32_t cut = limit < revFill ? static_cast<int32_t>(limit < 0 ? 0 : limit) : revFill;
                if (iCounts.SidePublish<FifoCountsCell::kGiverSide>(
                        me->rec[0], static_cast<int32_t>(D - static_cast<uint32_t>(cut)), b, 0)) {
                    prefetchGiveAhead(iBuf, L, p, b, free - b);
                    return iBuf + p;
                }
            }
        }
    }
    return [this, n, dir]() __attribute__((noinline)) -> void* {
        checkDir(dir);
        const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
        const int32_t L = iBufLen;
        const int32_t E = iElemSize;
        void* region = nullptr;
        int64_t beyond = 0;  // free bytes beyond this request
        applyStep<FifoCountsCell::kGiverSide>(
            dir == kFifoForward, [this, b, L, E, dir, &region, &beyond](FifoCounts& c) KIV_FORCE_INLINE -> const char* {
                int32_t start;
                if (dir == kFifoForward) {
                    const int32_t p = ringMod<int32_t>(c.takePos + c.fwdFill, L);
                    if (b > fwdRoom(p, c.takePos, L) || b > freeBytes(c.fwdFill)) return "AFIFO_GIVE_OVERRUN";
                    beyond = freeBytes(c.fwdFill) - b;
                    start = p;
                    if (!cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.fwdFill - b)) return "AFIFO_GIVE_OVERRUN";
                } else {
                    const int32_t p = ringMod<int32_t>(L - c.revFill + c.takePos, L);
                    if (b > revRoom(p, c.takePos, L) || b > freeBytes(c.revFill)) return "AFIFO_GIVE_OVERRUN";
                    start = ringMod<int32_t>(L - c.revFill - b + c.takePos, L);
                    if (!cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.revFill - b)) return "AFIFO_GIVE_OVERRUN";
                }
                if (start < 0 || start + b > L) return "Give pointer out-of-bounds";
                c.outstanding = b;  // a new request replaces an unacknowledged one
                region = iBuf + start;
                return nullptr;
            });
        if (dir == kFifoForward) prefetchGiveAhead(iBuf, L, static_cast<char*>(region) - iBuf, b, beyond);
        return region;
    }();
}

void* KIVbiFiFoBase::ReqExtGivePtrVoid(int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
    const int32_t L = iBufLen;
    const int32_t E = iElemSize;
    void* region = nullptr;
    applyStep<FifoCountsCell::kGiverSide>(
        dir == kFifoForward, [this, b, L, E, dir, &region](FifoCounts& c) KIV_FORCE_INLINE -> const char* {
            int32_t start;
            if (dir == kFifoForward) {
                // The capacity test leaves the outstanding bytes out, so an extension may reach into
                // the slack; it may never reach the take position, or the ring would overwrite itself.
                const int32_t p = ringMod<int32_t>(c.takePos + c.outstanding + c.fwdFill, L);
                if (b > fwdRoom(p, c.takePos, L) || b > freeBytes(c.fwdFill) || exceedsRing(c, b))
                    return "AFIFO_GIVE_OVERRUN";
                start = p;
                if (!cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.outstanding - c.fwdFill - b))
                    return "AFIFO_GIVE_OVERRUN";
            } else {
                const int32_t p = ringMod<int32_t>(L - c.revFill - c.outstanding + c.takePos, L);
                if (b > revRoom(p, c.takePos, L) || b > freeBytes(c.revFill) - c.outstanding)
                    return "AFIFO_GIVE_OVERRUN";
                start = ringMod<int32_t>(L - c.revFill - c.outstanding - b + c.takePos, L);
                if (!cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.revFill - c.outstanding - b))
                    return "AFIFO_GIVE_OVERRUN";
            }
            if (start < 0 || start + b > L) return "Give pointer out-of-bounds";
            c.outstanding += b;
            region = iBuf + start;
            return nullptr;
        });
    return region;
}

void* KIVbiFiFoBase::ReqExtDualGivePtrVoid(int32_t n, int dir, void** second, int32_t* wrapElems) {
    checkDir(dir);
    if (dir == kFifoReverse) raiseFifo("ReqExtDualGivePtrVoid doesn't implement reverse");
    const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
    const int32_t L = iBufLen;
    const int32_t E = iElemSize;
    void* region = nullptr;
    applyStep<FifoCountsCell::kGiverSide>(
        true, [this, b, L, E, dir, wrapElems, second, &region](FifoCounts& c) KIV_FORCE_INLINE -> const char* {
            // No contiguity test here, so the ring bound is what keeps the wrapped piece off the data
            // at the take position.
            if (b > freeBytes(c.fwdFill) || exceedsRing(c, b)) return "AFIFO_GIVE_OVERRUN";
            const int32_t p = ringMod<int32_t>(c.takePos + c.outstanding + c.fwdFill, L);
            int32_t wrap = 0;
            if (static_cast<int64_t>(p) + b > L) wrap = static_cast<int32_t>((static_cast<int64_t>(p) + b - L) / E);
            *wrapElems = wrap;
            *second = iBuf;
            if (!cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.outstanding - c.fwdFill - b))
                return "AFIFO_GIVE_OVERRUN";
            if (p < 0 || static_cast<int64_t>(p) + (b - wrap * E) > L) return "Give pointer out-of-bounds";
            c.outstanding += b;
            region = iBuf + p;
            return nullptr;
        });
    return region;
}

// Acknowledging more than is outstanding would count bytes nobody requested, and could lift the
// fill past what the other direction was cut to.
void KIVbiFiFoBase::AckGivePtrVoid(void* /*p*/, int32_t n, int dir) {
    if (int32_t b; dir == kFifoForward && quickBytes(n, iElemSize, b)) {
        // The step below, forward: it reads nothing of the taker's (the giver's forward end moves
        // by b whatever the move count is), so it needs no view.
        FifoCountsCell::SidePrivate* me = iCounts.SideQuick<FifoCountsCell::kGiverSide>();
        if (me && b <= me->rec[2] &&
            iCounts.SidePublish<FifoCountsCell::kGiverSide>(
                static_cast<int32_t>(static_cast<uint32_t>(me->rec[0]) + static_cast<uint32_t>(b)), me->rec[1],
                me->rec[2] - b, 0))
            return;
    }
    [this, n, dir]() __attribute__((noinline)) {
        checkDir(dir);
        const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
        applyStep<FifoCountsCell::kGiverSide>(true, [b, dir](FifoCounts& c) KIV_FORCE_INLINE -> const char* {
            if (b > c.outstanding) return "AFIFO_GIVE_OVERRUN";
            c.outstanding -= b;
            (dir == kFifoForward ? c.fwdFill : c.revFill) += b;
            return nullptr;
        });
    }();
}

void KIVbiFiFoBase::MoveGivePtr(int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_GIVE_OVERRUN");
    const int32_t L = iBufLen;
    const int32_t E = iElemSize;
    applyStep<FifoCountsCell::kGiverSide>(
        dir == kFifoForward, [this, b, L, E, dir](FifoCounts& c) KIV_FORCE_INLINE -> const char* {
            int32_t& fill = dir == kFifoForward ? c.fwdFill : c.revFill;
            // An open give request keeps its bytes: the move may not run into them, and the other
            // direction is cut so that they still fit once acknowledged (without one, this is the
            // plain capacity test and cut).
            if (b > freeBytes(fill) || static_cast<int64_t>(fill) + c.outstanding + b > static_cast<int64_t>(L) - E)
                return "AFIFO_GIVE_OVERRUN";
            fill += b;
            if (!cutOtherDir(c, dir, static_cast<int64_t>(L) - E - c.outstanding - fill)) return "AFIFO_GIVE_OVERRUN";
            return nullptr;
        });
}

// ---------------------------------------------------------------------------------------------
// Taking
//
// The forward takes go by the taker's own path: what they read of the giver (the forward give
// end) can since the view only have grown by the giver's own path, which only adds data to take.
// Reverse takes move the take position back, which narrows the giver's room, and a reverse
// request sets a reach that forward gives must respect: they go the general way.

void* KIVbiFiFoBase::ReqTakePtrVoid(int32_t n, int dir) { return ReqOffsetTakePtrVoid(0, n, dir); }

void* KIVbiFiFoBase::ReqOffsetTakePtrVoid(int32_t offset, int32_t n, int dir) {
    if (int32_t b; dir == kFifoForward && offset >= 0 && quickBytes(n, iElemSize, b)) {
        FifoCountsCell::SidePrivate* me = iCounts.SideQuick<FifoCountsCell::kTakerSide>();
        // The step below for a forward request that the view, read again once if it falls short,
        // lets through.
        if (me) {
            const int64_t L = iBufLen;
            const int64_t o = static_cast<int64_t>(offset) * iElemSize;
            auto fits = [me, b, o] {
                return b + o <= static_cast<int32_t>(static_cast<uint32_t>(me->view[0]) -
                                                     static_cast<uint32_t>(me->rec[1]));
            };
            if ((me->viewValid && fits()) || (iCounts.refreshView(FifoCountsCell::kTakerSide) && fits())) {
                const int64_t pos = ringMod<int64_t>(me->rec[0] + o, L);
                if (pos >= 0 && pos + b <= L &&
                    iCounts.SidePublish<FifoCountsCell::kTakerSide>(me->rec[0], me->rec[1], static_cast<int32_t>(b + o),
                                                                    me->rec[3]))
                    return iBuf + pos;
            }
        }
    }
    return [this, offset, n, dir]() __attribute__((noinline)) -> void* {
        checkDir(dir);
        const int32_t b = elemBytes(n, "AFIFO_TAKE_UNDERRUN");
        // 64-bit so that a far offset cannot overflow; equal to the 32-bit result wherever that fits.
        const int64_t L = iBufLen;
        const int64_t o = static_cast<int64_t>(offset) * iElemSize;
        void* region = nullptr;
        // The request is committed so that the giver sees it before it could give over the region.
        applyStep<FifoCountsCell::kTakerSide>(
            dir == kFifoForward, [this, b, L, o, dir, &region](FifoCounts& c) KIV_FORCE_INLINE -> const char* {
                int64_t pos;
                if (dir == kFifoForward) {
                    if (b + o > c.fwdFill) return "AFIFO_TAKE_UNDERRUN";
                    pos = ringMod<int64_t>(c.takePos + o, L);
                } else {
                    if (b + o > c.revFill) return "AFIFO_TAKE_UNDERRUN";
                    pos = ringMod<int64_t>(L - b - o + c.takePos, L);
                }
                if (pos + b > L) return "AFIFO_TAKE_WRAPPED";
                // A negative offset would reach back behind the take position, into the other
                // direction's data, which the held region cannot protect from the giver's cut.
                if (o < 0 || pos < 0 || pos + b > L) return "AFIFO_TAKE_BOUNDS";
                const int64_t reach = b + o;
                c.takeHeld = static_cast<int32_t>(dir == kFifoForward ? reach : -reach);
                region = iBuf + pos;
                return nullptr;
            });
        return region;
    }();
}

// The counts of a take of b bytes towards dir.
static KIV_FORCE_INLINE inline void moveTake(FifoCounts& c, int32_t b, int dir, int32_t L) {
    if (dir == kFifoForward) {
        c.fwdFill -= b;
        c.revFill += b;
        c.takePos = ringMod<int32_t>(c.takePos + b, L);
    } else {
        c.revFill -= b;
        c.fwdFill += b;
        c.takePos = ringMod<int32_t>(L - b + c.takePos, L);
    }
}

// Only what the outstanding request covers may be acknowledged: anything beyond it may already be
// given over, and past the fill it would leave a negative count.
void KIVbiFiFoBase::AckTakePtrVoid(void* /*p*/, int32_t n, int dir) {
    if (int32_t b; dir == kFifoForward && quickBytes(n, iElemSize, b)) {
        FifoCountsCell::SidePrivate* me = iCounts.SideQuick<FifoCountsCell::kTakerSide>();
        if (me && me->viewValid) {
            // The step below, forward, as the view lets it through: the take position and the move
            // count advance by b, the request ends.
            const int32_t L = iBufLen;
            const int32_t fwdFill =
                static_cast<int32_t>(static_cast<uint32_t>(me->view[0]) - static_cast<uint32_t>(me->rec[1]));
            if (b <= (me->rec[2] > 0 ? me->rec[2] : 0) && b <= fwdFill) {
                const int32_t pos = ringMod<int32_t>(me->rec[0] + b, L);
                if (iCounts.SidePublish<FifoCountsCell::kTakerSide>(
                        pos, static_cast<int32_t>(static_cast<uint32_t>(me->rec[1]) + static_cast<uint32_t>(b)), 0,
                        me->rec[3])) {
                    prefetchTakeAhead(iBuf, L, pos, fwdFill - b, b);
                    return;
                }
            }
        }
    }
    [this, n, dir]() __attribute__((noinline)) {
        checkDir(dir);
        const int32_t b = elemBytes(n, "AFIFO_TAKE_UNDERRUN");
        const int32_t L = iBufLen;
        int32_t nextPos = 0, nextFill = 0;
        applyStep<FifoCountsCell::kTakerSide>(
            dir == kFifoForward, [b, L, dir, &nextPos, &nextFill](FifoCounts& c) KIV_FORCE_INLINE -> const char* {
                if (b > heldBytes(c, dir) || b > (dir == kFifoForward ? c.fwdFill : c.revFill))
                    return "AFIFO_TAKE_UNDERRUN";
                c.takeHeld = 0;
                moveTake(c, b, dir, L);
                nextPos = c.takePos;
                nextFill = c.fwdFill;
                return nullptr;
            });
        if (dir == kFifoForward) prefetchTakeAhead(iBuf, L, nextPos, nextFill, b);
    }();
}

void KIVbiFiFoBase::MoveTakePtr(int32_t n, int dir) {
    checkDir(dir);
    const int32_t b = elemBytes(n, "AFIFO_TAKE_UNDERRUN");
    const int32_t L = iBufLen;
    applyStep<FifoCountsCell::kTakerSide>(
        dir == kFifoForward, [b, L, dir](FifoCounts& c) KIV_FORCE_INLINE -> const char* {
            if (b > (dir == kFifoForward ? c.fwdFill : c.revFill)) return "AFIFO_TAKE_UNDERRUN";
            c.takeHeld = 0;  // a move ends any request the taker held
            moveTake(c, b, dir, L);
            return nullptr;
        });
}
