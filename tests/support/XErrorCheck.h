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

// One expected context entry, by its full key ("str path"): a string, an int32 or a pointer
// value, or (Has) a string value that contains the given text.
struct Ctx {
    enum Kind { kStr, kInt32, kPtr, kStrHas };
    const char* key;
    Kind kind;
    std::string str;
    int32_t i32;
    const void* ptr;
};
inline Ctx S(const char* key, const std::string& value) { return Ctx{key, Ctx::kStr, value, 0, nullptr}; }
inline Ctx I(const char* key, int32_t value) { return Ctx{key, Ctx::kInt32, "", value, nullptr}; }
inline Ctx P(const char* key, const void* value) { return Ctx{key, Ctx::kPtr, "", 0, value}; }
inline Ctx Has(const char* key, const std::string& part) { return Ctx{key, Ctx::kStrHas, part, 0, nullptr}; }

// Expects e to carry the code and (at least) the context entries, each of the type its
// expectation names.
inline void CheckXError(const XError& e, const char* code, const std::vector<Ctx>& ctx) {
    if (e.IsEmpty()) {
        ADD_FAILURE() << "did not throw " << code;
        return;
    }
    EXPECT_STREQ(code, e.Code());
    for (const Ctx& c : ctx) {
        SCOPED_TRACE(c.key);
        const XErrorContext* found = e.FindContext(c.key);
        ASSERT_NE(found, nullptr) << e.Describe();
        switch (c.kind) {
            case Ctx::kStr:
                ASSERT_EQ(found->type, XErrorContext::kStr) << e.Describe();
                EXPECT_EQ(c.str, found->str);
                break;
            case Ctx::kInt32:
                ASSERT_EQ(found->type, XErrorContext::kInt32) << e.Describe();
                EXPECT_EQ(c.i32, found->i32);
                break;
            case Ctx::kPtr:
                ASSERT_EQ(found->type, XErrorContext::kPtr) << e.Describe();
                EXPECT_EQ(c.ptr, found->ptr);
                break;
            case Ctx::kStrHas:
                ASSERT_EQ(found->type, XErrorContext::kStr) << e.Describe();
                EXPECT_NE(found->str.find(c.str), std::string::npos) << found->str;
                break;
        }
    }
}

// Runs fn and expects an XError with the code and (at least) the context entries; returns it
// (empty when fn returned) for whatever else the caller checks.
template <class Fn>
XError ExpectXError(Fn&& fn, const char* code, const std::vector<Ctx>& ctx = {}) {
    XError e = CatchXError(fn);
    CheckXError(e, code, ctx);
    return e;
}

}  // namespace kivtest
