// Helpers of the converter tests: checking a refusal's code and context, and sample buffers
// of each converter sample type.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KIVSampleTypes.h"
#include "XErrorCheck.h"

namespace convtest {

using kivtest::Ctx;
using kivtest::ExpectXError;
using kivtest::I;
using kivtest::S;

// Sample values as the converters read them (no swap), and back.
inline int32_t ValueOf(int16_t s) { return s; }
inline int32_t ValueOf(int32_t s) { return s; }
inline int32_t ValueOf(const Packed24BitSample& s) { return static_cast<int32_t>(s); }

template <class T>
T Make(int32_t v);
template <>
inline int16_t Make<int16_t>(int32_t v) {
    return static_cast<int16_t>(v);
}
template <>
inline int32_t Make<int32_t>(int32_t v) {
    return v;
}
template <>
inline Packed24BitSample Make<Packed24BitSample>(int32_t v) {
    return Packed24BitSample(v);
}

template <class T>
std::vector<T> MakeBuffer(const std::vector<int32_t>& values) {
    std::vector<T> out;
    for (int32_t v : values) out.push_back(Make<T>(v));
    return out;
}

template <class T>
std::vector<int32_t> Values(const T* p, int32_t n) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(ValueOf(p[i]));
    return out;
}

// The sample with its bytes reversed, as a source with the swap flag presents it.
inline int16_t Swapped(int16_t s) {
    const uint16_t u = static_cast<uint16_t>(s);
    return static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}
inline int32_t Swapped(int32_t s) {
    const uint32_t u = static_cast<uint32_t>(s);
    return static_cast<int32_t>((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
}
inline Packed24BitSample Swapped(const Packed24BitSample& s) { return s.GetEndianSwapped(); }

// Range of a sample type.
template <class T>
struct Range;
template <>
struct Range<int16_t> {
    static constexpr int32_t kMin = -32768, kMax = 32767;
};
template <>
struct Range<Packed24BitSample> {
    static constexpr int32_t kMin = -8388608, kMax = 8388607;
};
template <>
struct Range<int32_t> {
    static constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
};

}  // namespace convtest
