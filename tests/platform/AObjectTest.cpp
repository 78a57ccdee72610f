// AObject's default slots and class allocation, and AClaim's counting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "AObject.h"
#include "XError.h"

namespace {

// The count lives outside the object because it is read after the Widget is gone.
int gDestroyed = 0;

class Widget : public AObject {
public:
    const char* ClassName() const override { return "Widget"; }
    // Null is tested before strcmp, which must not get it. A name that is not this class's own
    // goes on to the base class, so each level knows just its own name.
    bool IsInstanceOf(const char* name) const override {
        return (name && std::strcmp(name, "Widget") == 0) || AObject::IsInstanceOf(name);
    }
    void Missing() const { SubclassResponsibility(); }

protected:
    // Being protected, the destructor rules out a Widget on the stack or a plain delete in a test;
    // each test ends with Dispose.
    ~Widget() override { ++gDestroyed; }
};

// The printer is a plain function without a context argument, so its output has to be gathered in
// a global.
std::string gDump;
int dumpPrinter(const char* line) {
    gDump += line;
    return 0;
}

TEST(AObject, DisposeDestroysThroughTheVirtualDestructor) {
    // Other tests dispose Widgets too, so the count starts afresh here.
    gDestroyed = 0;
    Widget* w = new Widget;
    w->Dispose();
    EXPECT_EQ(1, gDestroyed);
}

TEST(AObject, InstanceTestWalksTheClassChain) {
    Widget* w = new Widget;
    struct Case {
        const char* name;
        bool expected;
    };
    // "Widge" and "WidgetX" would pass a comparison by prefix; they must fail in both directions.
    const Case cases[] = {{"Widget", true}, {"AObject", true}, {"Widge", false}, {"WidgetX", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "null");
        EXPECT_EQ(c.expected, w->IsInstanceOf(c.name));
    }
    w->Dispose();
}

TEST(AObject, MissingOperationsRaiseWithTheClassName) {
    Widget* w = new Widget;
    try {
        w->Missing();
        FAIL() << "nothing raised";
    } catch (const XError& e) {
        EXPECT_TRUE(e.Is("CORE_SUBCLASS_RESPONSIBILITY"));
        EXPECT_STREQ("Widget", e.ContextStr("str class"));
    }
    try {
        w->Copy();
        FAIL() << "nothing raised";
    } catch (const XError& e) {
        EXPECT_TRUE(e.Is("CORE_DOES_NOT_IMPLEMENT"));
        EXPECT_STREQ("Widget", e.ContextStr("str class"));
    }
    w->Dispose();
}

TEST(AObject, DefaultSlots) {
    Widget* w = new Widget;
    EXPECT_TRUE(w->DebugCheck());
    EXPECT_EQ(sizeof(AObject), w->Size());
    w->IObject();
    gDump.clear();
    w->Dump(dumpPrinter);
    // Position 0 means the text begins with the class name; a text found later, or not at all,
    // fails.
    EXPECT_EQ(0u, gDump.find("Widget at "));
    w->Dump(nullptr);  // tolerated
    w->Dispose();
}

TEST(AClaim, CountsClaimsAndReportsTheLastRelease) {
    AClaim c(2);
    EXPECT_EQ(2, c.ClaimKey());
    EXPECT_FALSE(c.IsClaimed());
    // A release without a claim must leave the count at 0. Had it gone to -1, the two claims below
    // would make it 1 and the first Release after them would already return true.
    EXPECT_FALSE(c.Release());  // nothing to release
    c.Claim();
    c.Claim();
    EXPECT_TRUE(c.IsClaimed());
    EXPECT_FALSE(c.Release());
    EXPECT_TRUE(c.Release());
    EXPECT_FALSE(c.IsClaimed());
}

}  // namespace
