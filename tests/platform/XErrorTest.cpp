// XError context typing and lookup, the catch barrier, the deferred-error container and the
// thread's current error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "RecordingHandlers.h"
#include "XError.h"

namespace {

// Checks the error type from construction to raise and catch. Errors are built from a code and
// ordered key/value entries, either in the nullptr-ended spelling or the typed one, then read back
// by key, thrown, and turned by the catch barrier into a returned value plus one log line. The
// container tests hold an error for a later raise, and the last tests follow the pointer to the
// current error, kept per thread and moved by scoped guards. Those guards nest, so each must end
// before the one outside it.
TEST(XError, ContextEntriesKeepTheirTypeOrderAndValue) {
    int anchor = 0;
    // The first word of a key (str, int32 or ptr) names the type of the value after it, and a
    // nullptr in key position ends the list. The null after "str missing" stands in value
    // position, so it makes a fourth entry instead of ending the list.
    const XError e("KIV_CHNL_BOUNDS", "str parName", "gain", "int32 parNo", -7, "ptr where", &anchor,
                   "str missing", static_cast<const char*>(nullptr), nullptr);
    ASSERT_STREQ("KIV_CHNL_BOUNDS", e.Code());
    EXPECT_STREQ("KIV_CHNL_BOUNDS", e.what());
    ASSERT_EQ(4u, e.Context().size());
    EXPECT_EQ("str parName", e.Context()[0].key);
    EXPECT_EQ("int32 parNo", e.Context()[1].key);
    EXPECT_EQ(XErrorContext::kPtr, e.Context()[2].type);
    EXPECT_STREQ("gain", e.ContextStr("str parName"));
    EXPECT_EQ(-7, e.ContextInt32("int32 parNo"));
    EXPECT_EQ(&anchor, e.ContextPtr("ptr where"));
    // A null string reads back as text, so this getter gives a printable string even here.
    EXPECT_STREQ("(null)", e.ContextStr("str missing"));
    EXPECT_TRUE(e.HasContext("int32 parNo"));
    // FindContext answers null for an absent key, whereas the typed getters throw.
    EXPECT_EQ(nullptr, e.FindContext("int32 nope"));
}

// Every entry (key, type, value) and its order, compared one by one.
void ExpectSameError(const XError& want, const XError& got) {
    ASSERT_STREQ(want.Code(), got.Code());
    // This has to be fatal: the loop indexes both contexts by the size of the first, so a shorter
    // second one would be read past its end.
    ASSERT_EQ(want.Context().size(), got.Context().size());
    for (size_t i = 0; i < want.Context().size(); ++i) {
        const XErrorContext& w = want.Context()[i];
        const XErrorContext& g = got.Context()[i];
        SCOPED_TRACE(w.key);
        EXPECT_EQ(w.key, g.key);
        EXPECT_EQ(w.type, g.type);
        EXPECT_EQ(w.str, g.str);
        EXPECT_EQ(w.i32, g.i32);
        EXPECT_EQ(w.ptr, g.ptr);
    }
}

// The typed spelling leaves the type word out of the key and needs no terminator: XInt32{"val"}
// must give the same entry as "int32 val". Each row builds one error both ways and compares them
// entry by entry.
TEST(XError, TypedRaiseBuildsWhatTheCStyleSpellingBuilds) {
    int anchor = 0;
    const char* noName = nullptr;
    // 65535 tells the two ways of widening apart: zero extension keeps 65535, while sign extension
    // from 16 bits would give -1.
    const uint16_t type = 65535;
    struct Case {
        const char* name;
        XError cStyle;
        XError typed;
    } cases[] = {
        {"code only", XError("KIV_FIFO_ALLOCD", nullptr), XErrorWith("KIV_FIFO_ALLOCD")},
        {"mixed entries in order",
         XError("CORE_INTEGER_OUT_OF_RANGE", "str className", "AAudioDev", "int32 val", -7, "ptr where", &anchor,
                "int32 maxVal", INT32_MAX, nullptr),
         XErrorWith("CORE_INTEGER_OUT_OF_RANGE", XStr{"className"}, "AAudioDev", XInt32{"val"}, -7, XPtr{"where"},
                    &anchor, XInt32{"maxVal"}, INT32_MAX)},
        {"null string", XError("X", "str missing", noName, nullptr), XErrorWith("X", XStr{"missing"}, noName)},
        {"narrow integer widened", XError("X", "int32 type", type, nullptr), XErrorWith("X", XInt32{"type"}, type)},
        {"null pointer", XError("X", "ptr p", static_cast<const void*>(nullptr), nullptr),
         XErrorWith("X", XPtr{"p"}, nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameError(c.cStyle, c.typed);
    }
    try {
        XRaise("KIV_DEVPAR_NOSUPPORT", XInt32{"parNo"}, 101, XStr{"parName"}, "(no such parameter)");
        // Reached only if XRaise comes back; without it a raise that did nothing would pass
        // unnoticed.
        FAIL() << "XRaise returned";
    } catch (const XError& e) {
        const XError want("KIV_DEVPAR_NOSUPPORT", "int32 parNo", 101, "str parName", "(no such parameter)", nullptr);
        ExpectSameError(want, e);
    }
}

TEST(XError, LookupRefusesAbsentKeysAndWrongTypes) {
    const XError e("X", "int32 n", 3, "str s", "v", nullptr);
    // An absent key and a key of another type end in the same exception, so a caller cannot tell
    // them apart by what is thrown.
    EXPECT_THROW(e.ContextInt32("int32 absent"), std::out_of_range);
    EXPECT_THROW(e.ContextStr("int32 n"), std::out_of_range);  // present, but an int32
    EXPECT_THROW(e.ContextInt32("str s"), std::out_of_range);
    EXPECT_THROW(e.ContextPtr("str s"), std::out_of_range);
}

TEST(XError, EmptyAndCodeOnlyErrors) {
    const XError empty;
    EXPECT_TRUE(empty.IsEmpty());
    // An empty error has no code at all, yet what() still gives a valid empty string, since users
    // of std::exception print it without a null check.
    EXPECT_EQ(nullptr, empty.Code());
    EXPECT_STREQ("", empty.what());
    EXPECT_FALSE(empty.Is("X"));

    const XError codeOnly("AFIFO_ILL_DIRVAL");
    EXPECT_TRUE(codeOnly.Is("AFIFO_ILL_DIRVAL"));
    EXPECT_FALSE(codeOnly.Is(nullptr));
    EXPECT_TRUE(codeOnly.Context().empty());
}

TEST(XError, AddersAndDescribe) {
    XError e("C");
    // Each adder puts its type word before the name, so "a" is stored as "str a", and returns the
    // error so that calls can be chained.
    e.AddStr("a", "x").AddInt32("b", 5).AddPtr("c", nullptr);
    EXPECT_EQ("C; str a = x; int32 b = 5; ptr c = (nil)", e.Describe());
}

TEST(XError, RaisingCallsThrowTheErrorWithItsContext) {
    try {
        // The value 0 sits right before the terminator; reading the context back proves that a
        // zero int32 is not taken for the end of the list.
        KivRaise("CORE_INTEGER_TOO_SMALL", "str intName", "maxIn", "int32 intVal", 0, nullptr);
        FAIL() << "KivRaise returned";
    } catch (const XError& e) {
        EXPECT_TRUE(e.Is("CORE_INTEGER_TOO_SMALL"));
        EXPECT_EQ(0, e.ContextInt32("int32 intVal"));
    }
    // Unary plus is what throws here; merely constructing an XError does not, as the other tests
    // rely on.
    EXPECT_THROW(+XError("A", nullptr), XError);
    EXPECT_THROW(xraisexerror(XError("B")), XError);
}

// Has no std::exception base, so the barrier can only meet it in a catch-all.
struct Unknown {};

TEST(CatchBarrier, ConvertsEveryKindAndLogsWithFileAndLine) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, which lets one table hold
        // all the throwers.
        void (*thrower)();
        const char* code;
        const char* what;       // expected "str what", or null when there must be none
        const char* logPrefix;  // start of the core-event line
        int64_t nonXraise;      // xHandleNonXraiseException calls expected
    };
    // An XError comes back with its own code and context and is not counted as foreign. A
    // std::exception gets a generic code and keeps its message under "str what". Anything else has
    // no message to keep, so its context stays empty.
    const Case cases[] = {
        {"xerror", [] { +XError("KIV_X", "str what", "kept", nullptr); }, "KIV_X", "kept", "caught XError KIV_X", 0},
        {"std", [] { throw std::runtime_error("boom"); }, "std::exception", "boom", "caught std::exception boom", 1},
        {"unknown", [] { throw Unknown(); }, kXSeriousErrorCode, nullptr, "caught unknown exception", 1},
        {"int", [] { throw 42; }, kXSeriousErrorCode, nullptr, "caught unknown exception", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kivtest::RecordingHandlers rec;
        // The counter runs on from case to case, so only the difference across the barrier is
        // compared.
        const int64_t before = XNonXraiseCount();
        const XError e = XCatchBarrier("..\\..\\src\\KIVKernelClock", 321, c.thrower);
        EXPECT_STREQ(c.code, e.Code());
        if (c.what) {
            EXPECT_STREQ(c.what, e.ContextStr("str what"));
        } else {
            EXPECT_TRUE(e.Context().empty());
        }
        EXPECT_EQ(c.nonXraise, XNonXraiseCount() - before);
        const auto events = kivtest::RecordingHandlers::CoreEvents();
        ASSERT_EQ(1u, events.size());
        // A find result of 0 means that the line starts with the prefix, not just that it contains
        // it.
        EXPECT_EQ(0u, events[0].find(c.logPrefix)) << events[0];
        EXPECT_NE(std::string::npos, events[0].find("..\\..\\src\\KIVKernelClock:321")) << events[0];
    }
}

// With nothing thrown the caller gets an empty error and no event is logged, so IsEmpty is the
// test for success.
TEST(CatchBarrier, ReturnsEmptyWhenNothingIsThrown) {
    kivtest::RecordingHandlers rec;
    const XError e = XCatchBarrier(__FILE__, __LINE__, [] {});
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_TRUE(kivtest::RecordingHandlers::CoreEvents().empty());
}

TEST(ExceptionContainer, HoldsAtMostOneAndRaisesIt) {
    ExceptionContainer c;
    EXPECT_FALSE(c.IsHolding());
    EXPECT_EQ(nullptr, c.Code());
    EXPECT_NO_THROW(c.RaiseIfHolding());

    c.Hold(XError("FIRST"));
    c.Hold(XError("SECOND", "int32 n", 2, nullptr));  // replaces the first
    ASSERT_TRUE(c.IsHolding());
    EXPECT_STREQ("SECOND", c.Code());
    try {
        c.RaiseIfHolding();
        FAIL() << "nothing raised";
    } catch (const XError& e) {
        EXPECT_EQ(2, e.ContextInt32("int32 n"));
    }
    EXPECT_TRUE(c.IsHolding());  // raising does not clear
    c.Clear();
    EXPECT_FALSE(c.IsHolding());
    EXPECT_EQ(nullptr, c.Held());
}

TEST(CurrentException, NestsAndRestoresPerThread) {
    const XError outer("OUTER"), inner("INNER");
    EXPECT_EQ(nullptr, XCurrentException());
    {
        // The guard publishes the address and not a copy, so the error must outlive the guard.
        StSetCurrentException a(&outer);
        EXPECT_EQ(&outer, XCurrentException());
        {
            StSetCurrentException b(&inner);
            EXPECT_EQ(&inner, XCurrentException());
            // Starts out non-null so that the check below fails if the thread never stores its own
            // answer.
            const XError* seenElsewhere = &outer;
            std::thread([&] { seenElsewhere = XCurrentException(); }).join();
            EXPECT_EQ(nullptr, seenElsewhere);  // thread-local
        }
        EXPECT_EQ(&outer, XCurrentException());
    }
    EXPECT_EQ(nullptr, XCurrentException());
}

TEST(CurrentException, NewContextSavesAndSetContextRestores) {
    const XError a("A"), b("B");
    StSetCurrentException outer(&a);
    const XContext saved = XNewContext();
    EXPECT_EQ(&a, saved.current);
    {
        StSetCurrentException inner(&b);
        XSetContext(saved);  // an interrupt restores what it found on entry
        EXPECT_EQ(&a, XCurrentException());
    }
    // The guard's destructor puts back the pointer it found when built, &a, so an earlier restore
    // through XSetContext does not upset the nesting.
    EXPECT_EQ(&a, XCurrentException());
}

}  // namespace
