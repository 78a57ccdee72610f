// Dot products of the polyphase converter. Every sum is formed in one fixed order, the same in
// the plain loop and in the SIMD kernels, so that all of them give identical results to the bit:
// a sum runs in W lanes (lane l adds taps l, l + W, l + 2W, ... in turn; W is 8 for floats, 4 for
// doubles), which are then folded in halves (l + W/2, ..., l + 1). Tap counts are multiples of
// kPolyTapMultiple.
#pragma once

#include <cstdint>

namespace kivsrc {

const int32_t kPolyLanesFloat = 8;
const int32_t kPolyLanesDouble = 4;
const int32_t kPolyTapMultiple = 16;
const int32_t kPolyMaxWindows = 8;

// sameRow[m - 1]: m windows (1 ... 8) against one coefficient row, sums[k * stride] =
// dot(x[k], c, taps); dot4: four windows against four rows, sums[k] = dot(x[k], c[k], taps).
template <class F>
struct PolyDotKernels {
    void (*sameRow[kPolyMaxWindows])(const F* const* x, const F* c, int32_t taps, F* sums, int64_t stride);
    void (*dot4)(const F* const* x, const F* const* c, int32_t taps, F* sums);
};

enum PolyKernel { kPolyKernelAuto = 0, kPolyKernelPlain = 1, kPolyKernelSse2 = 2, kPolyKernelAvx2 = 3 };

// Chooses the kernels the polyphase converters use from their next Process call on (for tests and
// benchmarks); returns false, changing nothing, when the processor lacks them.
bool SetPolyKernel(PolyKernel kernel);
PolyKernel GetPolyKernel();
// The kernels a given choice stands for (kPolyKernelAuto: the widest the processor has).
PolyDotKernels<float> PolyKernelsFloat(PolyKernel kernel);
PolyDotKernels<double> PolyKernelsDouble(PolyKernel kernel);

// The AVX2 sets, for a processor that has it.
PolyDotKernels<float> PolyKernelsFloatAvx2();
PolyDotKernels<double> PolyKernelsDoubleAvx2();

// The plain loops, defining the order of every sum.
float PolyDotPlain(const float* x, const float* c, int32_t taps);
double PolyDotPlain(const double* x, const double* c, int32_t taps);

}  // namespace kivsrc
