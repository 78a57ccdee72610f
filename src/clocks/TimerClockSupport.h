// The play offset the timer-driven and multi-device clocks share with the device.
#pragma once

#include <cstdint>

#include "AAudioDev.h"
#include "APlayerClock.h"

namespace kivclock {

// Stores the play offset (microseconds) in the clock and, where the device has the parameter,
// gives it the offset between its sub-devices in milliseconds (truncated toward zero).
inline void SetPlayOffsetAndSubKivGap(APlayerClock* clock, AAudioDev* dev, int64_t offset) {
    clock->APlayerClock::SetPlayOffset(offset);
    if (dev && dev->IsDevParamSupported(kivDevPar::OffsetMsecsBetweenSubkivs))
        dev->SetDevParam(kivDevPar::OffsetMsecsBetweenSubkivs, offset / 1000);
}

}  // namespace kivclock
