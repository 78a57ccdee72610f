// Converter streams through the factories: every sample type and quality, rates from 1 to the
// 32-bit limit, buffer sizes, announced lengths, final-buffer flags set or not, and input fed on
// after a final buffer. Every Process call gets an input buffer of exactly nIn samples and an
// output buffer of exactly GetMaxOutputBufInSamples() samples on the heap, so a write past the
// promised limit shows as a heap fault. A refusal by XError is sound; the count returned must
// lie within the limit and the running totals must follow the calls.
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "SRconverter.h"
#include "XError.h"

namespace {

using kivfuzz::Fail;
using kivfuzz::Input;

// Output buffers above this many samples are not allocated: the stream ends there.
constexpr int64_t kMaxOutSamples = int64_t(1) << 20;
constexpr int32_t kMaxSincInput = 1 << 20;
constexpr int32_t kMaxInSamples = 1 << 18;

int32_t pickRate(Input& in) {
    static const int32_t rates[] = {1,        2,        3,        7,         8000,       11025,     16000,
                                    22050,    22800,    24000,    32000,     44100,      45600,     47999,
                                    48000,    64000,    88200,    91200,     96000,      96001,     192000,
                                    0,        -1,       113025460, 1431655766, INT32_MAX, INT32_MIN, 60800};
    const uint8_t tag = in.U8();
    if (tag < 230) return rates[tag % (sizeof rates / sizeof rates[0])];
    return in.I32();
}

template <class T>
SpecificSRconverterBase<T>* allocate(SRConverterQuality q, int32_t s, int32_t d, bool swap);
template <>
SpecificSRconverterBase<int16_t>* allocate(SRConverterQuality q, int32_t s, int32_t d, bool swap) {
    return Allocate16BitSRconverter(q, s, d, swap);
}
template <>
SpecificSRconverterBase<Packed24BitSample>* allocate(SRConverterQuality q, int32_t s, int32_t d, bool swap) {
    return Allocate24BitSRconverter(q, s, d, swap);
}
template <>
SpecificSRconverterBase<int32_t>* allocate(SRConverterQuality q, int32_t s, int32_t d, bool swap) {
    return Allocate32BitSRconverter(q, s, d, swap);
}

template <class T>
class Stream {
public:
    Stream(Input& in) : iIn(in) {}

    void Run() {
        const uint8_t qTag = iIn.U8();
        const int32_t quality = qTag < 240 ? qTag % 10 : (qTag < 248 ? 8 + qTag % 8 : iIn.I32());
        const int32_t src = pickRate(iIn), dest = pickRate(iIn);
        const bool swap = iIn.Bool();
        kivfuzz::Trace::Get().Clear();
        kivfuzz::Trace::Get().Add("Allocate%dBitSRconverter(quality %d, %d -> %d, swap %d)", int(sizeof(T) * 8),
                                  quality, src, dest, swap);
        try {
            iConv.reset(allocate<T>(static_cast<SRConverterQuality>(quality), src, dest, swap));
        } catch (const XError&) {
            if (quality >= 0 && quality <= 7) Fail("a valid quality was refused", quality);
            return;
        }
        // Qualities 0 to 7 always exist; a factory may offer more above them, never below 0.
        if (quality < 0) Fail("a negative quality was accepted", quality);
        if (!iConv || iConv->GetQualityType() != quality) Fail("quality type differs", quality);
        if (iConv->IsPreflighted()) Fail("a new converter is preflighted");

        for (int round = 0; round < 3 && !iIn.Done(); ++round) {
            if (!preflight()) {
                if (iIn.U8() < 128) return;
                iConv->Reset();
                continue;
            }
            stream();
            // Start over: a reset, or a reconfiguration to other rates.
            if (iIn.Bool()) {
                iConv->Reset();
                kivfuzz::Trace::Get().Add("Reset()");
            } else {
                const int32_t s = pickRate(iIn), d = pickRate(iIn);
                bool changed = false;
                try {
                    changed = iConv->ReConfigure(s, d, swap);
                } catch (const XError&) {
                    return;
                }
                kivfuzz::Trace::Get().Add("ReConfigure(%d, %d) -> %d", s, d, changed);
                if (!changed) iConv->Reset();
            }
        }
    }

private:
    Input& iIn;
    std::unique_ptr<SpecificSRconverterBase<T>> iConv;

    bool preflight() {
        const uint8_t tag = iIn.U8();
        int32_t maxIn;
        if (tag < 150) maxIn = 1 + iIn.U16() % 2048;
        else if (tag < 200) maxIn = 1 + iIn.U8() % 16;
        else if (tag < 220) maxIn = 1 + int32_t(iIn.U32() % 65536);
        else if (tag < 235) maxIn = iIn.Range(-2, 0);
        else maxIn = iIn.I32();
        const uint8_t tTag = iIn.U8();
        int64_t total;
        if (tTag < 120) total = -1;
        else if (tTag < 200) total = int64_t(maxIn > 0 ? maxIn : 1) + iIn.U16();
        else if (tTag < 215) total = int64_t(maxIn) - 1 - iIn.U8() % 4;
        else if (tTag < 235) total = (int64_t(1) << (40 + iIn.U8() % 23)) + iIn.U8();
        else total = iIn.I64();
        // The sinc and higher qualities size their history by maxIn and their work space by
        // the output limit: a buffer of a billion samples, or an up-sampling to a billion, is a
        // request for gigabytes, not a fault, so the stream ends there. (The simple converters
        // allocate nothing, so every size is tried on them.)
        if (iConv->GetQualityType() >= kSRConverterSinc9) {
            const int64_t s = iConv->GetSrcRateInSamplesPerSecond(), d = iConv->GetDestRateInSamplesPerSecond();
            if (maxIn > kMaxSincInput) return false;
            if (s > 0 && d > 0 && (d * int64_t(maxIn) + s - 1) / s > kMaxOutSamples) return false;
        }
        if (iIn.U8() < 40) {
            const int32_t pre = maxIn > 0 && maxIn <= 65536 ? maxIn : 1024;
            try {
                iConv->PreAllocInternals(pre);
            } catch (const XError& e) {
                kivfuzz::Trace::Get().Add("PreAllocInternals(%d) -> %s", pre, e.Code());
            }
        }
        int32_t limit = 0;
        try {
            limit = iConv->Preflight(maxIn, total);
        } catch (const XError& e) {
            kivfuzz::Trace::Get().Add("Preflight(%d, %lld) -> %s", maxIn, (long long)total, e.Code());
            if (iConv->IsPreflighted()) Fail("a refused Preflight left the converter preflighted");
            return false;
        }
        kivfuzz::Trace::Get().Add("Preflight(%d, %lld) -> %d", maxIn, (long long)total, limit);
        if (!iConv->IsPreflighted()) Fail("Preflight returned but the converter is not preflighted");
        if (maxIn < 1) Fail("Preflight accepted a maximum input below 1", maxIn);
        if (limit < 1 || limit != iConv->GetMaxOutputBufInSamples()) Fail("output limit", limit);
        if (iConv->GetMaxInputBufInSamples() != maxIn) Fail("input limit", iConv->GetMaxInputBufInSamples());
        // The promised limit must bound a full buffer at these rates: a limit far below
        // maxIn x dest / src can only be a wrapped one.
        const int32_t s = iConv->GetSrcRateInSamplesPerSecond(), d = iConv->GetDestRateInSamplesPerSecond();
        const int64_t need = (int64_t(d) * maxIn + s - 1) / s;
        if (need > limit) Fail("the output limit is below maxIn x dest / src", limit, need);
        return true;
    }

    void stream() {
        const int32_t maxIn = iConv->GetMaxInputBufInSamples();
        const int32_t limit = iConv->GetMaxOutputBufInSamples();
        if (limit > kMaxOutSamples) return;
        bool finalSeen = false;
        for (int call = 0; call < 32 && !iIn.Done(); ++call) {
            const uint8_t tag = iIn.U8();
            int32_t nIn;
            // The input buffers stay below kMaxInSamples; counts beyond maxIn are refused unread.
            if (tag < 120) nIn = maxIn < kMaxInSamples ? maxIn : kMaxInSamples;
            else if (tag < 220) nIn = iIn.Range(0, maxIn > 65535 ? 65535 : maxIn);
            else if (tag < 235) nIn = maxIn + 1 + iIn.U8() % 3;
            else if (tag < 245) nIn = -1 - iIn.U8() % 3;
            else nIn = iIn.I32();
            const uint8_t lastTag = iIn.U8();
            const bool isLast = lastTag < 200 ? iConv->IsLastInputBuffer(nIn > 0 ? nIn : 0) : (lastTag & 1) != 0;

            const size_t inCount = nIn > 0 && nIn <= maxIn ? size_t(nIn) : 0;
            std::unique_ptr<T[]> inBuf(new T[inCount ? inCount : 1]);
            for (size_t i = 0; i < inCount; ++i) {
                uint8_t bytes[sizeof(T)];
                for (size_t b = 0; b < sizeof(T); ++b) bytes[b] = iIn.Left() ? iIn.U8() : uint8_t(i * 37 + b);
                std::memcpy(&inBuf[i], bytes, sizeof(T));
            }
            std::unique_ptr<T[]> outBuf(new T[size_t(limit)]);
            const int64_t inBefore = iConv->GetSamplesInTotal(), outBefore = iConv->GetSamplesOutTotal();
            int32_t got = 0;
            try {
                got = iConv->Process(inBuf.get(), nIn, outBuf.get(), nullptr, isLast);
            } catch (const XError& e) {
                kivfuzz::Trace::Get().Add("Process(%d, last %d) -> %s", nIn, isLast, e.Code());
                if (nIn >= 0 && nIn <= maxIn && !finalSeen && !isLast)
                    Fail("Process refused a buffer within the limits", nIn, maxIn);
                continue;
            }
            kivfuzz::Trace::Get().Add("Process(%d, last %d) -> %d", nIn, isLast, got);
            if (nIn < 0 || nIn > maxIn) Fail("Process accepted a count outside 0 .. maxIn", nIn, maxIn);
            if (got < 0 || got > limit) Fail("Process returned a count outside 0 .. the limit", got, limit);
            if (iConv->GetSamplesInTotal() != inBefore + nIn) Fail("input total", iConv->GetSamplesInTotal());
            if (iConv->GetSamplesOutTotal() != outBefore + got) Fail("output total", iConv->GetSamplesOutTotal());
            if (isLast) finalSeen = true;
        }
        // Queries on a preflighted converter.
        const int32_t q = iIn.Range(0, 2 * limit + 2);
        try {
            (void)iConv->CalcMaxInputSamplesAllowedBasedOnOutputBufferSize(q);
            (void)iConv->CalcMaxOutputSamplesBasedOnNumOfInputSamples(q > maxIn ? maxIn : q);
        } catch (const XError&) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    switch (in.U8() % 3) {
        case 0: Stream<int16_t>(in).Run(); break;
        case 1: Stream<Packed24BitSample>(in).Run(); break;
        default: Stream<int32_t>(in).Run(); break;
    }
    return 0;
}
