// Helpers shared by the FIFO tests: the common XError check, and a buffer the FIFO is built over.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "XErrorCheck.h"

namespace fifotest {

using kivtest::CatchXError;
using kivtest::CodeOf;

// Element-aligned storage, poisoned so that a read of never-written bytes shows.
struct Buffer {
    explicit Buffer(size_t bytes) : words((bytes + 7) / 8, 0xA5A5A5A5A5A5A5A5ull) {}
    char* data() { return reinterpret_cast<char*>(words.data()); }
    std::vector<uint64_t> words;
};

}  // namespace fifotest
