// The control-value FIFO: sample-wise takes across records, the walks over the held records
// and the default interpolation.
#include "ACtrlBiFifo.h"

#include "CoreServices.h"
#include "XError.h"

namespace {
// Positions and fills in the counts are in bytes and move by whole records of this size, while
// elemPhase counts samples within the record at the take position.
constexpr int32_t kRecBytes = static_cast<int32_t>(sizeof(ctrlValue_t));
// Two addends of at most this value make 4294967294, so a uint32_t total still below it can take
// one more duration without wrapping.
constexpr uint32_t kSatSamples = 2147483647u;
}  // namespace

ACtrlBiFifo::ACtrlBiFifo(char* buf, int32_t bufLenBytes)
    : KIVbiFiFoBase(buf, bufLenBytes, kRecBytes), iCtrlValueFunc(dfltCtrlValueFunc) {}

ACtrlBiFifo::~ACtrlBiFifo() = default;

void ACtrlBiFifo::raiseCtrl(const char* code) const { XRaise(code, XStr{"CtrlBiFifo"}, iName); }

void ACtrlBiFifo::SetCtrlValueFunc(CtrlValueFunc f) { iCtrlValueFunc = f; }

CtrlValueFunc ACtrlBiFifo::GetCtrlValueFunc() { return iCtrlValueFunc; }

// Straight-line value at sample t: t = 0 gives begValue and t = numSamps gives endValue, even
// where the difference wrapped, because the sum wraps back.
int32_t ACtrlBiFifo::dfltCtrlValueFunc(ctrlValue_t* v, int32_t t) {
    if (v->numSamps <= 0) XRaise("CTRL_FIFO_ZERO_DIVIDE");
    // The difference and the sum are 32-bit and wrap.
    const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(v->endValue) - static_cast<uint32_t>(v->begValue));
    const int32_t step = MultAndDiv64Bit(diff, t, v->numSamps, nullptr);
    return static_cast<int32_t>(static_cast<uint32_t>(v->begValue) + static_cast<uint32_t>(step));
}

// The step is lazy: a take that ends a record leaves the phase at its duration, and the next
// forward call moves on. With 5 samples and phase 5, the position becomes phase 0 of the next
// record.
bool ACtrlBiFifo::stepForward(FifoCounts& c) const {
    if (c.elemPhase >= durAt(c.takePos)) {
        // The finished record passes from the forward fill to the reverse fill, so it can still be
        // taken backwards.
        c.takePos = (c.takePos + kRecBytes) % iBufLen;
        c.fwdFill -= kRecBytes;
        c.revFill += kRecBytes;
        c.elemPhase = 0;
        c.takeHeld = 0;  // a step moves the take position, which ends any held request
        if (c.fwdFill <= 0) return false;
    }
    return true;
}

bool ACtrlBiFifo::stepReverse(FifoCounts& c) const {
    if (c.elemPhase > 0) return true;
    if (c.revFill <= 0) return false;
    // Adding the buffer length first keeps the dividend from going negative: from position 0 this
    // lands on the last record of the ring.
    c.takePos = (iBufLen - kRecBytes + c.takePos) % iBufLen;
    c.fwdFill += kRecBytes;
    c.revFill -= kRecBytes;
    c.elemPhase = durAt(c.takePos);
    c.takeHeld = 0;
    return true;
}

bool ACtrlBiFifo::normalise(FifoCounts& c, int dir) const {
    // The fill is tested first because stepForward reads a duration at the take position, where no
    // record lies when the forward fill is zero.
    if (dir == kFifoForward) return c.fwdFill > 0 && stepForward(c);
    return stepReverse(c);
}

// A negative length has no samples to take, and stepping back onto it would start the phase
// below zero.
void ACtrlBiFifo::GiveValue(ctrlValue_t v, int dir) {
    // normalise steps over one record at most, so an empty one would stop the taker with nothing
    // to take.
    if (v.numSamps == 0) return;
    if (v.numSamps < 0)
        XRaise("CTRL_FIFO_NEGATIVE_LENGTH", XStr{"CtrlBiFifo"}, iName, XInt32{"numSamps"}, v.numSamps);
    void* p = ReqGivePtrVoid(1, dir);
    *static_cast<ctrlValue_t*>(p) = v;
    // Only the acknowledgement adds the record to the fill, so it must follow the write.
    AckGivePtrVoid(p, 1, dir);
}

// A take stays within one record. With a record from 0 to 100 over 10 samples and phase 4, a
// forward take of 3 returns 40 to 70 and leaves phase 7; a reverse take of 3 then returns the same
// 40 to 70, since begValue belongs to the earlier sample in both directions.
ctrlValue_t ACtrlBiFifo::TakeValue(int32_t n, int dir) {
    checkDir(dir);
    if (n < 0) raiseCtrl("AFIFO_TAKE_UNDERRUN");
    return updateCounts([&](FifoCounts& c) {
        if (!normalise(c, dir)) raiseCtrl("AFIFO_TAKE_UNDERRUN");
        ctrlValue_t* rec = recordAt(c.takePos);
        const int32_t p = c.elemPhase;
        ctrlValue_t out = *rec;
        out.numSamps = n;
        if (dir == kFifoForward) {
            // Subtracting p, rather than adding it to n, cannot overflow for a huge n.
            if (n > rec->numSamps - p) raiseCtrl("AFIFO_TAKE_UNDERRUN");
            out.begValue = iCtrlValueFunc(rec, p);
            out.endValue = iCtrlValueFunc(rec, p + n);
            c.elemPhase = p + n;
        } else {
            if (n > p) raiseCtrl("AFIFO_TAKE_UNDERRUN");
            out.begValue = iCtrlValueFunc(rec, p - n);
            out.endValue = iCtrlValueFunc(rec, p);
            c.elemPhase = p - n;
        }
        return out;
    });
}

int32_t ACtrlBiFifo::AvailToTake(int dir) {
    checkDir(dir);
    for (;;) {
        const FifoCounts snap = iCounts.SnapshotFor(FifoCountsCell::kTakerSide);
        FifoCounts c = snap;
        if (!normalise(c, dir)) return 0;
        const int32_t L = iBufLen;
        // Unsigned: the sum stops growing once it reaches the limit.
        uint32_t total;
        if (dir == kFifoForward) {
            total = static_cast<uint32_t>(durAt(c.takePos) - c.elemPhase);
            for (int32_t k = kRecBytes; k < c.fwdFill && total < kSatSamples; k += kRecBytes)
                total += static_cast<uint32_t>(durAt((c.takePos + k) % L));
        } else {
            total = static_cast<uint32_t>(c.elemPhase);
            // The current record counted as its phase, so k starts one record back; the bound is
            // inclusive because the oldest record begins exactly revFill bytes behind.
            for (int32_t k = kRecBytes; k <= c.revFill && total < kSatSamples; k += kRecBytes)
                total += static_cast<uint32_t>(durAt((L - k + c.takePos) % L));
        }
        if (total > kSatSamples) total = kSatSamples;
        // Committing (stepped or not) also proves the walk read a stable set of records.
        if (iCounts.Commit(snap, c)) return static_cast<int32_t>(total);
    }
}

int32_t ACtrlBiFifo::MaxTakeReq(int dir) {
    checkDir(dir);
    for (;;) {
        const FifoCounts snap = iCounts.SnapshotFor(FifoCountsCell::kTakerSide);
        FifoCounts c = snap;
        if (!normalise(c, dir)) return 0;
        const int32_t avail = dir == kFifoForward ? durAt(c.takePos) - c.elemPhase : c.elemPhase;
        // This also publishes a step made by normalise; if the counts have changed since the
        // snapshot, the loop starts again.
        if (iCounts.Commit(snap, c)) return avail;
    }
}

// Splits the move at record ends: with 5 samples left and 10 in the next record, n = 12 takes 5,
// then 7. If data runs out midway, the pieces already taken stay taken.
void ACtrlBiFifo::MoveTakePtr(int32_t n, int dir) {
    while (n > 0) {
        const int32_t avail = MaxTakeReq(dir);
        const int32_t k = n < avail ? n : avail;
        if (k <= 0) raiseCtrl("AFIFO_TAKE_UNDERRUN");
        TakeValue(k, dir);
        n -= k;
    }
}

int32_t ACtrlBiFifo::NFilled() {
    const int32_t L = iBufLen;
    for (;;) {
        const FifoCounts snap = iCounts.Snapshot();
        uint32_t sum = 0;  // a plain 32-bit sum; wraps
        // Covers the records on both sides of the take position at full length, whatever the
        // phase.
        for (int32_t k = -snap.revFill; k < snap.fwdFill; k += kRecBytes)
            sum += static_cast<uint32_t>(durAt((L + snap.takePos + k) % L));
        // Committing the unchanged snapshot proves the counts did not move during the sum.
        if (iCounts.Commit(snap, snap)) return static_cast<int32_t>(sum);
    }
}

void ACtrlBiFifo::FlushElemsInDir(int32_t /*n*/, int dir) {
    checkDir(dir);
    raiseCtrl("FlushElemsInDir not available in ACtrlBiFifo.");
}
