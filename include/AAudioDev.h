// AAudioDev: the abstract base class of every audio device module, with its description
// record, callback types and parameter tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ACtrlBiFifo.h"
#include "AObject.h"
#include "KIVCatalogues.h"
#include "KIVExport.h"
#include "KIVSampleTypes.h"
#include "PropertyMap.h"
#include "XError.h"

KIV_API_BEGIN

class APlayerClock;
class KIVPlayerClock;
class KIVbiFiFoBase;
class ACtrlBiFifo;
template <class T>
class TSbiFiFo;

// The device description a module fills before IAudioDev. Fields the library only copies or
// defaults are the modules' own; their order is fixed.
struct kivDevInfo_t {
    int32_t kivNChnls;
    int32_t kivNBusses;
    uint8_t kivWantsSampleTap;   // a play FIFO may be built over the record FIFO's memory
    uint8_t kivInitialised;      // set by IAudioDev
    int32_t kivDefaultIOValue;   // fill value of the default per-input/per-output arrays
    const char* kivDevName;
    int16_t kivMaxSegsPerFrame;  // gain segments per frame, at most KIV_MAX_GAIN_SEGS
    int32_t kivOpenLimit;        // forced to 0x7FFFFFFF
    uint8_t kivCapFlags;         // bit 0: timecode reader params 23-26; bit 1: generator 27-30
    uint8_t kivStateA;
    uint8_t kivStateB;
    int32_t kivBusPar9Init;      // value of bus parameter 9 after Restart
    int32_t kivLimitA;           // 0 becomes 65535
    int32_t kivIntSamples;       // a sample count (the clock resolution); 0 becomes 2000
    int32_t kivCountA;           // negative becomes 1
    int32_t kivCountB;           // negative becomes 1
    int32_t kivSampleRates[26];  // supported rates, ascending
    int64_t kivNSampleRates;     // entries in use; 0 selects the built-in list
    int32_t kivNInputs;
    const char** kivOutputNames;  // null becomes { "Audio Output" }
    int32_t kivNOutputs;
    const void* kivTableA;        // null becomes 32 zero bytes
    const void* kivTableB;        // null becomes the same zero bytes
    const uint8_t* kivTableC;     // null becomes 64 bytes of 1
    uint8_t kivFlagC;
    int32_t* kivInputValues;      // null becomes the device's own 64-entry array
    int32_t* kivOutputValues;     // likewise for outputs
    int32_t kivLimitB;            // 0 becomes 75000
};

// The record handed to every interrupt callback.
struct kivCBInfo_t {
    int32_t kivBegTime;     // 1/60 s ticks of the monotonic clock at the start
    int32_t kivEndTime;     // -1 until the end callback
    int32_t kivDirection;
    int32_t kivPrevFrame;   // direction x samples of the frame two frames behind
    int32_t kivFrameSamps;
    uint8_t kivSkipped;     // frame suspended as an underrun or time-slip catch-up
    int32_t kivFramesAdvanced;
    int64_t kivSampsToConsume;
};

enum kivIntType_t : int32_t { kivIntNone = 0, kivIntHardware = 1, kivIntTimer = 2, kivIntThread = 3 };

enum kivPeriphType_t : int32_t {
    kivPeriphNone = 0,
    kivPeriphAnalogBox = 1,
    kivPeriphDigitalBox = 2,
    kivPeriphMultiBox = 3,
    kivPeriphSyncBox = 4,
    kivPeriphInternalADC = 5,
    kivPeriphInternalDAC = 6
};

enum kivMonitorPhases_t : int32_t { kivMonPhase0 = 0, kivMonPhase1 = 1, kivMonPhase2 = 2, kivMonPhase3 = 3 };

// Buffer description a module may give for a non-digital output; the base has none.
struct kivBufferInfo_t {
    void* kivBuffer;
    int32_t kivBytes;
    int32_t kivChannels;
    int32_t kivBytesPerSample;
};

// Key of the process-wide property map; the modules decide its contents.
struct kivStaticProperty_t {
    int64_t kivValue;
    const void* kivData;
};

// One FIFO registry entry: owned memory (null when not owned) and the FIFO object.
struct fifoLog_t {
    char* iMemory;
    KIVbiFiFoBase* iFifo;
};
static_assert(sizeof(fifoLog_t) == 16, "a FIFO registry entry is 16 bytes");

class AAudioDev;
typedef void (*kivIntCallback_t)(AAudioDev* dev, void* user, kivCBInfo_t* info);
typedef unsigned char (*kivSRFaultCallback_t)(AAudioDev* dev, void* user, int32_t a, int32_t b);
typedef int64_t (*kivSPFConvert_t)(int32_t value, void* ctx);
typedef void* (*kivFifoAllocRtn_t)(size_t bytes, int row, unsigned short type, void* ctx);
typedef void (*kivFifoFreeRtn_t)(void* mem, int row, unsigned short type, void* ctx);

// Listener interfaces of the process-wide registries; the notification is the second slot.
struct SampleRateInfo_t {
    int32_t iWords[4];
};
static_assert(sizeof(SampleRateInfo_t) == 16, "SampleRateInfo_t is a 16-byte record");

class BusParamListener {
public:
    virtual ~BusParamListener() = default;
    virtual void BusParamChanged(int bus, int32_t param, int32_t value) = 0;
};

class AudioRateLockListener {
public:
    virtual ~AudioRateLockListener() = default;
    virtual void AudioRateLockChanged(SampleRateInfo_t info) = 0;
};

// Gain segments. A frame is cut into at most kivMaxSegsPerFrame (never more than
// KIV_MAX_GAIN_SEGS) segments. Segment i covers the sample offsets kivStart[i] up to (not
// including) kivStart[i + 1]; kivStart[kivCount] is the end of the last segment. The start
// array has one slot more than there are segments so that the end of an eighth segment has a
// place of its own and never shares it with the all-zero flag. Slots past kivCount hold
// nSamps + 1 (nothing starts there). In both directions the offsets run in forward time order
// from the earliest sample of the frame's span: when playing in reverse the walk through the
// FIFO goes from the latest sample backwards, and the result is mirrored so that a module can
// apply it to the samples as they lie in the FIFO.
constexpr int KIV_MAX_GAIN_SEGS = 8;

// Clip gain: a step per segment (Q29, 0x20000000 = unity). Gains past kivCount repeat the last
// segment's gain.
struct kivClipGain_t {
    int32_t kivCount;
    int32_t kivGain[KIV_MAX_GAIN_SEGS];
    int32_t kivStart[KIV_MAX_GAIN_SEGS + 1];
    int32_t kivAllZero;  // 1 when every gain taken for the frame was 0
};

// Automation gain: a straight ramp per segment from kivBegGain (at kivStart[i]) to kivEndGain
// (at kivStart[i + 1]), both Q29 and in forward time order. Entries past kivCount repeat the
// last segment's end gain.
struct kivAutoGain_t {
    int32_t kivCount;
    int32_t kivBegGain[KIV_MAX_GAIN_SEGS];
    int32_t kivEndGain[KIV_MAX_GAIN_SEGS];
    int32_t kivStart[KIV_MAX_GAIN_SEGS + 1];
    int32_t kivAllZero;  // 1 when the gain is 0 over the whole span
};

// Everything that scales one channel over a span of a frame, merged: clip gain x automation
// gain x the channel's static gain with its mute override, as ramps like kivAutoGain_t. The
// start offsets are relative to the frame: the span begins at kivStart[0] = start and ends at
// kivStart[kivCount] = start + nSamps. The 16 pans (0..0x8000) and the LFE level (Q29) of the
// span come along as values at its first and last sample, as GetOverrideGainChanges gives them.
struct kivUnifiedGain_t {
    int32_t kivCount;
    int32_t kivBegGain[KIV_MAX_GAIN_SEGS];
    int32_t kivEndGain[KIV_MAX_GAIN_SEGS];
    int32_t kivStart[KIV_MAX_GAIN_SEGS + 1];
    int32_t kivAllZero;
    int32_t kivBegPan[16];
    int32_t kivEndPan[16];
    int32_t kivBegLfe;
    int32_t kivEndLfe;
};

// Constant-power gain law: gain (any scale) times the pan coefficient of the table, Q16.
int32_t GetGainCoef(int32_t gain, int32_t pan, unsigned char left);  // [irq]

static_assert(kKivNDevParams == 100 && kKivNChnlParams == 71 && kKivNBusParams == 20 && kKivNFifoTypes == 40,
              "the numbered ranges of the device interface");

// A device module derives from AAudioDev. In order, it:
//  1. sets the protected table sizes iNDevParams, iNChnlParams, iNBusParams (normally
//     kKivNDevParams, kKivNChnlParams, kKivNBusParams) and iNFifoTypes (kKivNFifoTypes for every type code);
//  2. fills a kivDevInfo_t (at least kivNChnls, kivNBusses, kivDevName, kivMaxSegsPerFrame,
//     normally KIV_MAX_GAIN_SEGS; the rest may stay zero) and calls IAudioDev with it;
//  3. calls Restart, which sets every parameter to its default (the frame fraction among them),
//     and then the parameters Restart leaves alone or the module wants otherwise: the sample
//     rate (KIV_DEVPAR_SRATE), a fixed frame size (KIV_DEVPAR_AUDIO_FRAME_SIZE), the underrun mode;
//  4. overrides ProcessOneFrame, SuspendOneFrame, ChangeSpeed and GetProjectedSpeedTransitionSample
//     (the base refuses them with "CORE_SUBCLASS_RESPONSIBILITY", naming the one missing);
//  5. calls HandleInterrupt once per audio frame from its interrupt or audio thread, and in
//     ProcessOneFrame takes the frame from the play FIFOs and advances KIV_DEVPAR_SAMPLEPOS.
// A device ends with Dispose, which frees the tables and every FIFO.
//
// Threads. Unmarked operations belong to the host's control thread: while the module's audio
// thread runs, a host holds the interrupt gate around them (StInterruptsOff) or calls them with
// the device stopped. [irq] marks what the interrupt path calls (HandleInterrupt itself, or a
// module from ProcessOneFrame / SuspendOneFrame); those allocate nothing, take no lock and make
// no system call, so a module may call them there too. [any] may be called from any thread.
// Parameter values are single 64-bit (or 32-bit) loads and stores: a control thread may set
// one while the interrupt path reads it.
class AAudioDev : public AObject, public AClaim {
public:
    // --- object slots ---
    void Dispose() override;
    const char* ClassName() const override;
    bool IsInstanceOf(const char* name) const override;

    // --- device slots, in their fixed order ---
protected:
    // Devices end through Dispose, which frees the tables; the destructor alone does not.
    ~AAudioDev() override;
    // Takes the description and allocates the tables; the table sizes must be set first.
    // Missing pieces are named on the debug output, asserted, then refused ("KIV_BAD_DEVSPEC"
    // with "str missing").
    virtual void IAudioDev(kivDevInfo_t* devSpec);
    virtual char* AllocBiFifo(size_t bytes, int row, unsigned short type);
    virtual void FreeBiFifo(char* mem, int row, unsigned short type);

public:
    virtual int32_t CvtVideoFramesToSamps(int32_t frames);  // [irq]
    virtual int32_t CvtSampsToVideoFrames(int32_t samps);  // [irq]
    virtual int32_t GetSampsInAudioFrame(int32_t frame);  // [irq]
    virtual int32_t CvtAudioFramesToSamps(int32_t frames);  // [irq]
    virtual int32_t CvtSampsToAudioFrames(int32_t samps);  // [irq]
    virtual void MovePlayFifos(int32_t n);  // [irq]
    virtual int32_t GetMaxProcSamps(int32_t limit, int dir);  // [irq]
    virtual void SetHWSampleRate(int32_t rate);
    virtual int32_t GetHWSampleRate();  // [any]
    virtual const char* GetPeriphName(kivPeriphType_t type);
    virtual void SetInterruptType(kivIntType_t type);

protected:
    // Every module overrides these two. ProcessOneFrame moves nSamps samples (the frame, or the
    // part of it the FIFOs hold in underrun mode 4) in direction dir: it takes them from the
    // play FIFOs, applies the gain segments, writes them out and advances KIV_DEVPAR_SAMPLEPOS
    // by nSamps x dir. It is also called twice by Arm to preload. SuspendOneFrame outputs
    // nSamps of silence for a frame that is not played (an underrun, a skip) and takes nothing.
    virtual void ProcessOneFrame(int32_t nSamps, int32_t prevSamps, int dir);  // [irq]
    virtual void SuspendOneFrame(int32_t nSamps, int32_t prevSamps, int dir);  // [irq]

public:
    virtual void ChangeDirection(int dir);
    // Every module overrides it: the play speed (8.24, sign = direction) the module is to play
    // at from now on; called from SetDevParam(KIV_DEVPAR_PLAYSPEED) and by Restart.
    virtual void ChangeSpeed(int32_t speed);

protected:
    virtual void PreloadDuringArm(int dir, int32_t from, int32_t to);
    virtual KIVbiFiFoBase* GetBiFifo(int row, unsigned short type);
    virtual const ctrlValue_t& GetDefaultPan(int chnl, int32_t format);  // [irq]
    virtual const ctrlValue_t& GetDefaultVol(int32_t which);  // [irq]

public:
    virtual void HandleInterrupt();  // [irq]
    virtual void Restart();
    virtual kivDevInfo_t GetDevInfo();
    virtual bool IsDevParamSupported(int32_t par);
    virtual void SetDevParam(int32_t par, int64_t value);
    // On the interrupt path for any parameter but KIV_DEVPAR_DEBUG_INFO, whose read prints.
    virtual int64_t GetDevParam(int32_t par);  // [irq]
    virtual bool IsChnlParamSupported(int32_t par);
    virtual void SetChnlParam(int chnl, int32_t par, int32_t value);
    virtual int32_t GetChnlParam(int chnl, int32_t par);  // [irq]
    virtual bool IsBusParamSupported(int32_t par);
    virtual void SetBusParam(int bus, int32_t par, int32_t value);
    virtual int32_t GetBusParam(int bus, int32_t par);  // [irq]
    virtual bool IsInputParamSupported(int32_t source, int32_t par);
    virtual void SetInputParam(int32_t source, int32_t par, int32_t value, int flag);
    virtual int32_t GetInputParam(int32_t source, int32_t par, int flag);
    virtual bool IsOutputParamSupported(int32_t device, int32_t par);
    virtual void SetOutputParam(int32_t device, int32_t par, int32_t value, int flag);
    virtual int32_t GetOutputParam(int32_t device, int32_t par, int flag);
    virtual void StartParamBatch();
    virtual void EndParamBatch();
    virtual void NotifyBusParamChanged(int bus, int32_t param, int32_t value);
    virtual void GetSampleRatesOnThisOutputMask(int32_t mask, std::vector<int32_t>& out);
    virtual kivIntCallback_t SetChangeDirCallback(kivIntCallback_t fn, void* user);
    virtual kivIntCallback_t SetMonIntCallback(kivIntCallback_t fn, void* user, void** prevUser);
    virtual kivIntCallback_t SetBegIntCallback(kivIntCallback_t fn, void* user, void** prevUser);
    virtual kivIntCallback_t SetEndIntCallback(kivIntCallback_t fn, void* user, void** prevUser);
    virtual kivSRFaultCallback_t SetSRFaultCallback(kivSRFaultCallback_t fn, void* user);
    virtual void SetBiFifoAllocRtn(kivFifoAllocRtn_t fn, void* ctx);
    virtual void SetBiFifoFreeRtn(kivFifoFreeRtn_t fn, void* ctx);
    virtual void SetSPFConvertCallbacks(kivSPFConvert_t framesToSamps, void* ctx1, kivSPFConvert_t sampsToFrames,
                                        void* ctx2);
    virtual void SetCoincidenceTime(int64_t time);
    virtual KIVbiFiFoBase* CreateBiFifo(int row, int32_t nElems, unsigned short type, int nChans);
    virtual void DisposeBiFifo(KIVbiFiFoBase* fifo, int row, unsigned short type);
    virtual void DisposeAllBiFifos();
    virtual void DisposeBiFifosOfType(unsigned short type);
    virtual bool IsBiFifoSupported(unsigned short type);
    virtual void Arm(int dir);
    virtual void Prepare();
    virtual void Play();
    // Also called by the interrupt path, in underrun mode SuspendAndStop and after an error.
    virtual void Stop();  // [irq]
    virtual void StopQuickly();
    virtual bool IsArmed();  // [any]
    virtual bool IsPrepared();  // [any]
    virtual bool IsPlaying();  // [any]
    virtual bool IsStopped();  // [irq]
    // Raises the error the interrupt path deferred, if any; both take the interrupt gate.
    virtual void CheckException();  // [any]
    virtual void ClearException();  // [any]
    virtual const char* GetDefExcepCode();
    virtual void SetDeferredException(XError err);  // [irq]
    // Every module overrides it: the sample position at which a change to speed would begin.
    virtual void GetProjectedSpeedTransitionSample(int32_t speed, int64_t* samplePos);
    virtual int32_t QuantizeSampleRate(int32_t rate, int32_t* diff, int32_t* rates, int32_t nRates);
    // The device's own player clock: the process's registered KIVPlayerClock, created on this
    // device when there is none. Each device holds one count of it, given back by Dispose, and
    // the clock never keeps a disposed device (it moves to another holder, or to none). The
    // clock a host set with SetClock is iClock, used by Play and HandleInterrupt for time-slip
    // accounting.
    virtual APlayerClock* GetClock();
    virtual void SetClock(APlayerClock* clock);
    virtual int32_t GetSampsBtwnVideoFrames(int32_t f1, int32_t f2);
    virtual int32_t GetSampsBtwnAudioFrames(int32_t f1, int32_t f2);
    virtual int32_t GetAudioFramesToVideoFrames(int32_t frames);
    virtual int32_t GetSampsInVideoFrame(int32_t frame);
    virtual int32_t GetChannelCountIfSelected(bool input, int32_t mask);
    virtual bool GetNonDigitalKIVBufferInfo(kivBufferInfo_t* info);
    virtual void UpdateAudioDevice();
    virtual void SkipFrame(int32_t frames);  // [irq]

    // --- non-virtual members ---
    int64_t GetDevparDebugInfo() const;  // [any]

    // The entry's object as a sample or control FIFO; null when absent or of another class.
    // Neither checks the row or the type.
    TSbiFiFo<KIVfltSample>* GetSampleFiFo(int row, unsigned short type);  // [irq]
    ACtrlBiFifo* GetCtrlFiFo(int row, unsigned short type);  // [irq]
    fifoLog_t* GetFifoLogElemPtr(int row, unsigned short type);
    // Name format of a FIFO type ("PlaySamp %d"); codes of 40 and more are "Special %d".
    static const char* FifoTypeNameFormat(unsigned short type);

    // Gain and pan automation.
    static void ConvertStereoPanToTwoMonoPans(float pan, float& a, float& b);
    static bool IsRecEnabled(AAudioDev* dev, int bus);  // [irq]
    static ctrlValue_t GetCtrlVal(ACtrlBiFifo* fifo, int32_t nSamps, int dir);  // [irq]
    static kivClipGain_t GetClipGain(AAudioDev* dev, int chnl, int32_t nSamps, int dir);  // [irq]
    // flag 0 reads the play side (type 2), any other value the record side (type 22).
    static kivAutoGain_t GetAutoGain(AAudioDev* dev, int chnl, int32_t nSamps, int dir, unsigned char flag);  // [irq]
    void GetUnifiedGainChanges(kivUnifiedGain_t* out, int chnl, int32_t start, int32_t nSamps, int dir,
                               unsigned char flag);  // [irq]
    // Per span: the static gain of each slot (channel parameters 1 and 2) with its mute
    // (parameters 19 and 20) applied, a mute change ramping over the span; the 16 pans from the
    // pan FIFOs (types 4-19, record 24-39) or else the static pans (channel parameters 3-18,
    // record 42-57); and, when extra is given, the LFE level (type 3, record 23; unity without
    // a FIFO). All values in forward time order.
    void GetOverrideGainChanges(int chnl, int32_t nSamps, int dir, unsigned char flag, ctrlValue_t (&gains)[2],
                                ctrlValue_t (&pans)[16], ctrlValue_t* extra);  // [irq]

    // Process-wide listener registries; listeners are not owned.
    static bool InstallBusParamListener(BusParamListener* l);
    static bool RemoveBusParamListener(BusParamListener* l);
    static bool InstallAudioRateLockListener(AudioRateLockListener* l);
    static bool RemoveAudioRateLockListener(AudioRateLockListener* l);
    static void NotifyAudioRateLockChanged(SampleRateInfo_t info);
    static CoreServices::PropertyMap<kivStaticProperty_t>& GetKIVPropertyMap();

    // Names of the numbered parameters (KIVCatalogues.h): "KIV_DEVPAR_SAMPLEPOS" at
    // kivDevPar::SamplePos, and likewise for channel and bus parameters.
    static const char* sKivDevparamNames[kKivNDevParams];
    static const char* const sKivChnlparNames[kKivNChnlParams];
    static const char* const sKivBusparNames[kKivNBusParams];
    static AAudioDev* sDesignatedReportKiv;
    static AAudioDev* sDesignatedResetKiv;

    // Default values of the device, channel and bus parameters.
    static const int64_t kDevParamDefaults[kKivNDevParams];
    static const int32_t kChnlParamDefaults[kKivNChnlParams];
    static const int32_t kBusParamDefaults[kKivNBusParams];

protected:
    AAudioDev();
    AAudioDev(const AAudioDev& other);
    AAudioDev& operator=(const AAudioDev& other);

    kivDevInfo_t iDevInfo;
    int32_t iNDevParams;
    int64_t* iDevParams;
    int32_t iNChnlParams;
    int32_t** iChnlParams;
    int32_t iNBusParams;
    int32_t** iBusParams;
    int32_t iNFifoTypes;
    uint8_t* iBusRecStopped;
    int32_t** iChnlGainAtArm;
    int32_t iNGainSlots;
    int32_t** iChnlPanAtArm;
    int32_t iNPanSlots;
    int32_t** iChnlHeldGain;
    fifoLog_t** iFifoTable;
    ExceptionContainer iDeferred;
    int32_t iCurFrame;
    int32_t iDirection;
    int32_t iSuspSamps;
    int32_t iFrameAux;
    int32_t iSpeedExcess;    // 24.8 fixed point
    int32_t iSkipCountdown;
    int32_t iSkipRemainder;
    uint8_t iPrepared;
    uint8_t iArmed;
    uint8_t iPlaying;
    uint8_t iInInterrupt;
    kivIntType_t iIntType;
    int32_t iHWSampleRate;
    kivIntCallback_t iChangeDirCB;
    void* iChangeDirUser;
    kivIntCallback_t iMonIntCB;
    void* iMonIntUser;
    kivIntCallback_t iBegIntCB;
    void* iBegIntUser;
    kivIntCallback_t iEndIntCB;
    void* iEndIntUser;
    kivSRFaultCallback_t iSRFaultCB;
    void* iSRFaultUser;
    kivSPFConvert_t iFramesToSampsCB;
    void* iFramesToSampsCtx;
    kivSPFConvert_t iSampsToFramesCB;
    void* iSampsToFramesCtx;
    kivFifoAllocRtn_t iFifoAllocRtn;
    void* iFifoAllocCtx;
    kivFifoFreeRtn_t iFifoFreeRtn;
    void* iFifoFreeCtx;
    const int32_t* iGainTable;
    KIVPlayerClock* iOwnClock;
    APlayerClock* iClock;
    int32_t iTimeSlipUs;
    const char* iLastDefErrCode;  // null, or iLastDefErrText
    uint8_t iInParamBatch;
    int32_t iInputValues[64];
    int32_t iOutputValues[64];
    // The code of the last deferred error, copied: the error itself may be cleared while the
    // code is still reported. Longer codes are cut to the buffer.
    char iLastDefErrText[128];
    // Mute state last applied per channel (bit 0: parameter 19, bit 1: parameter 20), so that
    // a change is seen once and ramped over one span.
    uint8_t* iChnlMuteSeen;

private:
    int fifoRows() const;
    // The interrupt path, in stages over one frame's state (Interrupt.cpp).
    struct InterruptFrame;
    void interruptBody(int32_t speed, kivCBInfo_t& info);
    void beginFrame(InterruptFrame& f);
    void applySpeedCeiling(InterruptFrame& f, int32_t speed);
    void applyUnderrunPolicy(InterruptFrame& f);
    void catchUpTimeSlip(InterruptFrame& f, kivCBInfo_t& info);
    void processFrame(const InterruptFrame& f);
    void advanceFrame(const InterruptFrame& f);
    void deferAndStop(const XError& err);
    bool isTapped(int row, int type) const;
    void disposeEntry(int row, int type);
    // Plain access to a device parameter for the interrupt path and the transport: no support
    // check, no virtual call. A table shorter than the number gives the default value, and a
    // store to such a number is dropped.
    int64_t loadDevPar(int32_t par) const;
    void storeDevPar(int32_t par, int64_t value);
    void copyFrom(const AAudioDev& other);
    void freeTables(int32_t nCh, int32_t nBus);
};

KIV_API_END
