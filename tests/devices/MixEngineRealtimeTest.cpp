// The shared mixing path allocates nothing per frame: varispeed in both directions, gain and
// pan automation, the bus equaliser and the meters, driven through HandleInterrupt.
#ifdef KIV_COUNT_ALLOCS
#include <gtest/gtest.h>

#include "ACtrlBiFifo.h"
#include "AllocCounter.h"
#include "DeviceFixture.h"
#include "KIVFilterDesign.h"

using namespace kivdevtest;

// Runs a two-channel device at three speed and direction settings and counts the heap allocations
// made while sixty interrupts are handled. Routes, equaliser, filled FIFOs and speed must be in
// place before Prepare and Arm. Counting starts after these, so what the set-up allocates stays
// out of the result.
TEST(MixEngineRealtime, FramesAllocateNothing) {
    struct Case {
        const char* name;
        int dir;
        double speed;
    };
    const Case cases[] = {{"forward", 1, 1.0}, {"forward varispeed", 1, 1.37}, {"reverse varispeed", -1, 0.61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KIVFileDevice* dev = MakeDevice(2, 2, 512);
        dev->Engine().SetRoute(0, 0, true);
        dev->Engine().SetRoute(1, 0, true);
        std::vector<kivFilterDesign_t> eq;
        eq.push_back(KIVDesignFilter({kKivFilterPeaking, 1000000, 600, 1000}, kKivFiltDesignDirect, 48000));
        eq.push_back(KIVDesignFilter({kKivFilterLowShelf, 100000, -300, 707}, kKivFiltDesignDirect, 48000));
        dev->Engine().SetEQ(eq);
        for (int ch = 0; ch < 2; ++ch) {
            dev->CreateBiFifo(ch, 65536, 0, 1);
            dev->CreateBiFifo(ch, 256, 2, 1);
            dev->CreateBiFifo(ch, 256, 4, 1);
            GiveSamples(dev, ch, std::vector<float>(60000, 0.3f), c.dir);
            // Sixty records of 1000 samples span the same 60000 samples as the audio.
            for (int r = 0; r < 60; ++r) {
                dev->GetCtrlFiFo(ch, 2)->GiveValue({1000, 0x10000000, 0x20000000, {0, 0, 0, 0, 0}}, c.dir);
                dev->GetCtrlFiFo(ch, 4)->GiveValue({1000, 0, 0x8000, {0, 0, 0, 0, 0}}, c.dir);
            }
        }
        // The speed becomes an integer with 0x1000000 for 1.0, so 0.61 is passed as 10234101.
        dev->SetDevParam(4, static_cast<int64_t>(c.speed * 0x1000000));
        dev->Prepare();
        dev->Arm(c.dir);
        int64_t allocs = 0;
        {
            kivtest::AllocScope scope;
            for (int i = 0; i < 60; ++i) dev->HandleInterrupt();
            // Copied out before the expectations run, as they may allocate themselves.
            allocs = scope.Count();
        }
        EXPECT_EQ(allocs, 0);
        EXPECT_EQ(dev->GetDefExcepCode(), nullptr);
        // An idle device would allocate nothing either; a peak above zero shows that signal went
        // through.
        EXPECT_GT(dev->Engine().HeldPeak(0), 0);
        dev->Stop();
        dev->Dispose();
    }
}
#endif
