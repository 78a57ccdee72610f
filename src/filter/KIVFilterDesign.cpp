// Biquad design of the equaliser band kinds, and the plot of the summed magnitude response of
// up to nine bands. Every expression keeps the order of operations it is written in: the
// coefficients are fixed to the bit.
#include "KIVFilterDesign.h"

#include <cmath>
#include <limits>

#include "XError.h"
#include "filter/KivDecibelTable.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;
// 2 - sqrt(2) and 2 + sqrt(2) of the low- and high-pass; the first is short of full double
// precision, and the designs keep it so.
constexpr double kTwoMinusSqrt2 = 0.5857864376269;
constexpr double kTwoPlusSqrt2 = 3.4142135623731003;

constexpr int kMaxPlotSpecs = 9;

struct Section {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;  // pass-through
};

// Second-order low-pass (s = +1) or high-pass (s = -1) with its 3 dB point at f. The high-pass
// is the low-pass at fs/2 - f with z replaced by -z.
Section designPass(double f, double fs, double s) {
    const double fp = s > 0.0 ? f : fs / 2.0 - f;
    const double t = std::tan(kPi * fp / fs - kPi / 4.0);
    const double k = 1.0 / (t * t * kTwoMinusSqrt2 + kTwoPlusSqrt2);
    const double g0 = (t + 1.0) * (t + 1.0) * k;
    Section r;
    r.b0 = g0;
    r.b1 = 2.0 * g0 * s;
    r.b2 = g0;
    r.a1 = 8.0 * t * k * s;
    r.a2 = (t * t * kTwoPlusSqrt2 + kTwoMinusSqrt2) * k;
    return r;
}

// Terms shared by the notch and the peaking band: nu = f / fs is the centre, the width is
// nu / Q, held so that the band's upper edge stays at or below 0.49 fs.
struct BandTerms {
    double t, T, U, v;
};

BandTerms bandTerms(double nu, double q) {
    double w = nu / q;
    if (nu + w > 0.49) w = 0.49 - nu;
    if (w > 0.49) w = 0.49;
    BandTerms b;
    b.t = std::tan((nu - 0.25) * kPi);
    b.T = b.t * b.t;
    b.U = b.T + 1.0;
    const double c = std::cos(2.0 * kPi * w);
    b.v = -(c - 2.0 * b.T + b.T * b.T * c) / (std::sqrt(1.0 - c * c) * (1.0 - b.T) * b.U);
    return b;
}

Section designNotch(double nu, double q) {
    const BandTerms b = bandTerms(nu, q);
    const double r = (std::sqrt(b.v * b.v + 1.0) + b.v) * (1.0 - b.T);
    const double k = 1.0 / (r + b.U);
    Section s;
    s.b0 = b.U * k;
    s.b1 = 4.0 * b.t * k;
    s.b2 = b.U * k;
    s.a1 = 4.0 * b.t * k;
    s.a2 = (b.U - r) * k;
    return s;
}

// Gain at the band edges: half the gain in decibels for small gains, else 3 dB short of it.
double bandEdgeGain(double linear, double db) {
    if (-6.0 < db && db < 6.0) return std::sqrt(linear);
    return linear > 1.0 ? linear / kSqrt2 : linear * kSqrt2;
}

Section designPeaking(double nu, double q, double g, double gDb) {
    const BandTerms b = bandTerms(nu, q);
    const double B = bandEdgeGain(g, gDb);
    double x = b.v + std::sqrt(b.v * b.v + 1.0);
    // A vanishing G^2 - B^2 leaves the width term as it is (a flat band: G = B = 1).
    if (!(std::fabs(g * g - B * B) < 1e-10)) x = std::sqrt(x * x * (B * B - 1.0) / (g * g - B * B));
    const double r = x * (1.0 - b.T);
    const double p = x * g * (1.0 - b.T);
    const double k = 1.0 / (r + b.U);
    Section s;
    s.b0 = (p + b.U) * k;
    s.b1 = 4.0 * b.t * k;
    s.b2 = (b.U - p) * k;
    s.a1 = 4.0 * b.t * k;
    s.a2 = (b.U - r) * k;
    return s;
}

// Low shelf (s = +1: gain g at 0 Hz, 1 at fs/2) or high shelf (s = -1: the reverse).
Section designShelf(double f, double fs, double g, double gDb, double s) {
    const double B = bandEdgeGain(g, gDb);
    const double omega = 2.0 * kPi * f / fs;
    const double e = std::fabs(g * g - B * B) < 1e-6 ? 1.0 : std::pow((B * B - 1.0) / (g * g - B * B), 0.25);
    const double h = std::sqrt(g) * e;
    const double t = std::tan(omega / 2.0 - kPi / 4.0);
    const double P = (t + 1.0) * (t + 1.0);
    const double M = (t - 1.0) * (t - 1.0);
    const double E = (1.0 - t * t) * kSqrt2 * h;
    const double F = (1.0 - t * t) * kSqrt2 * e;
    const double A = h * h;
    const double D = e * e;
    double n0, n1, n2, z0, z1, z2;
    if (s > 0.0) {
        n0 = P * A + E + M;
        n1 = 2.0 * (P * A - M);
        n2 = P * A - E + M;
        z0 = P * D + F + M;
        z1 = 2.0 * (P * D - M);
        z2 = P * D - F + M;
    } else {
        n0 = M * A + E + P;
        n1 = -2.0 * (M * A - P);
        n2 = M * A - E + P;
        z0 = M * D + F + P;
        z1 = -2.0 * (M * D - P);
        z2 = M * D - F + P;
    }
    Section r;
    r.b0 = n0 / z0;
    r.b1 = n1 / z0;
    r.b2 = n2 / z0;
    r.a1 = z1 / z0;
    r.a2 = z2 / z0;
    return r;
}

double gainToLinear(int32_t gain) {
    if (!kivfilter::GainInTables(gain)) XRaise("KIV_FILTGAIN_BOUNDS", XInt32{"gain"}, gain);
    return kivfilter::DecibelsToLinear(gain);
}

Section designSection(const kivFilterSpec_t& band, double fs) {
    const double f = band.frequency / 1000.0;
    const double q = band.bandwidth / 1000.0;
    const double gDb = band.gain / 100.0;
    const double nu = f / fs;
    switch (band.type) {
        case kKivFilterNone:
            return Section();
        case kKivFilterPeaking:
            return designPeaking(nu, q, gainToLinear(band.gain), gDb);
        case kKivFilterLowShelf:
            return designShelf(f, fs, gainToLinear(band.gain), gDb, 1.0);
        case kKivFilterHighShelf:
            return designShelf(f, fs, gainToLinear(band.gain), gDb, -1.0);
        case kKivFilterLowPass:
            return designPass(f, fs, 1.0);
        case kKivFilterHighPass:
            return designPass(f, fs, -1.0);
        case kKivFilterNotch:
            return designNotch(nu, q);
        default:
            XRaise("KIV_UNKNOWN_FILTTYPE");
    }
}

// Level of one plot point: truncated toward zero, held to the 16-bit range (a deep notch
// reaches -inf dB); no level is defined for NaN, which plots as 0.
short plotLevel(float v) {
    if (v != v) return 0;
    if (v <= -32768.0f) return -32768;
    if (v >= 32767.0f) return 32767;
    return static_cast<short>(static_cast<int32_t>(v));
}

}  // namespace

kivFilterDesign_t KIVDesignFilter(kivFilterSpec_t spec, kivFiltDesignType_t design, double sampleRate) {
    const Section s = designSection(spec, sampleRate);
    if (design != kKivFiltDesignDirect && design != kKivFiltDesignTransformed)
        XRaise("KIV_UNKNOWN_DSGNTYPE");

    kivFilterDesign_t d;
    if (design == kKivFiltDesignDirect) {
        d.form = 0;
        d.c[0] = s.b0;
        d.c[1] = s.b1;
        d.c[2] = s.b2;
        d.c[3] = s.a1;
        d.c[4] = s.a2;
    } else {
        d.form = 1;
        d.c[0] = -s.a1 / 2.0;
        d.c[1] = s.a1 * s.a1 / 4.0 - s.a2;
        d.c[2] = (s.b2 - s.a2 * s.b0) - (s.b1 - s.a1 * s.b0) * s.a1 / 2.0;
        d.c[3] = s.b1 - s.a1 * s.b0;
        d.c[4] = s.b0;
    }
    // Degenerate parameters (a band centred on 0 Hz or too narrow for cos(2 pi w) to differ
    // from 1, a rate of 0) give NaN or infinite coefficients, which would ruin every sample
    // that passes through the section.
    for (double c : d.c) {
        if (!std::isfinite(c))
            XRaise("KIV_FILTDESIGN_NOT_FINITE", XInt32{"type"}, spec.type, XInt32{"frequency"}, spec.frequency,
                   XInt32{"bandwidth"}, spec.bandwidth);
    }
    return d;
}

void KIVPlotFilter(short* out, int nPoints, const kivFilterSpec_t* specs, int nSpecs, float scale, float fLow,
                   float fHigh, float sampleRate, float* ratioOut) {
    if (nPoints < 1) XRaise("Number of plot pts = 0");
    if (nSpecs < 1 || nSpecs > kMaxPlotSpecs) XRaise("Bad number of filter specs");
    // Written so that a NaN argument fails too. The upper limit is twice the rate, not half:
    // points above half the rate show the response mirrored.
    if (fLow < 0.0f || !(fHigh > fLow) || !(static_cast<double>(fHigh) < 2.0 * static_cast<double>(sampleRate)))
        XRaise("Bad frequency arguments");
    if (out == nullptr) XRaise("Plot return buffer NULL");
    if (specs == nullptr) XRaise("Filter spec pointer NULL");

    // |B(e^jw)|^2 = p0 + p1 cos w + p2 cos 2w over |A(e^jw)|^2 = q0 + q1 cos w + q2 cos 2w.
    // All bands are designed before the first point is written, so a bad band refuses the plot.
    struct Terms {
        double p0, p1, p2, q0, q1, q2;
    } terms[kMaxPlotSpecs];
    int nTerms = 0;
    for (int i = 0; i < nSpecs; ++i) {
        const kivFilterDesign_t d = KIVDesignFilter(specs[i], kKivFiltDesignDirect, sampleRate);
        if (specs[i].type == kKivFilterNone) continue;
        const double b0 = d.c[0], b1 = d.c[1], b2 = d.c[2], a1 = d.c[3], a2 = d.c[4];
        Terms& t = terms[nTerms++];
        t.p0 = b0 * b0 + b1 * b1 + b2 * b2;
        t.p1 = 2.0 * b1 * (b0 + b2);
        t.p2 = 2.0 * b0 * b2;
        t.q0 = 1.0 + a1 * a1 + a2 * a2;
        t.q1 = 2.0 * a1 * (1.0 + a2);
        t.q2 = 2.0 * a2;
    }

    // From 0 Hz no geometric spacing exists (the ratio is infinite): every point shows 0 Hz.
    const bool fromDc = fLow == 0.0f;
    const double ratio = fromDc ? std::numeric_limits<double>::infinity()
                                : std::pow(static_cast<double>(fHigh) / static_cast<double>(fLow), 1.0 / nPoints);
    double omega = 2.0 * kPi * static_cast<double>(fLow / sampleRate);
    for (int i = 0; i < nPoints; ++i) {
        const double c1 = std::cos(omega);
        const double c2 = std::cos(2.0 * omega);
        float sum = 0.0f;
        for (int j = 0; j < nTerms; ++j) {
            const Terms& t = terms[j];
            const double den = t.q0 + t.q1 * c1 + t.q2 * c2;
            if (den == 0.0) XRaise("Filter plot zero divide");
            const double num = t.p0 + t.p1 * c1 + t.p2 * c2;
            // Both are squared magnitudes; a negative value is the rounding residue of one
            // next to zero (a notch, or a pole on the unit circle), and its size is kept.
            sum += static_cast<float>(10.0 * std::log10(std::fabs(num) / std::fabs(den)));
        }
        out[i] = plotLevel(scale * sum);
        if (!fromDc) omega *= ratio;
    }
    if (ratioOut != nullptr) *ratioOut = static_cast<float>(ratio);
}
