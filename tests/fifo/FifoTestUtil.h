// Helpers shared by the FIFO tests: catching an XError, and a buffer the FIFO is built over.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "XError.h"

namespace fifotest {

// Runs fn and returns the XError it threw; records a failure when it threw none or another type.
inline XError CatchXError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const XError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw std::exception " << e.what();
        return XError();
    }
    ADD_FAILURE() << "threw nothing";
    return XError();
}

inline std::string CodeOf(const XError& e) { return e.Code() ? e.Code() : "(none)"; }

// Element-aligned storage, poisoned so that a read of never-written bytes shows.
struct Buffer {
    explicit Buffer(size_t bytes) : words((bytes + 7) / 8, 0xA5A5A5A5A5A5A5A5ull) {}
    char* data() { return reinterpret_cast<char*>(words.data()); }
    std::vector<uint64_t> words;
};

}  // namespace fifotest
