// The JACK tests' fixture: a dummy server of their own under a name no other test process
// uses, started and stopped by its process id, and a capture client that records what arrives
// at its input ports together with the server's frame time of every period.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "WaitUntil.h"

namespace kivjacktest {

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls cond every 2 ms until it holds or the deadline passes; returns whether it held.
inline bool waitFor(const std::function<bool()>& cond, double seconds) {
    return kivtest::WaitUntil(cond, seconds, std::chrono::milliseconds(2));
}

// The names of a list libjack returned (none for a null list), the list freed.
inline std::vector<std::string> takeNames(const char** names) {
    std::vector<std::string> out;
    if (names) {
        for (const char** n = names; *n; ++n) out.push_back(*n);
        jack_free(names);
    }
    return out;
}

// The name a test gives its client of base on the server: one no client of another test
// process's server has. JACK names a client's notification socket after the client and the
// user alone, and a client opening binds it afresh: two processes opening a client of one name
// at once, each on its own server, take each other's socket, and the opens time out or fail.
inline std::string clientName(const std::string& server, const std::string& base) { return base + "." + server; }

// Opens a client of base (under clientName) on the server.
inline jack_client_t* openClient(const std::string& server, const std::string& base, jack_status_t* status = nullptr) {
    jack_status_t st;
    return jack_client_open(clientName(server, base).c_str(),
                            static_cast<jack_options_t>(JackNoStartServer | JackServerName), status ? status : &st,
                            server.c_str());
}

inline std::string hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// The turn of this process to run servers, held from its first server's start to its last
// one's end. A JACK server's metadata database lives in one place per user (/dev/shm), which
// every server and client opens and every server removes when it ends: a server ending while
// another process creates it there leaves it broken (a region file of no size) for every
// later client. So the test processes of the machine run their servers one process at a time.
// Within its turn a process numbers its servers, which gives their names.
class ServerTurn {
public:
    ServerTurn() {
        std::lock_guard<std::mutex> hold(State().lock);
        if (State().servers++ == 0) {
            const std::string path = "/tmp/kivtest-jack-servers-" + std::to_string(getuid());
            State().fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(15);
            while (State().fd >= 0 && flock(State().fd, LOCK_EX | LOCK_NB) != 0 &&
                   std::chrono::steady_clock::now() < until)
                sleepMs(20);
        }
        iIndex = State().next++;
    }
    ~ServerTurn() {
        std::lock_guard<std::mutex> hold(State().lock);
        if (--State().servers == 0) {
            if (State().fd >= 0) close(State().fd);
            State().fd = -1;
            State().next = 0;
        }
    }
    int Index() const { return iIndex; }
    ServerTurn(const ServerTurn&) = delete;
    ServerTurn& operator=(const ServerTurn&) = delete;

private:
    struct Shared {
        std::mutex lock;
        int servers = 0;
        int next = 0;
        int fd = -1;
    };
    static Shared& State() {
        static Shared s;
        return s;
    }
    int iIndex = 0;
};

// jackd -d dummy, in this process's turn; stopped (SIGTERM, then SIGKILL) when the object goes.
// The names come from the server's number in the turn: JACK's registry frees the entry of a
// killed server only when a server of the same name starts, so names made afresh each time
// would fill it.
class JackServer {
public:
    // Synchronous: each period waits for the clients to finish theirs, so a capture client
    // always hears the period it is labelled with, however loaded the machine. Asynchronous
    // (JACK's default): the server runs on without a late client, begins the next period while
    // a late one still runs and signals it again; the tests of stalls and late periods need it.
    enum class Mode { Synchronous, Asynchronous };

    explicit JackServer(int32_t rate = 48000, int32_t period = 256, Mode mode = Mode::Synchronous) : iMode(mode) {
        int attempt = 0;
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // A server that ends at once ("too many servers": the registry is shared with every
        // JACK user of the machine) gets more tries, for up to two minutes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!iUp && std::chrono::steady_clock::now() < until) {
            // Two names per number: one whose dead entry a stranger's process id still holds
            // does not block the other.
            iName = "kivtest-" + std::to_string(getuid()) + "-s" + std::to_string(iTurn.Index()) + "-" +
                    std::to_string(attempt++ % 2);
            launch(rate, period);
            if (!iUp) sleepMs(200 + 50 * (attempt % 7));
        }
    }
    ~JackServer() { Stop(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool Up() const { return iUp; }
    const std::string& Name() const { return iName; }
    // What the last server that failed to come up wrote, for the failure message.
    const std::string& FailureLog() const { return iFailureLog; }
    // Whether the server still runs, and what it has written: for the message of a failure
    // that may be the server's.
    std::string Health() {
        std::string state = "server '" + iName + "'";
        int st = 0;
        if (iPid <= 0)
            state += " not started";
        else if (waitpid(iPid, &st, WNOHANG) == iPid) {
            state += WIFSIGNALED(st) ? " killed by signal " + std::to_string(WTERMSIG(st))
                                     : " ended with status " + std::to_string(WEXITSTATUS(st));
            iPid = -1;
        } else
            state += " running";
        std::ifstream log("/tmp/" + iName + ".log");
        std::stringstream text;
        text << log.rdbuf();
        return state + "; its log:\n" + text.str();
    }

    // Ends the server: SIGTERM (or SIGKILL at once), SIGKILL after a deadline; never leaves it.
    void Stop(bool killHard = false) {
        if (iPid > 0) {
            kill(iPid, killHard ? SIGKILL : SIGTERM);
            int st = 0;
            if (!kivtest::WaitUntil([&] { return waitpid(iPid, &st, WNOHANG) == iPid; }, 5.0,
                                    std::chrono::milliseconds(5))) {
                kill(iPid, SIGKILL);
                waitpid(iPid, &st, 0);
            }
            iPid = -1;
        }
        // A killed server leaves its sockets and semaphores behind.
        const std::string cmd = "rm -rf /dev/shm/jack-" + std::to_string(getuid()) + "/" + iName + " /dev/shm/*" +
                                iName + "* /tmp/" + iName + ".log 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
        }
        iUp = false;
    }

private:
    void launch(int32_t rate, int32_t period) {
        const std::string r = std::to_string(rate), p = std::to_string(period);
        const pid_t parent = getpid();
        iPid = fork();
        if (iPid == 0) {
            // A test process that dies (a crash, a sanitizer's abort) takes its server along.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(97);
            const std::string log = "/tmp/" + iName + ".log";
            if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "w", stderr)) _exit(99);
            // A client timeout of 5 s rather than the default half second: on a loaded test
            // machine a client's open or activation can take longer than that, and fail.
            std::vector<const char*> argv = {"jackd", "--no-realtime"};
            if (iMode == Mode::Synchronous) argv.push_back("-S");
            for (const char* a : {"-t", "5000", "-n", iName.c_str(), "-d", "dummy", "-r", r.c_str(), "-p", p.c_str()})
                argv.push_back(a);
            argv.push_back(nullptr);
            execvp("jackd", const_cast<char* const*>(argv.data()));
            _exit(98);
        }
        // Up when a client can open on it; a server that died is not waited for.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < until) {
            int st = 0;
            if (waitpid(iPid, &st, WNOHANG) == iPid) {
                iPid = -1;
                break;
            }
            if (jack_client_t* c = openClient(iName, "kivtest-probe")) {
                jack_client_close(c);
                iUp = true;
                break;
            }
            sleepMs(50);
        }
        if (!iUp) {
            std::ifstream log("/tmp/" + iName + ".log");
            std::stringstream text;
            text << log.rdbuf();
            iFailureLog = "server '" + iName + "' did not come up: " + text.str();
            Stop(true);
        }
    }

    Mode iMode;
    ServerTurn iTurn;
    std::string iName;
    std::string iFailureLog;
    pid_t iPid = -1;
    bool iUp = false;
};

// A client with nIn input ports that keeps every period it gets: the server's frame time and
// the samples of each port, in room reserved before it activates.
class CaptureClient {
public:
    struct Period {
        jack_nframes_t time;
        jack_nframes_t n;
        size_t offset;  // of its first sample in each port's store
    };

    CaptureClient(const std::string& server, int32_t nIn, double seconds, int32_t rate = 48000) {
        iClient = openClient(server, "kivcapture", &iStatus);
        if (!iClient) return;
        iStore.resize(static_cast<size_t>(nIn));
        const size_t cap = static_cast<size_t>(seconds * rate) + 65536;
        for (auto& s : iStore) s.assign(cap, 0.0f);
        iPeriods.resize(cap / 16);
        for (int32_t i = 0; i < nIn; ++i)
            iPorts.push_back(jack_port_register(iClient, ("in_" + std::to_string(i + 1)).c_str(),
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        jack_set_process_callback(iClient, onProcess, this);
        if (jack_activate(iClient) != 0) {
            jack_client_close(iClient);
            iClient = nullptr;
            iActivateFailed = true;
        }
    }
    ~CaptureClient() {
        if (iClient) jack_client_close(iClient);
    }
    bool Ok() const { return iClient != nullptr; }
    // Why the client did not open: the status bits the server answered with.
    std::string Why() const {
        return iActivateFailed ? "capture client opened but did not activate"
                               : "capture client open failed, status 0x" + hex(iStatus);
    }
    jack_client_t* Client() const { return iClient; }
    std::string Name() const { return iClient ? jack_get_client_name(iClient) : ""; }
    // Connects the given output ports to our inputs, in order.
    bool ConnectFrom(const std::vector<std::string>& outputs) {
        if (!iClient) return false;
        for (size_t i = 0; i < outputs.size() && i < iPorts.size(); ++i)
            if (jack_connect(iClient, outputs[i].c_str(), jack_port_name(iPorts[i])) != 0) return false;
        // The server's graph takes a new connection at its next period: wait for it, so that
        // a stream started now is heard from its first period on.
        return waitFor([&] {
            for (size_t i = 0; i < outputs.size() && i < iPorts.size(); ++i)
                if (jack_port_connected(iPorts[i]) == 0) return false;
            return true;
        }, 5.0);
    }
    void Start() { iRecording.store(true, std::memory_order_release); }
    void Halt() { iRecording.store(false, std::memory_order_release); }
    size_t PeriodCount() const { return iNPeriods.load(std::memory_order_acquire); }
    const Period& PeriodAt(size_t k) const { return iPeriods[k]; }
    const float* Samples(int32_t port) const { return iStore[static_cast<size_t>(port)].data(); }
    size_t SampleCount() const { return iUsed.load(std::memory_order_acquire); }

    // The samples of port from server frame time t on, count of them, as far as they arrived;
    // periods that never came are left as NaN.
    std::vector<float> From(int32_t port, jack_nframes_t t, size_t count) const {
        std::vector<float> v(count, std::nanf(""));
        const size_t np = PeriodCount();
        for (size_t k = 0; k < np; ++k) {
            const Period& p = iPeriods[k];
            for (jack_nframes_t i = 0; i < p.n; ++i) {
                const jack_nframes_t at = p.time + i - t;  // wraps with the counter
                if (at < count) v[at] = iStore[static_cast<size_t>(port)][p.offset + i];
            }
        }
        return v;
    }

private:
    static int onProcess(jack_nframes_t n, void* arg) {
        CaptureClient* c = static_cast<CaptureClient*>(arg);
        if (!c->iRecording.load(std::memory_order_acquire)) return 0;
        const size_t used = c->iUsed.load(std::memory_order_relaxed);
        const size_t np = c->iNPeriods.load(std::memory_order_relaxed);
        if (used + n > c->iStore[0].size() || np >= c->iPeriods.size()) return 0;
        for (size_t i = 0; i < c->iPorts.size(); ++i)
            std::memcpy(c->iStore[i].data() + used, jack_port_get_buffer(c->iPorts[i], n), n * sizeof(float));
        c->iPeriods[np] = {jack_last_frame_time(c->iClient), n, used};
        c->iUsed.store(used + n, std::memory_order_release);
        c->iNPeriods.store(np + 1, std::memory_order_release);
        return 0;
    }

    jack_client_t* iClient = nullptr;
    jack_status_t iStatus = static_cast<jack_status_t>(0);
    bool iActivateFailed = false;
    std::vector<jack_port_t*> iPorts;
    std::vector<std::vector<float>> iStore;
    std::vector<Period> iPeriods;
    std::atomic<size_t> iUsed{0};
    std::atomic<size_t> iNPeriods{0};
    std::atomic<bool> iRecording{false};
};

using kivtest::RunResult;

// Runs kivplay with the server as its default, its JACK client named as clientName unless the
// arguments name it; during() runs while it plays (pid given).
// A run that outlives its deadline is killed and reported with status -2.
inline RunResult runKivplay(const std::vector<std::string>& args, const std::string& server,
                            const std::function<void(pid_t)>& during = nullptr, double deadline = 60.0) {
    static int sRun = 0;
    kivtest::RunOptions opt;
    opt.env = {{"JACK_DEFAULT_SERVER", server}};
    std::vector<std::string> all = args;
    if (std::find(all.begin(), all.end(), "--jack") != all.end() && std::find(all.begin(), all.end(), "--client") == all.end()) {
        all.push_back("--client");
        all.push_back(clientName(server, "kivplay"));
    }
    opt.during = during;
    opt.deadline = deadline;
    return kivtest::RunProgram(KIVPLAY_PATH, all, "/tmp/kivjack-" + std::to_string(getpid()) + "-" + std::to_string(++sRun),
                               opt);
}

}  // namespace kivjacktest
