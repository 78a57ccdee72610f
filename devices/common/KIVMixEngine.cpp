// The shared mixing path of the device modules: FIFO reads in play order, gain segments from
// the device's automation, pan law, varispeed, the bus equaliser and the meters.
#include "KIVMixEngine.h"

#include <cmath>
#include <cstring>

#include "AAudioDev.h"
#include "AudioSampleHighPerfExport.h"
#include "AudioSampleHighPerfRoutines.h"
#include "KIVBlockPeak.h"
#include "KIVbiFiFo.h"
#include "XError.h"

namespace {
using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;
constexpr float kQ29 = 1.0f / 536870912.0f;
constexpr int32_t kRampPiece = 1024;

// A pan coefficient of the constant-power law as a float gain.
float panCoef(int32_t pan, bool left) {
    return static_cast<float>(GetGainCoef(0x10000, pan, left ? 1 : 0)) * (1.0f / 65536.0f);
}

void raiseMax(std::atomic<int32_t>& a, int32_t v) {
    int32_t cur = a.load(std::memory_order_relaxed);
    while (v > cur && !a.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
}
}  // namespace

KIVMixEngine::KIVMixEngine() = default;
KIVMixEngine::~KIVMixEngine() = default;

void KIVMixEngine::Configure(int32_t nChannels, int32_t nBuses, int32_t maxFrameSamps) {
    if (nChannels < 1 || nBuses < 1 || maxFrameSamps < 1)
        XRaise("KIV_MIX_BAD_CONFIG", XInt32{"channels"}, nChannels, XInt32{"buses"}, nBuses,
               XInt32{"frame"}, maxFrameSamps);
    iNChannels = nChannels;
    iNBuses = nBuses;
    iRouteBus.assign(static_cast<size_t>(nChannels), 0);
    iRoutePanned.assign(static_cast<size_t>(nChannels), 0);
    for (int32_t c = 0; c < nChannels; ++c) iRouteBus[static_cast<size_t>(c)] = c % nBuses;
    SetMaxFrame(maxFrameSamps);
    iMeters.assign(static_cast<size_t>(nBuses), APeakMeterImpl());
    iBusPeaks.assign(static_cast<size_t>(nBuses), 0.0f);
    iRecent.reset(new std::atomic<int32_t>[static_cast<size_t>(nBuses)]);
    iHeld.reset(new std::atomic<int32_t>[static_cast<size_t>(nBuses)]);
    iChanMeters.assign(static_cast<size_t>(nChannels), APeakMeterImpl());
    iChanRecent.reset(new std::atomic<int32_t>[static_cast<size_t>(nChannels)]);
    iChanHeld.reset(new std::atomic<int32_t>[static_cast<size_t>(nChannels)]);
    iEQState.assign(static_cast<size_t>(iEQStages) * 2 * static_cast<size_t>(nBuses), 0.0f);
    Reset();
}

void KIVMixEngine::SetMaxFrame(int32_t maxFrameSamps) {
    if (maxFrameSamps < 1) XRaise("KIV_MIX_BAD_CONFIG", XInt32{"frame"}, maxFrameSamps);
    iMaxFrame = maxFrameSamps;
    // A frame reads at most maxFrame x the top speed, plus the sample the interpolation needs
    // beyond the last position and one for the carried phase.
    iMaxRead = static_cast<int32_t>(std::ceil(maxFrameSamps * kMaxSpeed)) + 3;
    iBus.assign(static_cast<size_t>(maxFrameSamps) * static_cast<size_t>(iNBuses), 0.0f);
    iClipScratch.assign(iBus.size(), 0.0f);
    iRaw.assign(static_cast<size_t>(iMaxRead), 0.0f);
    iGained.assign(static_cast<size_t>(iMaxRead), 0.0f);
}

void KIVMixEngine::SetRoute(int32_t chnl, int32_t bus, bool panned) {
    if (chnl < 0 || chnl >= iNChannels) XRaise("KIV_CHNL_BOUNDS", XInt32{"chnl"}, chnl);
    if (bus < 0 || bus + (panned ? 1 : 0) >= iNBuses) XRaise("KIV_BUS_BOUNDS", XInt32{"bus"}, bus);
    iRouteBus[static_cast<size_t>(chnl)] = bus;
    iRoutePanned[static_cast<size_t>(chnl)] = panned ? 1 : 0;
}

void KIVMixEngine::SetEQ(const std::vector<kivFilterDesign_t>& sections) {
    iEQCoefs.clear();
    for (const kivFilterDesign_t& d : sections) {
        if (d.form != kKivFiltDesignDirect) XRaise("KIV_UNKNOWN_DSGNTYPE", XInt32{"form"}, d.form);
        for (double c : d.c) iEQCoefs.push_back(static_cast<float>(c));
    }
    iEQStages = static_cast<int32_t>(sections.size());
    iEQState.assign(static_cast<size_t>(iEQStages) * 2 * static_cast<size_t>(iNBuses), 0.0f);
}

void KIVMixEngine::Reset() {
    iPhase = 0.0;
    std::fill(iEQState.begin(), iEQState.end(), 0.0f);
    // Decay 0: each fetch (once a frame) starts the next frame's peak afresh.
    for (APeakMeterImpl& m : iMeters) {
        m.Reset();
        m.SetDecay(0);
    }
    for (APeakMeterImpl& m : iChanMeters) {
        m.Reset();
        m.SetDecay(0);
    }
    for (int32_t b = 0; b < iNBuses; ++b) {
        iRecent[static_cast<size_t>(b)].store(0, std::memory_order_relaxed);
        iHeld[static_cast<size_t>(b)].store(0, std::memory_order_relaxed);
    }
    for (int32_t c = 0; c < iNChannels; ++c) {
        iChanRecent[static_cast<size_t>(c)].store(0, std::memory_order_relaxed);
        iChanHeld[static_cast<size_t>(c)].store(0, std::memory_order_relaxed);
    }
    iClips.store(0, std::memory_order_relaxed);
    iShort.store(0, std::memory_order_relaxed);
}

void KIVMixEngine::SetSpeed(int32_t speed) {
    // The magnitude only; the sign is the direction, which each frame brings.
    const int64_t mag = speed < 0 ? -static_cast<int64_t>(speed) : speed;
    const int64_t top = static_cast<int64_t>(kMaxSpeed * kUnitySpeed);
    iSpeed.store(static_cast<int32_t>(mag > top ? top : mag), std::memory_order_relaxed);
}

int32_t KIVMixEngine::OutputSampsFrom(int32_t avail) const {
    const int32_t speed = iSpeed.load(std::memory_order_relaxed);
    if (speed == kUnitySpeed && iPhase == 0.0) return avail;
    if (speed == 0) return 0x7FFFFFFF;
    // Output sample k reads source samples floor(phase + k s) and the one after it.
    const double s = static_cast<double>(speed) / kUnitySpeed;
    const double k = std::floor((avail - 2 - iPhase) / s) + 1;
    if (k <= 0) return 0;
    return k >= 2147483647.0 ? 0x7FFFFFFF : static_cast<int32_t>(k);
}

int32_t KIVMixEngine::gather(TSbiFiFo<KIVfltSample>* fifo, KIVfltSample* dst, int32_t want, int dir) {
    int32_t got = 0;
    while (got < want) {
        int32_t piece = fifo->MaxOffsetTakeReq(got, dir);
        if (piece <= 0) break;
        if (piece > want - got) piece = want - got;
        KIVfltSample* p = fifo->ReqOffsetTakePtr(got, piece, dir);
        if (dir > 0) {
            E::CopyWithStride(dst + got, p, 1, 1, piece);
        } else {
            // A reverse region lies in memory in forward time order and ends nearest the take
            // position: its last element plays first.
            E::CopyWithStride(dst + got, p + piece - 1, 1, -1, piece);
        }
        got += piece;
    }
    return got;
}

int32_t KIVMixEngine::MixFrame(AAudioDev* dev, int32_t nOut, int dir) {
    if (nOut > iMaxFrame) XRaise("KIV_MIX_FRAME_TOO_LONG", XInt32{"samps"}, nOut, XInt32{"max"}, iMaxFrame);
    if (nOut <= 0) return 0;
    const int32_t speed = iSpeed.load(std::memory_order_relaxed);
    const bool direct = speed == kUnitySpeed && iPhase == 0.0;
    const double s = static_cast<double>(speed) / kUnitySpeed;
    // m source samples are consumed; reads covers the interpolation's look-ahead as well.
    int32_t m = nOut, reads = nOut;
    double nextPhase = 0.0;
    if (!direct) {
        const double end = iPhase + nOut * s;
        m = static_cast<int32_t>(std::floor(end));
        nextPhase = end - m;
        reads = static_cast<int32_t>(std::floor(iPhase + (nOut - 1) * s)) + 2;
        if (reads > iMaxRead) reads = iMaxRead;
    }
    E::FastLargeMemZero(iBus.data(), static_cast<uint64_t>(nOut) * static_cast<uint64_t>(iNBuses) * 4u);

    for (int32_t c = 0; c < iNChannels; ++c) {
        TSbiFiFo<KIVfltSample>* fifo = dev->GetSampleFiFo(c, kivFifoType::PlaySamp);
        int32_t got = 0;
        if (fifo) got = gather(fifo, iRaw.data(), reads, dir);
        if (got < reads) E::FastLargeMemZero(iRaw.data() + got, static_cast<uint64_t>(reads - got) * 4u);
        const int32_t consumed = got < m ? got : m;
        if (fifo && consumed > 0) fifo->MoveTakePtr(consumed, dir);
        if (fifo && consumed < m) iShort.fetch_add(m - consumed, std::memory_order_relaxed);

        // Gain segments over the m consumed samples, offsets in forward time order.
        kivUnifiedGain_t u;
        dev->GetUnifiedGainChanges(&u, c, 0, m, dir, 0);
        if (u.kivAllZero || !fifo) {
            const KIVfltSample zero = 0.0f;
            meterChannel(c, &zero, 1);
            continue;
        }
        // The gain the frame ends with, in play order.
        const float last = static_cast<float>(dir > 0 ? u.kivEndGain[u.kivCount - 1] : u.kivBegGain[0]) * kQ29;
        for (int32_t j = 0; j < u.kivCount; ++j) {
            const int32_t a = u.kivStart[j], b = u.kivStart[j + 1];
            const int32_t len = b - a;
            if (len <= 0) continue;
            float g0 = static_cast<float>(u.kivBegGain[j]) * kQ29;
            float g1 = static_cast<float>(u.kivEndGain[j]) * kQ29;
            int32_t at = a;
            if (dir < 0) {
                // Play order runs from the latest sample: the segment lies mirrored.
                at = m - b;
                const float t = g0;
                g0 = g1;
                g1 = t;
            }
            // The routine ramps by repeated addition; long ramps restart from the exact value
            // every kRampPiece samples so that the rounding does not build up.
            const float step = (g1 - g0) / static_cast<float>(len);
            for (int32_t off = 0; off < len; off += kRampPiece) {
                const int32_t piece = len - off < kRampPiece ? len - off : kRampPiece;
                const float from = static_cast<float>(g0 + (static_cast<double>(g1) - g0) * off / len);
                AudioSampleHighPerfRoutines::CopyFltToKIVsampleWithGain(iGained.data() + at + off, iRaw.data() + at + off,
                                                                        piece, from, step);
            }
        }
        // The look-ahead belongs to the next frame; it plays at the gain the frame ends with.
        if (reads > m)
            AudioSampleHighPerfRoutines::CopyFltToKIVsampleWithGain(iGained.data() + m, iRaw.data() + m, reads - m,
                                                                    last, 0.0f);

        meterChannel(c, iGained.data(), m);

        const int32_t bus = iRouteBus[static_cast<size_t>(c)];
        float gl0 = 1.0f, gl1 = 1.0f, gr0 = 0.0f, gr1 = 0.0f;
        const bool panned = iRoutePanned[static_cast<size_t>(c)] != 0;
        if (panned) {
            int32_t p0 = u.kivBegPan[0], p1 = u.kivEndPan[0];
            if (dir < 0) {
                const int32_t t = p0;
                p0 = p1;
                p1 = t;
            }
            gl0 = panCoef(p0, true);
            gl1 = panCoef(p1, true);
            gr0 = panCoef(p0, false);
            gr1 = panCoef(p1, false);
        }
        const float inv = 1.0f / static_cast<float>(nOut);
        KIVfltSample* dstL = iBus.data() + bus;
        if (direct) {
            AudioSampleHighPerfRoutines::SumToBufferWithStride(dstL, iGained.data(), nOut, gl0, (gl1 - gl0) * inv,
                                                               iNBuses);
            if (panned)
                AudioSampleHighPerfRoutines::SumToBufferWithStride(dstL + 1, iGained.data(), nOut, gr0,
                                                                   (gr1 - gr0) * inv, iNBuses);
        } else {
            AudioSampleHighPerfRoutines::ResampleSumToBufferWithStride(dstL, iGained.data(), gl0, (gl1 - gl0) * inv,
                                                                       iNBuses, iPhase, s, nOut, 1);
            if (panned)
                AudioSampleHighPerfRoutines::ResampleSumToBufferWithStride(dstL + 1, iGained.data(), gr0,
                                                                           (gr1 - gr0) * inv, iNBuses, iPhase, s,
                                                                           nOut, 1);
        }
    }
    iPhase = nextPhase;

    if (iEQStages > 0) {
        for (int32_t b = 0; b < iNBuses; ++b)
            E::ApplyEQfilter(iBus.data() + b, iBus.data() + b, iEQCoefs.data(),
                             iEQState.data() + static_cast<size_t>(b) * 2 * static_cast<size_t>(iEQStages),
                             iEQStages, nOut, iNBuses);
    }
    meterBuses(nOut);
    return m;
}

void KIVMixEngine::SilenceFrame(int32_t nOut) {
    if (nOut > iMaxFrame) XRaise("KIV_MIX_FRAME_TOO_LONG", XInt32{"samps"}, nOut, XInt32{"max"}, iMaxFrame);
    if (nOut <= 0) return;
    E::FastLargeMemZero(iBus.data(), static_cast<uint64_t>(nOut) * static_cast<uint64_t>(iNBuses) * 4u);
    meterBuses(nOut);
}

void KIVMixEngine::meterBuses(int32_t nOut) {
    // One pass over the interleaved buses finds each bus's lowest -|x|; monitoring that one
    // value leaves the meter as monitoring every sample of the frame would (KIVBlockPeak.h);
    // frames here are never empty.
    kivmeter::InterleavedNegPeaks(iBus.data(), nOut, iNBuses, iBusPeaks.data());
    // A sample clips exactly when its -|x| is below -1 (a NaN does neither), so the clip count
    // needs its own pass only in a frame whose lowest peak is below -1.
    bool clips = false;
    for (int32_t b = 0; b < iNBuses; ++b) clips = clips || iBusPeaks[static_cast<size_t>(b)] < -1.0f;
    if (clips) {
        int32_t worst = 0;
        const int32_t clipped = E::QuantizeBuffer(iBus.data(), iClipScratch.data(), nOut * iNBuses, &worst);
        iClips.fetch_add(clipped, std::memory_order_relaxed);
    }
    for (int32_t b = 0; b < iNBuses; ++b) {
        APeakMeterImpl& meter = iMeters[static_cast<size_t>(b)];
        meter.Monitor(iBusPeaks[static_cast<size_t>(b)]);
        const int32_t peak = meter.Fetch();
        raiseMax(iRecent[static_cast<size_t>(b)], peak);
        raiseMax(iHeld[static_cast<size_t>(b)], peak);
    }
}

void KIVMixEngine::meterChannel(int32_t chnl, const KIVfltSample* p, int32_t n) {
    APeakMeterImpl& meter = iChanMeters[static_cast<size_t>(chnl)];
    kivmeter::MonitorBlock(meter, p, n, 1);
    const int32_t peak = meter.Fetch();
    raiseMax(iChanRecent[static_cast<size_t>(chnl)], peak);
    raiseMax(iChanHeld[static_cast<size_t>(chnl)], peak);
}

int32_t KIVMixEngine::TakeRecentChannelPeak(int32_t chnl) {
    if (chnl < 0 || chnl >= iNChannels) return 0;
    return iChanRecent[static_cast<size_t>(chnl)].exchange(0, std::memory_order_relaxed);
}

int32_t KIVMixEngine::HeldChannelPeak(int32_t chnl) const {
    if (chnl < 0 || chnl >= iNChannels) return 0;
    return iChanHeld[static_cast<size_t>(chnl)].load(std::memory_order_relaxed);
}

int32_t KIVMixEngine::TakeRecentPeak(int32_t bus) {
    if (bus < 0 || bus >= iNBuses) return 0;
    return iRecent[static_cast<size_t>(bus)].exchange(0, std::memory_order_relaxed);
}

int32_t KIVMixEngine::HeldPeak(int32_t bus) const {
    if (bus < 0 || bus >= iNBuses) return 0;
    return iHeld[static_cast<size_t>(bus)].load(std::memory_order_relaxed);
}
