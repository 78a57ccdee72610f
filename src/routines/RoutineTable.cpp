// The process-wide routine table, its not-set fallbacks, Init, the processor-capability
// detector, the exported entry points (one call through the table each) and the width
// dispatchers.
#include <xmmintrin.h>

#include <atomic>

#include "AudioSampleHighPerfRoutines.h"
#include "RoutineImpl.h"
#include "XError.h"

namespace AudioSampleHighPerfRoutines {
namespace {

// The raised text carries the fallback's name, not the table entry's, so two void routines called
// too early give the same error. Because of noreturn, the fallbacks with a non-void R need no
// return statement; XRaise must therefore not come back here.
[[noreturn]] void raiseNotSet(const char* fallbackName) {
    XRaise("CORE_PTR_IS_NULL", XStr{"className"}, "AudioSampleHighPerfRoutines ", XStr{"methodName"}, fallbackName,
           XStr{"pointerName"}, "desired fcn ptr");
}

// The fallbacks an entry holds until Init: they take any arguments and raise.
template <class Sig>
struct NotSet;
// Splitting the signature into R and A... gives each entry a fallback of exactly its own function
// type, so the pointer can be stored and called without a cast.
template <class R, class... A>
struct NotSet<R(A...)> {
    // The name is only the text for the error: all three fallbacks return R, whatever their names
    // say, and differ in nothing but that text.
    static R FcnNOTset_ret_void(A...) { raiseNotSet("FcnNOTset_ret_void"); }
    static R FcnNOTset_ret_long(A...) { raiseNotSet("FcnNOTset_ret_long"); }
    static R FcnNOTset_ret_theFPUstate_t(A...) { raiseNotSet("FcnNOTset_ret_theFPUstate_t"); }
};

// One typed entry. Init may run on several threads at once, each writing the same values, so
// the pointer is atomic; on x86-64 the loads are plain moves.
template <class Sig>
class Entry;
// The call operator has the routine's own parameter list, so an entry point that passes the wrong
// number of arguments or unconvertible types fails to compile.
template <class R, class... A>
class Entry<R(A...)> {
public:
    using Fn = R (*)(A...);
    // It has to stay constexpr for the table to be constant-initialised. With run-time
    // construction, an Init called from an earlier static constructor would have its pointers
    // overwritten by the fallbacks afterwards.
    constexpr explicit Entry(Fn f) : iFn(f) {}
    // Acquire pairs with the release in Set. A thread that picks up a real routine here also sees
    // the kernel pointer Init stored before it; that store is itself relaxed, so this pairing is
    // what orders the two.
    R operator()(A... a) const { return iFn.load(std::memory_order_acquire)(a...); }
    void Set(Fn f) { iFn.store(f, std::memory_order_release); }

private:
    // The atomic makes an entry, and so the whole table, non-copyable; that is why fillTable works
    // on a reference.
    std::atomic<Fn> iFn;
};

// The type comes from the declaration in Impl, so changing a routine's parameters there changes
// the entry, its fallback and the check on its Set together. An Impl name must not be overloaded,
// or decltype could not pick one.
#define KIV_ENTRY(name, fallback) Entry<decltype(Impl::name)> name{&NotSet<decltype(Impl::name)>::fallback}

// The table, in its fixed order. Entries 14-16, 19 and 20 are read by no entry point and are
// left out; entry 58 is kept for the floating-point state token.
struct RoutineTable {
    // Code reaches the entries by member name, so the numbers at the right index nothing.
    KIV_ENTRY(FastLargeMemZero, FcnNOTset_ret_void);                                  // 0
    KIV_ENTRY(FastLargeMemCpy, FcnNOTset_ret_void);                                   // 1
    KIV_ENTRY(CopyWithStride, FcnNOTset_ret_void);                                    // 2
    KIV_ENTRY(CopyInt16ToInt16WithStride, FcnNOTset_ret_void);                        // 3
    KIV_ENTRY(CopyInt16ToKIVsampleWithStride, FcnNOTset_ret_void);                    // 4
    KIV_ENTRY(CopyInt32ToKIVsampleWithStride, FcnNOTset_ret_void);                    // 5
    KIV_ENTRY(CopyKIVsampleToInt16WithStride, FcnNOTset_ret_void);                    // 6
    KIV_ENTRY(CopyFltToKIVsampleWithStride, FcnNOTset_ret_void);                      // 7
    KIV_ENTRY(CopyFltToKIVsampleWithInStride, FcnNOTset_ret_void);                    // 8
    KIV_ENTRY(CopyFltToKIVsampleWithInStrideToTwoDestinations, FcnNOTset_ret_void);   // 9
    KIV_ENTRY(CopyMeterTwoFltToTwoKIVsampleWithStride, FcnNOTset_ret_void);           // 10
    KIV_ENTRY(CopyMeterFourFltToFourKIVsampleWithStride, FcnNOTset_ret_void);         // 11
    KIV_ENTRY(CopyFltToKIVsampleWithGain, FcnNOTset_ret_void);                        // 12
    KIV_ENTRY(CopyFltToInt16WithStride, FcnNOTset_ret_void);                          // 13
    KIV_ENTRY(CopyMeterTwoInt16ToTwoInt16WithStride, FcnNOTset_ret_void);             // 17
    KIV_ENTRY(CopyMeterTwoFltToTwoInt16WithStride, FcnNOTset_ret_void);               // 18
    KIV_ENTRY(ResampleFltToInt16WithStride, FcnNOTset_ret_void);                      // 21
    KIV_ENTRY(ResampleInt16ToInt16WithStride, FcnNOTset_ret_void);                    // 22
    KIV_ENTRY(ResampleFltToFltWithStride, FcnNOTset_ret_void);                        // 23
    KIV_ENTRY(Flt32ToFix8, FcnNOTset_ret_void);                                       // 24
    KIV_ENTRY(Flt32ToBEFix16, FcnNOTset_ret_void);                                    // 25
    KIV_ENTRY(Flt32ToBEFix16WithPad, FcnNOTset_ret_void);                             // 26
    KIV_ENTRY(BEFix16ToFlt32, FcnNOTset_ret_void);                                    // 27
    KIV_ENTRY(BEFix16WithPadToFlt32, FcnNOTset_ret_void);                             // 28
    KIV_ENTRY(Flt32ToLEFix16, FcnNOTset_ret_void);                                    // 29
    KIV_ENTRY(LEFix16ToFlt32, FcnNOTset_ret_void);                                    // 30
    KIV_ENTRY(Flt32ToBEFix24, FcnNOTset_ret_void);                                    // 31
    KIV_ENTRY(Flt32ToBEFix24WithPad, FcnNOTset_ret_void);                             // 32
    KIV_ENTRY(BEFix24ToFlt32, FcnNOTset_ret_void);                                    // 33
    KIV_ENTRY(BEFix24WithPadToFlt32, FcnNOTset_ret_void);                             // 34
    KIV_ENTRY(Flt32ToLEFix24, FcnNOTset_ret_void);                                    // 35
    KIV_ENTRY(LEFix24ToFlt32, FcnNOTset_ret_void);                                    // 36
    KIV_ENTRY(Flt32ToBEFix32, FcnNOTset_ret_void);                                    // 37
    KIV_ENTRY(BEFix32ToFlt32, FcnNOTset_ret_void);                                    // 38
    KIV_ENTRY(Flt32ToLEFix32, FcnNOTset_ret_void);                                    // 39
    KIV_ENTRY(LEFix32ToFlt32, FcnNOTset_ret_void);                                    // 40
    KIV_ENTRY(MoveNbitIntegerToNative16Bit, FcnNOTset_ret_void);                      // 41
    KIV_ENTRY(ResampleFlt32ToBEFix16WithPad, FcnNOTset_ret_void);                     // 42
    KIV_ENTRY(ResampleFlt32ToBEFix24WithPad, FcnNOTset_ret_void);                     // 43
    KIV_ENTRY(ResampleFlt32ToBEFix24, FcnNOTset_ret_void);                            // 44
    KIV_ENTRY(ResampleFlt32ToLEFix24, FcnNOTset_ret_void);                            // 45
    KIV_ENTRY(ResampleFlt32ToBEFix32, FcnNOTset_ret_void);                            // 46
    KIV_ENTRY(ResampleFlt32ToLEFix32, FcnNOTset_ret_void);                            // 47
    KIV_ENTRY(SumToBuffer, FcnNOTset_ret_void);                                       // 48
    KIV_ENTRY(SumToBufferWithStride, FcnNOTset_ret_void);                             // 49
    KIV_ENTRY(SumToBufferWithTwoStrides, FcnNOTset_ret_void);                         // 50
    KIV_ENTRY(SumXFadeToBuffer, FcnNOTset_ret_void);                                  // 51
    KIV_ENTRY(SumXFadeToBufferWithTwoStrides, FcnNOTset_ret_void);                    // 52
    KIV_ENTRY(ResampleSumToBufferWithStride, FcnNOTset_ret_void);                     // 53
    KIV_ENTRY(ResampleSumToBufferWithDirAndStride, FcnNOTset_ret_void);               // 54
    // Together with GetFPUState, this is an entry whose callers use a result; its fallback differs
    // from the void ones only in the name it reports.
    KIV_ENTRY(QuantizeBuffer, FcnNOTset_ret_long);                                    // 55
    KIV_ENTRY(AddKIVsampleToInt16, FcnNOTset_ret_void);                               // 56
    KIV_ENTRY(ApplyEQfilter, FcnNOTset_ret_void);                                     // 57
    KIV_ENTRY(GetFPUState, FcnNOTset_ret_theFPUstate_t);                              // 58
};
#undef KIV_ENTRY

// Constant-initialised: every entry holds its fallback from load, before any constructor runs.
RoutineTable sRoutineTable;
// Goes from 0 to 1 once the whole table is filled and never back, so a 1 means that every entry
// holds its real routine.
std::atomic<uint8_t> sRoutinesReady{0};
// Counts the Init runs that got past the ready check: 1 after two calls in sequence, possibly more
// when threads start Init together.
std::atomic<int32_t> sDetectorConsultations{0};

// Entries change one by one, so a thread calling in during the fill may find one routine set and
// the next still raising. Filling twice is harmless because the same pointers are written. A new
// routine needs both a KIV_ENTRY and a Set here; without the Set it would go on raising after
// Init.
void fillTable(RoutineTable& t) {
    t.FastLargeMemZero.Set(Impl::FastLargeMemZero);
    t.FastLargeMemCpy.Set(Impl::FastLargeMemCpy);
    t.CopyWithStride.Set(Impl::CopyWithStride);
    t.CopyInt16ToInt16WithStride.Set(Impl::CopyInt16ToInt16WithStride);
    t.CopyInt16ToKIVsampleWithStride.Set(Impl::CopyInt16ToKIVsampleWithStride);
    t.CopyInt32ToKIVsampleWithStride.Set(Impl::CopyInt32ToKIVsampleWithStride);
    t.CopyKIVsampleToInt16WithStride.Set(Impl::CopyKIVsampleToInt16WithStride);
    t.CopyFltToKIVsampleWithStride.Set(Impl::CopyFltToKIVsampleWithStride);
    t.CopyFltToKIVsampleWithInStride.Set(Impl::CopyFltToKIVsampleWithInStride);
    t.CopyFltToKIVsampleWithInStrideToTwoDestinations.Set(Impl::CopyFltToKIVsampleWithInStrideToTwoDestinations);
    t.CopyMeterTwoFltToTwoKIVsampleWithStride.Set(Impl::CopyMeterTwoFltToTwoKIVsampleWithStride);
    t.CopyMeterFourFltToFourKIVsampleWithStride.Set(Impl::CopyMeterFourFltToFourKIVsampleWithStride);
    t.CopyFltToKIVsampleWithGain.Set(Impl::CopyFltToKIVsampleWithGain);
    t.CopyFltToInt16WithStride.Set(Impl::CopyFltToInt16WithStride);
    t.CopyMeterTwoInt16ToTwoInt16WithStride.Set(Impl::CopyMeterTwoInt16ToTwoInt16WithStride);
    t.CopyMeterTwoFltToTwoInt16WithStride.Set(Impl::CopyMeterTwoFltToTwoInt16WithStride);
    t.ResampleFltToInt16WithStride.Set(Impl::ResampleFltToInt16WithStride);
    t.ResampleInt16ToInt16WithStride.Set(Impl::ResampleInt16ToInt16WithStride);
    t.ResampleFltToFltWithStride.Set(Impl::ResampleFltToFltWithStride);
    t.Flt32ToFix8.Set(Impl::Flt32ToFix8);
    t.Flt32ToBEFix16.Set(Impl::Flt32ToBEFix16);
    t.Flt32ToBEFix16WithPad.Set(Impl::Flt32ToBEFix16WithPad);
    t.BEFix16ToFlt32.Set(Impl::BEFix16ToFlt32);
    t.BEFix16WithPadToFlt32.Set(Impl::BEFix16WithPadToFlt32);
    t.Flt32ToLEFix16.Set(Impl::Flt32ToLEFix16);
    t.LEFix16ToFlt32.Set(Impl::LEFix16ToFlt32);
    t.Flt32ToBEFix24.Set(Impl::Flt32ToBEFix24);
    t.Flt32ToBEFix24WithPad.Set(Impl::Flt32ToBEFix24WithPad);
    t.BEFix24ToFlt32.Set(Impl::BEFix24ToFlt32);
    t.BEFix24WithPadToFlt32.Set(Impl::BEFix24WithPadToFlt32);
    t.Flt32ToLEFix24.Set(Impl::Flt32ToLEFix24);
    t.LEFix24ToFlt32.Set(Impl::LEFix24ToFlt32);
    t.Flt32ToBEFix32.Set(Impl::Flt32ToBEFix32);
    t.BEFix32ToFlt32.Set(Impl::BEFix32ToFlt32);
    t.Flt32ToLEFix32.Set(Impl::Flt32ToLEFix32);
    t.LEFix32ToFlt32.Set(Impl::LEFix32ToFlt32);
    t.MoveNbitIntegerToNative16Bit.Set(Impl::MoveNbitIntegerToNative16Bit);
    t.ResampleFlt32ToBEFix16WithPad.Set(Impl::ResampleFlt32ToBEFix16WithPad);
    t.ResampleFlt32ToBEFix24WithPad.Set(Impl::ResampleFlt32ToBEFix24WithPad);
    t.ResampleFlt32ToBEFix24.Set(Impl::ResampleFlt32ToBEFix24);
    t.ResampleFlt32ToLEFix24.Set(Impl::ResampleFlt32ToLEFix24);
    t.ResampleFlt32ToBEFix32.Set(Impl::ResampleFlt32ToBEFix32);
    t.ResampleFlt32ToLEFix32.Set(Impl::ResampleFlt32ToLEFix32);
    t.SumToBuffer.Set(Impl::SumToBuffer);
    t.SumToBufferWithStride.Set(Impl::SumToBufferWithStride);
    t.SumToBufferWithTwoStrides.Set(Impl::SumToBufferWithTwoStrides);
    t.SumXFadeToBuffer.Set(Impl::SumXFadeToBuffer);
    t.SumXFadeToBufferWithTwoStrides.Set(Impl::SumXFadeToBufferWithTwoStrides);
    t.ResampleSumToBufferWithStride.Set(Impl::ResampleSumToBufferWithStride);
    t.ResampleSumToBufferWithDirAndStride.Set(Impl::ResampleSumToBufferWithDirAndStride);
    t.QuantizeBuffer.Set(Impl::QuantizeBuffer);
    t.AddKIVsampleToInt16.Set(Impl::AddKIVsampleToInt16);
    t.ApplyEQfilter.Set(Impl::ApplyEQfilter);
    t.GetFPUState.Set(Impl::GetFPUState);
}

}  // namespace

namespace TableInternals {
// Raises before Init like any other entry; afterwards it yields the constant -1 of
// Impl::GetFPUState.
theFPUstate_t CallFPUStateEntry() { return sRoutineTable.GetFPUState(); }
int32_t DetectorConsultations() { return sDetectorConsultations.load(); }
}  // namespace TableInternals

// ---------------------------------------------------------------- Init

void AudioSampleHighPerfExport::Init() {
    // Acquire pairs with the final release store, so a caller that leaves here sees the complete
    // table. There is no lock: threads that all read 0 each run the rest of the function and store
    // the same values.
    if (sRoutinesReady.load(std::memory_order_acquire)) return;
    // The first use builds the detector and runs the detection; later runs get the same object.
    SIMD::DetectSIMD& detector = SIMD::GetSIMDDetector();
    sDetectorConsultations.fetch_add(1);
    // The two modes go on together or not at all.
    if (SIMD::DenormalControlSupported(detector)) {
        SIMD::SetFlushToZero();
        SIMD::SetDenormalsAreZero();
    }
    // The inner loops are the widest the processor runs; every set gives the same bits.
    Impl::UseKernels(&BestKernels());
    // Must follow UseKernels. The routines dereference the kernel pointer without a null test, so
    // one that became reachable earlier, such as Flt32ToFix8, could be called while that pointer
    // is still null.
    fillTable(sRoutineTable);
    // Has to come last: set any earlier, it would let another thread return from Init and then hit
    // an entry that still raises.
    sRoutinesReady.store(1, std::memory_order_release);
}

// ---------------------------------------------------------------- entry points

using E = AudioSampleHighPerfExport;

// The length is in bytes, not samples, and 0 writes nothing. The routine clears blocks of 32768
// bytes and leaves a tail of 1 to 32768: for 65536 bytes that is one block and a full-size tail.
void E::FastLargeMemZero(void* dst, uint64_t bytes) { sRoutineTable.FastLargeMemZero(dst, bytes); }
// Copies front to back with memcpy, so the two ranges must not overlap.
void E::FastLargeMemCpy(void* dst, void* src, uint64_t bytes) { sRoutineTable.FastLargeMemCpy(dst, src, bytes); }
// Strides count elements, not bytes, and a count of 0 or less copies nothing. With dstStride 2,
// srcStride 1 and count 3, src[0], src[1], src[2] land in dst[0], dst[2], dst[4].
void E::CopyWithStride(KIVfltSample* dst, KIVfltSample* src, int dstStride, int srcStride, int32_t count) {
    sRoutineTable.CopyWithStride(dst, src, dstStride, srcStride, count);
}
// The single stride belongs to the destination; the source is read contiguously.
void E::CopyInt16ToInt16WithStride(int16_t* dst, int16_t* src, int32_t dstStride, int32_t count) {
    sRoutineTable.CopyInt16ToInt16WithStride(dst, src, dstStride, count);
}
// Each stride is in elements of its own buffer's type: a stride of 2 moves 4 bytes in src but 8 in
// dst.
void E::CopyInt16ToKIVsampleWithStride(KIVfltSample* dst, int16_t* src, int dstStride, int srcStride, int32_t count) {
    sRoutineTable.CopyInt16ToKIVsampleWithStride(dst, src, dstStride, srcStride, count);
}
// The factor is 2^-31, so INT32_MIN becomes -1.0 and 2^30 becomes 0.5. The product is formed in
// double and rounded to float once.
void E::CopyInt32ToKIVsampleWithStride(KIVfltSample* dst, int32_t* src, int dstStride, int srcStride, int32_t count) {
    sRoutineTable.CopyInt32ToKIVsampleWithStride(dst, src, dstStride, srcStride, count);
}
// Converts through roundTo16, whereas CopyFltToInt16WithStride goes through truncTo16, so one
// cannot replace the other even where the strides would allow it.
void E::CopyKIVsampleToInt16WithStride(int16_t* dst, KIVfltSample* src, int dstStride, int srcStride, int32_t count) {
    sRoutineTable.CopyKIVsampleToInt16WithStride(dst, src, dstStride, srcStride, count);
}
void E::CopyFltToKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t dstStride, int32_t count) {
    sRoutineTable.CopyFltToKIVsampleWithStride(dst, src, dstStride, count);
}
// The stride here is the source's: with srcStride 2, src[0], src[2], src[4] are packed into
// dst[0], dst[1], dst[2].
void E::CopyFltToKIVsampleWithInStride(KIVfltSample* dst, KIVfltSample* src, int32_t srcStride, int32_t count) {
    sRoutineTable.CopyFltToKIVsampleWithInStride(dst, src, srcStride, count);
}
void E::CopyFltToInt16WithStride(int16_t* dst, KIVfltSample* src, int32_t dstStride, int32_t count) {
    sRoutineTable.CopyFltToInt16WithStride(dst, src, dstStride, count);
}
// Interleaves two sources: for frame k, src1 goes to dst[k * dstStride] and src2 half a stride
// further on. With dstStride 4 that is elements 0 and 2, then 4 and 6. An odd dstStride is
// reported as an error ahead of the loop, and a null meter is skipped.
void E::CopyMeterTwoInt16ToTwoInt16WithStride(int16_t* dst, int16_t* src1, int16_t* src2, int32_t dstStride,
                                              int32_t srcStride, int32_t count, APeakMeter* meter1,
                                              APeakMeter* meter2) {
    sRoutineTable.CopyMeterTwoInt16ToTwoInt16WithStride(dst, src1, src2, dstStride, srcStride, count, meter1, meter2);
}
// Same layout and stride rule as the int16 version. The meters are fed the converted 16-bit
// values, not the float input.
void E::CopyMeterTwoFltToTwoInt16WithStride(int16_t* dst, KIVfltSample* src1, KIVfltSample* src2, int32_t dstStride,
                                            int32_t srcStride, int32_t count, APeakMeter* meter1,
                                            APeakMeter* meter2) {
    sRoutineTable.CopyMeterTwoFltToTwoInt16WithStride(dst, src1, src2, dstStride, srcStride, count, meter1, meter2);
}
// Reads at start, start + step and so on. With interpolation on, src[i + 1] is read as well, so
// the source must reach one element past the last integer position: start 0, step 0.5 and count 4
// visit 0, 0.5, 1, 1.5 and touch src[0] to src[2].
void E::ResampleFltToInt16WithStride(int16_t* dst, KIVfltSample* src, int32_t dstStride, double start, double step,
                                     int32_t count, unsigned char interpolate) {
    sRoutineTable.ResampleFltToInt16WithStride(dst, src, dstStride, start, step, count, interpolate);
}
// The interpolated value is cut toward zero before it is saturated: halfway between 0 and 3 gives
// 1.5 and stores 1.
void E::ResampleInt16ToInt16WithStride(int16_t* dst, int16_t* src, int32_t dstStride, double start, double step,
                                       int32_t count, unsigned char interpolate) {
    sRoutineTable.ResampleInt16ToInt16WithStride(dst, src, dstStride, start, step, count, interpolate);
}
// Stays in float, so nothing is clipped: a quarter of the way from 1.0 to 3.0 stores 1.5.
void E::ResampleFltToFltWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t dstStride, double start,
                                   double step, int32_t count, unsigned char interpolate) {
    sRoutineTable.ResampleFltToFltWithStride(dst, src, dstStride, start, step, count, interpolate);
}
// From here the conversions take the source first and the destination second, the reverse of the
// copies above and of the mixes below.
void E::Flt32ToFix8(const float* src, unsigned char* dst, uint32_t count) { sRoutineTable.Flt32ToFix8(src, dst, count); }
void E::Flt32ToBEFix16(const float* src, int16_t* dst, uint32_t count) { sRoutineTable.Flt32ToBEFix16(src, dst, count); }
// Sample k goes to dst[2k] and dst[2k + 1] keeps what it held, so dst needs 4 bytes per sample.
void E::Flt32ToBEFix16WithPad(const float* src, int16_t* dst, uint32_t count) {
    sRoutineTable.Flt32ToBEFix16WithPad(src, dst, count);
}
void E::BEFix16ToFlt32(const int16_t* src, float* dst, uint32_t count, float gain) {
    sRoutineTable.BEFix16ToFlt32(src, dst, count, gain);
}
// Reads src[2k] and ignores the padding in src[2k + 1].
void E::BEFix16WithPadToFlt32(const int16_t* src, float* dst, uint32_t count, float gain) {
    sRoutineTable.BEFix16WithPadToFlt32(src, dst, count, gain);
}
void E::Flt32ToLEFix16(const float* src, int16_t* dst, uint32_t count) { sRoutineTable.Flt32ToLEFix16(src, dst, count); }
void E::LEFix16ToFlt32(const int16_t* src, float* dst, uint32_t count, float gain) {
    sRoutineTable.LEFix16ToFlt32(src, dst, count, gain);
}
// The meter sees the float source, not the stored integers, after the whole block is converted;
// null turns metering off.
void E::Flt32ToBEFix24(const float* src, char* dst, uint32_t count, APeakMeter* meter) {
    sRoutineTable.Flt32ToBEFix24(src, dst, count, meter);
}
// Slots are 4 bytes wide with the last byte left alone, against 3 packed bytes in Flt32ToBEFix24.
void E::Flt32ToBEFix24WithPad(const float* src, char* dst, uint32_t count) {
    sRoutineTable.Flt32ToBEFix24WithPad(src, dst, count);
}
// In this direction the meter is fed the decoded floats in dst, so it sees what the conversion
// produced with the gain it was given.
void E::BEFix24ToFlt32(const char* src, float* dst, uint32_t count, float gain, APeakMeter* meter) {
    sRoutineTable.BEFix24ToFlt32(src, dst, count, gain, meter);
}
void E::BEFix24WithPadToFlt32(const char* src, float* dst, uint32_t count, float gain) {
    sRoutineTable.BEFix24WithPadToFlt32(src, dst, count, gain);
}
void E::Flt32ToLEFix24(const float* src, char* dst, uint32_t count, APeakMeter* meter) {
    sRoutineTable.Flt32ToLEFix24(src, dst, count, meter);
}
void E::LEFix24ToFlt32(const char* src, float* dst, uint32_t count, float gain, APeakMeter* meter) {
    sRoutineTable.LEFix24ToFlt32(src, dst, count, gain, meter);
}
void E::Flt32ToBEFix32(const float* src, int32_t* dst, uint32_t count, APeakMeter* meter) {
    sRoutineTable.Flt32ToBEFix32(src, dst, count, meter);
}
void E::BEFix32ToFlt32(const int32_t* src, float* dst, uint32_t count, float gain, APeakMeter* meter) {
    sRoutineTable.BEFix32ToFlt32(src, dst, count, gain, meter);
}
void E::Flt32ToLEFix32(const float* src, int32_t* dst, uint32_t count, APeakMeter* meter) {
    sRoutineTable.Flt32ToLEFix32(src, dst, count, meter);
}
void E::LEFix32ToFlt32(const int32_t* src, float* dst, uint32_t count, float gain, APeakMeter* meter) {
    sRoutineTable.LEFix32ToFlt32(src, dst, count, gain, meter);
}
// Keeps the two most significant bytes and drops the rest without rounding: the 24-bit bytes 12 34
// 56 in big-endian order, or 56 34 12 in little-endian order, both give 0x1234. A width other than
// 2, 3 or 4 fills dst with zeros instead of leaving it alone.
void E::MoveNbitIntegerToNative16Bit(const char* src, int16_t* dst, uint32_t count, int32_t bytesPerSample,
                                     bool bigEndian) {
    sRoutineTable.MoveNbitIntegerToNative16Bit(src, dst, count, bytesPerSample, bigEndian);
}
// There is no interpolate flag in this family: src[i + 1] is read even when the fraction is 0, so
// the source needs that extra element.
void E::ResampleFlt32ToBEFix16WithPad(const float* src, int16_t* dst, double start, double step, uint32_t count) {
    sRoutineTable.ResampleFlt32ToBEFix16WithPad(src, dst, start, step, count);
}
// The meter gets the source sample at the integer position, not the interpolated one: at position
// 2.5 it sees src[2] while the midpoint of src[2] and src[3] is written.
void E::ResampleFlt32ToBEFix24WithPad(const float* src, char* dst, double start, double step, uint32_t count,
                                      APeakMeter* meter) {
    sRoutineTable.ResampleFlt32ToBEFix24WithPad(src, dst, start, step, count, meter);
}
void E::ResampleFlt32ToLEFix24(const float* src, char* dst, double start, double step, uint32_t count,
                               APeakMeter* meter) {
    sRoutineTable.ResampleFlt32ToLEFix24(src, dst, start, step, count, meter);
}
// Clears the low 8 bits before swapping, so 0x12345678 is stored as the bytes 12 34 56 00. The
// little-endian twin stores all 32 bits, so the two differ in more than byte order.
void E::ResampleFlt32ToBEFix32(const float* src, int32_t* dst, double start, double step, uint32_t count,
                               APeakMeter* meter) {
    sRoutineTable.ResampleFlt32ToBEFix32(src, dst, start, step, count, meter);
}
void E::ResampleFlt32ToLEFix32(const float* src, int32_t* dst, double start, double step, uint32_t count,
                               APeakMeter* meter) {
    sRoutineTable.ResampleFlt32ToLEFix32(src, dst, start, step, count, meter);
}
// Adds to what dst holds, so the caller must have filled it first. The gain moves after each
// sample: gain 1.0 with gainStep -0.25 weighs four samples by 1.0, 0.75, 0.5 and 0.25. A gainStep
// of 0 takes the constant-gain loops.
void E::SumToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep) {
    sRoutineTable.SumToBuffer(dst, src, count, gain, gainStep);
}
// Runs the two-stride version with both strides 1. The fade position is cut to a table index and
// clamped, with no interpolation between entries: position 0, step 0.5 and a table of 3 use
// entries 0, 0, 1, 1, 2, 2. A table length below 1 mixes nothing.
void E::SumXFadeToBuffer(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep,
                         float fadePos, float fadeStep, float* fadeTable, int32_t fadeTableLen) {
    sRoutineTable.SumXFadeToBuffer(dst, src, count, gain, gainStep, fadePos, fadeStep, fadeTable, fadeTableLen);
}
// srcStride comes before dstStride here, while SumToBufferWithTwoStrides takes them the other way
// round. Both are integers, so swapped arguments would compile without complaint.
void E::SumXFadeToBufferWithTwoStrides(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain,
                                       float gainStep, float fadePos, float fadeStep, float* fadeTable,
                                       int32_t fadeTableLen, int32_t srcStride, int32_t dstStride) {
    sRoutineTable.SumXFadeToBufferWithTwoStrides(dst, src, count, gain, gainStep, fadePos, fadeStep, fadeTable,
                                                 fadeTableLen, srcStride, dstStride);
}
// The source comes first. For a count below 1 the result and *peak are both 0; otherwise *peak is
// the kernel's value cut to an integer, held at INT32_MAX from 2^31 up. A null peak is allowed.
int32_t E::QuantizeBuffer(KIVfltSample* src, KIVfltSample* dst, int32_t count, int32_t* peak) {
    return sRoutineTable.QuantizeBuffer(src, dst, count, peak);
}
void E::AddKIVsampleToInt16(int16_t* dst, KIVfltSample* src, int32_t count) {
    sRoutineTable.AddKIVsampleToInt16(dst, src, count);
}
// Takes five coefficients and two state values per stage, so 3 stages need 15 and 6 floats. The
// state is read and written back, which lets the next block continue the filter if it gets the
// same array. The one stride serves both src and dst; with no stages the samples are copied.
void E::ApplyEQfilter(KIVfltSample* src, KIVfltSample* dst, float* coefs, float* state, int32_t nStages,
                      int32_t count, int32_t stride) {
    sRoutineTable.ApplyEQfilter(src, dst, coefs, state, nStages, count, stride);
}

// This and the functions after it up to the width dispatchers are plain namespace functions, not
// members of the export class, but they go through the same table and raise before Init in the
// same way.
void CopyFltToKIVsampleWithInStrideToTwoDestinations(KIVfltSample* dst1, KIVfltSample* dst2, KIVfltSample* src,
                                                     int32_t srcStride, int32_t count) {
    sRoutineTable.CopyFltToKIVsampleWithInStrideToTwoDestinations(dst1, dst2, src, srcStride, count);
}
void CopyMeterTwoFltToTwoKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src1, KIVfltSample* src2,
                                             int32_t dstStride, int32_t srcStride, int32_t count, APeakMeter* meter1,
                                             APeakMeter* meter2) {
    sRoutineTable.CopyMeterTwoFltToTwoKIVsampleWithStride(dst, src1, src2, dstStride, srcStride, count, meter1,
                                                          meter2);
}
// dstStride must be a multiple of 4, and source j lands at j * dstStride / 4 inside the frame:
// elements 0, 2, 4 and 6 for a stride of 8.
void CopyMeterFourFltToFourKIVsampleWithStride(KIVfltSample* dst, KIVfltSample* src1, KIVfltSample* src2,
                                               KIVfltSample* src3, KIVfltSample* src4, int32_t dstStride,
                                               int32_t srcStride, int32_t count, APeakMeter* meter1,
                                               APeakMeter* meter2, APeakMeter* meter3, APeakMeter* meter4) {
    sRoutineTable.CopyMeterFourFltToFourKIVsampleWithStride(dst, src1, src2, src3, src4, dstStride, srcStride, count,
                                                            meter1, meter2, meter3, meter4);
}
// Overwrites dst with the scaled samples, where SumToBuffer adds to it; the choice between
// constant and ramped gain is made the same way.
void CopyFltToKIVsampleWithGain(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep) {
    sRoutineTable.CopyFltToKIVsampleWithGain(dst, src, count, gain, gainStep);
}
void ResampleFlt32ToBEFix24(const float* src, char* dst, double start, double step, uint32_t count,
                            APeakMeter* meter) {
    sRoutineTable.ResampleFlt32ToBEFix24(src, dst, start, step, count, meter);
}
void SumToBufferWithStride(KIVfltSample* dst, KIVfltSample* src, int32_t count, float gain, float gainStep,
                           int32_t dstStride) {
    sRoutineTable.SumToBufferWithStride(dst, src, count, gain, gainStep, dstStride);
}
void SumToBufferWithTwoStrides(KIVfltSample* dst, KIVfltSample* src, int count, float gain, float gainStep,
                               int dstStride, int srcStride) {
    sRoutineTable.SumToBufferWithTwoStrides(dst, src, count, gain, gainStep, dstStride, srcStride);
}
// Positions are split to signed 32 bits here, so -1.5 reads src[-1], while the copying resamplers
// above read element 0 for it. The caller has to keep positions inside the source.
void ResampleSumToBufferWithStride(KIVfltSample* dst, KIVfltSample* src, float gain, float gainStep,
                                   int32_t dstStride, double start, double step, int32_t count,
                                   unsigned char interpolate) {
    sRoutineTable.ResampleSumToBufferWithStride(dst, src, gain, gainStep, dstStride, start, step, count, interpolate);
}
// Treats src1 and src2 as one run of frames. With dir 0 or less each piece is walked backward but
// src1 still comes first: lengths 3 and 2 give src1 frames 2, 1, 0, then src2 frames 1, 0. The
// stride applies to the sources and dst is contiguous. Mixing stops once a position has no
// following frame, even without interpolation, so of 5 frames position 4 is not read.
void ResampleSumToBufferWithDirAndStride(KIVfltSample* dst, int count, int dir, KIVfltSample* src1, int src1Samps,
                                         KIVfltSample* src2, int src2Samps, double start, double step, int stride,
                                         unsigned char interpolate) {
    sRoutineTable.ResampleSumToBufferWithDirAndStride(dst, count, dir, src1, src1Samps, src2, src2Samps, start, step,
                                                      stride, interpolate);
}

// ---------------------------------------------------------------- width dispatchers

void E::MoveKIVsampleToNbitIntegerSample(const KIVfltSample* src, char* dst, uint32_t count, int32_t bytesPerSample,
                                         bool bigEndian) {
    // Goes through the entry points above, so this too raises until Init has run.
    switch (bytesPerSample) {
        // A single byte has no byte order, so bigEndian is ignored.
        case 1:
            Flt32ToFix8(src, reinterpret_cast<unsigned char*>(dst), count);
            break;
        case 2:
            if (bigEndian)
                Flt32ToBEFix16(src, reinterpret_cast<int16_t*>(dst), count);
            else
                Flt32ToLEFix16(src, reinterpret_cast<int16_t*>(dst), count);
            break;
        case 3:
            // This function takes no meter, and the null passed on makes the routine skip
            // metering.
            if (bigEndian)
                Flt32ToBEFix24(src, dst, count, nullptr);
            else
                Flt32ToLEFix24(src, dst, count, nullptr);
            break;
        case 4:
            if (bigEndian)
                Flt32ToBEFix32(src, reinterpret_cast<int32_t*>(dst), count, nullptr);
            else
                Flt32ToLEFix32(src, reinterpret_cast<int32_t*>(dst), count, nullptr);
            break;
        default:
            break;  // unsupported width: nothing is written
    }
}

void E::MoveNbitIntegerToKIVsampleWithClipGain(const char* src, KIVfltSample* dst, uint32_t count,
                                               int32_t bytesPerSample, bool bigEndian, int32_t clipGain) {
    float gain = 1.0f;
    // Tested before the width, so zero and negative gains also clear dst for widths the switch
    // below does not handle.
    if (clipGain < 1) {
        // The count is widened before the multiplication: in 32 bits, 0x40000000 samples times 4
        // would wrap to 0 and clear nothing.
        FastLargeMemZero(dst, uint64_t{count} * 4);  // silence, whatever the width
        return;
    }
    // clipGain is fixed point with 29 fraction bits: 0x20000000 is 1.0 and keeps the initial gain,
    // 0x10000000 gives 0.5, and INT32_MAX comes out as about 4.0. The cast keeps 24 significant
    // bits, so 0x20000001 is also 1.0.
    if (clipGain != 0x20000000) gain = static_cast<float>(clipGain) * 1.862645149230957e-9f;  // 2^-29
    // With a positive gain, a width without a case leaves dst as it was, so the caller cannot
    // count on silence there.
    switch (bytesPerSample) {
        case 2:
            if (bigEndian)
                BEFix16ToFlt32(reinterpret_cast<const int16_t*>(src), dst, count, gain);
            else
                LEFix16ToFlt32(reinterpret_cast<const int16_t*>(src), dst, count, gain);
            break;
        case 3:
            if (bigEndian)
                BEFix24ToFlt32(src, dst, count, gain, nullptr);
            else
                LEFix24ToFlt32(src, dst, count, gain, nullptr);
            break;
        case 4:
            if (bigEndian)
                BEFix32ToFlt32(reinterpret_cast<const int32_t*>(src), dst, count, gain, nullptr);
            else
                LEFix32ToFlt32(reinterpret_cast<const int32_t*>(src), dst, count, gain, nullptr);
            break;
        default:
            break;  // 1 byte and unsupported widths: nothing is written
    }
}

void E::MoveNativeNbitIntegerToKIVsample(const char* src, KIVfltSample* dst, uint32_t count, int32_t bytesPerSample) {
    // Native means little-endian, the byte order of x86-64.
    MoveNativeNbitIntegerToKIVsampleEx(src, dst, count, bytesPerSample, false);
}

void E::MoveNativeNbitIntegerToKIVsampleEx(const char* src, KIVfltSample* dst, uint32_t count, int32_t bytesPerSample,
                                           bool bigEndian) {
    // Makes the same choice as the clip-gain version, with the gain fixed at 1.0 and no silent
    // case.
    switch (bytesPerSample) {
        case 2:
            if (bigEndian)
                BEFix16ToFlt32(reinterpret_cast<const int16_t*>(src), dst, count, 1.0f);
            else
                LEFix16ToFlt32(reinterpret_cast<const int16_t*>(src), dst, count, 1.0f);
            break;
        case 3:
            if (bigEndian)
                BEFix24ToFlt32(src, dst, count, 1.0f, nullptr);
            else
                LEFix24ToFlt32(src, dst, count, 1.0f, nullptr);
            break;
        case 4:
            if (bigEndian)
                BEFix32ToFlt32(reinterpret_cast<const int32_t*>(src), dst, count, 1.0f, nullptr);
            else
                LEFix32ToFlt32(reinterpret_cast<const int32_t*>(src), dst, count, 1.0f, nullptr);
            break;
        // Width 1 ends up here too, and dst keeps its old contents.
        default:
            break;
    }
}

}  // namespace AudioSampleHighPerfRoutines

// ---------------------------------------------------------------- processor detection

namespace SIMD {

namespace {
// The object must come from plain new, because DetectSIMD owns it and frees it with delete.
DetectSIMDImp* makePlatformDetector() { return new DetectSIMDImp; }
}  // namespace

// Delegates so that the platform detector gets the same failure handling as any other factory.
DetectSIMD::DetectSIMD() : DetectSIMD(makePlatformDetector) {}

// iImp starts as null so that the delete in the handler is well defined when the factory itself
// throws. A factory may also return null, in which case Detect is skipped.
DetectSIMD::DetectSIMD(DetectSIMDImp* (*factory)()) : iImp(nullptr) {
    try {
        // Stored before Detect runs, so that if Detect throws, the handler can still reach the
        // object and free it.
        iImp = factory();
        if (iImp) iImp->Detect();
    } catch (...) {
        // A detector that fails leaves the floating-point modes alone.
        delete iImp;
        // The exception is swallowed and construction succeeds, so the destructor will run later;
        // without this reset it would delete the same object a second time.
        iImp = nullptr;
    }
}

DetectSIMD::~DetectSIMD() { delete iImp; }

DetectSIMD& GetSIMDDetector() {
    // Initialisation of a local static is thread-safe, so Init calls on several threads share one
    // detector and one detection.
    static DetectSIMD* const sDetector = new DetectSIMD;  // lives until the process ends
    return *sDetector;
}

// HasImplementation is asked first, and the short circuit keeps the capability queries away from a
// detector whose detection failed.
bool DenormalControlSupported(const DetectSIMD& detector) {
    return detector.HasImplementation() && detector.HasFlushToZero() && detector.HasDenormalsAreZero();
}

// Bit 15 of MXCSR turns denormal results into zero. Reading the register first keeps its rounding
// mode and exception masks. MXCSR belongs to the thread, so the setting reaches only the caller's
// own arithmetic.
void SetFlushToZero() { _mm_setcsr(_mm_getcsr() | 0x8000u); }

// Bit 6 makes SSE arithmetic read denormal inputs as zero. On a processor without this mode,
// writing the bit faults, so DenormalControlSupported has to be asked first, as Init does.
void SetDenormalsAreZero() { _mm_setcsr(_mm_getcsr() | 0x40u); }

}  // namespace SIMD
