// The sample value types: the float sample of the FIFOs and routines, the packed 24-bit
// integer sample of the converters, and the floating-point-state token.
#pragma once

#include <cstdint>
#include <type_traits>

#include "KIVExport.h"

KIV_API_BEGIN

// One audio sample; an array of these has exactly the layout of an array of float.
typedef float KIVfltSample;
static_assert(sizeof(KIVfltSample) == 4, "KIVfltSample is a 32-bit float");

// Floating-point unit state token; -1 means no state is available.
typedef int32_t theFPUstate_t;

// Three bytes, little-endian two's complement, no padding. Every store keeps the low 24 bits
// of a 32-bit result (wraps modulo 2^24); the type never saturates and applies no scaling.
class Packed24BitSample {
public:
    Packed24BitSample() : iBytes{0, 0, 0} {}
    Packed24BitSample(const Packed24BitSample& o) = default;
    Packed24BitSample(int32_t v) { store(v); }
    Packed24BitSample(float v) { store(truncate(v)); }
    Packed24BitSample(double v) { store(truncate(v)); }

    // Trivial copies keep arrays of samples safe to move with memcpy.
    Packed24BitSample& operator=(const Packed24BitSample& o) = default;
    Packed24BitSample& operator=(int32_t v) {
        store(v);
        return *this;
    }
    Packed24BitSample& operator=(float v) {
        store(truncate(v));
        return *this;
    }
    Packed24BitSample& operator=(double v) {
        store(truncate(v));
        return *this;
    }

    operator int32_t() const { return value(); }
    operator float() const { return static_cast<float>(value()); }
    operator double() const { return static_cast<double>(value()); }

    bool operator==(const Packed24BitSample& o) const {
        return iBytes[0] == o.iBytes[0] && iBytes[1] == o.iBytes[1] && iBytes[2] == o.iBytes[2];
    }
    bool operator!=(const Packed24BitSample& o) const { return !(*this == o); }
    bool operator<(const Packed24BitSample& o) const { return value() < o.value(); }
    bool operator<=(const Packed24BitSample& o) const { return value() <= o.value(); }
    bool operator>(const Packed24BitSample& o) const { return value() > o.value(); }
    bool operator>=(const Packed24BitSample& o) const { return value() >= o.value(); }

    // Against a 32-bit integer the argument is compared in full, not reduced to 24 bits.
    bool operator==(int32_t v) const { return value() == v; }
    bool operator!=(int32_t v) const { return value() != v; }
    bool operator<(int32_t v) const { return value() < v; }
    bool operator<=(int32_t v) const { return value() <= v; }
    bool operator>(int32_t v) const { return value() > v; }
    bool operator>=(int32_t v) const { return value() >= v; }

    Packed24BitSample operator-() const { return Packed24BitSample(wrapNeg(value())); }
    Packed24BitSample& operator+=(int32_t v) {
        store(static_cast<int32_t>(static_cast<uint32_t>(value()) + static_cast<uint32_t>(v)));
        return *this;
    }
    Packed24BitSample& operator-=(int32_t v) {
        store(static_cast<int32_t>(static_cast<uint32_t>(value()) - static_cast<uint32_t>(v)));
        return *this;
    }
    // Shift counts are taken modulo 32.
    Packed24BitSample operator>>(int32_t n) const { return Packed24BitSample(value() >> (n & 31)); }
    Packed24BitSample operator<<(int32_t n) const {
        return Packed24BitSample(static_cast<int32_t>(static_cast<uint32_t>(value()) << (n & 31)));
    }
    // The product wraps modulo 2^32 and is not reduced to 24 bits.
    int32_t operator*(int32_t v) const {
        return static_cast<int32_t>(static_cast<uint32_t>(value()) * static_cast<uint32_t>(v));
    }
    // Truncates toward zero; a zero divisor is the caller's fault.
    int32_t operator/(int32_t v) const { return value() / v; }

    void EndianSwap() {
        const uint8_t t = iBytes[0];
        iBytes[0] = iBytes[2];
        iBytes[2] = t;
    }
    Packed24BitSample GetEndianSwapped() const {
        Packed24BitSample s(*this);
        s.EndianSwap();
        return s;
    }

private:
    int32_t value() const {
        return static_cast<int32_t>(static_cast<int8_t>(iBytes[2])) * 65536 + iBytes[1] * 256 + iBytes[0];
    }
    void store(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        iBytes[0] = static_cast<uint8_t>(u);
        iBytes[1] = static_cast<uint8_t>(u >> 8);
        iBytes[2] = static_cast<uint8_t>(u >> 16);
    }
    static int32_t wrapNeg(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }
    // Toward zero; outside the 32-bit range or NaN gives 0.
    template <class F>
    static int32_t truncate(F v) {
        if (!(v >= static_cast<F>(-2147483648.0) && v < static_cast<F>(2147483648.0))) return 0;
        return static_cast<int32_t>(v);
    }

    uint8_t iBytes[3];
};
static_assert(sizeof(Packed24BitSample) == 3, "Packed24BitSample is three bytes");
static_assert(alignof(Packed24BitSample) == 1, "Packed24BitSample is byte aligned");
static_assert(std::is_trivially_copyable<Packed24BitSample>::value, "Packed24BitSample copies as bytes");

KIV_API_END
