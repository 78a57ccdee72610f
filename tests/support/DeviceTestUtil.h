// Helpers shared by the device tests.
#pragma once

#include "TestDevice.h"
#include "XErrorCheck.h"

namespace kivtest {

// A test device with every parameter at its default.
inline TestDevice* MakeRestarted() {
    TestDevice* dev = TestDevice::Make();
    dev->Restart();
    return dev;
}

}  // namespace kivtest
