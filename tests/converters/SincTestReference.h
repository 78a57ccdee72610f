// A plain statement of the windowed-sinc conversion over a whole stream held in memory: the
// filter in its natural symmetric order and, per output, the Q taps of its exact input sample
// and phase summed in order. Samples before the stream and past its end are zeros.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace convtest {

struct RefFilter {
    int32_t q = 0;
    int32_t phases = 0;
    std::vector<double> points;  // point c + i lies i / phases input samples from the centre
};

inline RefFilter MakeRefFilter(int32_t q, int32_t src, int32_t dest) {
    int64_t a = src, b = dest;
    while (b) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    RefFilter f;
    f.q = q;
    f.phases = static_cast<int32_t>(dest / a < 512 ? dest / a : 512);
    const int32_t build = (q + 2) * f.phases;
    f.points.assign(build % 2 ? build : build + 1, 0.0);
    const double pi = 3.141592653589793;
    const double cutoff = std::fmin(1.0, static_cast<double>(dest) / static_cast<double>(src));
    const int32_t c = build / 2;
    f.points[c] = cutoff;
    for (int32_t i = 1; i <= c; ++i) {
        const double t = i * pi / f.phases;
        const double w = std::fmin(2.0 * t / (q + 2), pi);
        const double window = 0.42 + 0.5 * std::cos(w) + 0.08 * std::cos(2.0 * w);
        f.points[c - i] = f.points[c + i] = window * cutoff * std::sin(t * cutoff) / (t * cutoff);
    }
    return f;
}

inline int32_t RefRoundAndLimit(double sum, int32_t lo, int32_t hi) {
    const double v = std::trunc(sum + 0.5);
    if (v > hi) return hi;
    if (v < lo) return lo;
    return static_cast<int32_t>(v);
}

// Outputs 0 ... count - 1 of the stream x at src -> dest.
inline std::vector<int32_t> RefSincOutputs(const RefFilter& f, int32_t src, int32_t dest, const std::vector<int32_t>& x,
                                           int64_t count, int32_t lo, int32_t hi) {
    std::vector<int32_t> out;
    const int64_t half = f.q / 2;
    const int64_t n = static_cast<int64_t>(x.size());
    for (int64_t k = 0; k < count; ++k) {
        // Output k lies k * src / dest input samples in: input i0 and phase p of L.
        const int64_t pos = k * src;
        const int64_t i0 = pos / dest;
        const int64_t p = pos % dest * f.phases / dest;
        double sum = 0.0;
        for (int64_t j = 1; j <= f.q; ++j) {
            const int64_t idx = i0 - half + j - 1;
            const double v = (idx >= 0 && idx < n) ? static_cast<double>(x[static_cast<size_t>(idx)]) : 0.0;
            sum += v * f.points[static_cast<size_t>(j * f.phases - p)];
        }
        out.push_back(RefRoundAndLimit(sum, lo, hi));
    }
    return out;
}

}  // namespace convtest
