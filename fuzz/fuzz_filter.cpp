// Filter design and response plot with fuzzed band descriptions, design forms, sample rates,
// point counts, scales and frequency ranges. Each call must raise an XError or give finite
// coefficients; a plot writes exactly nPoints levels into a buffer of that size.
#include <cmath>
#include <cstdint>
#include <memory>

#include "FuzzInput.h"
#include "KIVFilterDesign.h"
#include "XError.h"

namespace {

using kivfuzz::Fail;
using kivfuzz::Input;

// Builds a band whose fields are each drawn mostly from a bounded range and sometimes from all of
// int32, so one wild field can meet three ordinary ones. The largest product for the frequency,
// 24000 * 1000, fits in 32 bits.
kivFilterSpec_t spec(Input& in) {
    kivFilterSpec_t s;
    const uint8_t tag = in.U8();
    s.type = tag < 240 ? tag % 7 : in.I32();
    const uint8_t f = in.U8();
    s.frequency = f < 200 ? in.Range(0, 24000) * 1000 : (f < 230 ? in.Range(0, 1000) : in.I32());
    const uint8_t g = in.U8();
    s.gain = g < 200 ? in.Range(-12000, 14000) : in.I32();
    const uint8_t b = in.U8();
    s.bandwidth = b < 200 ? in.Range(0, 20000) : in.I32();
    return s;
}

double rate(Input& in) {
    static const double rates[] = {44100.0, 48000.0, 96000.0, 8000.0, 1.0, 0.0, -48000.0, 1e-300, 1e300};
    const uint8_t tag = in.U8();
    // Tags below 200 use the four ordinary rates only. Tags 200 to 239 use the whole table: 204 %
    // 9 = 6 picks -48000.
    if (tag < 200) return rates[tag % 4];
    if (tag < 240) return rates[tag % 9];
    return in.Real(1e6);
}

// Designs one filter. An XError ends the case; a returned design must carry the form asked for,
// even one outside 0 and 1, and finite coefficients.
void design(Input& in) {
    const kivFilterSpec_t s = spec(in);
    const int32_t form = in.U8() < 240 ? in.U8() % 2 : in.I32();
    const double sr = rate(in);
    kivfuzz::Trace::Get().Add("KIVDesignFilter({%d, %d, %d, %d}, %d, %a)", s.type, s.frequency, s.gain, s.bandwidth,
                              form, sr);
    kivFilterDesign_t d;
    try {
        d = KIVDesignFilter(s, static_cast<kivFiltDesignType_t>(form), sr);
    } catch (const XError&) {
        return;
    }
    if (d.form != form) Fail("design form differs", d.form, form);
    for (double c : d.c)
        if (!std::isfinite(c)) Fail("KIVDesignFilter returned a coefficient that is not finite", s.type, s.frequency);
}

void plot(Input& in) {
    const int nSpecs = in.U8() < 230 ? in.Range(1, 9) : in.Range(-1, 12);
    kivFilterSpec_t specs[12];
    // All 12 entries are filled whatever nSpecs is. A call that wrongly accepts 10 to 12 bands
    // then still reads initialised memory inside the array, and the check after the call reports
    // it.
    for (int i = 0; i < 12; ++i) specs[i] = spec(in);
    const int nPoints = in.U8() < 230 ? in.Range(1, 300) : in.Range(-2, 0);
    const float scale = in.U8() < 220 ? 10.0f : in.RealF(1000.0f);
    const float fLow = in.U8() < 200 ? float(in.Range(0, 100)) : in.RealF(1e5f);
    const float fHigh = in.U8() < 200 ? float(in.Range(1000, 30000)) : in.RealF(1e5f);
    const float sr = static_cast<float>(rate(in));
    const bool nullOut = in.U8() >= 250, nullSpecs = in.U8() >= 250;
    kivfuzz::Trace::Get().Add("KIVPlotFilter(nPoints %d, nSpecs %d, scale %a, fLow %a, fHigh %a, rate %a)", nPoints,
                              nSpecs, double(scale), double(fLow), double(fHigh), double(sr));
    // Exactly nPoints elements on the heap, so that one level too many is a heap fault. A count of
    // zero or less still gets one element.
    std::unique_ptr<short[]> out(new short[size_t(nPoints > 0 ? nPoints : 1)]);
    float ratio = 0.0f;
    try {
        KIVPlotFilter(nullOut ? nullptr : out.get(), nPoints, nullSpecs ? nullptr : specs, nSpecs, scale, fLow, fHigh,
                      sr, &ratio);
    } catch (const XError&) {
        return;
    }
    // Reached only when the call returned normally, so each of these arguments should have raised
    // an XError before.
    if (nPoints < 1 || nSpecs < 1 || nSpecs > 9 || nullOut || nullSpecs)
        Fail("KIVPlotFilter accepted a bad argument", nPoints, nSpecs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    kivfuzz::Trace::Get().Clear();
    // Up to eight calls share one input and one Trace, which therefore lists the calls that led up
    // to a failure.
    for (int i = 0; i < 8 && !in.Done(); ++i) {
        if (in.U8() & 1)
            plot(in);
        else
            design(in);
    }
    return 0;
}
