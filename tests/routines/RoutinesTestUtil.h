// Helpers of the routine tests: Init before any test, bit views, the inner-loop sets to run,
// and a meter that records every call in order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "APeakMeter.h"
#include "AudioSampleHighPerfRoutines.h"
#include "routines/Kernels.h"

namespace kivtest {

inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float FromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// Every inner-loop set this processor runs, the plain one first.
inline std::vector<const AudioSampleHighPerfRoutines::Kernels*> AllKernelSets() {
    using namespace AudioSampleHighPerfRoutines;
    std::vector<const Kernels*> sets{&PlainKernels(), &Sse2Kernels()};
    if (Avx2Kernels()) sets.push_back(Avx2Kernels());
    return sets;
}

// Records Monitor calls of any number of meters into one shared log, so that the order across
// meters can be checked too.
struct MeterCall {
    int meter;
    bool isFloat;
    float f;
    short s;
};

class RecordingMeter : public APeakMeter {
public:
    RecordingMeter(int id, std::vector<MeterCall>* log) : iId(id), iLog(log) {}
    void Monitor(float x) override { iLog->push_back({iId, true, x, 0}); }
    void Monitor(short x) override { iLog->push_back({iId, false, 0.0f, x}); }
    int32_t Fetch() override { return 0; }
    void Reset() override {}
    void SetDecay(unsigned short) override {}
    unsigned short GetDecay() override { return 0; }

private:
    int iId;
    std::vector<MeterCall>* iLog;
};

}  // namespace kivtest
