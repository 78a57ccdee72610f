// The equaliser's magnitude response, from the library's plot function, as an SVG file with
// labelled axes: frequency on a logarithmic scale, level in dB.
#pragma once

#include <string>
#include <vector>

#include "KIVFilterDesign.h"

namespace kivplay {

// The SVG document for the bands at the sample rate. Raises what KIVPlotFilter raises.
std::string EqResponseSvg(const std::vector<kivFilterSpec_t>& bands, double sampleRate);
// Writes it to path; false with why set when the file cannot be written.
bool WriteEqPlot(const std::string& path, const std::vector<kivFilterSpec_t>& bands, double sampleRate,
                 std::string& why);

}  // namespace kivplay
