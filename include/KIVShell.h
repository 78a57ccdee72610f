// Device shell: one-call access to record enables, the sample rate, the passthrough bus count
// and the monitor phase of any device.
#pragma once

#include <cstdint>

#include "AAudioDev.h"
#include "KIVExport.h"

KIV_API_BEGIN

// Bit b (modulo 32) set for every bus b whose record enable (bus parameter 5) is on.
int32_t KIVGetRecEnbl(AAudioDev* dev);
// Switches record enable (bus parameters 5, then 2) on or off for every bus whose bit differs
// from the current mask; other buses are not touched.
void KIVSetRecEnbl(AAudioDev* dev, int32_t mask);
// Sets the sample rate; 1 on success, 0 (the error logged and made current) on any failure.
unsigned char KIVSetSampleRate(AAudioDev* dev, int32_t rate);
// Bus parameters 1 and 2 that are on, counted over the current input buses.
int32_t KIVPassthroughBitCounter(AAudioDev* dev);
// Steps the monitor phase along 0 -> 3 -> 2 -> 1 -> 0 until it reaches target. A target or
// a current phase outside 0 to 3 raises "KIV_MONPHASE_BOUNDS" before anything is set.
void KIVPasshroughPhaseTransition(AAudioDev* dev, kivMonitorPhases_t target);

KIV_API_END
