// The feeder thread: samples and automation into the device's FIFOs, ahead of the device.
#include "Feeder.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "AAudioDev.h"
#include "ACtrlBiFifo.h"
#include "AudioSampleHighPerfExport.h"
#include "KIVbiFiFo.h"
#include "XError.h"

namespace kivplay {
namespace {
using E = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport;
constexpr double kUnityQ29 = 536870912.0;
constexpr long kFullPollNs = 200000;

int32_t toQ29(double g) {
    const double v = std::round(g * kUnityQ29);
    return v >= 2147483647.0 ? 0x7FFFFFFF : static_cast<int32_t>(v);
}
}  // namespace

Feeder::Feeder(AAudioDev* dev, std::vector<ChannelFeed> feeds, const FeedPlan& plan)
    : iDev(dev), iFeeds(std::move(feeds)), iPlan(plan) {
    E::Init();
    for (const ChannelFeed& f : iFeeds)
        if (std::find(iSources.begin(), iSources.end(), f.src) == iSources.end()) iSources.push_back(f.src);
    iBlock.assign(iFeeds.size(), std::vector<float>(static_cast<size_t>(kBlock), 0.0f));
    int32_t maxCh = 1;
    for (Source* s : iSources) maxCh = std::max(maxCh, s->Channels());
    iSrcBuf.assign(static_cast<size_t>(maxCh), std::vector<float>(static_cast<size_t>(kBlock), 0.0f));
    iReadAt.assign(static_cast<size_t>(maxCh), nullptr);
    // The gain bends where the fade-in ends, where the fade-out begins and where play ends.
    if (plan.fadeInFrames > 0) iGainBreaks.push_back(plan.fadeInFrames);
    if (plan.fadeOutFrames > 0) iGainBreaks.push_back(plan.playFrames - plan.fadeOutFrames);
    iGainBreaks.push_back(plan.playFrames);
    std::sort(iGainBreaks.begin(), iGainBreaks.end());
    iGainCovered.assign(iFeeds.size(), 0);
    iPanCovered.assign(iFeeds.size(), 0);

    const int32_t fifoFrames = plan.fifoFrames > 0 ? plan.fifoFrames : kFifoFrames;
    const int32_t records = 256;
    for (size_t c = 0; c < iFeeds.size(); ++c) {
        const int row = static_cast<int>(c);
        iDev->CreateBiFifo(row, fifoFrames, kivFifoType::PlaySamp, 1);
        iDev->CreateBiFifo(row, records, kivFifoType::AutoGain, 1);
        if (iFeeds[c].pan >= 0 || iFeeds[c].src->PanAt(iFeeds[c].srcChannel, 0) >= 0)
            iDev->CreateBiFifo(row, records, kivFifoType::PlayPan0, 1);
    }
}

Feeder::~Feeder() { Stop(); }

int32_t Feeder::FifoFramesFor(int32_t frameSamps, double speed) {
    const double need = 4.0 * frameSamps * speed + 4.0 * kBlock;
    int32_t n = kFifoFrames;
    while (n < need && n < (1 << 26)) n *= 2;
    return n;
}

void Feeder::Start() {
    iStop.store(false, std::memory_order_release);
    iThread = std::thread(&Feeder::run, this);
}

void Feeder::Stop() {
    iStop.store(true, std::memory_order_release);
    if (iThread.joinable()) iThread.join();
}

XError Feeder::Error() const {
    std::lock_guard<std::mutex> hold(iErrorLock);
    return iError;
}

double Feeder::GainAt(int64_t q) const {
    double g = 1.0;
    if (iPlan.fadeInFrames > 0 && q < iPlan.fadeInFrames)
        g *= q <= 0 ? 0.0 : static_cast<double>(q) / static_cast<double>(iPlan.fadeInFrames);
    if (iPlan.fadeOutFrames > 0) {
        const int64_t left = iPlan.playFrames - q;
        if (left < iPlan.fadeOutFrames)
            g *= left <= 0 ? 0.0 : static_cast<double>(left) / static_cast<double>(iPlan.fadeOutFrames);
    }
    return g;
}

bool Feeder::roomForBlock() const {
    // Each block gives at most a few records per control FIFO: one per bend inside it.
    // A block starts at most a few pieces of each curve.
    const int32_t records = 8;
    for (size_t c = 0; c < iFeeds.size(); ++c) {
        const int row = static_cast<int>(c);
        if (iDev->GetSampleFiFo(row, kivFifoType::PlaySamp)->AvailToGive(iPlan.dir) < kBlock) return false;
        if (iDev->GetCtrlFiFo(row, kivFifoType::AutoGain)->AvailToGive(iPlan.dir) < records) return false;
        if (ACtrlBiFifo* pan = iDev->GetCtrlFiFo(row, kivFifoType::PlayPan0))
            if (pan->AvailToGive(iPlan.dir) < records) return false;
    }
    return true;
}

void Feeder::preloadReverse() {
    // Reverse play starts at the end: every source is read in full first.
    iWhole.resize(iSources.size());
    for (size_t s = 0; s < iSources.size(); ++s) {
        Source* src = iSources[s];
        const int32_t nc = src->Channels();
        auto& whole = iWhole[s];
        whole.assign(static_cast<size_t>(nc), std::vector<float>());
        std::vector<float*> ptrs(static_cast<size_t>(nc));
        for (;;) {
            for (int32_t c = 0; c < nc; ++c) ptrs[static_cast<size_t>(c)] = iSrcBuf[static_cast<size_t>(c)].data();
            const int32_t n = src->Read(ptrs.data(), kBlock);
            if (n <= 0 || iStop.load(std::memory_order_acquire)) break;
            for (int32_t c = 0; c < nc; ++c)
                whole[static_cast<size_t>(c)].insert(whole[static_cast<size_t>(c)].end(), ptrs[static_cast<size_t>(c)],
                                                      ptrs[static_cast<size_t>(c)] + n);
        }
    }
}

void Feeder::readBlock(int64_t a) {
    if (iPlan.dir < 0) {
        for (size_t c = 0; c < iFeeds.size(); ++c) {
            const size_t s = static_cast<size_t>(std::find(iSources.begin(), iSources.end(), iFeeds[c].src) - iSources.begin());
            const std::vector<float>& whole = iWhole[s][static_cast<size_t>(iFeeds[c].srcChannel)];
            float* dst = iBlock[c].data();
            for (int32_t k = 0; k < kBlock; ++k) {
                const int64_t f = a + k;
                dst[k] = f >= 0 && f < static_cast<int64_t>(whole.size()) ? whole[static_cast<size_t>(f)] : 0.0f;
            }
        }
        return;
    }
    // Forward: each source reads its next block once, then its channels go to their feeds.
    for (Source* src : iSources) {
        const size_t nc = static_cast<size_t>(src->Channels());
        int32_t n = 0;
        while (n < kBlock) {
            for (size_t c = 0; c < nc; ++c) iReadAt[c] = iSrcBuf[c].data() + n;
            const int32_t got = src->Read(iReadAt.data(), kBlock - n);
            if (got <= 0) break;
            n += got;
        }
        for (size_t c = 0; c < nc; ++c)
            if (n < kBlock) std::fill(iSrcBuf[c].begin() + n, iSrcBuf[c].end(), 0.0f);
        for (size_t c = 0; c < iFeeds.size(); ++c)
            if (iFeeds[c].src == src)
                E::CopyWithStride(iBlock[c].data(), iSrcBuf[static_cast<size_t>(iFeeds[c].srcChannel)].data(), 1, 1, kBlock);
    }
}

void Feeder::giveBlock(int64_t a) {
    const int dir = iPlan.dir;
    // The automation first: once the device sees the samples, the records that go with them
    // are there too, so a frame never runs the control FIFOs dry and slips them.
    coverAutomation(dir > 0 ? a + kBlock : iPlan.timeline - a);
    for (size_t c = 0; c < iFeeds.size(); ++c) {
        const int row = static_cast<int>(c);
        TSbiFiFo<KIVfltSample>* fifo = iDev->GetSampleFiFo(row, kivFifoType::PlaySamp);
        const float* src = iBlock[c].data();
        int32_t done = 0;
        while (done < kBlock) {
            int32_t k = fifo->MaxGiveReq(dir);
            if (k > kBlock - done) k = kBlock - done;
            KIVfltSample* p = fifo->ReqGivePtr(k, dir);
            // A reverse give lands just below the data already there: the block's latest
            // samples go first, each piece in forward time order in memory.
            const float* from = dir > 0 ? src + done : src + (kBlock - done - k);
            E::CopyWithStride(p, const_cast<float*>(from), 1, 1, k);
            fifo->AckGivePtr(p, k, dir);
            done += k;
        }
    }
}

int64_t Feeder::nextBreak(const std::vector<int64_t>& breaks, int64_t q) {
    for (int64_t b : breaks)
        if (b > q) return std::min(b, q + kLongestRecord);
    return q + kLongestRecord;
}

void Feeder::coverAutomation(int64_t playEnd) {
    // One record per straight piece of each curve, in play order: a frame then meets only the
    // bends inside it, however long it is and however fast it plays.
    const int dir = iPlan.dir;
    const int64_t t = iPlan.timeline;
    for (size_t c = 0; c < iFeeds.size(); ++c) {
        const int row = static_cast<int>(c);
        ACtrlBiFifo* gain = iDev->GetCtrlFiFo(row, kivFifoType::AutoGain);
        while (iGainCovered[c] < playEnd) {
            const int64_t q0 = iGainCovered[c], q1 = nextBreak(iGainBreaks, q0);
            // begValue belongs to the earlier sample in forward time: in reverse that is q1.
            const int32_t g0 = toQ29(GainAt(q0)), g1 = toQ29(GainAt(q1));
            gain->GiveValue({static_cast<int32_t>(q1 - q0), dir > 0 ? g0 : g1, dir > 0 ? g1 : g0, {0, 0, 0, 0, 0}}, dir);
            iGainCovered[c] = q1;
        }
        ACtrlBiFifo* pan = iDev->GetCtrlFiFo(row, kivFifoType::PlayPan0);
        if (!pan) continue;
        const ChannelFeed& feed = iFeeds[c];
        // The source's bends, in play order.
        std::vector<int64_t> breaks;
        for (int64_t f : feed.src->PanBreaks()) breaks.push_back(dir > 0 ? f : t - f);
        std::sort(breaks.begin(), breaks.end());
        const auto panAt = [&](int64_t f) {
            const int32_t own = feed.src->PanAt(feed.srcChannel, f);
            return own >= 0 ? own : feed.pan;
        };
        while (iPanCovered[c] < playEnd) {
            const int64_t q0 = iPanCovered[c], q1 = nextBreak(breaks, q0);
            // The piece's forward frames [f0, f1); its values at its first and last sample, so
            // that a jump at a bend belongs to the piece after it.
            const int64_t f0 = dir > 0 ? q0 : t - q1, f1 = dir > 0 ? q1 : t - q0;
            pan->GiveValue({static_cast<int32_t>(q1 - q0), panAt(f0), panAt(f1 - 1), {0, 0, 0, 0, 0}}, dir);
            iPanCovered[c] = q1;
        }
    }
}

void Feeder::run() {
    try {
        if (iPlan.dir < 0) preloadReverse();
        int64_t a = iPlan.dir > 0 ? 0 : iPlan.timeline - kBlock;
        while (!iStop.load(std::memory_order_acquire)) {
            if (!roomForBlock()) {
                timespec t{0, kFullPollNs};
                nanosleep(&t, nullptr);
                continue;
            }
            readBlock(a);
            giveBlock(a);
            a += iPlan.dir > 0 ? kBlock : -kBlock;
            iGiven.fetch_add(kBlock, std::memory_order_acq_rel);
        }
    } catch (const XError& e) {
        std::lock_guard<std::mutex> hold(iErrorLock);
        iError = e;
        iFailed.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> hold(iErrorLock);
        iError = XErrorWith("std::exception", XStr{"what"}, e.what());
        iFailed.store(true, std::memory_order_release);
    }
}

}  // namespace kivplay
