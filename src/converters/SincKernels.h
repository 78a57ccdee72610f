// Inner loops of the sinc converter. Each output's sum is formed tap by tap in order, starting
// from 0.0, exactly as the plain loop does; the fast kernels only compute eight such sums side
// by side, so their results are identical to the bit.
#pragma once

#include <cstdint>

namespace kivsrc {

// Sums taps products x[j] * c[j], j = 0 ... taps - 1, for eight outputs at once.
typedef void (*SincDot8Fn)(const double* const* x, const double* const* c, int32_t taps, double* sums);

enum SincKernel { kSincKernelAuto = 0, kSincKernelPlain = 1, kSincKernelSse2 = 2, kSincKernelAvx2 = 3 };

// Chooses the kernel the converters use from their next Process call on (for tests and
// benchmarks); returns false, changing nothing, when the processor lacks it.
bool SetSincKernel(SincKernel kernel);
SincKernel GetSincKernel();
// The eight-output kernel in force, or null for the plain loop. Auto is the instruction set
// chosen for the whole library (CpuFeatures.h).
SincDot8Fn ActiveSincDot8();

void SincDot8Sse2(const double* const* x, const double* const* c, int32_t taps, double* sums);
void SincDot8Avx2(const double* const* x, const double* const* c, int32_t taps, double* sums);

// The plain loop over the ring: taps products from ring position start on, wrapping at len.
inline double SincDotRing(const double* ring, int32_t len, int32_t start, const double* c, int32_t taps) {
    double sum = 0.0;
    int32_t pos = start;
    for (int32_t j = 0; j < taps; ++j) {
        sum += ring[pos] * c[j];
        if (++pos == len) pos = 0;
    }
    return sum;
}

}  // namespace kivsrc
