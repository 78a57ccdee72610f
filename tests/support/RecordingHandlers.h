// Test hooks: an assertion handler that records instead of aborting, and sinks that collect
// debug and core-event lines.
#pragma once

#include <string>
#include <vector>

namespace kivtest {

struct AssertRecord {
    std::string expr;
    std::string file;
    int line;
};

// Installs the recording handlers for its lifetime and restores the previous ones after.
class RecordingHandlers {
public:
    RecordingHandlers();
    ~RecordingHandlers();
    RecordingHandlers(const RecordingHandlers&) = delete;
    RecordingHandlers& operator=(const RecordingHandlers&) = delete;

    static std::vector<AssertRecord> Asserts();
    static std::vector<std::string> DebugLines();
    static std::vector<std::string> CoreEvents();
    static void Clear();
    static bool HasAssert(const std::string& expr);
    static bool DebugContains(const std::string& text);
};

}  // namespace kivtest
