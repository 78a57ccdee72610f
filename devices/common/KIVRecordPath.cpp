// The record side of the device modules' interrupt path.
#include "KIVRecordPath.h"

#include "AAudioDev.h"
#include "ARecordLog.h"
#include "AudioSampleHighPerfExport.h"
#include "KIVbiFiFo.h"

namespace {
using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;
}  // namespace

void KIVGiveRecordSamples(AAudioDev* dev, int bus, const KIVfltSample* src, int32_t n) {
    TSbiFiFo<KIVfltSample>* fifo = dev->GetSampleFiFo(bus, kivFifoType::RecSamp);
    if (!fifo || n <= 0) return;
    int32_t done = 0;
    while (done < n) {
        int32_t piece = fifo->MaxGiveReq(1);
        if (piece > n - done) piece = n - done;
        // Asking for more than there is room for makes the FIFO raise its overrun.
        KIVfltSample* p = fifo->ReqGivePtr(piece > 0 ? piece : n - done, 1);
        E::CopyWithStride(p, const_cast<KIVfltSample*>(src) + done, 1, 1, piece);
        fifo->AckGivePtr(p, piece, 1);
        done += piece;
    }
    if (fifoLog_t* entry = dev->GetFifoLogElemPtr(bus, kivFifoType::RecLog))
        if (ARecordLog* log = dynamic_cast<ARecordLog*>(entry->iFifo))
            log->LogSamps(n, AAudioDev::IsRecEnabled(dev, bus) ? 1 : 0);
}
