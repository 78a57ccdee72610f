// Gain and pan automation: the default control records and the per-frame gain segments built
// from the control FIFOs, the channel's static gains and its mute overrides.
#include <cstdint>
#include <cstdlib>

#include "ACtrlBiFifo.h"
#include "AAudioDev.h"
#include "AAudioDevInternal.h"
#include "CoreServices.h"

namespace {
constexpr int32_t kUnity = 0x20000000;  // Q29
constexpr int32_t kForever = 0x7FFFFFFF;

constexpr ctrlValue_t makeRecord(int32_t v) { return ctrlValue_t{kForever, v, v, {0, 0, 0, 0, 0}}; }

const ctrlValue_t kUnityVol = makeRecord(kUnity);
const ctrlValue_t kZeroVol = makeRecord(0);
const ctrlValue_t kCentrePan = makeRecord(0x4000);
const ctrlValue_t kLeftPan = makeRecord(0);
const ctrlValue_t kRightPan = makeRecord(0x8000);
// Each surround format family has a record of its own.
const ctrlValue_t kPanFormats8And9 = makeRecord(0x8000);
const ctrlValue_t kPanFormats2And10 = makeRecord(0x8000);
const ctrlValue_t kPanOtherFormats = makeRecord(0x8000);

using namespace kivFifoType;

int32_t segLimit(int16_t maxSegs) {
    if (!(maxSegs <= KIV_MAX_GAIN_SEGS) &&
        __FtlAssertFailed("audDev->iDevInfo.kivMaxSegsPerFrame <= KIV_MAX_GAIN_SEGS", __FILE__, __LINE__))
        ::abort();
    return maxSegs < KIV_MAX_GAIN_SEGS ? maxSegs : KIV_MAX_GAIN_SEGS;
}

// Q29 product, saturated to 32 bits.
int32_t mulQ29(int32_t a, int32_t b) {
    const int64_t p = (static_cast<int64_t>(a) * b) >> 29;
    if (p > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (p < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
    return static_cast<int32_t>(p);
}

// The value at x of the ramp from beg (at s0) to end (at s1), truncating like the FIFO's own
// interpolation.
int32_t rampAt(int32_t beg, int32_t end, int32_t s0, int32_t s1, int32_t x) {
    if (s1 <= s0 || x <= s0) return beg;
    if (x >= s1) return end;
    return static_cast<int32_t>(beg + (static_cast<int64_t>(end) - beg) * (x - s0) / (s1 - s0));
}

// The records mark the slots past the last segment with the span's end + 1, and
// GetUnifiedGainChanges shifts every slot by the span's frame offset: a span whose slots
// (from min(0, nSamps) to max(0, nSamps) + 1, plus start) leave the 32-bit range is refused
// before anything is taken from a FIFO.
void requireRepresentableSpan(const char* methodName, int32_t start, int32_t nSamps) {
    const int64_t below = nSamps < 0 ? nSamps : 0;
    const int64_t above = int64_t{nSamps > 0 ? nSamps : 0} + 1;
    if (start + below >= INT32_MIN && start + above <= INT32_MAX) return;
    // A span of INT32_MAX samples has no end + 1 at any offset; otherwise the offset is too far out.
    const bool span = nSamps == INT32_MAX;
    XRaise("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, "AAudioDev", XStr{"methodName"}, methodName,
           XStr{"valName"}, span ? "nSamps" : "start", XInt32{"val"}, span ? nSamps : start,
           XInt32{"minVal"}, static_cast<int32_t>(span ? INT32_MIN : INT32_MIN - below),
           XInt32{"maxVal"}, static_cast<int32_t>(span ? INT32_MAX - 1 : INT32_MAX - above));
}

// Segments built in walk order (the order in which the samples are played).
struct Walk {
    int32_t count = 0;
    int32_t beg[KIV_MAX_GAIN_SEGS];
    int32_t end[KIV_MAX_GAIN_SEGS];
    int32_t start[KIV_MAX_GAIN_SEGS + 1];
};

// Writes a walk into the record layout: forward as it is, reverse mirrored so that offsets
// and the begin/end of each ramp run in forward time order.
template <class Rec>
void emitRamps(const Walk& w, int32_t nSamps, int dir, Rec& out) {
    out.kivCount = w.count;
    for (int32_t j = 0; j < w.count; ++j) {
        if (dir > 0) {
            out.kivBegGain[j] = w.beg[j];
            out.kivEndGain[j] = w.end[j];
            out.kivStart[j] = w.start[j];
        } else {
            const int32_t i = w.count - 1 - j;
            out.kivBegGain[j] = w.end[i];
            out.kivEndGain[j] = w.beg[i];
            out.kivStart[j] = nSamps - w.start[i + 1];
        }
    }
    out.kivStart[w.count] = nSamps;
    for (int32_t j = w.count + 1; j <= KIV_MAX_GAIN_SEGS; ++j) out.kivStart[j] = nSamps + 1;
    const int32_t last = out.kivEndGain[w.count - 1];
    for (int32_t j = w.count; j < KIV_MAX_GAIN_SEGS; ++j) out.kivBegGain[j] = out.kivEndGain[j] = last;
}
}  // namespace

const ctrlValue_t& AAudioDev::GetDefaultVol(int32_t which) { return which == 0 ? kUnityVol : kZeroVol; }

const ctrlValue_t& AAudioDev::GetDefaultPan(int chnl, int32_t format) {
    if (chnl < 0) return kCentrePan;
    const int32_t il = IsChnlParamSupported(kivChnlPar::Interleave) ? GetChnlParam(chnl, kivChnlPar::Interleave) : 1;
    if (format != 0 && format != 1) {
        if (format == 8 || format == 9) return kPanFormats8And9;
        if (format == 2 || format == 10) return kPanFormats2And10;
        return kPanOtherFormats;
    }
    if (il != 1) return kLeftPan;
    return (chnl & 1) ? kRightPan : kLeftPan;
}

ctrlValue_t AAudioDev::GetCtrlVal(ACtrlBiFifo* fifo, int32_t nSamps, int dir) {
    int32_t avail = fifo->MaxTakeReq(dir);
    int32_t piece = nSamps < avail ? nSamps : avail;
    const ctrlValue_t first = fifo->TakeValue(piece, dir);
    ctrlValue_t last = first;
    int32_t taken = piece;
    int32_t remaining = nSamps - piece;
    while (remaining >= 1) {
        avail = fifo->MaxTakeReq(dir);
        if (avail <= 0) break;  // nothing left to take
        piece = remaining < avail ? remaining : avail;
        last = fifo->TakeValue(piece, dir);
        taken += piece;
        remaining -= piece;
    }
    // The pieces come in walk order; the record spans them in forward time order.
    ctrlValue_t span = dir > 0 ? first : last;
    span.endValue = dir > 0 ? last.endValue : first.endValue;
    span.numSamps = taken;
    return span;
}

kivClipGain_t AAudioDev::GetClipGain(AAudioDev* dev, int chnl, int32_t nSamps, int dir) {
    const int16_t maxSegs = dev->iDevInfo.kivMaxSegsPerFrame;
    const int32_t limit = segLimit(maxSegs);
    if (chnl < 0 || chnl >= dev->iDevInfo.kivNChnls) XRaise("KIV_CHNL_BOUNDS");
    requireRepresentableSpan("GetClipGain", 0, nSamps);

    kivClipGain_t r;
    r.kivCount = 1;
    r.kivGain[0] = kUnity;
    r.kivStart[0] = 0;
    for (int j = 1; j <= KIV_MAX_GAIN_SEGS; ++j) r.kivStart[j] = nSamps + 1;
    r.kivStart[1] = nSamps;
    r.kivAllZero = 0;

    ACtrlBiFifo* fifo = dev->GetCtrlFiFo(chnl, ClipGain);
    if (fifo) {
        // Walk order: start[i] .. start[i + 1] is segment i, start[count] the offset reached.
        int32_t gain[KIV_MAX_GAIN_SEGS];
        int32_t start[KIV_MAX_GAIN_SEGS + 1];
        int32_t count = 1;
        start[0] = 0;
        gain[0] = fifo->TakeValue(0, dir).begValue;
        int32_t allZero = gain[0] == 0 ? 1 : 0;
        int32_t offset = 0;
        int32_t remaining = nSamps;
        for (;;) {
            if (count > maxSegs) XRaise("KIV_GAINSEG_OFLOW");
            const int32_t avail = fifo->MaxTakeReq(dir);
            if (avail == 0 && remaining == 0) break;
            const int32_t take = avail < remaining ? avail : remaining;
            const int32_t v = fifo->TakeValue(take, dir).begValue;
            offset += take;
            if (v != gain[count - 1]) {
                if (count >= limit) {
                    // The gain that follows the frame (a take of 0 at its end) is kept only
                    // while a segment is free; any other change beyond the limit is refused.
                    if (take == 0) break;
                    XRaise("KIV_GAINSEG_OFLOW");
                }
                gain[count++] = v;
            }
            if (v != 0) allZero = 0;
            start[count] = offset;
            remaining -= take;
            if (take == 0) break;
        }
        r.kivCount = count;
        for (int32_t j = 0; j < count; ++j) {
            if (dir > 0) {
                r.kivGain[j] = gain[j];
                r.kivStart[j] = start[j];
            } else {
                r.kivGain[j] = gain[count - 1 - j];
                r.kivStart[j] = nSamps - start[count - j];
            }
        }
        r.kivStart[count] = nSamps;
        for (int32_t j = count + 1; j <= KIV_MAX_GAIN_SEGS; ++j) r.kivStart[j] = nSamps + 1;
        r.kivAllZero = allZero;
    }
    for (int32_t j = r.kivCount; j < KIV_MAX_GAIN_SEGS; ++j) r.kivGain[j] = r.kivGain[r.kivCount - 1];
    return r;
}

kivAutoGain_t AAudioDev::GetAutoGain(AAudioDev* dev, int chnl, int32_t nSamps, int dir, unsigned char flag) {
    const int32_t limit = segLimit(dev->iDevInfo.kivMaxSegsPerFrame);
    if (chnl < 0 || chnl >= dev->iDevInfo.kivNChnls) XRaise("KIV_CHNL_BOUNDS");
    if (dir != 1 && dir != -1) XRaise("AFIFO_ILL_DIRVAL");
    requireRepresentableSpan("GetAutoGain", 0, nSamps);

    Walk w;
    w.start[0] = 0;
    int32_t offset = 0;
    bool allZero = true;
    ACtrlBiFifo* fifo = dev->GetCtrlFiFo(chnl, flag ? RecGain : AutoGain);
    while (fifo && offset < nSamps) {
        const int32_t avail = fifo->MaxTakeReq(dir);
        if (avail <= 0) break;  // ran dry: the last value holds to the end of the span
        const int32_t take = avail < nSamps - offset ? avail : nSamps - offset;
        const ctrlValue_t v = fifo->TakeValue(take, dir);
        const int32_t wb = dir > 0 ? v.begValue : v.endValue;  // walk order
        const int32_t we = dir > 0 ? v.endValue : v.begValue;
        offset += take;
        if (wb != 0 || we != 0) allZero = false;
        // A flat piece that continues a flat segment of the same value extends it.
        const bool extends = w.count > 0 && wb == we && w.beg[w.count - 1] == wb && w.end[w.count - 1] == wb;
        if (!extends) {
            if (w.count >= limit) XRaise("KIV_GAINSEG_OFLOW");
            w.beg[w.count] = wb;
            w.end[w.count] = we;
            ++w.count;
        }
        w.start[w.count] = offset;
    }
    if (w.count == 0) {
        // No automation: unity over the span.
        w.beg[0] = w.end[0] = kUnity;
        w.count = 1;
        allZero = false;
    } else if (offset < nSamps) {
        const int32_t hold = w.end[w.count - 1];
        if (w.beg[w.count - 1] != hold) {
            if (w.count >= limit) XRaise("KIV_GAINSEG_OFLOW");
            w.beg[w.count] = w.end[w.count] = hold;
            ++w.count;
        }
    }
    w.start[w.count] = nSamps;

    kivAutoGain_t r;
    emitRamps(w, nSamps, dir, r);
    r.kivAllZero = allZero ? 1 : 0;
    return r;
}

void AAudioDev::GetOverrideGainChanges(int chnl, int32_t nSamps, int dir, unsigned char flag, ctrlValue_t (&gains)[2],
                                       ctrlValue_t (&pans)[16], ctrlValue_t* extra) {
    if (chnl < 0 || chnl >= iDevInfo.kivNChnls) XRaise("KIV_CHNL_BOUNDS");
    if (dir != 1 && dir != -1) XRaise("AFIFO_ILL_DIRVAL");
    const int32_t* row = iChnlParams[chnl];
    const auto par = [&](int32_t p, int32_t dflt) { return p < iNChnlParams ? row[p] : dflt; };

    for (int k = 0; k < 2; ++k) {
        const int32_t gain = par(kivChnlPar::GainA + k, kUnity);
        const uint8_t bit = static_cast<uint8_t>(1u << k);
        const int32_t was = (iChnlMuteSeen[chnl] & bit) ? 1 : 0;
        const int32_t now = par(kivChnlPar::MuteA + k, 0) != 0 ? 1 : 0;
        // In play order: a mute switched on fades from the gain it held to 0 over the span, one
        // switched off fades back in.
        int32_t from = now ? 0 : gain;
        int32_t to = from;
        if (now != was) {
            OsPrintf("Mute %d chagned from %d to %d\n", chnl, was, now);
            iChnlMuteSeen[chnl] = static_cast<uint8_t>(now ? (iChnlMuteSeen[chnl] | bit) : (iChnlMuteSeen[chnl] & ~bit));
            from = now ? iChnlHeldGain[chnl][k] : 0;
            to = now ? 0 : gain;
        }
        gains[k] = ctrlValue_t{nSamps, dir > 0 ? from : to, dir > 0 ? to : from, {0, 0, 0, 0, 0}};
    }

    // The 16 pans of a side lie in a row, both as FIFO types and as static channel parameters.
    const unsigned short panType = flag ? RecPan0 : PlayPan0;
    const int32_t panPar = flag ? kivChnlPar::RecPan0 : kivChnlPar::Pan0;
    for (int j = 0; j < 16; ++j) {
        ACtrlBiFifo* fifo = GetCtrlFiFo(chnl, static_cast<unsigned short>(panType + j));
        if (fifo && fifo->MaxTakeReq(dir) > 0) {
            pans[j] = GetCtrlVal(fifo, nSamps, dir);
        } else {
            const int32_t p = par(panPar + j, 0x4000);
            pans[j] = ctrlValue_t{nSamps, p, p, {0, 0, 0, 0, 0}};
        }
    }
    if (extra) {
        ACtrlBiFifo* fifo = GetCtrlFiFo(chnl, flag ? RecLfe : AutoLfe);
        if (fifo && fifo->MaxTakeReq(dir) > 0) {
            *extra = GetCtrlVal(fifo, nSamps, dir);
        } else {
            *extra = GetDefaultVol(0);
            extra->numSamps = nSamps;
        }
    }
}

void AAudioDev::GetUnifiedGainChanges(kivUnifiedGain_t* out, int chnl, int32_t start, int32_t nSamps, int dir,
                                      unsigned char flag) {
    if (chnl < 0 || chnl >= iDevInfo.kivNChnls) XRaise("KIV_CHNL_BOUNDS");
    const int32_t limit = segLimit(iDevInfo.kivMaxSegsPerFrame);
    requireRepresentableSpan("GetUnifiedGainChanges", start, nSamps);

    // Clip gain applies to playback only; the record side has none.
    kivClipGain_t clip = {};
    if (flag) {
        clip.kivCount = 1;
        clip.kivGain[0] = kUnity;
        clip.kivStart[0] = 0;
        clip.kivStart[1] = nSamps;
    } else {
        clip = GetClipGain(this, chnl, nSamps, dir);
    }
    const kivAutoGain_t autoGain = GetAutoGain(this, chnl, nSamps, dir, flag);
    ctrlValue_t gains[2];
    ctrlValue_t pans[16];
    ctrlValue_t lfe;
    GetOverrideGainChanges(chnl, nSamps, dir, flag, gains, pans, &lfe);
    const ctrlValue_t& ov = gains[flag ? 1 : 0];

    // Merge the breakpoints of both lists (all in forward time order) and multiply the three
    // factors at each segment's ends; empty segments fall out.
    Walk w;
    int32_t ci = 0, ai = 0;
    int32_t pos = 0;
    bool allZero = true;
    while (pos < nSamps) {
        while (ci + 1 < clip.kivCount && clip.kivStart[ci + 1] <= pos) ++ci;
        while (ai + 1 < autoGain.kivCount && autoGain.kivStart[ai + 1] <= pos) ++ai;
        int32_t end = nSamps;
        if (ci + 1 < clip.kivCount && clip.kivStart[ci + 1] < end) end = clip.kivStart[ci + 1];
        if (ai + 1 < autoGain.kivCount && autoGain.kivStart[ai + 1] < end) end = autoGain.kivStart[ai + 1];
        const int32_t a0 = autoGain.kivStart[ai], a1 = autoGain.kivStart[ai + 1];
        const int32_t c = clip.kivGain[ci];
        const int32_t beg = mulQ29(mulQ29(c, rampAt(autoGain.kivBegGain[ai], autoGain.kivEndGain[ai], a0, a1, pos)),
                                   rampAt(ov.begValue, ov.endValue, 0, nSamps, pos));
        const int32_t fin = mulQ29(mulQ29(c, rampAt(autoGain.kivBegGain[ai], autoGain.kivEndGain[ai], a0, a1, end)),
                                   rampAt(ov.begValue, ov.endValue, 0, nSamps, end));
        if (beg != 0 || fin != 0) allZero = false;
        const bool extends =
            w.count > 0 && beg == fin && w.beg[w.count - 1] == beg && w.end[w.count - 1] == beg;
        if (!extends) {
            if (w.count >= limit) XRaise("KIV_GAINSEG_OFLOW");
            w.beg[w.count] = beg;
            w.end[w.count] = fin;
            w.start[w.count] = pos;
            ++w.count;
        }
        pos = end;
    }
    if (w.count == 0) {  // an empty span
        w.beg[0] = w.end[0] = mulQ29(mulQ29(clip.kivGain[0], autoGain.kivBegGain[0]), ov.begValue);
        w.start[0] = 0;
        w.count = 1;
        allZero = w.beg[0] == 0;
    }
    w.start[w.count] = nSamps;

    // Already in forward time order: emit as forward, then shift to the frame's offsets.
    emitRamps(w, nSamps, 1, *out);
    for (int32_t j = 0; j <= KIV_MAX_GAIN_SEGS; ++j) out->kivStart[j] += start;
    out->kivAllZero = allZero ? 1 : 0;
    for (int j = 0; j < 16; ++j) {
        out->kivBegPan[j] = pans[j].begValue;
        out->kivEndPan[j] = pans[j].endValue;
    }
    out->kivBegLfe = lfe.begValue;
    out->kivEndLfe = lfe.endValue;
}
