// Reading a clock allocates nothing: TellTime, the rate state and the play rate of the kernel
// and interpolated clocks on a playing device, from the host's thread and from the device's
// interrupt (a player clock's client asking for the time at every interrupt), also while
// queued rate transitions are applied.
#include <gtest/gtest.h>

#include "../clocks/ClockTestSupport.h"
#include "AllocCounter.h"

using namespace kivtest;

namespace {

TEST(ClockRealtime, TellTimeAllocatesNothing) {
    struct Case {
        const char* name;
        bool interpolated;
    } cases[] = {{"kernel", false}, {"interpolated", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockDevice dev(48000, 48);
        dev->ArmAt(1, 0);
        KIVKernelClock* clock = c.interpolated ? static_cast<KIVKernelClock*>(new KIVInterpolatedPlayerClock(dev.dev))
                                               : new KIVKernelClock(dev.dev);
        ClockHolder<KIVKernelClock> hold(clock);
        clock->Start();
        int64_t sink = 0;
        for (int i = 0; i < 4; ++i) {  // the first calls of a thread register it with the layer
            dev->Interrupt();
            sink += TimeOf(clock);
        }
        if (c.interpolated) {
            dev->iLead = 4 * 48;
            for (int i = 0; i < 20; ++i) {  // queued now, applied inside the counted scope
                clock->SetPlayRate(1.0 + i * 0.01);
                dev->Interrupt();
            }
        }
        AllocScope scope;
        for (int i = 0; i < 1000; ++i) {
            if (i % 10 == 0) dev->Interrupt();
            int64_t t = 0;
            clock->TellTime(&t);
            sink += t + static_cast<int64_t>(clock->GetPlayRate()) + clock->IsPlayrateOne() +
                    clock->ReadRateState().iTransitionPos;
        }
        EXPECT_EQ(0, scope.Count());
        EXPECT_NE(0, sink);
        if (c.interpolated) {
            EXPECT_EQ(0, static_cast<KIVInterpolatedPlayerClock*>(clock)->PendingTransitions());
        }
    }
}

TEST(ClockRealtime, ClientOnTheInterruptPathAllocatesNothing) {
    ClockDevice dev(48000, 48);
    dev->ArmAt(1, 0);
    KIVInterpolatedPlayerClock* clock = new KIVInterpolatedPlayerClock(dev.dev);
    ClockHolder<KIVInterpolatedPlayerClock> hold(clock);
    int64_t sink = 0;
    CountingClient client;
    client.iOnCall = [&] { sink += TimeOf(clock); };
    clock->SetTimerCB(&client, 0, 1);
    for (int i = 0; i < 4; ++i) dev->Interrupt();
    AllocScope scope;
    for (int i = 0; i < 1000; ++i) dev->Interrupt();
    EXPECT_EQ(0, scope.Count());
    EXPECT_EQ(1004, client.iCalls.load());
    EXPECT_NE(0, sink);
    clock->SetTimerCB(nullptr, 0, 1);
}

}  // namespace
