// The control-value FIFO: automation segments given as records and taken sample by sample,
// with the values at both ends of each taken piece worked out by a replaceable value function.
#pragma once

#include <cstdint>

#include "KIVbiFiFo.h"
#include "KIVExport.h"

KIV_API_BEGIN

// One automation segment, eight 32-bit words.
struct ctrlValue_t {
    int32_t numSamps;  // samples the segment lasts (in a taken value: the samples it covers)
    int32_t begValue;  // value at the first sample
    int32_t endValue;  // value at offset numSamps
    int32_t extra[5];  // carried unchanged
};
static_assert(sizeof(ctrlValue_t) == 32, "ctrlValue_t is eight 32-bit words");

// The value of a segment at sample offset t (0 <= t <= numSamps).
typedef int32_t (*CtrlValueFunc)(ctrlValue_t* v, int32_t t);

// Give side counts records (inherited); take side counts samples. elemPhase holds the samples of
// the record at the take position that lie behind it.
class ACtrlBiFifo : public KIVbiFiFoBase {
public:
    static constexpr int32_t kMaxSamples = 2147483647;

    // bufLenBytes must be a multiple of 32 (one record); failures as KIVbiFiFoBase's.
    ACtrlBiFifo(char* buf, int32_t bufLenBytes);
    ~ACtrlBiFifo() override;

    // Always refused: a cut by records would break the sample accounting.
    void FlushElemsInDir(int32_t n, int dir) override;
    // The samples of every record held, both directions (a plain 32-bit sum).
    int32_t NFilled() override;
    // Samples available in the direction over all records, at most kMaxSamples.
    int32_t AvailToTake(int dir) override;
    // Samples left in the current record in the direction: the most one TakeValue accepts.
    int32_t MaxTakeReq(int dir) override;
    // Skips n samples, across records; takes already made stay committed if it fails midway.
    void MoveTakePtr(int32_t n, int dir) override;

    virtual void SetCtrlValueFunc(CtrlValueFunc f);
    virtual CtrlValueFunc GetCtrlValueFunc();
    // Gives one record; a record of zero samples is dropped, one of fewer is refused
    // ("CTRL_FIFO_NEGATIVE_LENGTH", before the direction is looked at).
    virtual void GiveValue(ctrlValue_t v, int dir);
    // Takes n samples of the current record. The result covers n samples in forward time order
    // (begValue is the earlier sample's, in reverse too) and carries the record's extra words.
    virtual ctrlValue_t TakeValue(int32_t n, int dir);

protected:
    // Linear interpolation: begValue + (endValue - begValue) * t / numSamps, truncated.
    static int32_t dfltCtrlValueFunc(ctrlValue_t* v, int32_t t);

    [[noreturn]] void raiseCtrl(const char* code) const;

    CtrlValueFunc iCtrlValueFunc;

private:
    ctrlValue_t* recordAt(int32_t byteOffset) const {
        return reinterpret_cast<ctrlValue_t*>(iBuf + byteOffset);
    }
    int32_t durAt(int32_t byteOffset) const { return recordAt(byteOffset)->numSamps; }
    // Moves c onto the next record when the current one is used up (forward) or onto the previous
    // one when nothing of it lies behind (reverse). False when no record is there.
    bool stepForward(FifoCounts& c) const;
    bool stepReverse(FifoCounts& c) const;
    // The take position normalised for the direction; false when nothing is there.
    bool normalise(FifoCounts& c, int dir) const;
};

KIV_API_END
