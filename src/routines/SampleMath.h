// The per-sample conversion methods and unaligned loads and stores shared by the plain and
// the vector routines. Each function states the numeric rule it implements.
#pragma once

#include <cstdint>
#include <cstring>

namespace AudioSampleHighPerfRoutines {
namespace SampleMath {

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float bitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline uint64_t doubleBits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}
inline double bitsDouble(uint64_t u) {
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// Buffers handed in as char* need not be aligned for wider types.
inline int16_t loadI16(const void* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline int32_t loadI32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void storeI16(void* p, int16_t v) { std::memcpy(p, &v, 2); }
inline void storeI32(void* p, int32_t v) { std::memcpy(p, &v, 4); }

inline uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Rounded 16-bit conversion: x + 257 puts x x 32768 in the low 16 bits of the sum's pattern
// while the sum lies in [256, 258); outside, the upper half says which way to saturate.
// Equals x x 32768 rounded to nearest-even, saturated. NaN, which the rule leaves open, gives
// -32768 whatever its sign, as the vector loops' conversion instruction does.
inline int16_t roundTo16(float x) {
    if (x != x) return -32768;
    const uint32_t b = floatBits(x + 257.0f);
    const uint16_t hi = static_cast<uint16_t>(b >> 16);
    if (hi == 0x4380) return static_cast<int16_t>((b & 0xFFFFu) ^ 0x8000u);
    return static_cast<int16_t>(hi) > 0x4380 ? int16_t(32767) : int16_t(-32768);
}

// Rounded 32-bit conversion: x + 2097153.0 in double leaves x x 2^31 in the low word while
// the sum lies in [2^21, 2^21 + 2). Equals x x 2^31 rounded to nearest-even, saturated. NaN
// gives 0x80000000 whatever its sign (see roundTo16).
inline int32_t roundTo32(float x) {
    if (x != x) return INT32_MIN;
    const uint64_t b = doubleBits(static_cast<double>(x) + 2097153.0);
    const uint32_t hi = static_cast<uint32_t>(b >> 32);
    if (hi == 0x41400000u) return static_cast<int32_t>(static_cast<uint32_t>(b) ^ 0x80000000u);
    return static_cast<int32_t>(hi) > 0x41400000 ? INT32_MAX : INT32_MIN;
}

// The 24-bit value of a rounded 32-bit word: its upper 24 bits (so the 24-bit step rounds
// toward minus infinity).
inline int32_t roundTo24(float x) { return roundTo32(x) >> 8; }

// Truncated 16-bit conversion: x x 32767 toward zero, saturated. NaN gives 0 and values past
// the 32-bit range saturate (the plain rule leaves both open).
inline int16_t truncTo16(float x) {
    const float y = x * 32767.0f;
    if (y != y) return 0;
    if (y >= 32767.0f) return 32767;
    if (y <= -32768.0f) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(y));
}

// The toward-zero 32-bit truncation of x x 32767 before saturation, clamped so that a sum with
// any 16-bit value still saturates the same way; NaN gives 0.
inline int32_t truncScaled32767(float x) {
    const float y = x * 32767.0f;
    if (y != y) return 0;
    if (y >= 65535.0f) return 65535;
    if (y <= -65536.0f) return -65536;
    return static_cast<int32_t>(y);
}

inline int16_t saturate16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Offset 8-bit conversion: x x 128 + 128 toward zero, low 8 bits, no saturation. Outside the
// 32-bit range (and NaN) the truncation gives 0x80000000, whose low byte is 0.
inline uint8_t offsetTo8(float x) {
    const float y = x * 128.0f + 128.0f;
    if (!(y >= -2147483648.0f && y < 2147483648.0f)) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(y));
}

// 16-bit expansion: the float with 0x4380 above (s with bit 15 inverted), less 257, is s / 32768.
inline float expand16(int16_t s) {
    const uint32_t b = 0x43800000u | (static_cast<uint16_t>(s) ^ 0x8000u);
    return bitsFloat(b) - 257.0f;
}

// Expansion of a 32-bit word (a 24-bit sample sits in its upper 24 bits): the double with
// 0x41400000 above (w with bit 31 inverted), less 2097153, is w / 2^31; then rounded to float.
inline float expandWord(int32_t w) {
    const uint64_t b = (uint64_t{0x41400000u} << 32) | (static_cast<uint32_t>(w) ^ 0x80000000u);
    return static_cast<float>(bitsDouble(b) - 2097153.0);
}

inline float applyGain(float v, float gain) { return gain == 1.0f ? v : v * gain; }

// Packed 24-bit slots from the upper 24 bits of a word, and back into a word's upper bits.
inline void storeLE24(char* p, int32_t w) {
    const uint32_t u = static_cast<uint32_t>(w);
    p[0] = static_cast<char>(u >> 8);
    p[1] = static_cast<char>(u >> 16);
    p[2] = static_cast<char>(u >> 24);
}
inline void storeBE24(char* p, int32_t w) {
    const uint32_t u = static_cast<uint32_t>(w);
    p[0] = static_cast<char>(u >> 24);
    p[1] = static_cast<char>(u >> 16);
    p[2] = static_cast<char>(u >> 8);
}
inline int32_t loadLE24(const char* p) {
    const uint32_t u = (uint32_t{static_cast<uint8_t>(p[0])} << 8) | (uint32_t{static_cast<uint8_t>(p[1])} << 16) |
                       (uint32_t{static_cast<uint8_t>(p[2])} << 24);
    return static_cast<int32_t>(u);
}
inline int32_t loadBE24(const char* p) {
    const uint32_t u = (uint32_t{static_cast<uint8_t>(p[0])} << 24) | (uint32_t{static_cast<uint8_t>(p[1])} << 16) |
                       (uint32_t{static_cast<uint8_t>(p[2])} << 8);
    return static_cast<int32_t>(u);
}

}  // namespace SampleMath
}  // namespace AudioSampleHighPerfRoutines
