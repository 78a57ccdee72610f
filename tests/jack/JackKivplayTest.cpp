// kivplay --jack against a live dummy server: it plays to a capture client, stops cleanly on
// an interrupt or when the server dies, and refuses a missing server, a missing port and a
// server rate its inputs cannot be converted to, each with one line and a non-zero status.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "JackFixture.h"

using namespace kivjacktest;

namespace {
// A 48 kHz stereo file of length seconds.
std::string writeInput(double seconds) {
    // The process id keeps test programs that run at the same time apart. Within one process the
    // path is the same at each call, so a second call overwrites the first file.
    const std::string path = "/tmp/kivjack-in-" + std::to_string(getpid()) + ".wav";
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    const int64_t n = static_cast<int64_t>(seconds * 48000);
    // Interleaved stereo: frame k sits at 2k and 2k + 1, so 0.5 s makes 24000 frames and 48000
    // floats.
    std::vector<float> v(static_cast<size_t>(n) * 2);
    // Both channels get the same sine. A step of 0.05 radian per frame is about 382 Hz at 48 kHz,
    // and the peak of 0.5 stays clear of clipping in 16 bits.
    for (int64_t k = 0; k < n; ++k) v[static_cast<size_t>(2 * k)] = v[static_cast<size_t>(2 * k + 1)] = 0.5f * std::sin(0.05f * k);
    // The count is in frames, not in floats; passing v.size() here would read past the end of the
    // vector.
    sf_writef_float(f, v.data(), n);
    sf_close(f);
    return path;
}
}  // namespace

TEST(JackKivplay, PlaysTheProgrammeToTheConnectedPorts) {
    JackServer server;
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    CaptureClient cap(server.Name(), 2, 3.0);
    ASSERT_TRUE(cap.Ok()) << cap.Why() << "\n" << server.Health();
    // The capture has to run before the player starts, because runKivplay comes back with an exit
    // status, when the playing is already over.
    cap.Start();
    const std::string job = clientName(server.Name(), "kivjob");
    const RunResult r = runKivplay({"--jack", "--client", job, "--connect", cap.Name(), "--duration", "1"}, server.Name());
    // The capture is halted before its samples are counted and read below.
    cap.Halt();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("played 1.000 s through JACK server '" + server.Name() + "'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(job + ":out_1"), std::string::npos) << r.out;
    // The programme's tone arrived on both ports.
    float peak[2] = {0, 0};
    // The largest magnitude is taken per port, so a port that was never connected stays near 0 and
    // fails by itself.
    for (int c = 0; c < 2; ++c)
        for (size_t k = 0; k < cap.SampleCount(); ++k) peak[c] = std::max(peak[c], std::fabs(cap.Samples(c)[k]));
    EXPECT_GT(peak[0], 0.3f);
    EXPECT_GT(peak[1], 0.3f);
}

TEST(JackKivplay, InterruptAndServerDeathStopCleanly) {
    struct Case {
        const char* name;
        bool killServer;
        int status;
        const char* says;
    };
    // 130 is the shell convention for an interrupted program, 128 plus SIGINT's number 2. The dead
    // server is an ordinary failure with status 1.
    const Case cases[] = {{"Ctrl-C", false, 130, "interrupted, played"}, {"server killed", true, 1, "went away while playing"}};
    // The input must outlast the interruption: at 1.5 s about 8.5 s are still to play, so a run
    // cannot end by reaching the end of the file.
    const std::string input = writeInput(10.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server, since the second one kills it.
        JackServer server;
        ASSERT_TRUE(server.Up()) << server.FailureLog();
        const auto t0 = std::chrono::steady_clock::now();
        // The lambda receives the player's process id and acts while the player runs; the wait
        // gives it time to connect and begin playing.
        const RunResult r = runKivplay({"--jack", "--no-connect", input}, server.Name(), [&](pid_t pid) {
            sleepMs(1500);
            if (c.killServer)
                server.Stop(true);
            else
                kill(pid, SIGINT);
        }, 20.0);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.signal, 0) << r.err;  // exited by itself, not ended by the SIGINT
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        // The limit lies below the 10 s of the input, so a player that ignored the event and
        // played on would fail here.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 8.0);
    }
    std::remove(input.c_str());
}

TEST(JackKivplay, Refusals) {
    JackServer server;
    ASSERT_TRUE(server.Up()) << server.FailureLog();
    JackServer fast(192000, 1024);
    ASSERT_TRUE(fast.Up()) << fast.FailureLog();
    const std::string input = writeInput(0.5);
    // With the process id in it, the name is one that no running server is expected to have.
    const std::string absent = "kivtest-absent-" + std::to_string(getpid());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string server;
        int status;
        std::string says;
    };
    // Status 1 goes with a refusal that depends on the server, its ports or its rate, status 2
    // with options that do not fit together.
    const Case cases[] = {
        {"no server", {"--jack", input}, absent, 1, "no JACK server '" + absent + "' is running"},
        {"no server says how", {"--jack", input}, absent, 1, "jackd -n " + absent},
        {"no such port", {"--jack", "--connect", "nowhere:in", input}, server.Name(), 1, "no JACK port or client 'nowhere:in'"},
        {"an output as the target", {"--jack", "--connect", "system:capture_1", input}, server.Name(), 1,
         "cannot connect"},
        // The sinc converters of --quality 7 take rates up to 96 kHz.
        {"a rate the converters refuse", {"--jack", "--quality", "7", input}, fast.Name(), 1,
         "refuse a rate of 192000 Hz"},
        {"an output file", {"--jack", "-o", "x.wav", input}, server.Name(), 2, "does not apply to --jack"},
        {"--connect without --jack", {"--connect", "system", input}, server.Name(), 2, "needs --jack"},
        {"both connect choices", {"--jack", "--connect", "system", "--no-connect", input}, server.Name(), 2,
         "give one of them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runKivplay(c.args, c.server, nullptr, 20.0);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // All cases share this input, so it is removed after the loop.
    std::remove(input.c_str());
}
