// Peak metering of whole blocks: the reductions that let a block reach an APeakMeterImpl in one
// Monitor call instead of one per sample, with the meter ending in the same state.
//
// Monitor(x) first applies the pending decay, then keeps min(peak, x > 0 ? -x : x), a NaN
// changing nothing. The decay comes first whichever sample arrives, and a minimum does not
// depend on the order of its terms, so a block of samples acts as one Monitor of the lowest -|x|
// among them. Zeros never replace the peak (it is never above zero), so that minimum starts at
// +0 and stays there for a block of zeros and NaNs, where the call only applies the decay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "APeakMeter.h"

namespace kivmeter {

// The smallest -|x| of n samples p[0], p[stride], ...; NaNs are skipped, +0 when none is below 0.
float BlockNegPeak(const float* p, int32_t n, ptrdiff_t stride);

// The same for each of nCh interleaved channels of frames frames at once: out[c] covers
// p[c], p[c + nCh], ... The whole block is read front to back in one pass.
void InterleavedNegPeaks(const float* p, int32_t frames, int32_t nCh, float* out);

// Monitors n samples p[0], p[stride], ... on the meter, as n calls of Monitor(float) would.
inline void MonitorBlock(APeakMeterImpl& meter, const float* p, int32_t n, ptrdiff_t stride) {
    if (n > 0) meter.Monitor(BlockNegPeak(p, n, stride));
}

}  // namespace kivmeter
