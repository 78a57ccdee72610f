// Every routine test runs after the routine table is filled (the tests of the unfilled table
// live in routines_noinit).
#include <gtest/gtest.h>

#include "AudioSampleHighPerfExport.h"

namespace {
class RoutinesReady : public ::testing::Environment {
public:
    void SetUp() override { AudioSampleHighPerfRoutines::AudioSampleHighPerfExport::Init(); }
};
::testing::Environment* const sEnv = ::testing::AddGlobalTestEnvironment(new RoutinesReady);
}  // namespace
