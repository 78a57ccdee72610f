// The FIFO registry: one FIFO per row and type code, created and disposed of through the
// device's pluggable memory routines; the play-side moves and the input limit of a frame.
#include <cstdio>

#include "ACtrlBiFifo.h"
#include "AAudioDev.h"
#include "AAudioDevInternal.h"
#include "ARecordLog.h"
#include "CoreServices.h"
#include "KIVbiFiFo.h"

namespace {
using namespace kivFifoType;
constexpr int32_t kCtrlElemBytes = 32;

// The kind of a type code; codes past the catalogue have none.
int fifoKind(unsigned short type) { return type < kKivNFifoTypes ? kKivFifoKinds[type] : -1; }
}  // namespace

const char* AAudioDev::FifoTypeNameFormat(unsigned short type) {
    return type < kKivNFifoTypes ? kKivFifoTypeNames[type] : "Special %d";
}

// ---- memory routines ----

char* AAudioDev::AllocBiFifo(size_t bytes, int row, unsigned short type) {
    if (iFifoAllocRtn) return static_cast<char*>(iFifoAllocRtn(bytes, row, type, iFifoAllocCtx));
    return static_cast<char*>(QxNewPtr(bytes));
}

void AAudioDev::FreeBiFifo(char* mem, int row, unsigned short type) {
    if (iFifoFreeRtn) {
        iFifoFreeRtn(mem, row, type, iFifoFreeCtx);
        return;
    }
    QxDisposePtr(mem);
}

void AAudioDev::SetBiFifoAllocRtn(kivFifoAllocRtn_t fn, void* ctx) {
    iFifoAllocRtn = fn;
    iFifoAllocCtx = ctx;
}

void AAudioDev::SetBiFifoFreeRtn(kivFifoFreeRtn_t fn, void* ctx) {
    iFifoFreeRtn = fn;
    iFifoFreeCtx = ctx;
}

// ---- lookup ----

bool AAudioDev::IsBiFifoSupported(unsigned short type) { return type < iNFifoTypes; }

// The range tests also guard a module whose support answer reaches past its own table.
fifoLog_t* AAudioDev::GetFifoLogElemPtr(int row, unsigned short type) {
    if (row < 0 || row >= fifoRows()) XRaise("KIV_CHNL_BOUNDS");
    if (!IsBiFifoSupported(type) || type >= iNFifoTypes) XRaise("KIV_FIFO_BADTYPE");
    return &iFifoTable[row][type];
}

KIVbiFiFoBase* AAudioDev::GetBiFifo(int row, unsigned short type) { return GetFifoLogElemPtr(row, type)->iFifo; }

// Called per frame by modules, so no error: a row or type outside the table has no FIFO.
TSbiFiFo<KIVfltSample>* AAudioDev::GetSampleFiFo(int row, unsigned short type) {
    if (row < 0 || row >= fifoRows() || type >= iNFifoTypes) return nullptr;
    return dynamic_cast<TSbiFiFo<KIVfltSample>*>(iFifoTable[row][type].iFifo);
}

ACtrlBiFifo* AAudioDev::GetCtrlFiFo(int row, unsigned short type) {
    if (row < 0 || row >= fifoRows() || type >= iNFifoTypes) return nullptr;
    return dynamic_cast<ACtrlBiFifo*>(iFifoTable[row][type].iFifo);
}

// ---- creation ----

KIVbiFiFoBase* AAudioDev::CreateBiFifo(int row, int32_t nElems, unsigned short type, int nChans) {
    fifoLog_t* entry = GetFifoLogElemPtr(row, type);
    if (entry->iMemory || entry->iFifo) XRaise("KIV_FIFO_ALLOCD");
    const int kind = fifoKind(type);
    const bool sampleType = kind == kivFifoSamples;
    // Negative counts and byte counts beyond 32 bits cannot make a FIFO; an empty one is left
    // to the FIFO to refuse.
    const int64_t elems = sampleType ? (nElems & ~int32_t(1)) : nElems;
    const int64_t elemBytes = sampleType ? static_cast<int64_t>(nChans) * 4 : kCtrlElemBytes;
    // Checked before multiplying: a large count times a large negative channel count would
    // overflow even 64 bits.
    if (elems < 0 || elemBytes <= 0 || elems > 0x7FFFFFFF / elemBytes)
        XRaise("KIV_FIFO_BADSIZE", XInt32{"nElems"}, nElems, XInt32{"nChans"}, nChans);
    const int64_t bytes = elems * elemBytes;

    char* mem = nullptr;
    KIVbiFiFoBase* fifo = nullptr;
    XError held = XCatchBarrier(kAAudioDevSource, __LINE__, [&] {
        const fifoLog_t* rec = type == PlaySamp && RecSamp < iNFifoTypes ? &iFifoTable[row][RecSamp] : nullptr;
        if (type == PlaySamp && iDevInfo.kivWantsSampleTap && rec && rec->iMemory && rec->iFifo) {
            // The tap reads the record FIFO's memory, which stays the record FIFO's.
            fifo = new TSbiFiFo<KIVfltSample>(rec->iMemory, rec->iFifo->Size(), static_cast<int32_t>(elemBytes));
        } else if (sampleType) {
            mem = AllocBiFifo(static_cast<size_t>(bytes), row, type);
            fifo = new TSbiFiFo<KIVfltSample>(mem, static_cast<int32_t>(bytes), static_cast<int32_t>(elemBytes));
        } else if (kind == kivFifoRecordLog) {
            mem = AllocBiFifo(static_cast<size_t>(bytes), row, type);
            fifo = new ARecordLog(mem, static_cast<int32_t>(bytes));
        } else if (kind == kivFifoControl) {
            mem = AllocBiFifo(static_cast<size_t>(bytes), row, type);
            fifo = new ACtrlBiFifo(mem, static_cast<int32_t>(bytes));
        } else {
            XRaise("KIV_FIFO_BADTYPE");
        }
    });
    if (!held.IsEmpty()) {
        entry->iMemory = nullptr;
        entry->iFifo = nullptr;
        delete fifo;
        if (mem) FreeBiFifo(mem, row, type);
        xraisexerror(held);
    }
    char name[32];
    std::snprintf(name, sizeof name, FifoTypeNameFormat(type), row);
    fifo->SetFifoName(name);
    const StInterruptsOff gate;  // the interrupt of the stopped device reads the table
    entry->iMemory = mem;
    entry->iFifo = fifo;
    return fifo;
}

// ---- disposal ----

void AAudioDev::disposeEntry(int row, int type) {
    fifoLog_t& e = iFifoTable[row][type];
    // Once the entry is cleared under the gate no interrupt holds the FIFO any more.
    StInterruptsOff gate;
    KIVbiFiFoBase* fifo = e.iFifo;
    char* mem = e.iMemory;
    e.iFifo = nullptr;
    e.iMemory = nullptr;
    gate.Release();
    delete fifo;
    if (mem) FreeBiFifo(mem, row, static_cast<unsigned short>(type));
}

// A play FIFO that owns no memory is a tap over the same row's record FIFO.
bool AAudioDev::isTapped(int row, int type) const {
    if (type != RecSamp || PlaySamp >= iNFifoTypes) return false;
    const fifoLog_t& play = iFifoTable[row][PlaySamp];
    return play.iFifo && !play.iMemory;
}

// Freeing a record FIFO under a tap would leave the tap reading freed memory: the tap goes first.
void AAudioDev::DisposeBiFifo(KIVbiFiFoBase* fifo, int row, unsigned short type) {
    fifoLog_t* entry = GetFifoLogElemPtr(row, type);
    if (entry->iFifo != fifo) XRaise("KIV_FIFO_DSPSERR");
    if (isTapped(row, type)) XRaise("KIV_FIFO_TAPPED", XInt32{"row"}, row);
    disposeEntry(row, type);
}

void AAudioDev::DisposeAllBiFifos() {
    if (!iFifoTable) return;
    const int rows = fifoRows();
    for (int row = 0; row < rows; ++row)
        for (int t = 0; t < iNFifoTypes; ++t) disposeEntry(row, t);
}

void AAudioDev::DisposeBiFifosOfType(unsigned short type) {
    if (!IsBiFifoSupported(type) || type >= iNFifoTypes) XRaise("KIV_FIFO_BADTYPE");
    const int rows = fifoRows();
    for (int row = 0; row < rows; ++row)
        if (isTapped(row, type)) XRaise("KIV_FIFO_TAPPED", XInt32{"row"}, row);
    for (int row = 0; row < rows; ++row) disposeEntry(row, type);
}

// ---- the interrupt path's view ----

int32_t AAudioDev::GetMaxProcSamps(int32_t limit, int dir) {
    const int64_t par = loadDevPar(kivDevPar::MaxProcSamps);
    int32_t m = par < limit ? static_cast<int32_t>(par) : limit;
    const int rows = fifoRows();
    for (int row = 0; row < rows; ++row) {
        const fifoLog_t* entries = iFifoTable[row];
        for (unsigned short t : {PlaySamp, ClipGain}) {
            if (t >= iNFifoTypes || !entries[t].iFifo) continue;
            const int32_t a = entries[t].iFifo->AvailToTake(dir);
            if (a < m) m = a;
        }
        if (RecSamp < iNFifoTypes && entries[RecSamp].iFifo) {
            const int32_t a = entries[RecSamp].iFifo->AvailToGive(dir);
            if (a < m) m = a;
        }
    }
    return m;
}

void AAudioDev::MovePlayFifos(int32_t n) {
    if (n == 0) return;
    const int dir = n < 0 ? -1 : 1;
    const int32_t count = n < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(n)) : n;
    // The play side is every code below the first record one.
    const int types = iNFifoTypes < kKivFirstRecFifoType ? iNFifoTypes : kKivFirstRecFifoType;
    for (int row = 0; row < iDevInfo.kivNChnls; ++row) {
        fifoLog_t* entries = iFifoTable[row];
        for (int t = 0; t < types; ++t)
            if (entries[t].iFifo) entries[t].iFifo->MoveTakePtr(count, dir);
    }
}

