// Polling for a condition with a deadline, for tests that wait on another thread or process.
#pragma once

#include <chrono>
#include <thread>

namespace kivtest {

// Calls pred every poll until it holds or `seconds` have passed, and once more at the deadline;
// returns whether it held.
template <class Pred>
bool WaitUntil(Pred&& pred, double seconds, std::chrono::steady_clock::duration poll) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                              std::chrono::duration<double>(seconds));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return pred();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace kivtest
