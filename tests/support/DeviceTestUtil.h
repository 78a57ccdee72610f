// Helpers shared by the device tests.
#pragma once

#include "TestDevice.h"
#include "XError.h"

namespace kivtest {

// Runs fn and returns the XError it raised (empty when it returned).
template <class Fn>
XError CatchXError(Fn&& fn) {
    try {
        fn();
    } catch (const XError& e) {
        return e;
    }
    return XError();
}

// A test device with every parameter at its default.
inline TestDevice* MakeRestarted() {
    TestDevice* dev = TestDevice::Make();
    dev->Restart();
    return dev;
}

}  // namespace kivtest
