// Exported entry points of the sample routines (filled out with the routine table): byte swaps.
#pragma once

#include <cstdint>

#include "KIVSampleTypes.h"

namespace AudioSampleHighPerfRoutines {

class AudioSampleHighPerfExport {
public:
    static uint16_t SwapShort(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
    static uint32_t SwapLong(uint32_t v) {
        return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
    }
};

}  // namespace AudioSampleHighPerfRoutines
