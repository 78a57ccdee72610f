// The sample routines with fuzzed counts, strides, offsets, positions and sample values
// (infinities, NaN and out-of-range values included). Every buffer is allocated on the heap with
// exactly the elements the routine is documented to touch, so a read or write outside them shows
// as a heap fault; UBSan turns an undefined conversion of a non-finite value into a finding.
// A refusal by XError is sound.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioSampleHighPerfExport.h"
#include "AudioSampleHighPerfRoutines.h"
#include "CoreServices.h"
#include "FuzzInput.h"
#include "XError.h"

namespace {

using kivfuzz::Fail;
using kivfuzz::Input;
namespace R = AudioSampleHighPerfRoutines;
using X = R::AudioSampleHighPerfExport;

// 262144 elements, or 1 MiB of floats: cases that need a longer buffer are skipped before it is
// allocated.
constexpr int64_t kMaxElems = int64_t(1) << 18;

// A failed bounds check inside a routine goes to the assertion hook; going on lets the routine
// stop without reading, which is what the fuzzer checks.
int sAsserts = 0;
bool countAssert(const char*, const char*, int) {
    ++sAsserts;
    return false;
}

// An exact-size heap array; data() aims at the element a strided walk starts from.
template <class T>
struct Buf {
    // A count of zero or less gives a zero-length array, so any access to it is a heap fault. new
    // T[] leaves numbers uninitialised; a buffer that a routine reads has to be filled first.
    // Fills of strided buffers go through mem.get(), the lowest element, because data() may point
    // at the last one.
    Buf(int64_t n, int64_t startAt = 0) : elems(n), mem(new T[size_t(n > 0 ? n : 0)]), start(startAt) {}
    int64_t elems;
    std::unique_ptr<T[]> mem;
    int64_t start;
    T* data() { return mem.get() + start; }
};

// Most samples lie in normal range: a 16-bit value of 0 gives -1.0 and 65535 gives just under 1.0.
// The next bands give infinities, NaN and values from -2048 up to just under 2048, far beyond full
// scale; the last takes any 32 bits as a float.
float sample(Input& in) {
    const uint8_t tag = in.U8();
    if (tag < 200) return static_cast<float>((static_cast<int32_t>(in.U16()) - 32768) / 32768.0);
    if (tag < 215) return tag & 1 ? INFINITY : -INFINITY;
    if (tag < 225) return NAN;
    if (tag < 240) return static_cast<float>((static_cast<int32_t>(in.U16()) - 32768) / 16.0);
    return in.F32();
}

template <class T>
void fillInts(Input& in, T* p, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        T v;
        uint8_t bytes[sizeof(T)];
        // Once the input runs out, bytes follow a fixed pattern of the index, so the same input
        // rebuilds the same buffer: element 1 of an int16_t array gets the bytes 131 and 132.
        // memcpy turns the bytes into a T without alignment or aliasing trouble.
        for (size_t b = 0; b < sizeof(T); ++b) bytes[b] = in.Left() ? in.U8() : uint8_t(i * 131 + b);
        std::memcpy(&v, bytes, sizeof v);
        p[i] = v;
    }
}
void fillFloats(Input& in, float* p, int64_t n) {
    // The fallback after the end of the input is a repeating ramp from 0.0 to 0.6, which keeps the
    // buffer reproducible and within full scale.
    for (int64_t i = 0; i < n; ++i) p[i] = in.Left() ? sample(in) : static_cast<float>(i % 7) * 0.1f;
}

// A strided walk of count elements: the span it covers and where in the span it starts.
struct Walk {
    int64_t elems, start;
};
// Five elements at stride -3 span (5 - 1) * 3 + 1 = 13 elements and start at 12, visiting 12, 9,
// 6, 3 and 0. At stride 0 the span is 1, as every step touches the same element. Counts of zero or
// less touch nothing. The 64-bit product cannot overflow for 32-bit arguments.
Walk walk(int32_t count, int64_t stride) {
    if (count <= 0) return {0, 0};
    const int64_t span = (int64_t(count) - 1) * (stride < 0 ? -stride : stride) + 1;
    return {span, stride < 0 ? span - 1 : 0};
}

// Mostly 0 to 79, sometimes up to 2047 to get past the short runs, and otherwise -4 to 0, for
// which a routine must touch nothing.
int32_t pickCount(Input& in) {
    const uint8_t tag = in.U8();
    if (tag < 200) return in.U8() % 80;
    if (tag < 240) return in.U16() % 2048;
    return in.Range(-4, 0);
}
// Stride 1 is listed twice to come up more often. The negative strides and 0 exercise backward
// walks and a walk that stays on one element.
int32_t pickStride(Input& in) {
    static const int32_t strides[] = {1, 1, 2, 3, 4, 8, -1, -2, -3, 0, 5, 6};
    return strides[in.U8() % (sizeof strides / sizeof strides[0])];
}

// ---- contiguous conversions ----
void contiguous(Input& in) {
    const int which = in.U8() % 24;
    const int32_t n = pickCount(in);
    // A negative n becomes 0 here, because a plain cast would turn -1 into 4294967295. Routines
    // with a signed count get n itself and have to cope with the negative value.
    const uint32_t count = n > 0 ? uint32_t(n) : 0;
    const float gain = in.U8() < 220 ? 1.0f : sample(in);
    kivfuzz::Trace::Get().Add("contiguous routine %d, count %u, gain %g", which, count, double(gain));
    Buf<float> f(count);
    fillFloats(in, f.data(), count);
    Buf<float> fo(count);
    Buf<int16_t> s16(count), s16pad(2 * int64_t(count));
    Buf<int32_t> s32(count);
    Buf<char> c24(3 * int64_t(count)), c24pad(4 * int64_t(count));
    Buf<unsigned char> c8(count);
    fillInts(in, s16.data(), count);
    fillInts(in, s16pad.data(), 2 * int64_t(count));
    fillInts(in, s32.data(), count);
    fillInts(in, c24.data(), 3 * int64_t(count));
    fillInts(in, c24pad.data(), 4 * int64_t(count));
    int32_t peak = 0;
    switch (which) {
        case 0: X::Flt32ToFix8(f.data(), c8.data(), count); break;
        case 1: X::Flt32ToBEFix16(f.data(), s16.data(), count); break;
        case 2: X::Flt32ToBEFix16WithPad(f.data(), s16pad.data(), count); break;
        case 3: X::BEFix16ToFlt32(s16.data(), fo.data(), count, gain); break;
        case 4: X::BEFix16WithPadToFlt32(s16pad.data(), fo.data(), count, gain); break;
        case 5: X::Flt32ToLEFix16(f.data(), s16.data(), count); break;
        case 6: X::LEFix16ToFlt32(s16.data(), fo.data(), count, gain); break;
        case 7: X::Flt32ToBEFix24(f.data(), c24.data(), count, nullptr); break;
        case 8: X::Flt32ToBEFix24WithPad(f.data(), c24pad.data(), count); break;
        case 9: X::BEFix24ToFlt32(c24.data(), fo.data(), count, gain, nullptr); break;
        case 10: X::BEFix24WithPadToFlt32(c24pad.data(), fo.data(), count, gain); break;
        case 11: X::Flt32ToLEFix24(f.data(), c24.data(), count, nullptr); break;
        case 12: X::LEFix24ToFlt32(c24.data(), fo.data(), count, gain, nullptr); break;
        case 13: X::Flt32ToBEFix32(f.data(), s32.data(), count, nullptr); break;
        case 14: X::BEFix32ToFlt32(s32.data(), fo.data(), count, gain, nullptr); break;
        case 15: X::Flt32ToLEFix32(f.data(), s32.data(), count, nullptr); break;
        case 16: X::LEFix32ToFlt32(s32.data(), fo.data(), count, gain, nullptr); break;
        case 17: {
            const int32_t q = X::QuantizeBuffer(f.data(), fo.data(), n, &peak);
            // The clip count can be at most the number of samples, and must be 0 when n is
            // negative.
            if (q < 0 || q > (n > 0 ? n : 0)) Fail("QuantizeBuffer clip count outside 0 .. count", q, n);
            // Both comparisons are false for NaN, so this tests the range only.
            for (uint32_t k = 0; k < count; ++k)
                if (fo.data()[k] > 1.0f || fo.data()[k] < -1.0f) Fail("QuantizeBuffer left a sample beyond full scale");
            break;
        }
        case 18: X::AddKIVsampleToInt16(s16.data(), f.data(), n); break;
        case 19: {
            const float step = in.U8() < 200 ? 0.0f : sample(in);
            X::SumToBuffer(fo.data(), f.data(), n, gain, step);
            break;
        }
        case 20: {
            const float step = in.U8() < 200 ? 0.0f : sample(in);
            R::CopyFltToKIVsampleWithGain(fo.data(), f.data(), n, gain, step);
            break;
        }
        case 21: {
            const int32_t bps = in.Range(0, 5);
            const bool big = in.Bool();
            // Sized by the fuzzed bytes per sample, with at least one byte per sample so that a
            // width of 0 still has a buffer behind it. With 10 samples, widths 0 and 1 give 10
            // bytes and width 5 gives 50.
            Buf<char> ints(int64_t(count) * (bps > 0 ? bps : 1));
            fillInts(in, ints.data(), ints.elems);
            // An XError is accepted for any width; the buffer bounds are what this case tests.
            try {
                switch (in.U8() % 4) {
                    case 0: X::MoveKIVsampleToNbitIntegerSample(f.data(), ints.data(), count, bps, big); break;
                    case 1:
                        X::MoveNbitIntegerToKIVsampleWithClipGain(ints.data(), fo.data(), count, bps, big, in.I32());
                        break;
                    case 2: X::MoveNativeNbitIntegerToKIVsample(ints.data(), fo.data(), count, bps); break;
                    default: X::MoveNativeNbitIntegerToKIVsampleEx(ints.data(), fo.data(), count, bps, big); break;
                }
            } catch (const XError&) {
            }
            break;
        }
        case 22: {
            const int32_t bps = in.Range(1, 4);
            Buf<char> ints(int64_t(count) * bps);
            fillInts(in, ints.data(), ints.elems);
            try {
                X::MoveNbitIntegerToNative16Bit(ints.data(), s16.data(), count, bps, in.Bool());
            } catch (const XError&) {
            }
            break;
        }
        default: {
            // The biquad cascade over a strided run, with fuzzed coefficients.
            const int32_t stages = in.Range(-1, 6);
            // The strides here are positive, so the walk starts at element 0 and io needs no start
            // offset.
            const int32_t stride = in.Range(1, 3);
            const Walk w = walk(n, stride);
            // Each stage takes 5 coefficients and 2 state values: 3 stages need 15 and 6. With -1
            // or 0 stages both arrays are empty, so a routine that still reads a coefficient
            // faults.
            Buf<float> io(w.elems), coefs(5 * int64_t(stages > 0 ? stages : 0)), state(2 * int64_t(stages > 0 ? stages : 0));
            fillFloats(in, io.data(), io.elems);
            fillFloats(in, coefs.data(), coefs.elems);
            // The state starts at zero, so the only fuzzed inputs to the cascade are the samples
            // and the coefficients.
            for (int64_t i = 0; i < state.elems; ++i) state.data()[i] = 0.0f;
            // Source and destination are the same buffer, which tests filtering in place.
            X::ApplyEQfilter(io.data(), io.data(), coefs.data(), state.data(), stages, n, stride);
            break;
        }
    }
}

// ---- strided copies and mixes ----
void strided(Input& in) {
    const int which = in.U8() % 12;
    const int32_t n = pickCount(in);
    int32_t ds = pickStride(in), ss = pickStride(in);
    kivfuzz::Trace::Get().Add("strided routine %d, count %d, dstStride %d, srcStride %d", which, n, ds, ss);
    const Walk wd = walk(n, ds), ws = walk(n, ss), w1 = walk(n, 1);
    // With the present picks the longest span is 2046 * 8 + 1 = 16369, so this limit takes effect
    // only if larger counts or strides are added.
    if (wd.elems > kMaxElems || ws.elems > kMaxElems) return;
    const float gain = in.U8() < 200 ? 0.5f : sample(in);
    const float step = in.U8() < 200 ? 0.0f : sample(in);
    switch (which) {
        case 0: {
            Buf<float> d(wd.elems, wd.start), s(ws.elems, ws.start);
            // Filled from mem.get() and not from data(): for a negative stride data() is the last
            // element, and filling upward from there would run off the end.
            fillFloats(in, s.mem.get(), s.elems);
            X::CopyWithStride(d.data(), s.data(), ds, ss, n);
            break;
        }
        case 1: {
            Buf<int16_t> d(wd.elems, wd.start), s(w1.elems);
            fillInts(in, s.data(), s.elems);
            X::CopyInt16ToInt16WithStride(d.data(), s.data(), ds, n);
            break;
        }
        case 2: {
            Buf<float> d(wd.elems, wd.start);
            Buf<int16_t> s(ws.elems, ws.start);
            fillInts(in, s.mem.get(), s.elems);
            X::CopyInt16ToKIVsampleWithStride(d.data(), s.data(), ds, ss, n);
            break;
        }
        case 3: {
            Buf<float> d(wd.elems, wd.start);
            Buf<int32_t> s(ws.elems, ws.start);
            fillInts(in, s.mem.get(), s.elems);
            X::CopyInt32ToKIVsampleWithStride(d.data(), s.data(), ds, ss, n);
            break;
        }
        case 4: {
            Buf<int16_t> d(wd.elems, wd.start);
            Buf<float> s(ws.elems, ws.start);
            fillFloats(in, s.mem.get(), s.elems);
            X::CopyKIVsampleToInt16WithStride(d.data(), s.data(), ds, ss, n);
            break;
        }
        case 5: {
            Buf<float> d(wd.elems, wd.start), s(w1.elems);
            fillFloats(in, s.data(), s.elems);
            X::CopyFltToKIVsampleWithStride(d.data(), s.data(), ds, n);
            break;
        }
        case 6: {
            Buf<float> d(w1.elems), s(ws.elems, ws.start);
            fillFloats(in, s.mem.get(), s.elems);
            X::CopyFltToKIVsampleWithInStride(d.data(), s.data(), ss, n);
            break;
        }
        case 7: {
            Buf<int16_t> d(wd.elems, wd.start);
            Buf<float> s(w1.elems);
            fillFloats(in, s.data(), s.elems);
            X::CopyFltToInt16WithStride(d.data(), s.data(), ds, n);
            break;
        }
        case 8: {
            Buf<float> d(wd.elems, wd.start), s(w1.elems);
            fillFloats(in, s.data(), s.elems);
            // The destination is filled as well, because the routine adds to what is already
            // there.
            fillFloats(in, d.mem.get(), d.elems);
            R::SumToBufferWithStride(d.data(), s.data(), n, gain, step, ds);
            break;
        }
        case 9: {
            Buf<float> d(wd.elems, wd.start), s(ws.elems, ws.start);
            fillFloats(in, s.mem.get(), s.elems);
            fillFloats(in, d.mem.get(), d.elems);
            R::SumToBufferWithTwoStrides(d.data(), s.data(), n, gain, step, ds, ss);
            break;
        }
        case 10: {
            // The two destinations are separate allocations of n elements each, so a write past
            // the end of one cannot pass unseen into the other.
            Buf<float> d1(w1.elems), d2(w1.elems), s(ws.elems, ws.start);
            fillFloats(in, s.mem.get(), s.elems);
            R::CopyFltToKIVsampleWithInStrideToTwoDestinations(d1.data(), d2.data(), s.data(), ss, n);
            break;
        }
        default: {
            // Two channels into frames of dstStride elements (a multiple of 2, else refused).
            Buf<float> s1(ws.elems, ws.start), s2(ws.elems, ws.start);
            fillFloats(in, s1.mem.get(), s1.elems);
            fillFloats(in, s2.mem.get(), s2.elems);
            // The second channel sits dstStride / 2 elements from the first (below it for a
            // negative stride).
            const int64_t half = ds / 2 < 0 ? -(ds / 2) : ds / 2;
            const int64_t first = ds < 0 ? wd.start + half : wd.start;
            Buf<float> d(wd.elems + half, first);
            Buf<int16_t> d16(wd.elems + half, first);
            try {
                if (in.Bool())
                    R::CopyMeterTwoFltToTwoKIVsampleWithStride(d.data(), s1.data(), s2.data(), ds, ss, n, nullptr,
                                                                nullptr);
                else
                    X::CopyMeterTwoFltToTwoInt16WithStride(d16.data(), s1.data(), s2.data(), ds, ss, n, nullptr,
                                                           nullptr);
            } catch (const XError&) {
                // An odd stride cannot be split evenly between two channels, so only that may be
                // refused. Even strides, 0 and negative ones included, must be accepted.
                if (ds % 2 == 0) Fail("a two-channel copy refused an even stride", ds);
            }
            break;
        }
    }
}

// The positions a varispeed read visits: the highest index it needs, or -1 when a position
// leaves the documented range (negative or beyond 2^31), which is the caller's to prevent.
// A non-finite position must give a defined result that reads at most the first two samples.
int64_t highestIndex(double start, double step, int32_t count, bool interp, double limit) {
    double p = start;
    int64_t hi = count > 0 ? 0 : -1;
    for (int32_t k = 0; k < count; ++k) {
        if (std::isfinite(p)) {
            // Has to come before the cast below, which is undefined for a double that does not fit
            // in int64_t.
            if (p < 0.0 || p >= limit) return -2;
            hi = std::max<int64_t>(hi, int64_t(p));
        }
        p = p + step;
    }
    return hi < 0 ? hi : hi + (interp ? 1 : 0);
}

// Mostly 0 to just under 1024 in steps of 1/64, so that interpolation sees fractions. Whole
// positions, infinities, NaN and any 64-bit pattern make up the rest.
double position(Input& in) {
    const uint8_t tag = in.U8();
    if (tag < 180) return in.U16() / 64.0;
    if (tag < 200) return tag & 1 ? INFINITY : -INFINITY;
    if (tag < 215) return NAN;
    if (tag < 230) return in.U8();
    return in.F64();
}
// Mostly 0 to just under 8, where a 16-bit value of 8192 is a step of exactly 1.0 and 0 repeats
// the same position. Whole steps of 0 to 3 have a band of their own, next to infinities, NaN and
// any 64-bit pattern.
double stepOf(Input& in) {
    const uint8_t tag = in.U8();
    if (tag < 160) return in.U16() / 8192.0;
    if (tag < 180) return tag & 1 ? INFINITY : -INFINITY;
    if (tag < 195) return NAN;
    if (tag < 215) return in.U8() % 4;
    return in.F64();
}

// Reads a source at fractional positions. The routines take no source length, so the walk is
// computed first and the source is built to fit it; a walk that would leave the permitted range is
// skipped and not handed to the routine.
void varispeed(Input& in) {
    const int which = in.U8() % 9;
    const int32_t n = pickCount(in);
    const int32_t ds = pickStride(in);
    const double start = position(in), step = stepOf(in);
    const bool interp = in.Bool();
    kivfuzz::Trace::Get().Add("varispeed routine %d, count %d, dstStride %d, start %a, step %a, interpolate %d",
                              which, n, ds, start, step, interp);
    // Routines 4 to 8 have no interpolate argument and read the following sample in any case, so
    // their source needs that extra element whatever interp says.
    const int64_t hi = highestIndex(start, step, n, interp || which >= 4, 2147483647.0);
    // An empty walk (-1) goes on, to test counts of zero or less. Only -2 and walks too long to
    // allocate are dropped.
    if (hi < -1 || hi >= kMaxElems) return;
    // Exactly the elements a finite walk reads, and at least two: a defined result for a
    // non-finite position may read the first sample and its successor.
    const int64_t need = std::max<int64_t>(hi + 1, 2);
    // Both source types are filled whichever routine runs, so the choice of routine does not
    // change how many input bytes are used up here.
    Buf<int16_t> e16(need);
    Buf<float> ef(need);
    fillInts(in, e16.data(), need);
    fillFloats(in, ef.data(), need);
    const Walk wd = walk(n, ds);
    if (wd.elems > kMaxElems) return;
    const uint32_t count = n > 0 ? uint32_t(n) : 0;
    switch (which) {
        case 0: {
            Buf<int16_t> d(wd.elems, wd.start);
            X::ResampleInt16ToInt16WithStride(d.data(), e16.data(), ds, start, step, n, interp);
            break;
        }
        case 1: {
            Buf<int16_t> d(wd.elems, wd.start);
            X::ResampleFltToInt16WithStride(d.data(), ef.data(), ds, start, step, n, interp);
            break;
        }
        case 2: {
            Buf<float> d(wd.elems, wd.start);
            X::ResampleFltToFltWithStride(d.data(), ef.data(), ds, start, step, n, interp);
            break;
        }
        case 3: {
            Buf<float> d(wd.elems, wd.start);
            // This routine mixes into the destination, so it needs defined values there; the other
            // cases only write theirs.
            fillFloats(in, d.mem.get(), d.elems);
            R::ResampleSumToBufferWithStride(d.data(), ef.data(), 0.5f, 0.0f, ds, start, step, n, interp);
            break;
        }
        // The interpolating writers always read the sample after the position.
        case 4: {
            // From here on the destinations are contiguous and ds plays no part. Their sizes
            // follow the sample layout, so 10 samples take 20 int16_t here, and 40 bytes, 30 bytes
            // or 10 int32_t in the cases below.
            Buf<int16_t> d(2 * int64_t(count));
            X::ResampleFlt32ToBEFix16WithPad(ef.data(), d.data(), start, step, count);
            break;
        }
        case 5: {
            Buf<char> d(4 * int64_t(count));
            X::ResampleFlt32ToBEFix24WithPad(ef.data(), d.data(), start, step, count, nullptr);
            break;
        }
        case 6: {
            Buf<char> d(3 * int64_t(count));
            X::ResampleFlt32ToLEFix24(ef.data(), d.data(), start, step, count, nullptr);
            break;
        }
        case 7: {
            Buf<int32_t> d(count);
            X::ResampleFlt32ToBEFix32(ef.data(), d.data(), start, step, count, nullptr);
            break;
        }
        default: {
            Buf<int32_t> d(count);
            X::ResampleFlt32ToLEFix32(ef.data(), d.data(), start, step, count, nullptr);
            break;
        }
    }
}

// The two-piece varispeed mix: pieces of exactly their frames; a position outside the run must
// be caught by the routine's check (and read nothing), never read past a piece.
void twoPiece(Input& in) {
    const int32_t n = pickCount(in);
    const int dir = in.Bool() ? 1 : (in.Bool() ? -1 : 0);
    // Empty pieces are made frequent on purpose-built odds: the first is empty in at least 40 of
    // 256 cases, the second in at least 80, so the mix often has one piece or none to read.
    const int32_t f1 = in.U8() < 40 ? 0 : in.U8() % 40, f2 = in.U8() < 80 ? 0 : in.U8() % 40;
    int32_t stride = in.Range(1, 4);
    if (f1 == 0 && f2 == 0 && in.Bool()) stride = -in.Range(1, 3);  // nothing there: any stride
    const double start = position(in), step = stepOf(in);
    const bool interp = in.Bool();
    kivfuzz::Trace::Get().Add("ResampleSumToBufferWithDirAndStride(count %d, dir %d, src1Samps %d, src2Samps %d, "
                              "start %a, step %a, stride %d, interpolate %d)",
                              n, dir, f1, f2, start, step, stride, interp);
    if (stride < 0 && (f1 || f2)) return;
    // Whole frames of stride elements: 5 frames at stride 3 take 15 floats. A negative stride
    // gives length 0, which fits because it occurs only when both pieces have no frames.
    Buf<float> s1(int64_t(f1) * (stride > 0 ? stride : 0)), s2(int64_t(f2) * (stride > 0 ? stride : 0));
    fillFloats(in, s1.data(), s1.elems);
    fillFloats(in, s2.data(), s2.elems);
    Buf<float> d(n > 0 ? n : 0);
    // The mix adds to the destination, so it has to hold defined values first.
    fillFloats(in, d.data(), d.elems);
    R::ResampleSumToBufferWithDirAndStride(d.data(), n, dir, s1.data(), f1, s2.data(), f2, start, step, stride,
                                           interp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process, before the first routine is called, so that X::Init() and the
    // assertion handler are in place for every input.
    static const bool ready = [] {
        X::Init();
        SetFtlAssertHandler(countAssert);
        return true;
    }();
    (void)ready;
    Input in(data, size);
    kivfuzz::Trace::Get().Clear();
    // One input can run up to eight routines in a row, each with fresh buffers; varispeed gets two
    // of the five choices.
    for (int i = 0; i < 8 && !in.Done(); ++i) {
        switch (in.U8() % 5) {
            case 0: contiguous(in); break;
            case 1: strided(in); break;
            case 2: case 3: varispeed(in); break;
            default: twoPiece(in); break;
        }
    }
    return 0;
}
