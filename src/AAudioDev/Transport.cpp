// Transport states (prepared, armed, playing, stopped), the interrupt callbacks, the deferred
// exception and the clock the device reports time slip to.
#include "AAudioDev.h"
#include "AAudioDevInternal.h"
#include "CoreServices.h"
#include "KIVPlayerClock.h"

#include <cstring>

namespace {
// The frame arithmetic divides by the samples-per-frame fraction (KIV_DEVPAR_SPFNUM / SPFDEN) unless
// the module installed its own conversions; a fraction still at 0/0 means Restart never ran.
void checkFrameFraction(int32_t num, int32_t den, const char* devName) {
    if (num > 0 && den > 0) return;
    const char* name = devName ? devName : "";
    if (num == 0 && den == 0) XRaise("KIV_DEV_NOT_RESTARTED", XStr{"missing"}, "Restart", XStr{"name"}, name);
    XRaise("KIV_BAD_FRAME_FRACTION", XStr{"missing"}, num > 0 ? "KIV_DEVPAR_SPFDEN > 0" : "KIV_DEVPAR_SPFNUM > 0",
           XInt32{"spfNum"}, num, XInt32{"spfDen"}, den, XStr{"name"}, name);
}
}

bool AAudioDev::IsArmed() { return KivLoadFlag(&iArmed) != 0; }
bool AAudioDev::IsPrepared() { return KivLoadFlag(&iPrepared) != 0; }
bool AAudioDev::IsPlaying() { return KivLoadFlag(&iPlaying) != 0; }
bool AAudioDev::IsStopped() { return KivLoadFlag(&iArmed) == 0 && KivLoadFlag(&iPlaying) == 0; }

void AAudioDev::Prepare() {
    if (loadDevPar(kivDevPar::DebugInfo) & kivDebugBit::LogTransport)
        KivLogPrintf("KIV %s prepared\n", iDevInfo.kivDevName);
    KivStoreFlag(&iPrepared, 1);
    if (!sDesignatedResetKiv || sDesignatedResetKiv == this) {
        sDesignatedResetKiv = this;
        KivResetAllPerfLogs();
    }
}

void AAudioDev::Arm(int dir) {
    // Arming works on the tables IAudioDev allocates and Restart fills; say which step is
    // missing instead of failing deep in the frame arithmetic.
    if (!iDevParams) XRaise("KIV_DEV_NOT_INITIALISED", XStr{"missing"}, "IAudioDev");
    if (loadDevPar(kivDevPar::DebugInfo) & kivDebugBit::LogTransport)
        KivLogPrintf("KIV %s armed\n", iDevInfo.kivDevName);
    if (!IsStopped()) {
        Stop();
        XRaise("KIV_ARM_NOT_STOPPED");
    }
    // A direction other than +-1 would make every position step wrong; refuse it before
    // anything changes.
    if (dir != 1 && dir != -1) XRaise("KIV_ILLEGAL_DIRVAL", XInt32{"dir"}, dir);
    if (!iFramesToSampsCB || !iSampsToFramesCB)
        checkFrameFraction(static_cast<int32_t>(loadDevPar(kivDevPar::SpfNum)),
                           static_cast<int32_t>(loadDevPar(kivDevPar::SpfDen)),
                           iDevInfo.kivDevName);

    // The interrupt runs on the stopped device too, and one that stopped the device may still be
    // finishing its frame: it sees the state of the last run or of this one, never a mix.
    StInterruptsOff gate;
    iCurFrame = dir == -1 ? -1 : 0;
    iInInterrupt = 0;
    iSuspSamps = 0;
    iFrameAux = 0;
    for (int32_t par : {kivDevPar::UnderrunCount, kivDevPar::ErrorCounter, kivDevPar::SamplesSlipped})
        if (par < iNDevParams) KivStoreParam(&iDevParams[par], 0);
    iDirection = dir;
    iSpeedExcess = 0;
    iSkipRemainder = 0;
    iSkipCountdown = static_cast<int32_t>(GetDevParam(kivDevPar::SpeedCeilSkip));

    const int64_t ofst = loadDevPar(kivDevPar::SampleOfst);
    const int32_t frameLen = GetSampsInVideoFrame(iCurFrame);
    if (ofst < 0) storeDevPar(kivDevPar::SampleOfst, 0);
    else if (ofst > frameLen - 1) storeDevPar(kivDevPar::SampleOfst, frameLen - 1);

    SetInterruptType(static_cast<kivIntType_t>(GetDevParam(kivDevPar::IntType)));
    SetDevParam(kivDevPar::FramePos, iCurFrame);
    SetDevParam(kivDevPar::SamplePos, 0);

    for (int c = 0; c < iDevInfo.kivNChnls; ++c) {
        const int32_t* row = iChnlParams[c];
        for (int k = 0; k < iNGainSlots; ++k)
            iChnlGainAtArm[c][k] = kivChnlPar::GainA + k < iNChnlParams ? row[kivChnlPar::GainA + k] : 0;
        for (int k = 0; k < iNPanSlots; ++k)
            iChnlPanAtArm[c][k] = kivChnlPar::Pan0 + k < iNChnlParams ? row[kivChnlPar::Pan0 + k] : 0;
        // Mutes already on at arm time are in force from the first frame, without a fade.
        uint8_t seen = 0;
        if (kivChnlPar::MuteA < iNChnlParams && row[kivChnlPar::MuteA] != 0) seen |= 1;
        if (kivChnlPar::MuteB < iNChnlParams && row[kivChnlPar::MuteB] != 0) seen |= 2;
        iChnlMuteSeen[c] = seen;
    }
    gate.Release();

    XError held = XCatchBarrier(kAAudioDevSource, __LINE__, [&] { PreloadDuringArm(dir, 0, 0x7FFFFFFF); });
    if (!held.IsEmpty()) {
        Stop();
        xraisexerror(held);
    }
    KivStoreFlag(&iArmed, 1);
}

void AAudioDev::PreloadDuringArm(int dir, int32_t, int32_t) {
    for (int i = 0; i < 2; ++i) {
        ProcessOneFrame(GetSampsInAudioFrame(iCurFrame), 0, dir);
        const StInterruptsOff gate;  // the stopped device's interrupt reads the frame number
        iCurFrame += iDirection;
    }
}

void AAudioDev::Play() {
    if (loadDevPar(kivDevPar::DebugInfo) & kivDebugBit::LogTransport)
        KivLogPrintf("KIV %s playing\n", iDevInfo.kivDevName);
    // The armed device runs frames already; the check and the switch are one step for them.
    const StInterruptsOff gate;
    if (!IsArmed()) XRaise("KIV_PLAY_NOT_ARMED");
    iTimeSlipUs = 0;
    if (iClock) KivClockInitTimeSlip(iClock);
    for (int b = 0; b < iDevInfo.kivNBusses; ++b) iBusRecStopped[b] = 0;
    KivStoreFlag(&iArmed, 0);
    KivStoreFlag(&iPlaying, 1);
}

void AAudioDev::Stop() {
    if (loadDevPar(kivDevPar::DebugInfo) & kivDebugBit::LogTransport)
        KivLogPrintf("KIV %s stopped\n", iDevInfo.kivDevName);
    // Waits for a frame in progress; every later interrupt sees the device stopped. From the
    // interrupt path the gate is held already and nests.
    const StInterruptsOff gate;
    SetInterruptType(kivIntNone);
    KivStoreFlag(&iPrepared, 0);
    KivStoreFlag(&iArmed, 0);
    KivStoreFlag(&iPlaying, 0);
    iSuspSamps = 0;
    iFrameAux = 0;
    iInInterrupt = 0;
    SetDevParam(kivDevPar::FramePos, 0);
}

// ---- callbacks ----
// The interrupt path reads a callback and its user value together: the setters take the gate.

kivIntCallback_t AAudioDev::SetChangeDirCallback(kivIntCallback_t fn, void* user) {
    const StInterruptsOff gate;
    const kivIntCallback_t prev = iChangeDirCB;
    iChangeDirCB = fn;
    iChangeDirUser = user;
    return prev;
}

kivIntCallback_t AAudioDev::SetMonIntCallback(kivIntCallback_t fn, void* user, void** prevUser) {
    const StInterruptsOff gate;
    const kivIntCallback_t prev = iMonIntCB;
    if (prevUser) *prevUser = iMonIntUser;
    iMonIntCB = fn;
    iMonIntUser = user;
    return prev;
}

kivIntCallback_t AAudioDev::SetBegIntCallback(kivIntCallback_t fn, void* user, void** prevUser) {
    const StInterruptsOff gate;
    const kivIntCallback_t prev = iBegIntCB;
    if (prevUser) *prevUser = iBegIntUser;
    iBegIntCB = fn;
    iBegIntUser = user;
    return prev;
}

kivIntCallback_t AAudioDev::SetEndIntCallback(kivIntCallback_t fn, void* user, void** prevUser) {
    const StInterruptsOff gate;
    const kivIntCallback_t prev = iEndIntCB;
    if (prevUser) *prevUser = iEndIntUser;
    iEndIntCB = fn;
    iEndIntUser = user;
    return prev;
}

kivSRFaultCallback_t AAudioDev::SetSRFaultCallback(kivSRFaultCallback_t fn, void* user) {
    const StInterruptsOff gate;
    const kivSRFaultCallback_t prev = iSRFaultCB;
    iSRFaultCB = fn;
    iSRFaultUser = user;
    return prev;
}

// ---- deferred exception ----
// SetDeferredException runs on the interrupt path and the others on the host's thread; the
// interrupt gate makes the container the one hand-over between them.

void AAudioDev::SetDeferredException(XError err) {
    StInterruptsOff gate;
    const char* code = err.Code();
    if (code) {
        std::strncpy(iLastDefErrText, code, sizeof iLastDefErrText - 1);
        iLastDefErrText[sizeof iLastDefErrText - 1] = 0;
        iLastDefErrCode = iLastDefErrText;
    }
    if (!iDeferred.IsHolding()) iDeferred.Hold(err);
}

const char* AAudioDev::GetDefExcepCode() {
    StInterruptsOff gate;
    return iDeferred.Code();
}

void AAudioDev::ClearException() {
    StInterruptsOff gate;
    iDeferred.Clear();
}

void AAudioDev::CheckException() {
    XError held;
    {
        StInterruptsOff gate;
        if (const XError* e = iDeferred.Held()) held = *e;
    }
    if (held.IsEmpty()) return;
    KivPostDebugDump();
    xraisexerror(held);
}

// ---- clocks ----

void AAudioDev::SetClock(APlayerClock* clock) {
    const StInterruptsOff gate;  // the interrupt reports time slip to the clock it finds
    iClock = clock;
}

// The own clock is the process's registered player clock, of which each device holds one count.
APlayerClock* AAudioDev::GetClock() {
    iOwnClock = KIVPlayerClock::HoldForDevice(this);
    return iOwnClock;
}
