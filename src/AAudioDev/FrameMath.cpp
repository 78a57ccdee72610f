// Frame arithmetic: video frames, audio frames and sample positions, and the quantising of
// sample rates to the device's list.
#include <cstdint>
#include <cstdlib>

#include "AAudioDev.h"
#include "AAudioDevInternal.h"
#include "CoreServices.h"

namespace {
// The rates a device without a list of its own is quantised to.
const int32_t kBuiltInRates[4] = {44056, 44100, 47952, 48000};

// num * mul / den, truncating, with the assertion on a non-positive divisor. A handler that
// lets the process go on gets 0 (an empty frame) rather than a division by zero.
int32_t scaleChecked(int32_t value, int32_t mul, int32_t den) {
    if (!(den > 0)) {
        if (__FtlAssertFailed("cvtDen > 0", __FILE__, __LINE__)) ::abort();
        if (den == 0) return 0;
    }
    return MultAndDiv64Bit(value, mul, den, nullptr);
}
}  // namespace

int32_t AAudioDev::CvtVideoFramesToSamps(int32_t frames) {
    if (iFramesToSampsCB) return static_cast<int32_t>(iFramesToSampsCB(frames, iFramesToSampsCtx));
    const int32_t num = static_cast<int32_t>(GetDevParam(kivDevPar::SpfNum));
    const int32_t den = static_cast<int32_t>(GetDevParam(kivDevPar::SpfDen));
    return scaleChecked(frames, num, den);
}

int32_t AAudioDev::CvtSampsToVideoFrames(int32_t samps) {
    if (iSampsToFramesCB) return static_cast<int32_t>(iSampsToFramesCB(samps, iSampsToFramesCtx));
    const int32_t num = static_cast<int32_t>(GetDevParam(kivDevPar::SpfNum));
    const int32_t den = static_cast<int32_t>(GetDevParam(kivDevPar::SpfDen));
    return scaleChecked(samps, den, num);
}

int32_t AAudioDev::GetSampsInVideoFrame(int32_t frame) {
    // 32-bit frame numbers wrap on purpose at the ends of the range, as the positions do.
    const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(frame) + 1u);
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(CvtVideoFramesToSamps(next)) -
                                           static_cast<uint32_t>(CvtVideoFramesToSamps(frame)));
    if (n == 0) {
        dprintf1("AAudioDev::GetSampsInVideoFrame failed to get a non-zero frame size in frame %d\n", frame);
        return 1700;  // keeps the interrupt path running on a fraction that yields empty frames
    }
    return n;
}

int32_t AAudioDev::GetSampsBtwnVideoFrames(int32_t f1, int32_t f2) {
    return static_cast<int32_t>(static_cast<uint32_t>(CvtVideoFramesToSamps(f2)) -
                                static_cast<uint32_t>(CvtVideoFramesToSamps(f1)));
}

int32_t AAudioDev::CvtAudioFramesToSamps(int32_t frames) {
    const int32_t a = static_cast<int32_t>(GetDevParam(kivDevPar::AudioFrameSize));
    if (a != 0) return static_cast<int32_t>(static_cast<int64_t>(frames) * a);  // wraps like 32-bit
    return CvtVideoFramesToSamps(frames);
}

int32_t AAudioDev::CvtSampsToAudioFrames(int32_t samps) {
    const int32_t a = static_cast<int32_t>(GetDevParam(kivDevPar::AudioFrameSize));
    if (a != 0) return scaleChecked(samps, 1, a);
    return CvtSampsToVideoFrames(samps);
}

int32_t AAudioDev::GetSampsInAudioFrame(int32_t frame) {
    const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(frame) + 1u);
    return static_cast<int32_t>(static_cast<uint32_t>(CvtAudioFramesToSamps(next)) -
                                static_cast<uint32_t>(CvtAudioFramesToSamps(frame)));
}

int32_t AAudioDev::GetSampsBtwnAudioFrames(int32_t f1, int32_t f2) {
    return static_cast<int32_t>(static_cast<uint32_t>(CvtAudioFramesToSamps(f2)) -
                                static_cast<uint32_t>(CvtAudioFramesToSamps(f1)));
}

int32_t AAudioDev::GetAudioFramesToVideoFrames(int32_t frames) {
    return CvtSampsToVideoFrames(CvtAudioFramesToSamps(frames));
}

void AAudioDev::SetSPFConvertCallbacks(kivSPFConvert_t framesToSamps, void* ctx1, kivSPFConvert_t sampsToFrames,
                                       void* ctx2) {
    iFramesToSampsCB = framesToSamps;
    iFramesToSampsCtx = ctx1;
    iSampsToFramesCB = sampsToFrames;
    iSampsToFramesCtx = ctx2;
}

int32_t AAudioDev::QuantizeSampleRate(int32_t rate, int32_t* diff, int32_t* rates, int32_t nRates) {
    const int32_t* list = rates;
    int32_t count = nRates;
    if (nRates <= 0 || !rates) {
        // The description's list holds at most 26 entries.
        const int64_t own = iDevInfo.kivNSampleRates;
        if (own > 0) {
            list = iDevInfo.kivSampleRates;
            count = own > 26 ? 26 : static_cast<int32_t>(own);
        } else {
            list = kBuiltInRates;
            count = 4;
        }
    }
    if (rate <= 0) rate = static_cast<int32_t>(GetDevParam(kivDevPar::SRate));
    // Midpoints and the tolerance test in 64 bits: the lists and the tolerance parameter take
    // any value. rate > hi - tol is tested as tol > hi - rate, which no 64-bit tolerance wraps.
    int32_t result = list[count - 1];
    for (int32_t i = 0; i + 1 < count; ++i) {
        const int64_t lo = list[i];
        const int64_t hi = list[i + 1];
        if (rate < lo + (hi - lo) / 2) {
            const int64_t tol = iDevParams ? GetDevParam(kivDevPar::SrTol) : 8;
            result = tol > hi - rate ? list[i + 1] : list[i];
            break;
        }
    }
    if (diff) {
        // |result - rate| exceeds 32 bits only for rates of opposite signs; it saturates then.
        const int64_t d = std::llabs(int64_t{result} - rate);
        *diff = d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
    }
    return result;
}

void AAudioDev::GetSampleRatesOnThisOutputMask(int32_t, std::vector<int32_t>& out) {
    int64_t n = iDevInfo.kivNSampleRates;
    if (n < 0) n = 0;
    if (n > 26) n = 26;  // the description's array holds 26
    out.assign(iDevInfo.kivSampleRates, iDevInfo.kivSampleRates + n);
}

int32_t AAudioDev::GetChannelCountIfSelected(bool input, int32_t) {
    return static_cast<int32_t>(GetDevParam(input ? 41 : 42));
}
