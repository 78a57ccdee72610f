// The record log: runs of consecutive samples that share an 8-bit state, kept in a control-value
// FIFO (one record per run) so that a reader can consume samples and ask their state.
#pragma once

#include <cstdint>

#include "ACtrlBiFifo.h"
#include "KIVExport.h"

KIV_API_BEGIN

class ARecordLog : public ACtrlBiFifo {
public:
    // Over the caller's buffer (a multiple of 32 bytes), which it does not own.
    ARecordLog(char* buffer, int32_t bufferBytes);
    ~ARecordLog() override;

    // Appends count samples logged with state: extends the last run when it has the same state,
    // else starts a new run. Runs under the interrupt gate, so the interrupt path never sees a
    // half-filled run. A full log raises "AFIFO_GIVE_OVERRUN" and leaves the log unchanged.
    virtual void LogSamps(int32_t count, unsigned char state);
    // Consumes count samples from the front of the log; 1 when they were logged with a non-zero
    // state, else 0.
    virtual unsigned char UnlogSamps(int32_t count);

protected:
    ctrlValue_t* iCurrentRun;  // the run most recently appended, or null
};

KIV_API_END
