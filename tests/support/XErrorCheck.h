// Catching and checking the XError a call raises, for every test binary.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "XError.h"

namespace kivtest {

// Runs fn and returns the XError it raised: empty when it returned (the caller's check of the
// code then fails, or confirms that nothing was raised); a failure is recorded when it raised
// something other than an XError.
template <class Fn>
XError CatchXError(Fn&& fn) {
    try {
        fn();
    } catch (const XError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "threw std::exception " << e.what();
        return XError();
    } catch (...) {
        ADD_FAILURE() << "threw something other than XError";
        return XError();
    }
    return XError();
}

inline std::string CodeOf(const XError& e) { return e.Code() ? e.Code() : "(none)"; }

// One expected context entry: a string value, or an int32 value when isInt.
struct Ctx {
    const char* key;
    std::string str;
    int32_t i32;
    bool isInt;
};
inline Ctx S(const char* key, const char* value) { return Ctx{key, value, 0, false}; }
inline Ctx I(const char* key, int32_t value) { return Ctx{key, "", value, true}; }

// Runs fn and expects an XError with the code and (at least) the context entries.
template <class Fn>
void ExpectXError(Fn&& fn, const char* code, const std::vector<Ctx>& ctx) {
    const XError e = CatchXError(fn);
    if (e.IsEmpty()) {
        ADD_FAILURE() << "did not throw " << code;
        return;
    }
    EXPECT_STREQ(code, e.Code());
    for (const Ctx& c : ctx) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(e.HasContext(c.key)) << e.Describe();
        if (c.isInt) {
            EXPECT_EQ(c.i32, e.ContextInt32(c.key));
        } else {
            EXPECT_STREQ(c.str.c_str(), e.ContextStr(c.key));
        }
    }
}

}  // namespace kivtest
