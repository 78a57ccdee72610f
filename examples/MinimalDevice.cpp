// MinimalDevice: set the table sizes, describe, IAudioDev, Restart, then the module's own
// parameters; per frame take, apply the gain, mix, convert and hand out.
#include "MinimalDevice.h"

#include <algorithm>
#include <cstring>

using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;
constexpr float kQ29 = 1.0f / 536870912.0f;  // gains are Q29: 0x20000000 is unity

MinimalDevice* MinimalDevice::New(int32_t nChannels, int32_t rate, int32_t frameSamps, Sink sink, void* user) {
    MinimalDevice* d = new MinimalDevice();
    // 1. Sizes of the parameter tables and the FIFO type codes accepted: the full ranges.
    d->iNDevParams = kKivNDevParams;
    d->iNChnlParams = kKivNChnlParams;
    d->iNBusParams = kKivNBusParams;
    d->iNFifoTypes = kKivNFifoTypes;
    // 2. The description; what is left zero takes the library's defaults.
    kivDevInfo_t info;
    std::memset(&info, 0, sizeof info);
    info.kivNChnls = nChannels;
    info.kivNBusses = nChannels;  // one output bus per channel
    info.kivDevName = "MinimalDevice";
    info.kivMaxSegsPerFrame = KIV_MAX_GAIN_SEGS;
    d->iSink = sink;
    d->iSinkUser = user;
    d->iMaxSamps = frameSamps;
    try {
        d->IAudioDev(&info);  // 3. allocates the tables
        d->Restart();         // 4. every parameter to its default
        // 5. What Restart leaves alone or this module wants otherwise.
        d->SetDevParam(kivDevPar::SRate, rate);
        d->SetDevParam(kivDevPar::AudioFrameSize, frameSamps);  // fixed-size frames
        // A frame short of input is suspended, its samples counted as played.
        d->SetDevParam(kivDevPar::UnderrunMode, kivUnderrun::SuspendCounted);
        // Everything the interrupt path uses is allocated here, never per frame.
        d->iChan.assign(static_cast<size_t>(frameSamps), 0.0f);
        d->iMix.assign(static_cast<size_t>(frameSamps) * nChannels, 0.0f);
        d->iFrame.assign(d->iMix.size(), 0);
    } catch (...) {
        d->Dispose();
        throw;
    }
    return d;
}

void MinimalDevice::ChangeSpeed(int32_t speed) {
    if (speed != 0 && speed != 0x1000000 && speed != -0x1000000)
        XRaise("MINIMAL_SPEED_NOT_SUPPORTED", XInt32{"speed"}, speed);
}

// Up to nSamps samples into iChan in time order (index 0 is the earliest). Reverse takes come
// latest first, so they fill from the end. What the FIFO lacks stays silent.
void MinimalDevice::takeInTimeOrder(TSbiFiFo<KIVfltSample>* fifo, int32_t nSamps, int dir) {
    std::fill(iChan.begin(), iChan.begin() + nSamps, 0.0f);
    for (int32_t done = 0; done < nSamps;) {
        const int32_t piece = std::min(fifo->MaxTakeReq(dir), nSamps - done);
        if (piece <= 0) break;
        KIVfltSample* p = fifo->ReqTakePtr(piece, dir);
        std::copy(p, p + piece, iChan.begin() + (dir > 0 ? done : nSamps - done - piece));
        fifo->AckTakePtr(p, piece, dir);
        done += piece;
    }
}

// Clears the mix for a frame of nSamps; the buffers were sized for the longest frame.
void MinimalDevice::clearMix(int32_t nSamps) {
    if (nSamps > iMaxSamps) XRaise("MINIMAL_FRAME_TOO_LONG", XInt32{"nSamps"}, nSamps);
    std::fill(iMix.begin(), iMix.begin() + static_cast<size_t>(nSamps) * iDevInfo.kivNChnls, 0.0f);
}

void MinimalDevice::ProcessOneFrame(int32_t nSamps, int32_t, int dir) {
    clearMix(nSamps);
    const int32_t nCh = iDevInfo.kivNChnls;
    for (int c = 0; c < nCh; ++c) {
        TSbiFiFo<KIVfltSample>* fifo = GetSampleFiFo(c, kivFifoType::PlaySamp);
        if (!fifo) continue;  // a channel without a play FIFO stays silent
        takeInTimeOrder(fifo, nSamps, dir);
        // The gain segments run in time order too; playing in reverse walks the frame backwards.
        kivUnifiedGain_t g;
        GetUnifiedGainChanges(&g, c, 0, nSamps, dir, 0);
        const int32_t stride = dir > 0 ? nCh : -nCh;
        KIVfltSample* out = &iMix[static_cast<size_t>(dir > 0 ? 0 : nSamps - 1) * nCh + c];
        for (int32_t s = 0; s < g.kivCount; ++s) {
            const int32_t a = g.kivStart[s], b = g.kivStart[s + 1];
            if (b <= a) continue;
            const float beg = static_cast<float>(g.kivBegGain[s]) * kQ29;
            const float step = (static_cast<float>(g.kivEndGain[s]) - g.kivBegGain[s]) * kQ29 / (b - a);
            AudioSampleHighPerfRoutines::SumToBufferWithStride(out + static_cast<ptrdiff_t>(a) * stride, &iChan[a],
                                                               b - a, beg, step, stride);
        }
    }
    emit(nSamps);
    SetDevParam(kivDevPar::SamplePos, GetDevParam(kivDevPar::SamplePos) + static_cast<int64_t>(nSamps) * dir);
}

// A frame that is not played: silence, and nothing taken from the FIFOs.
void MinimalDevice::SuspendOneFrame(int32_t nSamps, int32_t, int) {
    clearMix(nSamps);
    emit(nSamps);
}

void MinimalDevice::emit(int32_t nSamps) {
    E::Flt32ToLEFix16(iMix.data(), iFrame.data(), static_cast<uint32_t>(nSamps * iDevInfo.kivNChnls));
    if (iSink) iSink(iFrame.data(), nSamps, iSinkUser);
}
