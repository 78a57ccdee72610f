// The platform calls that the interrupt path makes allocate nothing: the interrupt gate, time,
// the clock's time slip and base time, atomic counters and perf counters.
#include <gtest/gtest.h>

#include "APlayerClock.h"
#include "AllocCounter.h"
#include "CoreServices.h"
#include "SysAtomic.h"
#include "Threads.h"

namespace {

class RtClock : public APlayerClock {
protected:
    ~RtClock() override = default;
};

TEST(PlatformRealtime, InterruptPathCallsAllocateNothing) {
    RtClock* clock = new RtClock;
    Threads::Logging::PerfCounter counter("rt counter");
    Threads::ThreadSafeLong n;
    Sys_AtomicIntPtr atom(0);
    int64_t sink = 0;
    {
        kivtest::AllocScope s;
        for (int i = 0; i < 1000; ++i) {
            const int32_t st = InterruptsOff();
            const int32_t nested = InterruptsOff();
            InterruptsOn(nested);
            InterruptsOn(st);
            int64_t t = 0;
            QxMicroseconds(&t);
            sink += Threads::TimeAPI::Now() - t;
            clock->SetTimeSlip(clock->GetTimeSlip() + 10);
            clock->TellTime(&t);
            sink += t + clock->GetPlayOffset();
            counter.Add();
            counter.Max(i);
            ++n;
            atom.Increment();
            atom.CompareAndExchange(atom.Get(), i);
        }
        clock->InitTimeSlip();
        EXPECT_EQ(0, s.Count());
    }
    EXPECT_EQ(1000, n.Get());
    EXPECT_NE(0, sink);
    clock->Dispose();
}

}  // namespace
