// The record log: appending runs of samples under the interrupt gate, and reading them back.
#include "ARecordLog.h"

#include "CoreServices.h"
#include "XError.h"

namespace {
// The name under which errors caught here are logged.
const char* const kSourceFile = "..\\..\\src\\ARecordLog";
}  // namespace

ARecordLog::ARecordLog(char* buffer, int32_t bufferBytes) : ACtrlBiFifo(buffer, bufferBytes), iCurrentRun(nullptr) {}

ARecordLog::~ARecordLog() = default;

void ARecordLog::LogSamps(int32_t count, unsigned char state) {
    if (iCurrentRun && iCurrentRun->begValue == state && NFilled() != 0) {
        StInterruptsOff gate;
        iCurrentRun->numSamps =
            static_cast<int32_t>(static_cast<uint32_t>(iCurrentRun->numSamps) + static_cast<uint32_t>(count));
        return;
    }

    XError failure;
    {
        StInterruptsOff gate;
        try {
            void* element = ReqGivePtrVoid(1, kFifoForward);
            iCurrentRun = static_cast<ctrlValue_t*>(element);
            // Acknowledged before it is filled; the gate keeps the interrupt path from seeing it.
            AckGivePtrVoid(element, 1, kFifoForward);
        } catch (...) {
            failure = XErrorFromCurrentException(kSourceFile, __LINE__);
        }
        if (failure.IsEmpty()) {
            iCurrentRun->endValue = state;
            iCurrentRun->begValue = state;
            iCurrentRun->numSamps = count;
            for (int i = 0; i < 4; ++i) iCurrentRun->extra[i] = 0;  // the fifth word is left as it was
            return;
        }
        // The refused element is no run: the next call must start a new one.
        iCurrentRun = nullptr;
    }
    StSetCurrentException current(&failure);
    xraisexerror(failure);
}

unsigned char ARecordLog::UnlogSamps(int32_t count) {
    const ctrlValue_t v = TakeValue(count, kFifoForward);
    return v.begValue != 0 ? 1 : 0;
}
