// Command-line parsing and checking for kivplay.
#include "PlayOptions.h"

#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>

namespace kivplay {
namespace {

// One output format: the name --format takes, libsndfile's major format and the file extension
// that selects it.
struct FormatName {
    const char* name;
    int major;
    const char* ext;
};
// Names and extensions must be in lower case, because both lookups lower their input before
// comparing. "aif" and "aiff" are two entries for the same major format.
const FormatName kFormats[] = {
    {"wav", SF_FORMAT_WAV, "wav"},   {"flac", SF_FORMAT_FLAC, "flac"}, {"aiff", SF_FORMAT_AIFF, "aiff"},
    {"aif", SF_FORMAT_AIFF, "aif"},  {"caf", SF_FORMAT_CAF, "caf"},    {"w64", SF_FORMAT_W64, "w64"},
    {"rf64", SF_FORMAT_RF64, "rf64"}, {"au", SF_FORMAT_AU, "au"},       {"ogg", SF_FORMAT_OGG, "ogg"},
};

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes of
// non-ASCII text can have where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Accepts the text only if strtod uses all of it: "1e3" passes, "10x" and "" fail, and so do "inf"
// and "nan". On failure v may already have been overwritten.
bool parseNumber(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && std::isfinite(v);
}

std::string describeRange(const char* opt, const char* range) {
    return std::string(opt) + " must be " + range;
}
}  // namespace

// Ignores case. 0 stands for an unknown name, which works because none of the major formats in the
// table is 0.
int MajorFormatOf(const std::string& name) {
    const std::string n = lower(name);
    for (const FormatName& f : kFormats)
        if (n == f.name) return f.major;
    return 0;
}

// A dot counts only in the last path component: "out.d/mix" has no extension, while "out/mix.WAV"
// gives "wav". An extension the table lacks also gives "", which leaves the choice to the caller's
// default.
std::string FormatFromPath(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    const std::string ext = lower(path.substr(dot + 1));
    for (const FormatName& f : kFormats)
        if (ext == f.ext) return f.name;
    return "";
}

// Checks all four fields before it writes to band, so a failure leaves band untouched and puts the
// reason in why.
bool ParseEqBand(const std::string& text, kivFilterSpec_t& band, std::string& why) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ':')) parts.push_back(item);
    // getline yields no item after a final colon, so "peak:1000:6:" has three parts and stops
    // here. An empty field in the middle, as in "peak::6:1", is counted and fails later in
    // parseNumber.
    if (parts.size() != 4) {
        why = "--eq '" + text + "' is not TYPE:FREQ:GAIN:Q (for example peak:1000:6:1.4)";
        return false;
    }
    static const struct {
        const char* name;
        kivFilterType_t type;
    } kTypes[] = {{"peak", kKivFilterPeaking},     {"lowshelf", kKivFilterLowShelf}, {"highshelf", kKivFilterHighShelf},
                  {"lowpass", kKivFilterLowPass},  {"highpass", kKivFilterHighPass}, {"notch", kKivFilterNotch}};
    const std::string t = lower(parts[0]);
    // -1 marks "not found", so the filter type constants must not be negative.
    int32_t type = -1;
    for (const auto& k : kTypes)
        if (t == k.name) type = k.type;
    if (type < 0) {
        why = "--eq '" + text + "': unknown type '" + parts[0] +
              "' (peak, lowshelf, highshelf, lowpass, highpass, notch)";
        return false;
    }
    double freq = 0, gain = 0, q = 0;
    // The upper bound also keeps the scaled value below in 32 bits: 1e6 Hz becomes 1000000000. The
    // sample rate is not known here, so the frequency is not compared with it.
    if (!parseNumber(parts[1], freq) || freq <= 0 || freq > 1e6) {
        why = "--eq '" + text + "': frequency '" + parts[1] + "' is not a number of hertz above 0";
        return false;
    }
    if (!parseNumber(parts[2], gain) || gain <= -100 || gain >= 120) {
        why = "--eq '" + text + "': gain '" + parts[2] + "' is not a number of dB above -100 and below 120";
        return false;
    }
    if (!parseNumber(parts[3], q) || q <= 0 || q > 1000) {
        why = "--eq '" + text + "': Q '" + parts[3] + "' is not a number above 0 and at most 1000";
        return false;
    }
    band.type = type;
    // The spec holds scaled integers: thousandths of a hertz, hundredths of a dB and thousandths
    // of Q, the last in the field named bandwidth. So peak:1000:6:1.4 is stored as 1000000, 600
    // and 1400.
    band.frequency = static_cast<int32_t>(std::lround(freq * 1000.0));
    band.gain = static_cast<int32_t>(std::lround(gain * 100.0));
    band.bandwidth = static_cast<int32_t>(std::lround(q * 1000.0));
    // A tiny Q such as 0.0004 passes the check above but rounds to 0; this keeps it positive.
    if (band.bandwidth < 1) band.bandwidth = 1;
    return true;
}

// Parses first, then fills in defaults and checks ranges, and stops at the first problem with one
// line on err. The outcome's flag says whether to go on, its number is the exit status. o is
// changed along the way, so after a failure its contents are only partly settled.
ParseOutcome ParsePlayOptions(int argc, const char* const* argv, PlayOptions& o, std::ostream& out,
                              std::ostream& err) {
    CLI::App app{
        "kivplay: plays audio files (or, without INPUT, a built-in test programme) through the KIVAudio\n"
        "file device and renders the mix to an audio file.",
        "kivplay"};
    app.add_option("INPUT", o.inputs, "input files (any format libsndfile reads); several play as a mix");
    app.add_option("-o,--output", o.output, "output file (default: kivplay-out.<format> in the current directory)");
    app.add_option("--format", o.format, "output format: wav, flac, aiff, caf, w64, rf64, au (default: from -o, else wav)");
    app.add_option("--bits", o.bits, "sample format of the output: 16, 24, 32 or float (default 16)");
    app.add_option("--rate", o.rate, "device and output rate in Hz (default: the first input's rate, 48000 for the programme)");
    app.add_option("--quality", o.quality, "rate-conversion quality 0-7: 0 silence, 1 nearest, 2 linear, 3-7 sinc with 9 to 257 taps (default 7)");
    app.add_option("--speed", o.speed,
                   "varispeed: plays S times as fast, pitch moving with tempo as on a tape machine; a negative S plays in reverse");
    app.add_flag("--reverse", o.reverse, "plays backwards from the end");
    app.add_option("--gain", o.gainDb, "gain in dB (at most +12)");
    // The option's handle is kept so that an explicit --pan 0 can be told from no --pan at all.
    auto* panOpt = app.add_option("--pan", o.pan, "pan from -1 (left) through 0 (centre) to 1 (right); balance for stereo inputs");
    app.add_option("--fade-in", o.fadeInMs, "fade-in at the start of the output, in milliseconds");
    app.add_option("--fade-out", o.fadeOutMs, "fade-out at the end of the output, in milliseconds");
    // Without allow_extra_args(false) the list option would also take the words after its value,
    // so an input file named after a band would be read as another band.
    app.add_option("--eq", o.eq, "equaliser band TYPE:FREQ:GAIN:Q, TYPE one of peak, lowshelf, highshelf, lowpass, highpass, notch; repeat for up to 9 bands")
        ->allow_extra_args(false);
    app.add_option("--plot-eq", o.plotEq, "writes the equaliser's response as an SVG file");
    app.add_option("--start", o.start, "starts this many seconds into the inputs");
    app.add_option("--duration", o.duration, "seconds of output to render (default: to the end)");
    app.add_flag("--realtime", o.realtime, "paces the device in real time instead of rendering as fast as possible");
    app.add_flag("-q,--quiet", o.quiet, "prints errors only");
    app.add_option("--frame", o.frame, "device frame in samples (default 1024)");

    try {
        // CallForHelp derives from ParseError, so its handler must stay first, or --help would end
        // as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        out << app.help();
        return {false, 0};
    } catch (const CLI::ParseError& e) {
        std::string msg = e.what();
        if (!msg.empty() && msg.back() == '\n') msg.pop_back();
        err << "kivplay: error: " << msg << " (see kivplay --help)\n";
        return {false, kExitUsage};
    }
    o.panGiven = panOpt->count() > 0;

    const auto fail = [&](const std::string& why) -> ParseOutcome {
        err << "kivplay: error: " << why << "\n";
        return {false, kExitUsage};
    };
    // An explicit --format wins over the extension of -o, and wav is used when neither names a
    // format.
    if (o.format.empty()) o.format = FormatFromPath(o.output);
    if (o.format.empty()) o.format = "wav";
    if (!MajorFormatOf(o.format)) return fail("unknown --format '" + o.format + "' (wav, flac, aiff, caf, w64, rf64, au)");
    // Lowered so that later comparisons can be exact: "FLAC" is accepted just above and has to
    // match "flac" in the check of --bits.
    o.format = lower(o.format);
    if (o.bits != "16" && o.bits != "24" && o.bits != "32" && o.bits != "float")
        return fail("--bits must be 16, 24, 32 or float, not '" + o.bits + "'");
    if (o.format == "flac" && (o.bits == "float" || o.bits == "32"))
        return fail("--bits " + o.bits + " does not fit --format flac: FLAC holds integers of at most 24 bits");
    // 0 passes as "no rate given".
    if (o.rate != 0 && (o.rate < 1000 || o.rate > 384000)) return fail(describeRange("--rate", "between 1000 and 384000 Hz"));
    if (o.quality < 0 || o.quality > 7) return fail(describeRange("--quality", "between 0 and 7"));
    // The magnitude is tested, so negative speeds get through to be turned into reverse play
    // below.
    if (!(std::isfinite(o.speed)) || o.speed == 0.0 || std::fabs(o.speed) > 8.0 || std::fabs(o.speed) < 1.0 / 64)
        return fail(describeRange("--speed", "between 1/64 and 8 in magnitude"));
    // Must come before the sign is folded into o.reverse; afterwards the two requests look the
    // same.
    if (o.reverse && o.speed < 0)
        return fail("--reverse and a negative --speed both ask for reverse play: give one of them");
    // From here on speed is positive and the direction is in reverse alone: --speed -2 becomes
    // speed 2 with reverse set.
    if (o.speed < 0) {
        o.reverse = true;
        o.speed = -o.speed;
    }
    // NaN compares false with everything, so the range tests alone would let it through.
    if (!std::isfinite(o.gainDb) || o.gainDb > 12.0 || o.gainDb < -200.0)
        return fail(describeRange("--gain", "between -200 and +12 dB"));
    if (!std::isfinite(o.pan) || o.pan < -1.0 || o.pan > 1.0) return fail(describeRange("--pan", "between -1 and 1"));
    // Written as !(x >= 0) instead of x < 0 so that NaN is refused too. The same form guards
    // --start and --duration.
    if (!(o.fadeInMs >= 0) || !(o.fadeOutMs >= 0) || o.fadeInMs > 3.6e6 || o.fadeOutMs > 3.6e6)
        return fail("--fade-in and --fade-out must be between 0 and 3600000 ms");
    if (!(o.start >= 0) || o.start > 1e7) return fail(describeRange("--start", "0 or more seconds"));
    // Exactly -1 means that no duration was set and play runs to the end; other values at or below
    // 0 are refused.
    if (o.duration != -1.0 && !(o.duration > 0 && o.duration <= 1e6))
        return fail(describeRange("--duration", "more than 0 seconds"));
    if (o.frame < 16 || o.frame > 16384) return fail(describeRange("--frame", "between 16 and 16384 samples"));
    if (o.eq.size() > 9) return fail("at most 9 --eq bands");
    // Cleared first so that eqBands holds just the bands of this command line, in the order given.
    o.eqBands.clear();
    for (const std::string& e : o.eq) {
        kivFilterSpec_t band;
        std::string why;
        if (!ParseEqBand(e, band, why)) return fail(why);
        o.eqBands.push_back(band);
    }
    if (!o.plotEq.empty() && o.eqBands.empty()) return fail("--plot-eq needs at least one --eq band");
    return {true, 0};
}

}  // namespace kivplay
