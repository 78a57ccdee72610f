// The host's progress display on standard error: on a terminal a bar with elapsed and total
// time and per-channel peak meters redrawn in place; otherwise a few plain lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kivplay {

struct MeterReading {
    std::vector<int32_t> recent;  // per channel, 16-bit scale (32768 = full scale)
    int32_t heldPeak = 0;         // highest of all channels so far, same scale
    int64_t clips = 0;
};

// Decibels of a peak on the 16-bit scale; -inf shown as the floor.
double PeakDb(int32_t peak);
std::string FormatTime(double seconds);

class TerminalView {
public:
    // quiet: nothing at all. tty: redraw in place (the default asks isatty of the stream).
    TerminalView(FILE* stream, bool quiet, bool tty);
    static bool StreamIsTerminal(FILE* stream);
    // Columns of the terminal behind the stream (80 when it cannot say).
    static int TerminalWidth(FILE* stream);

    // fraction: 0 .. 1 of the render done; elapsed and total in seconds of the programme.
    void Update(double fraction, double elapsed, double total, const MeterReading& meters);
    // Ends the in-place line so that later output starts on a line of its own.
    void Finish();

private:
    FILE* iStream;
    bool iQuiet;
    bool iTty;
    int iNextQuarter = 0;  // plain mode: the next quarter to report
    bool iDrawn = false;
};

}  // namespace kivplay
