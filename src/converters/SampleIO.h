// Reading and storing the converters' integer sample types: optional byte reversal on read,
// the low 16, 24 or 32 bits of a result on store.
#pragma once

#include <cstdint>
#include <cstring>

#include "AudioSampleHighPerfExport.h"
#include "KIVSampleTypes.h"

namespace kivsrc {

template <class T>
struct SampleIO;

template <>
struct SampleIO<int16_t> {
    static int32_t Read(const int16_t* p, bool swap) {
        uint16_t u = static_cast<uint16_t>(*p);
        if (swap) u = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport::SwapShort(u);
        return static_cast<int16_t>(u);
    }
    static void Store(int16_t* p, int32_t v) { *p = static_cast<int16_t>(static_cast<uint16_t>(v)); }
    static constexpr int32_t kMin = -32768;
    static constexpr int32_t kMax = 32767;
};

template <>
struct SampleIO<int32_t> {
    static int32_t Read(const int32_t* p, bool swap) {
        uint32_t u = static_cast<uint32_t>(*p);
        if (swap) u = AudioSampleHighPerfRoutines::AudioSampleHighPerfExport::SwapLong(u);
        return static_cast<int32_t>(u);
    }
    static void Store(int32_t* p, int32_t v) { *p = v; }
    static constexpr int32_t kMin = INT32_MIN;
    static constexpr int32_t kMax = INT32_MAX;
};

template <>
struct SampleIO<Packed24BitSample> {
    // Least significant byte first; when swapping, the first byte is the most significant.
    static int32_t Read(const Packed24BitSample* p, bool swap) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
        const uint8_t lo = swap ? b[2] : b[0];
        const uint8_t hi = swap ? b[0] : b[2];
        return static_cast<int32_t>(static_cast<int8_t>(hi)) * 65536 + b[1] * 256 + lo;
    }
    static void Store(Packed24BitSample* p, int32_t v) {
        uint8_t* b = reinterpret_cast<uint8_t*>(p);
        const uint32_t u = static_cast<uint32_t>(v);
        b[0] = static_cast<uint8_t>(u);
        b[1] = static_cast<uint8_t>(u >> 8);
        b[2] = static_cast<uint8_t>(u >> 16);
    }
    static constexpr int32_t kMin = -8388608;
    static constexpr int32_t kMax = 8388607;
};

}  // namespace kivsrc
