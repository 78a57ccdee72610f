// Running a program of the tree (the host) as a child process, for the tests that check what it
// prints and how it exits.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "WaitUntil.h"

namespace kivtest {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal; -2 when it outlived its deadline and was killed
    int signal = 0;   // the signal that ended it; 0 when it exited (a status of 130 then is its own)
    std::string out, err;
};

struct RunOptions {
    std::vector<std::pair<std::string, std::string>> env;  // set in the child only
    long limitBytes = 0;                                    // > 0: the largest file it may write
    std::function<void(pid_t)> during;                      // runs while the child does
    double deadline = 0;                                    // seconds; 0 waits as long as it takes
};

// Runs path with args; its standard output and error go through the files base.out and base.err,
// which are removed afterwards.
inline RunResult RunProgram(const char* path, const std::vector<std::string>& args, const std::string& base,
                            const RunOptions& opt = {}) {
    const std::string errPath = base + ".err", outPath = base + ".out";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(errPath.c_str(), "w", stderr) || !freopen(outPath.c_str(), "w", stdout)) _exit(99);
        for (const auto& kv : opt.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        if (opt.limitBytes > 0) {
            struct rlimit r;
            getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = static_cast<rlim_t>(opt.limitBytes);
            setrlimit(RLIMIT_FSIZE, &r);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(path, argv.data());
        _exit(98);
    }
    if (opt.during) opt.during(pid);
    RunResult r;
    int st = 0;
    if (opt.deadline > 0) {
        if (!WaitUntil([&] { return waitpid(pid, &st, WNOHANG) == pid; }, opt.deadline, std::chrono::milliseconds(5))) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            r.status = -2;
        }
    } else {
        waitpid(pid, &st, 0);
    }
    r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    if (r.status != -2) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::ifstream e(errPath), o(outPath);
    std::stringstream es, os;
    es << e.rdbuf();
    os << o.rdbuf();
    r.err = es.str();
    r.out = os.str();
    std::remove(errPath.c_str());
    std::remove(outPath.c_str());
    return r;
}

}  // namespace kivtest
