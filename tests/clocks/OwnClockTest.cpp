// The device's own clock (AAudioDev::GetClock and Dispose): one shared, counted clock that never
// keeps a disposed device and is never disposed twice, whatever the order devices go in. Run
// under AddressSanitizer, any use of a freed clock or device fails these tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "ClockTestSupport.h"

using namespace kivtest;

namespace {

struct OwnClockFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(nullptr, KIVPlayerClock::ClockObjectPtr);
        ASSERT_EQ(0, KIVPlayerClock::NumUsers);
    }
    void TearDown() override {
        EXPECT_EQ(nullptr, KIVPlayerClock::ClockObjectPtr);
        EXPECT_EQ(0, KIVPlayerClock::NumUsers);
    }
};

// After each disposal: the clock counts exactly the devices left, follows one of them, and
// still works (ASan checks that neither the clock nor its device is freed memory).
void CheckAfterDisposal(const std::vector<ClockTestDevice*>& alive, APlayerClock* clock) {
    if (alive.empty()) {
        EXPECT_EQ(nullptr, KIVPlayerClock::ClockObjectPtr);
        return;
    }
    ASSERT_EQ(clock, KIVPlayerClock::ClockObjectPtr);
    EXPECT_EQ(static_cast<int32_t>(alive.size()), KIVPlayerClock::NumUsers);
    AAudioDev* followed = KIVPlayerClock::ClockObjectPtr->GetAttachedKIV();
    EXPECT_NE(alive.end(), std::find(alive.begin(), alive.end(), followed));
    for (ClockTestDevice* d : alive) EXPECT_EQ(clock, d->GetClock());  // no new count taken
    EXPECT_EQ(static_cast<int32_t>(alive.size()), KIVPlayerClock::NumUsers);
    EXPECT_GT(TimeOf(clock), 0);
    // It runs the device it follows now.
    clock->Stop();
    static_cast<ClockTestDevice*>(followed)->ArmAt(1, 0);
    EXPECT_EQ(0u, clock->Start());
    EXPECT_TRUE(static_cast<ClockTestDevice*>(followed)->IsPlaying());
}

TEST_F(OwnClockFixture, DevicesDisposedInEveryOrder) {
    for (int n : {2, 3}) {
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        do {
            std::string name = std::to_string(n) + " devices, order";
            for (int i : order) name += " " + std::to_string(i);
            SCOPED_TRACE(name);
            std::vector<ClockTestDevice*> devs;
            for (int i = 0; i < n; ++i) {
                devs.push_back(ClockTestDevice::Make());
                devs.back()->ArmAt(1, 0);
            }
            APlayerClock* clock = devs[0]->GetClock();
            ASSERT_NE(nullptr, clock);
            EXPECT_TRUE(clock->IsInstanceOf("KIVPlayerClock"));
            for (ClockTestDevice* d : devs) EXPECT_EQ(clock, d->GetClock());
            EXPECT_EQ(n, KIVPlayerClock::NumUsers);
            EXPECT_EQ(devs[0], KIVPlayerClock::ClockObjectPtr->GetAttachedKIV());
            EXPECT_EQ(0u, clock->Start());

            std::vector<ClockTestDevice*> alive = devs;
            for (int i : order) {
                ClockTestDevice* going = devs[i];
                alive.erase(std::find(alive.begin(), alive.end(), going));
                going->Dispose();
                CheckAfterDisposal(alive, clock);
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// A clock that moves off a disposed device stops there and takes its callbacks off it.
TEST_F(OwnClockFixture, CallbacksOnTheDisposedDeviceEnd) {
    ClockTestDevice* first = ClockTestDevice::Make();
    ClockTestDevice* second = ClockTestDevice::Make();
    first->ArmAt(1, 0);
    APlayerClock* clock = first->GetClock();
    EXPECT_EQ(clock, second->GetClock());
    CountingClient client;
    clock->SetTimerCB(&client, 0, 1);
    first->Interrupt();
    EXPECT_EQ(1, client.iCalls.load());
    first->Dispose();
    EXPECT_EQ(second, KIVPlayerClock::ClockObjectPtr->GetAttachedKIV());
    EXPECT_FALSE(clock->AreCBsEnabled());
    EXPECT_EQ(2u, clock->Stop());  // stopped with the device it left
    second->ArmAt(1, 0);
    clock->StartCBs();  // callbacks can start again, on the device it follows
    second->Interrupt();
    EXPECT_EQ(2, client.iCalls.load());
    second->Dispose();
}

// The host's own New and Dispose keep their contract beside the devices' counts.
TEST_F(OwnClockFixture, HostNewBesideDeviceHolds) {
    ClockTestDevice* a = ClockTestDevice::Make();
    ClockTestDevice* b = ClockTestDevice::Make();
    KIVPlayerClock* hostClock = nullptr;
    KIVPlayerClock::New(a, &hostClock);  // host holds one count
    EXPECT_EQ(hostClock, b->GetClock());  // b holds a second
    EXPECT_EQ(2, KIVPlayerClock::NumUsers);
    a->Dispose();  // the clock followed a: it moves to b, the only device holding it
    EXPECT_EQ(b, hostClock->GetAttachedKIV());
    EXPECT_EQ(2, KIVPlayerClock::NumUsers);
    hostClock->Dispose();
    EXPECT_EQ(1, KIVPlayerClock::NumUsers);
    b->Dispose();

    // With no device left holding it, the host's clock is left with no device rather than a
    // freed one, and still tells time.
    ClockTestDevice* c = ClockTestDevice::Make();
    KIVPlayerClock::New(c, &hostClock);
    c->Dispose();
    EXPECT_EQ(nullptr, hostClock->GetAttachedKIV());
    EXPECT_GT(TimeOf(hostClock), 0);
    ClockTestDevice* d = ClockTestDevice::Make();
    EXPECT_EQ(hostClock, d->GetClock());  // a device taking it gives it a device again
    EXPECT_EQ(d, hostClock->GetAttachedKIV());
    hostClock->Dispose();
    d->Dispose();
}

TEST_F(OwnClockFixture, AFreshClockAfterTheLastDeviceWent) {
    ClockTestDevice* a = ClockTestDevice::Make();
    APlayerClock* first = a->GetClock();
    EXPECT_EQ(1, KIVPlayerClock::NumUsers);
    a->Dispose();
    EXPECT_EQ(nullptr, KIVPlayerClock::ClockObjectPtr);
    ClockTestDevice* b = ClockTestDevice::Make();
    APlayerClock* second = b->GetClock();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(b, KIVPlayerClock::ClockObjectPtr->GetAttachedKIV());
    (void)first;  // may reuse the same address; what matters is that b's is live and counted
    EXPECT_EQ(1, KIVPlayerClock::NumUsers);
    b->Dispose();
}

TEST_F(OwnClockFixture, AnInterpolatedClockRegisteredIsTheOwnClock) {
    ClockTestDevice* a = ClockTestDevice::Make();
    KIVInterpolatedPlayerClock* ic = nullptr;
    KIVInterpolatedPlayerClock::New(a, &ic);
    EXPECT_EQ(static_cast<APlayerClock*>(ic), a->GetClock());
    EXPECT_EQ(2, KIVPlayerClock::NumUsers);
    ic->Dispose();
    a->Dispose();
}

}  // namespace
