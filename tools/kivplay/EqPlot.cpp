// SVG rendering of the equaliser response.
#include "EqPlot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace kivplay {
namespace {
constexpr int kPoints = 400;
constexpr double kLeft = 70, kTop = 30, kWidth = 640, kHeight = 300;
constexpr float kScale = 100.0f;  // the plot's levels come in hundredths of a dB
}  // namespace

// Has KIVPlotFilter fill the levels between 10 Hz and half the sample rate, then builds the whole
// SVG text in memory. The rate must be above 20 Hz, or the logarithmic axis has no width.
std::string EqResponseSvg(const std::vector<kivFilterSpec_t>& bands, double sampleRate) {
    const float fLow = 10.0f;
    const float fHigh = static_cast<float>(sampleRate / 2.0);
    std::vector<short> levels(kPoints);
    float ratio = 0;
    KIVPlotFilter(levels.data(), kPoints, bands.data(), static_cast<int>(bands.size()), kScale, fLow, fHigh,
                  static_cast<float>(sampleRate), &ratio);

    // Both limits start at 0, so the 0 dB line is inside the plot even when every level lies on
    // one side of it.
    double lo = 0, hi = 0;
    for (short v : levels) {
        lo = std::min(lo, v / 100.0);
        hi = std::max(hi, v / 100.0);
    }
    // Whole 6 dB steps, at least +-12 dB.
    lo = std::min(-12.0, std::floor(lo / 6.0) * 6.0);
    // A peak of 13.4 dB rounds up to 18, while one of 3 dB gives 6 and is then raised to 12.
    hi = std::max(12.0, std::ceil(hi / 6.0) * 6.0);
    const double logLo = std::log10(fLow), logHi = std::log10(fHigh);
    // Equal frequency ratios take equal widths. At 48000 Hz the axis ends at 24000, and 1000 Hz
    // lands at about 70 + 2 / 3.38 * 640 = 449.
    const auto x = [&](double f) { return kLeft + (std::log10(f) - logLo) / (logHi - logLo) * kWidth; };
    // SVG y grows downwards, so the highest level sits at the top: with limits of +-12 dB, 12 maps
    // to 30, 0 to 180 and -12 to 330.
    const auto y = [&](double db) { return kTop + (hi - db) / (hi - lo) * kHeight; };

    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kLeft + kWidth + 30 << "\" height=\""
      << kTop + kHeight + 60 << "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" fill=\"white\" stroke=\"black\"/>\n";
    // Decade and 2-5 grid lines with their frequencies.
    for (double dec = 1; dec <= 100000; dec *= 10) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double f = dec * m;
            // The loops run wider than the axis; at 48000 Hz the lines kept go from 10 to 20k.
            if (f < fLow || f > fHigh) continue;
            const double gx = x(f);
            s << "<line x1=\"" << gx << "\" y1=\"" << kTop << "\" x2=\"" << gx << "\" y2=\"" << kTop + kHeight
              << "\" stroke=\"#ddd\"/>\n";
            char label[16];
            if (f >= 1000)
                std::snprintf(label, sizeof label, "%gk", f / 1000);
            else
                std::snprintf(label, sizeof label, "%g", f);
            s << "<text x=\"" << gx << "\" y=\"" << kTop + kHeight + 16 << "\" text-anchor=\"middle\">" << label
              << "</text>\n";
        }
    }
    // The limits are whole multiples of 6, so db reaches 0 exactly and the comparison that darkens
    // that line holds.
    for (double db = lo; db <= hi + 1e-9; db += 6) {
        const double gy = y(db);
        s << "<line x1=\"" << kLeft << "\" y1=\"" << gy << "\" x2=\"" << kLeft + kWidth << "\" y2=\"" << gy
          << "\" stroke=\"" << (db == 0 ? "#999" : "#ddd") << "\"/>\n";
        s << "<text x=\"" << kLeft - 6 << "\" y=\"" << gy + 4 << "\" text-anchor=\"end\">" << db << "</text>\n";
    }
    s << "<text x=\"" << kLeft + kWidth / 2 << "\" y=\"" << kTop + kHeight + 40
      << "\" text-anchor=\"middle\">Frequency (Hz)</text>\n";
    s << "<text x=\"18\" y=\"" << kTop + kHeight / 2 << "\" text-anchor=\"middle\" transform=\"rotate(-90 18 "
      << kTop + kHeight / 2 << ")\">Level (dB)</text>\n";
    s << "<polyline fill=\"none\" stroke=\"#c03\" stroke-width=\"2\" points=\"";
    double f = fLow;
    // The frequencies are rebuilt by repeated multiplication with the ratio KIVPlotFilter
    // returned, which gives even steps on the logarithmic axis.
    for (int i = 0; i < kPoints; ++i, f *= ratio) s << x(f) << "," << y(levels[static_cast<size_t>(i)] / 100.0) << " ";
    s << "\"/>\n</svg>\n";
    return s.str();
}

// Sets why only when it returns false; a failed write can leave a partial file behind.
bool WriteEqPlot(const std::string& path, const std::vector<kivFilterSpec_t>& bands, double sampleRate,
                 std::string& why) {
    const std::string svg = EqResponseSvg(bands, sampleRate);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        why = std::strerror(errno);
        return false;
    }
    const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    // Kept because fclose may change errno before the reason for a short write is read.
    const int saved = errno;
    // fclose comes first in the condition so that the file is closed after a failed write too. Its
    // own result counts because buffered data may reach the disk only here.
    if (std::fclose(f) != 0 || !ok) {
        why = std::strerror(ok ? errno : saved);
        return false;
    }
    return true;
}

}  // namespace kivplay
