// The host's refusals: argument errors caught before anything is opened, and run-time failures
// (unreadable input, unwritable output, a full disk) ending in one line, a non-zero status and
// no file under the target name; an interrupt finishing a valid, shorter file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "DeviceFixture.h"
#include "PlayOptions.h"
#include "RunProgram.h"

using namespace kivdevtest;

namespace {
// Takes the arguments by value, so adding the program name in front leaves the caller's case table
// as it was. Only the error text comes back; what the parser prints to its normal output is
// dropped here, which is why the help check further down calls the parser directly.
kivplay::ParseOutcome parse(std::vector<std::string> args, kivplay::PlayOptions& o, std::string& errText) {
    args.insert(args.begin(), "kivplay");
    // These pointers borrow the characters of the strings in args, so args must not be changed
    // between this loop and the end of the parser call. The list has no closing null entry; the
    // parser gets the count instead.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const kivplay::ParseOutcome r =
        kivplay::ParsePlayOptions(static_cast<int>(argv.size()), argv.data(), o, out, err);
    errText = err.str();
    return r;
}

using kivtest::RunResult;

// Runs kivplay with the arguments; limitBytes > 0 limits the size of files it writes. When
// interruptAfterMs > 0 it is sent SIGINT after that long.
RunResult runKivplay(const std::vector<std::string>& args, const std::string& dir, long limitBytes = 0,
                     int interruptAfterMs = 0) {
    kivtest::RunOptions opt;
    opt.limitBytes = limitBytes;
    opt.deadline = 120;  // a host that hangs fails its test instead of the whole run
    // Left unset for 0, so an ordinary run gets no signal. The delay is in milliseconds and usleep
    // takes microseconds: 700 becomes 700000. POSIX lets usleep refuse 1000000 or more, so keep
    // the delay below 1000.
    if (interruptAfterMs > 0)
        opt.during = [interruptAfterMs](pid_t pid) {
            usleep(static_cast<useconds_t>(interruptAfterMs) * 1000);
            kill(pid, SIGINT);
        };
    return kivtest::RunProgram(KIVPLAY_PATH, args, dir + "/std", opt);
}

// Names in the folder other than the test's own files.
std::vector<std::string> listDir(const std::string& dir) {
    // Subfolders are listed as well as files, since the entry type is not looked at. A folder that
    // cannot be opened gives an empty list, just as an empty one does.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // Copied into a string because the next readdir may overwrite the entry.
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != "in.wav" && n != "bad.wav") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// Counts newline characters, so text after the last newline adds nothing: a result of 1 for a
// one-line message also shows that the line was ended.
int countLines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}
}  // namespace

TEST(KivplayOptions, RefusalsNameTheProblem) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // A fragment of the message, so the wording around it can change without touching the
        // table.
        const char* says;
    };
    const Case cases[] = {
        {"reverse twice", {"--reverse", "--speed", "-1"}, "--reverse and a negative --speed"},
        {"float flac", {"--bits", "float", "--format", "flac"}, "FLAC holds integers"},
        {"32-bit flac", {"--bits", "32", "-o", "x.flac"}, "FLAC holds integers"},
        {"bad bits", {"--bits", "12"}, "--bits must be"},
        {"unknown format", {"--format", "mp9"}, "unknown --format"},
        {"eq not four fields", {"--eq", "peak:1000:6"}, "is not TYPE:FREQ:GAIN:Q"},
        {"eq bad type", {"--eq", "wobble:1000:6:1"}, "unknown type"},
        {"eq bad frequency", {"--eq", "peak:abc:6:1"}, "frequency 'abc'"},
        {"eq bad Q", {"--eq", "peak:1000:6:0"}, "Q '0'"},
        {"plot without eq", {"--plot-eq", "x.svg"}, "--plot-eq needs"},
        {"quality", {"--quality", "10"}, "--quality must be"},
        {"speed zero", {"--speed", "0"}, "--speed must be"},
        {"speed too fast", {"--speed", "9"}, "--speed must be"},
        {"pan", {"--pan", "1.5"}, "--pan must be"},
        {"gain", {"--gain", "40"}, "--gain must be"},
        {"fade", {"--fade-in", "-5"}, "--fade-in"},
        {"duration", {"--duration", "0"}, "--duration must be"},
        {"rate", {"--rate", "50"}, "--rate must be"},
        {"not a number", {"--speed", "fast"}, "kivplay: error:"},
        {"unknown option", {"--loud"}, "kivplay: error:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh options for each case, so that nothing set by one argument list reaches the next.
        kivplay::PlayOptions o;
        std::string err;
        const kivplay::ParseOutcome r = parse(c.args, o, err);
        EXPECT_FALSE(r.run);
        EXPECT_EQ(r.exitCode, kivplay::kExitUsage);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "begins with" check.
        EXPECT_EQ(err.rfind("kivplay: error: ", 0), 0u) << err;
        EXPECT_EQ(countLines(err), 1) << err;
    }
}

TEST(KivplayOptions, AcceptedValues) {
    kivplay::PlayOptions o;
    std::string err;
    // Each --eq takes one band: a file named after it is an input, not a band.
    ASSERT_TRUE(parse({"a.wav", "--speed", "-2", "-o", "out.flac", "--bits", "24", "--eq", "peak:1000:6:1.5", "b.wav",
                       "--eq", "lowshelf:120.5:-3:0.7"},
                      o, err)
                    .run)
        << err;
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.wav", "b.wav"}));
    // The sign of --speed -2 becomes the reverse flag and the speed keeps the magnitude, 2.0.
    EXPECT_TRUE(o.reverse);
    EXPECT_EQ(o.speed, 2.0);
    // No --format was given: the format comes from the ending of out.flac.
    EXPECT_EQ(o.format, "flac");
    ASSERT_EQ(o.eqBands.size(), 2u);
    EXPECT_EQ(o.eqBands[0].type, kKivFilterPeaking);
    // Bands are held as scaled integers: frequency times 1000 (120.5 becomes 120500), gain times
    // 100 (-3 becomes -300) and Q times 1000 (1.5 becomes 1500).
    EXPECT_EQ(o.eqBands[0].frequency, 1000000);
    EXPECT_EQ(o.eqBands[0].gain, 600);
    EXPECT_EQ(o.eqBands[0].bandwidth, 1500);
    EXPECT_EQ(o.eqBands[1].type, kKivFilterLowShelf);
    EXPECT_EQ(o.eqBands[1].frequency, 120500);
    EXPECT_EQ(o.eqBands[1].gain, -300);
    std::ostringstream out, e;
    const char* help[] = {"kivplay", "--help"};
    kivplay::PlayOptions h;
    const kivplay::ParseOutcome r = kivplay::ParsePlayOptions(2, help, h, out, e);
    // Help also ends without a run, but with status 0 and its text on the normal output, unlike a
    // refusal.
    EXPECT_FALSE(r.run);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(out.str().find("tape machine"), std::string::npos);
}

TEST(KivplayRun, FailuresLeaveNothingUnderTheTarget) {
    ScratchDir dir;
    {
        std::ofstream bad(dir.File("bad.wav"));
        bad << "this is not audio\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Largest file size in bytes that the run may write; 0 sets no limit.
        long limit;
        const char* says;
        // The path that must not exist afterwards. Where the output is the scratch folder itself,
        // which does exist, a name that nothing creates stands here and the folder listing makes
        // the real check.
        std::string target;
    };
    const std::string out = dir.File("out.wav");
    // The last case parses well and fails only against the rate: 30000 Hz lies above half of
    // 48000, which is 24000.
    const Case cases[] = {
        {"missing input", {dir.File("absent.wav"), "-o", out}, 0, "cannot read input", out},
        {"not audio", {dir.File("bad.wav"), "-o", out}, 0, "cannot read input", out},
        {"unwritable folder", {"-o", dir.File("no/such/dir/out.wav")}, 0, "cannot create output",
         dir.File("no/such/dir/out.wav")},
        {"disk fills", {"-o", out, "--bits", "24"}, 200000, "writing the output failed", out},
        {"output is a folder", {"-o", dir.Path()}, 0, "is a folder", dir.File("x")},
        {"eq impossible at this rate", {"--eq", "peak:30000:6:1", "--rate", "48000", "-o", out}, 0, "--eq", out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runKivplay(c.args, dir.Path(), c.limit);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("kivplay: error: "), std::string::npos) << r.err;
        EXPECT_EQ(access(c.target.c_str(), F_OK), -1);
        // The message after << is evaluated only when the check fails, so taking the first name
        // never meets an empty list.
        EXPECT_TRUE(listDir(dir.Path()).empty()) << "left behind: " << listDir(dir.Path())[0];
    }
}

TEST(KivplayRun, InterruptFinishesAValidShorterFile) {
    ScratchDir dir;
    const std::string out = dir.File("int.wav");
    // Real-time pacing keeps the render going when the signal arrives after 700 ms; an unpaced one
    // could be finished by then. The 0 means no size limit.
    const RunResult r = runKivplay({"--realtime", "-o", out}, dir.Path(), 0, 700);
    // It finishes the file and exits with 130 itself; a death by SIGINT would read 130 too.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_NE(r.out.find("interrupted"), std::string::npos) << r.out;
    const FileData d = ReadBack(out, false);
    EXPECT_EQ(d.channels, 2);
    EXPECT_GT(d.frames, 0);
    // An upper bound of 11 s at 48 kHz, 528000 frames; 0.7 s of paced audio is about 33600.
    EXPECT_LT(d.frames, 11 * 48000);
    const std::vector<std::string> left = listDir(dir.Path());
    // The read above has shown that int.wav exists, so a single name means that no other file was
    // left beside it.
    EXPECT_EQ(left.size(), 1u);
}
