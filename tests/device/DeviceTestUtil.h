// Helpers shared by the device-core tests.
#pragma once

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

}  // namespace kivtest
