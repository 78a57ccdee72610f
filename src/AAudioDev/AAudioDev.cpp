// AAudioDev construction, IAudioDev, disposal, the four parameter families and Restart.
#include "AAudioDev.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "AAudioDevInternal.h"
#include "AudioSampleHighPerfExport.h"
#include "CoreServices.h"
#include "KIVPlayerClock.h"

namespace {
// Shared defaults for description pointers a module leaves null.
const uint8_t kZeroBlock[32] = {};
const uint8_t kOnesBlock[64] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const char* kDefaultOutputNames[1] = {"Audio Output"};

// Parameters a host cannot set: the call returns without effect or error.
bool isReadOnlyDevParam(int32_t par) {
    using namespace kivDevPar;
    switch (par) {
        case NCurrentInputBusses: case NCurrentOutputBusses: case MonitorPhase: case NCurrentPunchinBusses:
        case WaveMixer: case OsControlsMixer: case DigitalRateMismatch: case MeasuredSRate:
        case SyncSourceLocked: case VsyncStartMode: case PlayCalibrationTone: case NoHopeOfRecovery:
        case SplitClocks:
            return true;
        default:
            return false;
    }
}

// Parameters Restart leaves as they are: the rate, the DV start timecode, the device's
// ownership, the volume and the clock split belong to the host or the hardware.
bool isKeptByRestart(int32_t par) {
    using namespace kivDevPar;
    return par == SRate || par == StartTimecodeForDv || par == AudioDeviceOwnership || par == Volume ||
           par == SplitClocks;
}

// The two input parameters the base answers itself.
constexpr int32_t kInpParSyncSrc = 16;  // the device's sync source
constexpr int32_t kInpParPresent = 17;  // always 1

// Allocates a zero-filled array of rows, each of rowLen elements of T.
template <class T>
T** allocRows(int32_t nRows, int32_t rowLen) {
    T** rows = static_cast<T**>(QxNewPtrClear(sizeof(T*) * static_cast<size_t>(nRows)));
    if (!rows) return nullptr;
    for (int32_t r = 0; r < nRows; ++r) {
        rows[r] = static_cast<T*>(QxNewPtrClear(sizeof(T) * static_cast<size_t>(rowLen)));
        if (!rows[r]) {
            for (int32_t k = 0; k < r; ++k) QxDisposePtr(rows[k]);
            QxDisposePtr(rows);
            return nullptr;
        }
    }
    return rows;
}

// One check of IAudioDev: the asserted expression and the member a module must set.
struct SpecCheck {
    bool ok;
    const char* expr;
    const char* member;
    const char* what;
};

// The base's answer for an operation a device module has to provide: the object core's
// refusal, with the operation the module lacks and, for the four every module overrides, the
// whole list, so that a new module learns them at once rather than one refusal at a time.
constexpr const char* kEveryModuleOverrides =
    "ProcessOneFrame, SuspendOneFrame, ChangeSpeed, GetProjectedSpeedTransitionSample";

void missingOverride(const AObject& self, const char* op, bool everyModule) {
    try {
        self.SubclassResponsibility();
    } catch (XError& e) {
        e.AddStr("missing", op);
        if (everyModule) e.AddStr("mustOverride", kEveryModuleOverrides);
        throw;
    }
}

template <class T>
void freeRows(T**& rows, int32_t nRows) {
    if (!rows) return;
    for (int32_t r = 0; r < nRows; ++r) QxDisposePtr(rows[r]);
    QxDisposePtr(rows);
    rows = nullptr;
}
}  // namespace

AAudioDev::AAudioDev()
    : AObject(),
      AClaim(2),
      iNDevParams(0),
      iDevParams(nullptr),
      iNChnlParams(0),
      iChnlParams(nullptr),
      iNBusParams(0),
      iBusParams(nullptr),
      iNFifoTypes(0),
      iBusRecStopped(nullptr),
      iChnlGainAtArm(nullptr),
      iNGainSlots(2),
      iChnlPanAtArm(nullptr),
      iNPanSlots(16),
      iChnlHeldGain(nullptr),
      iFifoTable(nullptr),
      iDeferred(),
      iCurFrame(0),
      iDirection(0),
      iSuspSamps(0),
      iFrameAux(0),
      iSpeedExcess(0),
      iSkipCountdown(0),
      iSkipRemainder(0),
      iPrepared(0),
      iArmed(0),
      iPlaying(0),
      iInInterrupt(0),
      iIntType(kivIntNone),
      iHWSampleRate(44100),
      iChangeDirCB(nullptr),
      iChangeDirUser(nullptr),
      iMonIntCB(nullptr),
      iMonIntUser(nullptr),
      iBegIntCB(nullptr),
      iBegIntUser(nullptr),
      iEndIntCB(nullptr),
      iEndIntUser(nullptr),
      iSRFaultCB(nullptr),
      iSRFaultUser(nullptr),
      iFramesToSampsCB(nullptr),
      iFramesToSampsCtx(nullptr),
      iSampsToFramesCB(nullptr),
      iSampsToFramesCtx(nullptr),
      iFifoAllocRtn(nullptr),
      iFifoAllocCtx(nullptr),
      iFifoFreeRtn(nullptr),
      iFifoFreeCtx(nullptr),
      iGainTable(KivGainTable()),
      iOwnClock(nullptr),
      iClock(nullptr),
      iTimeSlipUs(0),
      iLastDefErrCode(nullptr),
      iInParamBatch(0),
      iChnlMuteSeen(nullptr) {
    iLastDefErrText[0] = 0;
    std::memset(&iDevInfo, 0, sizeof iDevInfo);
    std::memset(iInputValues, 0, sizeof iInputValues);
    std::memset(iOutputValues, 0, sizeof iOutputValues);
}

AAudioDev::AAudioDev(const AAudioDev& other) : AObject(other), AClaim(other) { copyFrom(other); }

AAudioDev& AAudioDev::operator=(const AAudioDev& other) {
    if (this != &other) {
        AObject::operator=(other);
        AClaim::operator=(other);
        copyFrom(other);
    }
    return *this;
}

// Every member as a plain value: tables and FIFOs are shared with the original, not duplicated.
void AAudioDev::copyFrom(const AAudioDev& o) {
    iDevInfo = o.iDevInfo;
    iNDevParams = o.iNDevParams;
    iDevParams = o.iDevParams;
    iNChnlParams = o.iNChnlParams;
    iChnlParams = o.iChnlParams;
    iNBusParams = o.iNBusParams;
    iBusParams = o.iBusParams;
    iNFifoTypes = o.iNFifoTypes;
    iBusRecStopped = o.iBusRecStopped;
    iChnlGainAtArm = o.iChnlGainAtArm;
    iNGainSlots = o.iNGainSlots;
    iChnlPanAtArm = o.iChnlPanAtArm;
    iNPanSlots = o.iNPanSlots;
    iChnlHeldGain = o.iChnlHeldGain;
    iFifoTable = o.iFifoTable;
    iDeferred = o.iDeferred;
    iCurFrame = o.iCurFrame;
    iDirection = o.iDirection;
    iSuspSamps = o.iSuspSamps;
    iFrameAux = o.iFrameAux;
    iSpeedExcess = o.iSpeedExcess;
    iSkipCountdown = o.iSkipCountdown;
    iSkipRemainder = o.iSkipRemainder;
    iPrepared = o.iPrepared;
    iArmed = o.iArmed;
    iPlaying = o.iPlaying;
    iInInterrupt = o.iInInterrupt;
    iIntType = o.iIntType;
    iHWSampleRate = o.iHWSampleRate;
    iChangeDirCB = o.iChangeDirCB;
    iChangeDirUser = o.iChangeDirUser;
    iMonIntCB = o.iMonIntCB;
    iMonIntUser = o.iMonIntUser;
    iBegIntCB = o.iBegIntCB;
    iBegIntUser = o.iBegIntUser;
    iEndIntCB = o.iEndIntCB;
    iEndIntUser = o.iEndIntUser;
    iSRFaultCB = o.iSRFaultCB;
    iSRFaultUser = o.iSRFaultUser;
    iFramesToSampsCB = o.iFramesToSampsCB;
    iFramesToSampsCtx = o.iFramesToSampsCtx;
    iSampsToFramesCB = o.iSampsToFramesCB;
    iSampsToFramesCtx = o.iSampsToFramesCtx;
    iFifoAllocRtn = o.iFifoAllocRtn;
    iFifoAllocCtx = o.iFifoAllocCtx;
    iFifoFreeRtn = o.iFifoFreeRtn;
    iFifoFreeCtx = o.iFifoFreeCtx;
    iGainTable = o.iGainTable;
    iOwnClock = o.iOwnClock;
    iClock = o.iClock;
    iTimeSlipUs = o.iTimeSlipUs;
    std::memcpy(iLastDefErrText, o.iLastDefErrText, sizeof iLastDefErrText);
    iLastDefErrCode = o.iLastDefErrCode ? iLastDefErrText : nullptr;
    iInParamBatch = o.iInParamBatch;
    iChnlMuteSeen = o.iChnlMuteSeen;
    std::memcpy(iInputValues, o.iInputValues, sizeof iInputValues);
    std::memcpy(iOutputValues, o.iOutputValues, sizeof iOutputValues);
    // A description that pointed at the original's own arrays now points at ours.
    if (o.iDevInfo.kivInputValues == o.iInputValues) iDevInfo.kivInputValues = iInputValues;
    if (o.iDevInfo.kivOutputValues == o.iOutputValues) iDevInfo.kivOutputValues = iOutputValues;
}

AAudioDev::~AAudioDev() = default;

int AAudioDev::fifoRows() const {
    return iDevInfo.kivNChnls > iDevInfo.kivNBusses ? iDevInfo.kivNChnls : iDevInfo.kivNBusses;
}

void AAudioDev::IAudioDev(kivDevInfo_t* devSpec) {
    // A refused assertion (a handler that does not abort) still must not let bad sizes reach
    // the allocations below. Each failed check first says what the module left out, so that
    // even the default handler, which aborts, never ends the process without a reason.
    if (!devSpec) {
        dprintf1("AAudioDev::IAudioDev: no device description: a module passes the kivDevInfo_t it filled\n");
        if (__FtlAssertFailed("devSpec != nullptr", __FILE__, __LINE__)) ::abort();
        XRaise("KIV_BAD_DEVSPEC", XStr{"missing"}, "devSpec");
    }
    const SpecCheck checks[] = {
        {devSpec->kivNChnls > 0, "devSpec->kivNChnls > 0", "kivNChnls", "the description's channel count"},
        {devSpec->kivNBusses > 0, "devSpec->kivNBusses > 0", "kivNBusses", "the description's bus count"},
        {iNDevParams > 0, "iNDevParams > 0", "iNDevParams", "device parameters, normally kKivNDevParams"},
        {iNChnlParams > 0, "iNChnlParams > 0", "iNChnlParams", "channel parameters, normally kKivNChnlParams"},
        {iNBusParams > 0, "iNBusParams > 0", "iNBusParams", "bus parameters, normally kKivNBusParams"},
        {iNFifoTypes > 0, "iNFifoTypes > 0", "iNFifoTypes", "FIFO type codes accepted, normally 40"},
    };
    std::string missing;
    for (const SpecCheck& c : checks) {
        if (c.ok) continue;
        dprintf1("AAudioDev::IAudioDev: %s is not set (%s); a device module sets it before it calls IAudioDev\n",
                 c.member, c.what);
        if (__FtlAssertFailed(c.expr, __FILE__, __LINE__)) ::abort();
        if (!missing.empty()) missing += ", ";
        missing += c.member;
    }
    if (!missing.empty())
        XRaise("KIV_BAD_DEVSPEC", XStr{"missing"}, missing.c_str(), XInt32{"kivNChnls"}, devSpec->kivNChnls,
               XInt32{"kivNBusses"}, devSpec->kivNBusses);
    // Zero segments make every gain lookup overflow; more than the maximum asserts there. Both
    // are reported here, where the module can still be told which field it is.
    if (devSpec->kivMaxSegsPerFrame <= 0 || devSpec->kivMaxSegsPerFrame > KIV_MAX_GAIN_SEGS)
        dprintf1("AAudioDev::IAudioDev: kivMaxSegsPerFrame is %d; gain automation needs 1 to %d (usually %d)\n",
                 devSpec->kivMaxSegsPerFrame, KIV_MAX_GAIN_SEGS, KIV_MAX_GAIN_SEGS);

    // A second call would drop the tables and FIFOs of the first.
    if (iDevParams) XRaise("KIV_DEV_ALREADY_INITIALISED", XStr{"name"}, iDevInfo.kivDevName);

    InterruptsInit();
    AudioSampleHighPerfRoutines::AudioSampleHighPerfExport::Init();

    // The tables are obtained before the description is taken, so a failure changes nothing.
    const int32_t nCh = devSpec->kivNChnls;
    const int32_t nBus = devSpec->kivNBusses;
    const int32_t rows = nCh > nBus ? nCh : nBus;
    iDevParams = static_cast<int64_t*>(QxNewPtrClear(sizeof(int64_t) * static_cast<size_t>(iNDevParams)));
    iChnlParams = allocRows<int32_t>(nCh, iNChnlParams);
    iBusParams = allocRows<int32_t>(nBus, iNBusParams);
    iBusRecStopped = static_cast<uint8_t*>(QxNewPtrClear(static_cast<size_t>(nBus)));
    iChnlGainAtArm = allocRows<int32_t>(nCh, iNGainSlots);
    iChnlPanAtArm = allocRows<int32_t>(nCh, iNPanSlots);
    iChnlHeldGain = allocRows<int32_t>(nCh, iNGainSlots);
    iFifoTable = allocRows<fifoLog_t>(rows, iNFifoTypes);
    iChnlMuteSeen = static_cast<uint8_t*>(QxNewPtrClear(static_cast<size_t>(nCh)));
    if (!iDevParams || !iChnlParams || !iBusParams || !iBusRecStopped || !iChnlGainAtArm || !iChnlPanAtArm ||
        !iChnlHeldGain || !iFifoTable || !iChnlMuteSeen) {
        freeTables(nCh, nBus);
        freeRows(iFifoTable, rows);  // holds no FIFO yet
        XRaise("CORE_MEM_ALLOC_FAILED", XStr{"className"}, "AAudioDev", XStr{"methodName"}, "IAudioDev");
    }

    iDevInfo = *devSpec;
    iDevInfo.kivOpenLimit = 0x7FFFFFFF;
    if (iDevInfo.kivIntSamples == 0) iDevInfo.kivIntSamples = 2000;
    if (iDevInfo.kivLimitA == 0) iDevInfo.kivLimitA = 65535;
    if (iDevInfo.kivLimitB == 0) iDevInfo.kivLimitB = 75000;
    iDevInfo.kivStateB = 0;

    if (iDevInfo.kivCountA < 0) iDevInfo.kivCountA = 1;
    if (iDevInfo.kivCountB < 0) iDevInfo.kivCountB = 1;
    iDevInfo.kivInitialised = 1;
    if (!iDevInfo.kivTableA) iDevInfo.kivTableA = kZeroBlock;
    if (!iDevInfo.kivTableB) iDevInfo.kivTableB = kZeroBlock;
    if (!iDevInfo.kivTableC) iDevInfo.kivTableC = kOnesBlock;
    if (!iDevInfo.kivOutputNames) {
        iDevInfo.kivOutputNames = kDefaultOutputNames;
        iDevInfo.kivNOutputs = 1;
    }

    // Current input, output and punch-in busses, where the table is long enough to hold them.
    for (int32_t par : {kivDevPar::NCurrentInputBusses, kivDevPar::NCurrentOutputBusses,
                        kivDevPar::NCurrentPunchinBusses})
        if (par < iNDevParams) iDevParams[par] = nBus;
    if (kivDevPar::CorruptFrameCount < iNDevParams) iDevParams[kivDevPar::CorruptFrameCount] = 1;

    // The default arrays hold 64 entries: a longer count is cut to 64, so that nobody who walks
    // the array by its count runs past it.
    if (!iDevInfo.kivInputValues) {
        iDevInfo.kivInputValues = iInputValues;
        if (iDevInfo.kivNInputs > 64) iDevInfo.kivNInputs = 64;
        for (int32_t i = 0; i < iDevInfo.kivNInputs; ++i) iInputValues[i] = iDevInfo.kivDefaultIOValue;
    }
    if (!iDevInfo.kivOutputValues) {
        iDevInfo.kivOutputValues = iOutputValues;
        if (iDevInfo.kivNOutputs > 64) iDevInfo.kivNOutputs = 64;
        for (int32_t i = 0; i < iDevInfo.kivNOutputs; ++i) iOutputValues[i] = iDevInfo.kivDefaultIOValue;
    }
    iDevInfo.kivStateA = 0;
}

// Frees the parameter and per-channel tables (not the FIFO table); each pointer ends null.
void AAudioDev::freeTables(int32_t nCh, int32_t nBus) {
    QxDisposePtr(iDevParams);
    iDevParams = nullptr;
    freeRows(iChnlParams, nCh);
    freeRows(iBusParams, nBus);
    QxDisposePtr(iBusRecStopped);
    iBusRecStopped = nullptr;
    freeRows(iChnlGainAtArm, nCh);
    freeRows(iChnlPanAtArm, nCh);
    freeRows(iChnlHeldGain, nCh);
    QxDisposePtr(iChnlMuteSeen);
    iChnlMuteSeen = nullptr;
}

void AAudioDev::Dispose() {
    // The clock goes first, while the device can still be stopped and its hooks put back; the
    // registered clock never keeps this device afterwards, whether it held a count or not.
    KIVPlayerClock::ReleaseForDevice(this);
    iOwnClock = nullptr;
    freeTables(iDevInfo.kivNChnls, iDevInfo.kivNBusses);
    if (iFifoTable) {
        DisposeAllBiFifos();
        freeRows(iFifoTable, fifoRows());
    }
    sDesignatedResetKiv = nullptr;
    sDesignatedReportKiv = nullptr;
    AObject::Dispose();
}

const char* AAudioDev::ClassName() const { return "AAudioDev"; }

bool AAudioDev::IsInstanceOf(const char* name) const {
    return (name && std::strcmp(name, "AAudioDev") == 0) || AObject::IsInstanceOf(name);
}

kivDevInfo_t AAudioDev::GetDevInfo() { return iDevInfo; }

int64_t AAudioDev::GetDevparDebugInfo() const {
    return (iDevParams && iNDevParams > kivDevPar::DebugInfo) ? iDevParams[kivDevPar::DebugInfo] : 0;
}

const char* AAudioDev::GetPeriphName(kivPeriphType_t type) { return KivPeriphName(type); }

void AAudioDev::StartParamBatch() { iInParamBatch = 1; }

void AAudioDev::EndParamBatch() { iInParamBatch = 0; }

// ---- device parameters ----

bool AAudioDev::IsDevParamSupported(int32_t par) {
    // A module's table may be longer than the catalogue; the base supports nothing past it.
    if (par < 0 || par >= iNDevParams || par >= kKivNDevParams) return false;
    switch (kKivDevParSupport[par]) {
        case kivParBase: return true;
        case kivParTcReader: return (iDevInfo.kivCapFlags & 0x1) != 0;
        case kivParTcGenerator: return (iDevInfo.kivCapFlags & 0x2) != 0;
        case kivParNone: break;
    }
    return false;
}

void AAudioDev::SetDevParam(int32_t par, int64_t value) {
    if (isReadOnlyDevParam(par)) return;
    if (par == kivDevPar::SRate) SetHWSampleRate(static_cast<int32_t>(value));
    if (par == kivDevPar::PlaySpeed) {
        if (value != 0 && iDirection != 0) {
            const int sign = value > 0 ? 1 : -1;
            if (sign != iDirection) {
                ChangeSpeed(0);
                ChangeDirection(sign);
            }
        }
        // The clamp works in 64 bits: a ceiling beyond the 32-bit range must neither wrap nor
        // overflow when negated. A table too short to hold the ceiling uses its default.
        int64_t ceiling = loadDevPar(kivDevPar::SpeedCeiling);
        if (ceiling < 0) ceiling = 0;
        if (ceiling > INT32_MAX) ceiling = INT32_MAX;
        int64_t clamped = static_cast<int32_t>(value);
        if (clamped > ceiling) clamped = ceiling;
        if (clamped < -ceiling) clamped = -ceiling;
        ChangeSpeed(static_cast<int32_t>(clamped));
    }
    // The range test guards a module whose support answer reaches past its own table.
    if (!IsDevParamSupported(par) || par < 0 || par >= iNDevParams)
        XRaise("KIV_DEVPAR_NOSUPPORT", XInt32{"parNo"}, par, XStr{"parName"}, KivDevParamName(par));
    KivStoreParam(&iDevParams[par], value);
}

int64_t AAudioDev::GetDevParam(int32_t par) {
    if (!IsDevParamSupported(par) || par < 0 || par >= iNDevParams)
        XRaise("KIV_DEVPAR_NOSUPPORT", XInt32{"parNo"}, par, XStr{"parName"}, KivDevParamName(par));
    if (par == kivDevPar::DebugInfo) {
        const char* state = iPlaying ? "playing" : iArmed ? "armed" : iPrepared ? "prepared" : "stopped";
        dprintf1("The %s KIV is %s. Pos %d Susp. %d Speed %lf\n", iDevInfo.kivDevName ? iDevInfo.kivDevName : "",
                 state, static_cast<int32_t>(GetDevParam(kivDevPar::SamplePos)), iSuspSamps,
                 static_cast<double>(KivLoadParam(&iDevParams[kivDevPar::PlaySpeed])) * (1.0 / 16777216.0));
        if (iLastDefErrCode) dprintf1("Last deferred error was %s\n", iLastDefErrCode);
        if (!sDesignatedReportKiv || sDesignatedReportKiv == this) {
            sDesignatedReportKiv = this;
            KivWriteAllPerfLogs();
        }
        return KivLoadParam(&iDevParams[kivDevPar::DebugInfo]);
    }
    if (par == kivDevPar::MonClockCbSamplePos) return GetDevParam(kivDevPar::SamplePos);
    return KivLoadParam(&iDevParams[par]);
}

// ---- channel parameters ----

// The interleave is the module's to support; the base only derives its code from it.
bool AAudioDev::IsChnlParamSupported(int32_t par) {
    return par >= 0 && par < iNChnlParams && par != kivChnlPar::Interleave;
}

void AAudioDev::SetChnlParam(int chnl, int32_t par, int32_t value) {
    if (chnl < 0 || chnl >= iDevInfo.kivNChnls) XRaise("KIV_CHNL_BOUNDS");
    if (!IsChnlParamSupported(par) || par < 0 || par >= iNChnlParams) XRaise("KIV_CHNLPAR_NOSUPPORT");
    // The gain automation of the interrupt path reads the parameter and the held gain together.
    const StInterruptsOff gate;
    int32_t* row = iChnlParams[chnl];
    // Switching a mute on keeps the gain it had, so the override can restore it.
    using namespace kivChnlPar;
    if (par == MuteA && value != 0 && value != row[MuteA] && iNChnlParams > GainA) iChnlHeldGain[chnl][0] = row[GainA];
    if (par == MuteB && value != 0 && value != row[MuteB] && iNChnlParams > GainB) iChnlHeldGain[chnl][1] = row[GainB];
    row[par] = value;
}

int32_t AAudioDev::GetChnlParam(int chnl, int32_t par) {
    if (chnl < 0 || chnl >= iDevInfo.kivNChnls) XRaise("KIV_CHNL_BOUNDS");
    if (par == kivChnlPar::InterleaveCode) {
        if (!IsChnlParamSupported(kivChnlPar::Interleave) || kivChnlPar::Interleave >= iNChnlParams) return 0;
        switch (iChnlParams[chnl][kivChnlPar::Interleave]) {
            case 1: return 0;
            case 2: return 1;
            case 6: return 2;
            case 8: return 3;
            default: XRaise("Invalid CHNLPAR_INTERLEAVE");
        }
    }
    if (!IsChnlParamSupported(par) || par < 0 || par >= iNChnlParams)
        XRaise("KIV_CHNLPAR_NOSUPPORT", XInt32{"parNo"}, par);
    return iChnlParams[chnl][par];
}

// ---- bus parameters ----

// The base keeps none of 11-17 and 19 (pair partner, pan and gain among them): a module that
// has them says so.
bool AAudioDev::IsBusParamSupported(int32_t par) {
    using namespace kivBusPar;
    return par >= 0 && par < iNBusParams && !(par >= Module11 && par <= Gain) && par != Module19;
}

void AAudioDev::SetBusParam(int bus, int32_t par, int32_t value) {
    if (bus < 0 || bus >= iDevInfo.kivNBusses) XRaise("KIV_BUS_BOUNDS");
    if (!IsBusParamSupported(par) || par < 0 || par >= iNBusParams)
        XRaise("KIV_BUSPAR_NOSUPPORT", XInt32{"parNo"}, par);
    StInterruptsOff gate;  // the interrupt clears the record-stopped flags after every frame
    iBusParams[bus][par] = value;
    if (par == kivBusPar::RecEnable && value == 0) iBusRecStopped[bus] = 1;
    gate.Release();
    NotifyBusParamChanged(bus, par, value);
}

int32_t AAudioDev::GetBusParam(int bus, int32_t par) {
    if (bus < 0 || bus >= iDevInfo.kivNBusses) XRaise("KIV_BUS_BOUNDS");
    if (!IsBusParamSupported(par) || par < 0 || par >= iNBusParams)
        XRaise("KIV_BUSPAR_NOSUPPORT", XInt32{"parNo"}, par);
    return iBusParams[bus][par];
}

// ---- input and output parameters ----

bool AAudioDev::IsInputParamSupported(int32_t, int32_t par) { return par == kInpParSyncSrc || par == kInpParPresent; }

void AAudioDev::SetInputParam(int32_t source, int32_t par, int32_t, int) {
    if (!IsInputParamSupported(source, par))
        XRaise("KIV_INPPAR_NOT_SUPPORTED", XInt32{"source"}, source, XInt32{"parNo"}, par);
    if (par == kInpParSyncSrc || par == kInpParPresent) return;  // the base stores nothing for these
    missingOverride(*this, "SetInputParam", false);
}

int32_t AAudioDev::GetInputParam(int32_t source, int32_t par, int) {
    if (!IsInputParamSupported(source, par))
        XRaise("KIV_INPPAR_NOT_SUPPORTED", XInt32{"source"}, source, XInt32{"parNo"}, par);
    if (par == kInpParSyncSrc) return static_cast<int32_t>(GetDevParam(kivDevPar::SyncSrc));
    if (par == kInpParPresent) return 1;
    missingOverride(*this, "GetInputParam", false);
    return 0;
}

bool AAudioDev::IsOutputParamSupported(int32_t, int32_t) { return false; }

void AAudioDev::SetOutputParam(int32_t device, int32_t par, int32_t, int) {
    if (!IsOutputParamSupported(device, par))
        XRaise("KIV_OUTPAR_NOT_SUPPORTED", XInt32{"device"}, device, XInt32{"parNo"}, par);
    missingOverride(*this, "SetOutputParam", false);
}

int32_t AAudioDev::GetOutputParam(int32_t device, int32_t par, int) {
    if (!IsOutputParamSupported(device, par))
        XRaise("KIV_OUTPAR_NOT_SUPPORTED", XInt32{"device"}, device, XInt32{"parNo"}, par);
    missingOverride(*this, "GetOutputParam", false);
    return 0;
}

// ---- Restart ----

void AAudioDev::Restart() {
    // Restart fills the tables IAudioDev allocates; before it there is nothing to fill.
    if (!iDevParams) XRaise("KIV_DEV_NOT_INITIALISED", XStr{"missing"}, "IAudioDev");
    XError held = XCatchBarrier(kAAudioDevSource, __LINE__, [this] {
        StartParamBatch();
        // The ceiling first, so the play speed's default is clamped by the default ceiling.
        SetDevParam(kivDevPar::SpeedCeiling, kDevParamDefaults[kivDevPar::SpeedCeiling]);
        for (int32_t par = 0; par < kKivNDevParams; ++par) {
            if (isKeptByRestart(par)) continue;
            if (IsDevParamSupported(par)) SetDevParam(par, kDevParamDefaults[par]);
        }
        const int32_t nBus = iDevInfo.kivNBusses;
        for (int32_t par : {kivDevPar::NCurrentInputBusses, kivDevPar::NCurrentOutputBusses,
                            kivDevPar::NCurrentPunchinBusses})
            if (par < iNDevParams) iDevParams[par] = nBus;
        for (int32_t par = 0; par < kKivNChnlParams; ++par) {
            if (!IsChnlParamSupported(par)) continue;
            for (int c = 0; c < iDevInfo.kivNChnls; ++c) SetChnlParam(c, par, kChnlParamDefaults[par]);
        }
        for (int32_t par = 0; par < kKivNBusParams; ++par) {
            if (!IsBusParamSupported(par)) continue;
            for (int b = 0; b < nBus; ++b) SetBusParam(b, par, kBusParamDefaults[par]);
        }
        for (int b = 0; b < nBus; ++b) {
            // Busses pair up: an even bus panned left with its odd partner panned right.
            if (IsBusParamSupported(kivBusPar::DevInit)) SetBusParam(b, kivBusPar::DevInit, iDevInfo.kivBusPar9Init);
            if (IsBusParamSupported(kivBusPar::Pan)) SetBusParam(b, kivBusPar::Pan, (b & 1) ? 0x8000 : 0);
            if (IsBusParamSupported(kivBusPar::Partner)) SetBusParam(b, kivBusPar::Partner, b & ~1);
        }
        if (IsDevParamSupported(kivDevPar::Mute)) SetDevParam(kivDevPar::Mute, 0);
    });
    EndParamBatch();
    if (!held.IsEmpty()) xraisexerror(held);
    for (int b = 0; b < iDevInfo.kivNBusses; ++b) (void)GetBusParam(b, 0);
}

// ---- operations every module overrides, and the base's empty hooks ----

void AAudioDev::ProcessOneFrame(int32_t, int32_t, int) { missingOverride(*this, "ProcessOneFrame", true); }

void AAudioDev::SuspendOneFrame(int32_t, int32_t, int) { missingOverride(*this, "SuspendOneFrame", true); }

void AAudioDev::ChangeSpeed(int32_t) { missingOverride(*this, "ChangeSpeed", true); }

void AAudioDev::GetProjectedSpeedTransitionSample(int32_t, int64_t*) {
    missingOverride(*this, "GetProjectedSpeedTransitionSample", true);
}

void AAudioDev::SetCoincidenceTime(int64_t) {}

void AAudioDev::StopQuickly() {}

void AAudioDev::UpdateAudioDevice() {}

void AAudioDev::SkipFrame(int32_t) {}

bool AAudioDev::GetNonDigitalKIVBufferInfo(kivBufferInfo_t*) { return false; }
