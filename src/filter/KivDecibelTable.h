// Decibel-to-linear conversion of equaliser gains: a table of the 401 steps of 0.05 dB within
// a 20 dB decade times a table of the powers of ten of the decades from -100 dB to +120 dB.
#pragma once

#include <cstdint>

namespace kivfilter {

// Gains in hundredths of a decibel; the tables hold the open range between these two.
constexpr int32_t kGainFloor = -10000;   // -100 dB, refused
constexpr int32_t kGainCeiling = 12000;  // +120 dB, refused

inline bool GainInTables(int32_t gain) { return gain > kGainFloor && gain < kGainCeiling; }

// 10^(k / 400) for k = the gain in twentieths of a decibel, rounded to the nearest; the gain
// must satisfy GainInTables.
double DecibelsToLinear(int32_t gain);

}  // namespace kivfilter
