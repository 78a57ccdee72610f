// A small device module for the tests: it derives from AAudioDev, overrides what every module
// must, records the calls it gets and opens the protected state to the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AAudioDev.h"

namespace kivtest {

struct FrameCall {
    bool processed;  // false: suspended
    int32_t nSamps;
    int32_t prevSamps;
    int dir;
};

class TestDevice : public AAudioDev {
public:
    // Builds the description (nChnls channels, nBusses busses, name "TestKIV") and calls
    // IAudioDev. Parameter table sizes default to the full numbered ranges.
    static TestDevice* Make(int32_t nChnls = 2, int32_t nBusses = 2, int32_t nDevParams = kKivNDevParams,
                            int32_t nChnlParams = kKivNChnlParams, int32_t nBusParams = kKivNBusParams,
                            int32_t nFifoTypes = 40);
    // The same with a description the test filled itself.
    static TestDevice* MakeWith(kivDevInfo_t info, int32_t nDevParams = kKivNDevParams,
                                int32_t nChnlParams = kKivNChnlParams, int32_t nBusParams = kKivNBusParams,
                                int32_t nFifoTypes = 40);
    static kivDevInfo_t DefaultInfo(int32_t nChnls = 2, int32_t nBusses = 2);

    // What the module saw.
    std::vector<FrameCall> iFrames;
    std::vector<int32_t> iSpeeds;        // ChangeSpeed arguments
    std::vector<int32_t> iSkips;         // SkipFrame arguments
    std::vector<std::string> iCalls;     // names of the overridden operations, in call order
    std::vector<std::string> iBusNotes;  // "bus/par/value" of NotifyBusParamChanged
    // A code to raise from the next ProcessOneFrame (empty: none).
    std::string iFailNextFrame;
    // Parameters the module reports as supported beyond the base's list.
    std::vector<int32_t> iExtraDevParams;
    // Run at the start of every ProcessOneFrame (after the failure above), when set.
    std::function<void()> iOnProcess;
    // When set, ProcessOneFrame advances the sample position (parameter 6) by nSamps x dir.
    bool iAdvancePos = false;

    // Open protected state to the tests.
    const kivDevInfo_t& Info() const { return iDevInfo; }
    int64_t RawDevParam(int32_t par) const { return iDevParams[par]; }
    int32_t RawChnlParam(int c, int32_t par) const { return iChnlParams[c][par]; }
    int32_t HeldGain(int c, int slot) const { return iChnlHeldGain[c][slot]; }
    uint8_t BusRecStopped(int b) const { return iBusRecStopped[b]; }
    int32_t CurFrame() const { return iCurFrame; }
    int32_t Direction() const { return iDirection; }
    void SetDirection(int32_t d) { iDirection = d; }
    int32_t SuspSamps() const { return iSuspSamps; }
    uint8_t InParamBatch() const { return iInParamBatch; }
    uint8_t InInterrupt() const { return iInInterrupt; }
    const int32_t* GainTable() const { return iGainTable; }
    int32_t SpeedExcess() const { return iSpeedExcess; }
    int32_t SkipCountdown() const { return iSkipCountdown; }
    int32_t SkipRemainder() const { return iSkipRemainder; }
    int32_t TimeSlipUs() const { return iTimeSlipUs; }
    const char* LastDefErrCode() const { return iLastDefErrCode; }
    int32_t GainAtArm(int c, int slot) const { return iChnlGainAtArm[c][slot]; }
    int32_t PanAtArm(int c, int slot) const { return iChnlPanAtArm[c][slot]; }
    kivIntType_t IntType() const { return iIntType; }
    void SetCurFrame(int32_t f) { iCurFrame = f; }
    void SetRawDevParam(int32_t par, int64_t v) { iDevParams[par] = v; }
    void SetRawChnlParam(int c, int32_t par, int32_t v) { iChnlParams[c][par] = v; }
    void SetRawBusParam(int b, int32_t par, int32_t v) { iBusParams[b][par] = v; }
    void SetBusRecStopped(int b, uint8_t v) { iBusRecStopped[b] = v; }
    void SetPlayingFlag(uint8_t v) { iPlaying = v; }
    void SetFlags(uint8_t prepared, uint8_t armed, uint8_t playing) {
        iPrepared = prepared;
        iArmed = armed;
        iPlaying = playing;
    }
    void RunPreload(int dir) { PreloadDuringArm(dir, 0, 0x7FFFFFFF); }
    const ctrlValue_t& DefaultPan(int c, int32_t format) { return GetDefaultPan(c, format); }
    const ctrlValue_t& DefaultVol(int32_t which) { return GetDefaultVol(which); }
    APlayerClock* ClockSet() const { return iClock; }
    const int32_t* InputValues() const { return iInputValues; }
    const int32_t* OutputValues() const { return iOutputValues; }
    void RunIAudioDev(kivDevInfo_t* info) { IAudioDev(info); }
    void SetTableSizes(int32_t nDev, int32_t nChnl, int32_t nBus, int32_t nFifo) {
        iNDevParams = nDev;
        iNChnlParams = nChnl;
        iNBusParams = nBus;
        iNFifoTypes = nFifo;
    }

    using AAudioDev::GetBiFifo;
    bool IsDevParamSupported(int32_t par) override;
    void NotifyBusParamChanged(int bus, int32_t param, int32_t value) override;
    void ChangeSpeed(int32_t speed) override;
    void ChangeDirection(int dir) override;
    void SkipFrame(int32_t frames) override;
    void GetProjectedSpeedTransitionSample(int32_t speed, int64_t* samplePos) override;
    void EndParamBatch() override;

    TestDevice() = default;

protected:
    void ProcessOneFrame(int32_t nSamps, int32_t prevSamps, int dir) override;
    void SuspendOneFrame(int32_t nSamps, int32_t prevSamps, int dir) override;
};

// Disposes of a device at scope end.
struct DeviceHolder {
    explicit DeviceHolder(TestDevice* d) : dev(d) {}
    ~DeviceHolder() {
        if (dev) dev->Dispose();
    }
    DeviceHolder(const DeviceHolder&) = delete;
    DeviceHolder& operator=(const DeviceHolder&) = delete;
    TestDevice* operator->() const { return dev; }
    TestDevice* dev;
};

}  // namespace kivtest
