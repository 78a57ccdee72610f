// The record side a device module runs on its interrupt path: captured samples into a bus's
// record FIFO and the bus's record log.
#pragma once

#include <cstdint>

#include "KIVSampleTypes.h"

class AAudioDev;

// Gives n captured samples to bus's record FIFO (type 20) and logs them in its record log
// (type 21) as recorded or not by the bus's record enable. A bus without a record FIFO takes
// nothing. A FIFO the host does not empty in time is an overrun: the FIFO refuses and raises.
// No allocation, no lock, no system call.
void KIVGiveRecordSamples(AAudioDev* dev, int bus, const KIVfltSample* src, int32_t n);
