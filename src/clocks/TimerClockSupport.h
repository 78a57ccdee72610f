// Device parameters the timer-driven and multi-device clocks use, and the play offset they
// share with the device.
#pragma once

#include <cstdint>

#include "AAudioDev.h"
#include "APlayerClock.h"

namespace kivclock {

constexpr int32_t kParSamplePos = 6;                 // KIV_DEVPAR_SAMPLEPOS
constexpr int32_t kParMonClockCBSamplePos = 52;      // KIV_DEVPAR_MONCLOCKCB_SAMPLEPOS
constexpr int32_t kParOffsetMsecsBetweenSubKivs = 59;  // KIV_DEVPAR_OFFSET_MSECS_BETWEEN_SUBKIVS
constexpr int32_t kParPlayCalibrationTone = 73;      // KIV_DEVPAR_PLAY_CALIBRATION_TONE

// Stores the play offset (microseconds) in the clock and, where the device has the parameter,
// gives it the offset between its sub-devices in milliseconds (truncated toward zero).
inline void SetPlayOffsetAndSubKivGap(APlayerClock* clock, AAudioDev* dev, int64_t offset) {
    clock->APlayerClock::SetPlayOffset(offset);
    if (dev && dev->IsDevParamSupported(kParOffsetMsecsBetweenSubKivs))
        dev->SetDevParam(kParOffsetMsecsBetweenSubKivs, offset / 1000);
}

}  // namespace kivclock
