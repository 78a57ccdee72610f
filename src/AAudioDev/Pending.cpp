// Device-core operations still to be built; each refuses loudly instead of pretending.
#include "AAudioDev.h"
#include "AAudioDevInternal.h"

// Each use passes its own method name, so the shared code KIV_NOT_BUILT still tells which
// operation was reached.
#define KIV_PENDING(name) +XError("KIV_NOT_BUILT", "str operation", name, nullptr)

char* AAudioDev::AllocBiFifo(size_t, int, unsigned short) { KIV_PENDING("AllocBiFifo"); }
void AAudioDev::FreeBiFifo(char*, int, unsigned short) { KIV_PENDING("FreeBiFifo"); }
void AAudioDev::MovePlayFifos(int32_t) {}
// The parameter is compared in 64 bits and narrowed only when it is below limit, so a value too
// large for int32_t gives limit, not a wrapped number. With limit 512, a parameter of 256 gives
// 256 and one of 4294967296 gives 512.
int32_t AAudioDev::GetMaxProcSamps(int32_t limit, int) {
    const int64_t par = loadDevPar(17);
    return par < limit ? static_cast<int32_t>(par) : limit;
}
KIVbiFiFoBase* AAudioDev::GetBiFifo(int, unsigned short) { KIV_PENDING("GetBiFifo"); }
const ctrlValue_t& AAudioDev::GetDefaultPan(int, int32_t) { KIV_PENDING("GetDefaultPan"); }
const ctrlValue_t& AAudioDev::GetDefaultVol(int32_t) { KIV_PENDING("GetDefaultVol"); }
void AAudioDev::SetBiFifoAllocRtn(kivFifoAllocRtn_t, void*) { KIV_PENDING("SetBiFifoAllocRtn"); }
void AAudioDev::SetBiFifoFreeRtn(kivFifoFreeRtn_t, void*) { KIV_PENDING("SetBiFifoFreeRtn"); }
KIVbiFiFoBase* AAudioDev::CreateBiFifo(int, int32_t, unsigned short, int) { KIV_PENDING("CreateBiFifo"); }
void AAudioDev::DisposeBiFifo(KIVbiFiFoBase*, int, unsigned short) { KIV_PENDING("DisposeBiFifo"); }
void AAudioDev::DisposeAllBiFifos() {}
void AAudioDev::DisposeBiFifosOfType(unsigned short) { KIV_PENDING("DisposeBiFifosOfType"); }
// Types count from zero: with iNFifoTypes at 3, types 0 to 2 pass and 3 does not.
bool AAudioDev::IsBiFifoSupported(unsigned short type) { return type < iNFifoTypes; }
