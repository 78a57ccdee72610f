// The host's command line: the options, their parsing with CLI11 and the checks that refuse
// conflicting or malformed values before anything is opened.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "KIVFilterDesign.h"

namespace kivplay {

struct PlayOptions {
    std::vector<std::string> inputs;
    std::string output;       // empty: the default name
    std::string format;       // wav, flac, aiff, ... (empty: from the output's extension, else wav)
    std::string bits = "16";  // 16, 24, 32 or float
    int32_t rate = 0;         // 0: the first input's rate (48000 for the programme)
    int32_t quality = 7;
    double speed = 1.0;
    bool reverse = false;
    double gainDb = 0.0;
    double pan = 0.0;
    bool panGiven = false;
    double fadeInMs = 0.0;
    double fadeOutMs = 0.0;
    std::vector<std::string> eq;
    std::vector<kivFilterSpec_t> eqBands;  // parsed from eq
    std::string plotEq;
    double start = 0.0;
    double duration = -1.0;  // seconds of output; negative: to the end
    bool realtime = false;
    bool quiet = false;
    int32_t frame = 1024;
};

// What to do after parsing: run, or exit with the code (help and version exit 0).
struct ParseOutcome {
    bool run;
    int exitCode;
};

// Exit status for a usage error.
constexpr int kExitUsage = 2;

// Parses argv into opts. Help goes to out; an error is one line "kivplay: error: ..." on err.
ParseOutcome ParsePlayOptions(int argc, const char* const* argv, PlayOptions& opts, std::ostream& out,
                              std::ostream& err);

// One "--eq TYPE:FREQ:GAIN:Q" value; false with why set when it does not parse.
bool ParseEqBand(const std::string& text, kivFilterSpec_t& band, std::string& why);

// libsndfile's container for a format name ("wav", "flac", ...); 0 when unknown.
int MajorFormatOf(const std::string& name);
// The format name an output path's extension implies; empty when none.
std::string FormatFromPath(const std::string& path);

}  // namespace kivplay
