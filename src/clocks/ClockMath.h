// Arithmetic shared by the clocks: saturating conversions and 32-bit position distances.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kivclock {

// Truncation toward zero that saturates at the ends of the range (NaN gives 0), so that an
// infinite quotient or a huge time never becomes undefined behaviour.
inline int64_t SatInt64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

inline int32_t SatInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

inline int32_t SatInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

inline int64_t SatAdd(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return r;
}

// pos - from taken modulo 2^32 as a signed 32-bit distance: sample positions are signed 32-bit
// and wrap (after about 12.4 hours at 48 kHz), and the distance must not jump by 2^32 there.
inline int32_t WrapDistance(int32_t pos, int32_t from) {
    return static_cast<int32_t>(static_cast<uint32_t>(pos) - static_cast<uint32_t>(from));
}

// Samples travelled from `from` to `pos` in direction dir (+1 or -1); a position behind the
// start (a position read just before a new rate state was published) counts as no travel.
inline int64_t Travelled(int32_t pos, int32_t from, int32_t dir) {
    const int64_t d = static_cast<int64_t>(WrapDistance(pos, from)) * (dir < 0 ? -1 : 1);
    return d > 0 ? d : 0;
}

constexpr double kUnitySpeed = 16777216.0;            // 2^24: unity in the 8.24 play speed
constexpr double kFromFixedSpeed = 5.960464477539063e-8;  // 2^-24

}  // namespace kivclock
