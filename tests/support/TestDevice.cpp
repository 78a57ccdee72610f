/*
 * Builds test devices and overrides AAudioDev operations so that each test can see what the base
 * class asked of the module. Some overrides note the call and pass it on to the base; ChangeSpeed,
 * SkipFrame and the two frame methods stop here. The records are plain vectors without a lock, so
 * read them when no interrupt is running.
 */
#include "TestDevice.h"

#include <algorithm>
#include <cstring>

namespace kivtest {

kivDevInfo_t TestDevice::DefaultInfo(int32_t nChnls, int32_t nBusses) {
    kivDevInfo_t info;
    std::memset(&info, 0, sizeof info);
    info.kivNChnls = nChnls;
    info.kivNBusses = nBusses;
    info.kivDevName = "TestKIV";
    info.kivMaxSegsPerFrame = 8;
    return info;
}

TestDevice* TestDevice::Make(int32_t nChnls, int32_t nBusses, int32_t nDevParams, int32_t nChnlParams,
                             int32_t nBusParams, int32_t nFifoTypes) {
    return MakeWith(DefaultInfo(nChnls, nBusses), nDevParams, nChnlParams, nBusParams, nFifoTypes);
}

TestDevice* TestDevice::MakeWith(kivDevInfo_t info, int32_t nDevParams, int32_t nChnlParams, int32_t nBusParams,
                                 int32_t nFifoTypes) {
    TestDevice* dev = new TestDevice();
    // The sizes go in before IAudioDev runs, so that it sees the requested ones.
    dev->SetTableSizes(nDevParams, nChnlParams, nBusParams, nFifoTypes);
    try {
        dev->IAudioDev(&info);
    } catch (...) {
        // The caller never receives the pointer when IAudioDev throws, so the device is disposed
        // of here before the error travels on.
        dev->Dispose();
        throw;
    }
    return dev;
}

bool TestDevice::IsDevParamSupported(int32_t par) {
    if (std::find(iExtraDevParams.begin(), iExtraDevParams.end(), par) != iExtraDevParams.end())
        return par >= 0 && par < iNDevParams;
    return AAudioDev::IsDevParamSupported(par);
}

void TestDevice::NotifyBusParamChanged(int bus, int32_t param, int32_t value) {
    iBusNotes.push_back(std::to_string(bus) + "/" + std::to_string(param) + "/" + std::to_string(value));
    AAudioDev::NotifyBusParamChanged(bus, param, value);
}

void TestDevice::ChangeSpeed(int32_t speed) {
    iCalls.push_back("ChangeSpeed");
    iSpeeds.push_back(speed);
}

void TestDevice::ChangeDirection(int dir) {
    iCalls.push_back("ChangeDirection");
    AAudioDev::ChangeDirection(dir);
}

void TestDevice::SkipFrame(int32_t frames) { iSkips.push_back(frames); }

void TestDevice::GetProjectedSpeedTransitionSample(int32_t, int64_t* samplePos) {
    if (samplePos) *samplePos = static_cast<int32_t>(GetDevParam(kivDevPar::SamplePos));
}

void TestDevice::EndParamBatch() {
    iCalls.push_back("EndParamBatch");
    AAudioDev::EndParamBatch();
}

void TestDevice::ProcessOneFrame(int32_t nSamps, int32_t prevSamps, int dir) {
    if (!iFailNextFrame.empty()) {
        const std::string code = iFailNextFrame;
        // Cleared before the throw, so one setting fails one frame; that frame is not recorded and
        // does not run iOnProcess.
        iFailNextFrame.clear();
        throw XError(code.c_str());
    }
    if (iOnProcess) iOnProcess();
    iFrames.push_back({true, nSamps, prevSamps, dir});
    // The sign of dir moves the position: 512 samples with dir -1 take 1000 to 488.
    if (iAdvancePos) SetDevParam(kivDevPar::SamplePos, GetDevParam(kivDevPar::SamplePos) + static_cast<int64_t>(nSamps) * dir);
}

void TestDevice::SuspendOneFrame(int32_t nSamps, int32_t prevSamps, int dir) {
    iFrames.push_back({false, nSamps, prevSamps, dir});
}

}  // namespace kivtest
