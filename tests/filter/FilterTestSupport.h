// Helpers of the filter tests: building band descriptions in natural units and an
// evaluation of a section's magnitude response straight from its transfer function.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>

#include "KIVFilterDesign.h"

namespace filtertest {

constexpr double kPi = 3.14159265358979323846;

inline kivFilterSpec_t Band(int32_t type, double hz, double db = 0.0, double q = 1.0) {
    kivFilterSpec_t s;
    s.type = type;
    s.frequency = static_cast<int32_t>(std::lround(hz * 1000.0));
    s.gain = static_cast<int32_t>(std::lround(db * 100.0));
    s.bandwidth = static_cast<int32_t>(std::lround(q * 1000.0));
    return s;
}

// H(e^jw) of a form-0 design at frequency hz.
inline std::complex<double> Response(const kivFilterDesign_t& d, double hz, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / fs);  // z^-1
    const std::complex<double> z2 = z1 * z1;
    return (d.c[0] + d.c[1] * z1 + d.c[2] * z2) / (1.0 + d.c[3] * z1 + d.c[4] * z2);
}

inline double ResponseDb(const kivFilterDesign_t& d, double hz, double fs) {
    return 20.0 * std::log10(std::abs(Response(d, hz, fs)));
}

inline uint64_t Bits(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

}  // namespace filtertest
