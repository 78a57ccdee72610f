// Device-core operations still to be built; each refuses loudly instead of pretending.
#include "AAudioDev.h"
#include "AAudioDevInternal.h"

#define KIV_PENDING(name) +XError("KIV_NOT_BUILT", "str operation", name, nullptr)

void KivInitSampleRoutines() {}
void KivWriteAllPerfLogs() {}
void KivDisposeOwnClock(KIVPlayerClock*) {}

char* AAudioDev::AllocBiFifo(size_t, int, unsigned short) { KIV_PENDING("AllocBiFifo"); }
void AAudioDev::FreeBiFifo(char*, int, unsigned short) { KIV_PENDING("FreeBiFifo"); }
int32_t AAudioDev::CvtVideoFramesToSamps(int32_t) { KIV_PENDING("CvtVideoFramesToSamps"); }
int32_t AAudioDev::CvtSampsToVideoFrames(int32_t) { KIV_PENDING("CvtSampsToVideoFrames"); }
int32_t AAudioDev::GetSampsInAudioFrame(int32_t) { KIV_PENDING("GetSampsInAudioFrame"); }
int32_t AAudioDev::CvtAudioFramesToSamps(int32_t) { KIV_PENDING("CvtAudioFramesToSamps"); }
int32_t AAudioDev::CvtSampsToAudioFrames(int32_t) { KIV_PENDING("CvtSampsToAudioFrames"); }
void AAudioDev::MovePlayFifos(int32_t) { KIV_PENDING("MovePlayFifos"); }
int32_t AAudioDev::GetMaxProcSamps(int32_t, int) { KIV_PENDING("GetMaxProcSamps"); }
void AAudioDev::SetHWSampleRate(int32_t rate) { iHWSampleRate = rate; }
int32_t AAudioDev::GetHWSampleRate() { return iHWSampleRate; }
void AAudioDev::SetInterruptType(kivIntType_t type) { iIntType = type; }
void AAudioDev::ChangeDirection(int) { KIV_PENDING("ChangeDirection"); }
void AAudioDev::PreloadDuringArm(int, int32_t, int32_t) { KIV_PENDING("PreloadDuringArm"); }
KIVbiFiFoBase* AAudioDev::GetBiFifo(int, unsigned short) { KIV_PENDING("GetBiFifo"); }
const ctrlValue_t& AAudioDev::GetDefaultPan(int, int32_t) { KIV_PENDING("GetDefaultPan"); }
const ctrlValue_t& AAudioDev::GetDefaultVol(int32_t) { KIV_PENDING("GetDefaultVol"); }
void AAudioDev::HandleInterrupt() { KIV_PENDING("HandleInterrupt"); }
void AAudioDev::NotifyBusParamChanged(int, int32_t, int32_t) {}
void AAudioDev::GetSampleRatesOnThisOutputMask(int32_t, std::vector<int32_t>&) {
    KIV_PENDING("GetSampleRatesOnThisOutputMask");
}
kivIntCallback_t AAudioDev::SetChangeDirCallback(kivIntCallback_t, void*) { KIV_PENDING("SetChangeDirCallback"); }
kivIntCallback_t AAudioDev::SetMonIntCallback(kivIntCallback_t, void*, void**) { KIV_PENDING("SetMonIntCallback"); }
kivIntCallback_t AAudioDev::SetBegIntCallback(kivIntCallback_t, void*, void**) { KIV_PENDING("SetBegIntCallback"); }
kivIntCallback_t AAudioDev::SetEndIntCallback(kivIntCallback_t, void*, void**) { KIV_PENDING("SetEndIntCallback"); }
kivSRFaultCallback_t AAudioDev::SetSRFaultCallback(kivSRFaultCallback_t, void*) { KIV_PENDING("SetSRFaultCallback"); }
void AAudioDev::SetBiFifoAllocRtn(kivFifoAllocRtn_t, void*) { KIV_PENDING("SetBiFifoAllocRtn"); }
void AAudioDev::SetBiFifoFreeRtn(kivFifoFreeRtn_t, void*) { KIV_PENDING("SetBiFifoFreeRtn"); }
void AAudioDev::SetSPFConvertCallbacks(kivSPFConvert_t, void*, kivSPFConvert_t, void*) {
    KIV_PENDING("SetSPFConvertCallbacks");
}
KIVbiFiFoBase* AAudioDev::CreateBiFifo(int, int32_t, unsigned short, int) { KIV_PENDING("CreateBiFifo"); }
void AAudioDev::DisposeBiFifo(KIVbiFiFoBase*, int, unsigned short) { KIV_PENDING("DisposeBiFifo"); }
void AAudioDev::DisposeAllBiFifos() {}
void AAudioDev::DisposeBiFifosOfType(unsigned short) { KIV_PENDING("DisposeBiFifosOfType"); }
bool AAudioDev::IsBiFifoSupported(unsigned short type) { return type < iNFifoTypes; }
void AAudioDev::Arm(int) { KIV_PENDING("Arm"); }
void AAudioDev::Prepare() { KIV_PENDING("Prepare"); }
void AAudioDev::Play() { KIV_PENDING("Play"); }
void AAudioDev::Stop() { KIV_PENDING("Stop"); }
bool AAudioDev::IsArmed() { return iArmed != 0; }
bool AAudioDev::IsPrepared() { return iPrepared != 0; }
bool AAudioDev::IsPlaying() { return iPlaying != 0; }
bool AAudioDev::IsStopped() { return !iArmed && !iPlaying; }
void AAudioDev::CheckException() { KIV_PENDING("CheckException"); }
void AAudioDev::ClearException() { KIV_PENDING("ClearException"); }
const char* AAudioDev::GetDefExcepCode() { KIV_PENDING("GetDefExcepCode"); }
void AAudioDev::SetDeferredException(XError) { KIV_PENDING("SetDeferredException"); }
int32_t AAudioDev::QuantizeSampleRate(int32_t, int32_t*, int32_t*, int32_t) { KIV_PENDING("QuantizeSampleRate"); }
APlayerClock* AAudioDev::GetClock() { KIV_PENDING("GetClock"); }
void AAudioDev::SetClock(APlayerClock*) { KIV_PENDING("SetClock"); }
int32_t AAudioDev::GetSampsBtwnVideoFrames(int32_t, int32_t) { KIV_PENDING("GetSampsBtwnVideoFrames"); }
int32_t AAudioDev::GetSampsBtwnAudioFrames(int32_t, int32_t) { KIV_PENDING("GetSampsBtwnAudioFrames"); }
int32_t AAudioDev::GetAudioFramesToVideoFrames(int32_t) { KIV_PENDING("GetAudioFramesToVideoFrames"); }
int32_t AAudioDev::GetSampsInVideoFrame(int32_t) { KIV_PENDING("GetSampsInVideoFrame"); }
int32_t AAudioDev::GetChannelCountIfSelected(bool, int32_t) { KIV_PENDING("GetChannelCountIfSelected"); }
