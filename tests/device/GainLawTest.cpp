// The gain-coefficient law, the gain table, the stereo-pan split and the record-enable test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DeviceTestUtil.h"
#include "TestDevice.h"

using kivtest::CatchXError;
using kivtest::DeviceHolder;
using kivtest::TestDevice;

namespace {
// The same law in 64-bit arithmetic, for comparison.
int32_t referenceCoef(int32_t gain, int32_t pan, bool left, const int32_t* table) {
    // A pan of 0 to 0x8000 gives an index of 0 to 256; the right side reads the same table from
    // the other end. Pan is not clamped here, so callers must stay in that range. The shift by 13
    // takes the Q29 entry to Q16, where unity is 0x10000.
    const int32_t c = (left ? table[pan >> 7] : table[(0x8000 - pan) >> 7]) >> 13;
    // Multiplies magnitudes and puts the sign back afterwards, so the dropped fraction rounds
    // towards zero. Shifting a negative product would round down and differ by one.
    const int64_t mag = (std::llabs(int64_t(gain)) * std::llabs(int64_t(c))) >> 16;
    return static_cast<int32_t>(((gain < 0) != (c < 0)) ? -mag : mag);
}
}  // namespace

// The coefficient keeps the scale of the gain. At centre the factor is 0xB504 in Q16, so a gain of
// 0x10000 gives 0xB504 and a Q29 unity gives 0xB504 << 13 = 0x16A08000.
TEST(GainLaw, Coefficients) {
    struct Case {
        const char* name;
        int32_t gain, pan;
        bool left;
        int32_t expect;
    } cases[] = {
        {"unity left at hard left", 0x10000, 0, true, 0x10000},
        {"left at hard right", 0x10000, 0x8000, true, 0},
        {"centre left", 0x10000, 0x4000, true, 0xB504},
        {"centre right", 0x10000, 0x4000, false, 0xB504},
        {"right at hard left", 0x10000, 0, false, 0},
        {"negative gain", -0x10000, 0, true, -0x10000},
        {"Q29 unity at centre", 0x20000000, 0x4000, true, 0x16A08000},
        {"pan above range held at the end", 0x10000, 0x9000, true, 0},
        {"pan below range held at the end", 0x10000, -5, true, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expect, GetGainCoef(c.gain, c.pan, c.left));
    }
}

TEST(GainLaw, PartialProductsMatchTheWideProduct) {
    DeviceHolder dev(TestDevice::Make());
    const int32_t* table = dev->GainTable();
    // A fixed seed with unsigned wrap-around gives the same 20000 inputs on each run, so a failure
    // can be repeated.
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int32_t gain = static_cast<int32_t>(seed >> 1) >> (seed & 7);  // up to Q29 x 4
        seed = seed * 1664525u + 1013904223u;
        // The modulus is 0x8001, not 0x8000, so that hard right itself is among the pans.
        const int32_t pan = static_cast<int32_t>(seed % 0x8001);
        const bool left = (seed >> 20) & 1;
        // The gain is at most INT32_MAX before this, so negating it cannot overflow.
        const int32_t g = (seed & 0x100) ? -gain : gain;
        ASSERT_EQ(referenceCoef(g, pan, left, table), GetGainCoef(g, pan, left)) << g << " " << pan;
    }
}

TEST(GainLaw, StereoPanSplit) {
    struct Case {
        float pan, a, b;
    } cases[] = {{-1.0f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.0f}, {0.25f, 0.0f, 0.5f}, {0.5f, 0.0f, 1.0f},
                 {0.75f, 0.5f, 1.0f}, {1.0f, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pan);
        float a = -9, b = -9;
        AAudioDev::ConvertStereoPanToTwoMonoPans(c.pan, a, b);
        EXPECT_EQ(c.a, a);
        EXPECT_EQ(c.b, b);
    }
}

TEST(GainLaw, RecordEnableLastsToTheEndOfTheInterrupt) {
    DeviceHolder dev(TestDevice::Make(2, 3));
    dev->Restart();  // switches every record enable off, which marks the buses stopped
    // The enable is off, but the stopped mark alone still makes the bus count as recording.
    EXPECT_TRUE(AAudioDev::IsRecEnabled(dev.dev, 0));
    for (int b = 0; b < 3; ++b) dev->SetBusRecStopped(b, 0);  // as the next interrupt does
    EXPECT_FALSE(AAudioDev::IsRecEnabled(dev.dev, 0));
    dev->SetBusParam(1, kivBusPar::RecEnable, 1);
    EXPECT_TRUE(AAudioDev::IsRecEnabled(dev.dev, 1));
    dev->SetBusParam(1, kivBusPar::RecEnable, 0);
    EXPECT_TRUE(AAudioDev::IsRecEnabled(dev.dev, 1));  // switched off in this interrupt
    dev->SetBusRecStopped(1, 0);
    EXPECT_FALSE(AAudioDev::IsRecEnabled(dev.dev, 1));
    // The first values outside the bus range 0 to 2, one on each side.
    for (int bus : {-1, 3}) {
        SCOPED_TRACE(bus);
        EXPECT_STREQ("KIV_BUS_BOUNDS", CatchXError([&] { AAudioDev::IsRecEnabled(dev.dev, bus); }).Code());
    }
}
