// Equaliser filter design: one band description turned into the coefficients of one
// second-order section, and the combined magnitude response of several bands for display.
#pragma once

#include <cstdint>

#include "KIVExport.h"

KIV_API_BEGIN

// Band kinds of kivFilterSpec_t::type.
enum kivFilterType_t : int32_t {
    kKivFilterNone = 0,       // pass-through
    kKivFilterPeaking = 1,    // peaking band: gain at frequency, width frequency / Q
    kKivFilterLowShelf = 2,   // gain at 0 Hz, unity at half the sample rate
    kKivFilterHighShelf = 3,  // unity at 0 Hz, gain at half the sample rate
    kKivFilterLowPass = 4,    // second-order, 3 dB down at frequency
    kKivFilterHighPass = 5,   // second-order, 3 dB down at frequency
    kKivFilterNotch = 6       // zero at frequency, width frequency / Q
};

// One equaliser band, 16 bytes.
struct kivFilterSpec_t {
    int32_t type;       // a kivFilterType_t value
    int32_t frequency;  // centre or corner frequency in thousandths of a hertz
    int32_t gain;       // hundredths of a decibel (peaking band and shelves only)
    int32_t bandwidth;  // Q in thousandths; the band is frequency / Q wide (peaking band, notch)
};
static_assert(sizeof(kivFilterSpec_t) == 16, "kivFilterSpec_t is four 32-bit fields");

// Coefficient sets that KIVDesignFilter produces.
enum kivFiltDesignType_t : int32_t {
    // form 0: c = b0, b1, b2, a1, a2 of (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2),
    // the order the biquad cascade routine consumes (after conversion to float)
    kKivFiltDesignDirect = 0,
    // form 1: c0 = -a1/2, c1 = a1^2/4 - a2 (poles at c0 +- sqrt(c1)),
    // c2 = (b2 - a2 b0) - (b1 - a1 b0) a1/2, c3 = b1 - a1 b0, c4 = b0, so that
    // H(z) = c4 + (c3 (z - c0) + c2) / ((z - c0)^2 - c1)
    kKivFiltDesignTransformed = 1
};

struct kivFilterDesign_t {
    int32_t form;  // 0 or 1, as kivFiltDesignType_t
    double c[5];
};

// Designs one section for the sample rate in hertz. Raises XError:
//   "KIV_UNKNOWN_FILTTYPE"  type outside 0..6
//   "KIV_FILTGAIN_BOUNDS"   ("int32 gain") peaking band or shelf with a gain at or below
//                           -100 dB or at or above +120 dB
//   "KIV_FILTDESIGN_NOT_FINITE" ("int32 type", "int32 frequency", "int32 bandwidth") the
//                           parameters admit no finite section at this rate (a peaking band or
//                           notch at 0 Hz or too narrow to resolve, a rate of 0 or NaN)
//   "KIV_UNKNOWN_DSGNTYPE"  design outside 0..1
// Allocates nothing unless it raises.
kivFilterDesign_t KIVDesignFilter(kivFilterSpec_t spec, kivFiltDesignType_t design, double sampleRate);

// Writes nPoints levels of the summed response, in decibels times scale, of nSpecs (1 to 9)
// bands at frequencies spaced geometrically from fLow towards fHigh (point i at
// fLow * ratio^i, ratio = (fHigh / fLow)^(1 / nPoints)); *ratioOut gets the ratio when not
// null. Levels are truncated toward zero and held to -32768..32767. With fLow of 0 the ratio is
// infinite and every point shows the response at 0 Hz. Bands of type 0 add nothing.
// Raises XError, before writing anything, with the codes "Number of plot pts = 0",
// "Bad number of filter specs", "Bad frequency arguments", "Plot return buffer NULL",
// "Filter spec pointer NULL" (checked in that order), or any code of KIVDesignFilter;
// "Filter plot zero divide" (a band with a pole on the unit circle at a plotted frequency)
// leaves the points before it written. Allocates nothing unless it raises.
void KIVPlotFilter(short* out, int nPoints, const kivFilterSpec_t* specs, int nSpecs, float scale,
                   float fLow, float fHigh, float sampleRate, float* ratioOut);

KIV_API_END
