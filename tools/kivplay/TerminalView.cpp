// Progress bar and peak meters of the host.
#include "TerminalView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>

namespace kivplay {

// Full scale, 32768, gives 0 dB and half of it, 16384, about -6.02. Zero or less has no logarithm
// and gets -120, below the roughly -90.3 dB of the smallest positive peak, 1.
double PeakDb(int32_t peak) {
    if (peak <= 0) return -120.0;
    return 20.0 * std::log10(static_cast<double>(peak) / 32768.0);
}

std::string FormatTime(double seconds) {
    // The negated test also catches NaN, which a plain "< 0" would let through to the integer
    // cast.
    if (!(seconds >= 0)) seconds = 0;
    // Rounding comes before the split into fields so that it carries: 59.96 s becomes 600 tenths
    // and prints 01:00.0, not 00:60.0.
    const int64_t tenths = static_cast<int64_t>(seconds * 10.0 + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>((tenths / 10) % 60), static_cast<long long>(tenths % 10));
    return buf;
}

TerminalView::TerminalView(FILE* stream, bool quiet, bool tty) : iStream(stream), iQuiet(quiet), iTty(tty) {}

bool TerminalView::StreamIsTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

int TerminalView::TerminalWidth(FILE* stream) {
    winsize ws{};
    // A width under 40 columns is treated like a failed query and also yields 80.
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 40) return ws.ws_col;
    return 80;
}

void TerminalView::Update(double fraction, double elapsed, double total, const MeterReading& m) {
    if (iQuiet) return;
    if (fraction < 0) fraction = 0;
    if (fraction > 1) fraction = 1;
    if (!iTty) {
        // A line per quarter done, none redrawn.
        const int quarter = static_cast<int>(fraction * 4.0 + 1e-9);
        // The first call prints the 0% line; a jump from 10% to 80% prints only the 75% line.
        if (quarter < iNextQuarter) return;
        std::fprintf(iStream, "kivplay: %3d%%  %s / %s  peak %.1f dBFS  clips %lld\n", quarter * 25,
                     FormatTime(elapsed).c_str(), FormatTime(total).c_str(), PeakDb(m.heldPeak),
                     static_cast<long long>(m.clips));
        iNextQuarter = quarter + 1;
        std::fflush(iStream);
        return;
    }
    constexpr int kBar = 16;
    std::string line = "\r[";
    const int filled = static_cast<int>(fraction * kBar);
    for (int i = 0; i < kBar; ++i) line += i < filled ? '#' : '.';
    line += "] " + FormatTime(elapsed) + " / " + FormatTime(total) + " ";
    // Meters from -60 dBFS to full scale, as wide as the terminal leaves room for: bars of up
    // to ten cells (6 dB each), or one level character per channel when there are many.
    const int fixed = static_cast<int>(line.size()) + 22;  // the carriage return takes no column; the tail 23
    const int n = static_cast<int>(m.recent.size());
    // The 1 taken off is each meter's leading space: 80 columns, 60 of them fixed, and two
    // channels give 20 / 2 - 1 = 9 cells.
    int cells = n > 0 ? (TerminalWidth(iStream) - fixed) / n - 1 : 0;
    if (cells > 10) cells = 10;
    if (cells < 1) cells = 1;
    static const char kLevels[] = " .:-=+*#%@";
    for (int c = 0; c < n; ++c) {
        const double db = PeakDb(m.recent[static_cast<size_t>(c)]);
        // Peak 16384 gives 53.98 / 6, cut to level 8; with 9 cells, 8 * 9 / 10 lights 7.
        const int level = db <= -60 ? 0 : db >= 0 ? 10 : static_cast<int>((db + 60.0) / 6.0);
        if (cells == 1) {
            // The table ends at index 9, so level 10 shares its last character.
            line += kLevels[level > 9 ? 9 : level];
        } else {
            line += ' ';
            const int lit = level * cells / 10;
            for (int i = 0; i < cells; ++i) line += i < lit ? '|' : ' ';
        }
        if (m.recent[static_cast<size_t>(c)] > 32767) line += '!';
    }
    char tail[64];
    // The closing escape sequence erases to the end of the line, so a shorter redraw leaves no
    // remains.
    std::snprintf(tail, sizeof tail, " peak %5.1f dB clips %lld\x1b[K", PeakDb(m.heldPeak),
                  static_cast<long long>(m.clips));
    line += tail;
    std::fputs(line.c_str(), iStream);
    std::fflush(iStream);
    iDrawn = true;
}

void TerminalView::Finish() {
    // Clearing iDrawn below makes a repeated call write nothing until Update draws again.
    if (iQuiet || !iTty || !iDrawn) return;
    std::fputs("\n", iStream);
    std::fflush(iStream);
    iDrawn = false;
}

}  // namespace kivplay
