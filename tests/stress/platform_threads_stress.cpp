// Thread stress of the threads layer: many senders into one queue, timed messages raced by
// cancels, contended mutexes and timers started and killed over and over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "AlertableTimer.h"
#include "CoreServices.h"
#include "Threads.h"

using namespace Threads;

namespace {

#if defined(KIV_UNDER_TSAN)
// Every loop count below is multiplied by this: the ordering test sends 400 messages per sender
// here and 2000 with the other value.
constexpr int kScale = 1;
#else
constexpr int kScale = 5;
#endif

// Counts its own runs and completions so that a test can prove each happened exactly once. The
// counters are atomic because the threads under test raise them while the test thread may be
// polling.
class Counted : public Message {
public:
    int32_t MessageReceived() override {
        ++runs;
        if (sequence) sequence->push_back(index);  // only the draining thread appends
        return 0;
    }
    // Runs and completions are counted apart, so a message reported as delivered without having
    // run, or cancelled after running, shows up in the totals.
    void MessageCompleted(bool delivered) override {
        (delivered ? completedTrue : completedFalse).fetch_add(1);
    }
    std::atomic<int> runs{0};
    std::atomic<int> completedTrue{0};
    std::atomic<int> completedFalse{0};
    // Left null by the timed test, where delivery order is not checked.
    std::vector<int>* sequence = nullptr;
    int index = 0;
};

TEST(ThreadsStress, ManySendersOneDrainerKeepPerSenderOrder) {
    constexpr int kSenders = 4;
    const int perSender = 400 * kScale;
    // Owns the messages for the whole test. Only raw pointers are sent, so this must outlive the
    // drainer, which is joined before the vectors go.
    std::vector<std::vector<std::unique_ptr<Counted>>> msgs(kSenders);
    std::vector<std::vector<int>> seen(kSenders);
    for (int s = 0; s < kSenders; ++s) {
        for (int i = 0; i < perSender; ++i) {
            msgs[s].emplace_back(new Counted);
            msgs[s].back()->sequence = &seen[s];
            msgs[s].back()->index = i;
        }
    }
    std::atomic<bool> stop{false};
    ThreadPtr drainerSelf;
    std::atomic<bool> ready{false};
    std::thread drainer([&] {
        // Self has to be called on the drainer's own thread. The handle is written before ready is
        // set, so the senders, started after the spin on ready, see it complete.
        drainerSelf = ThreadControl::Self("drainer");
        ready = true;
        // Stop is set only after all senders are joined, so once it is seen, a pending count of
        // zero means nothing more can arrive.
        while (!stop.load() || Messaging::PendingMessageCount(drainerSelf) > 0) {
            if (Messaging::WaitForMessages(1000)) Messaging::DispatchMessages();
        }
    });
    while (!ready.load()) std::this_thread::yield();
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < perSender; ++i)
                ASSERT_NE(kNoMessageTag, Messaging::SendThreadMessage(msgs[s][i].get(), drainerSelf, false));
        });
    }
    for (std::thread& t : senders) t.join();
    stop = true;
    drainer.join();
    for (int s = 0; s < kSenders; ++s) {
        // Checked before the element loop, which would otherwise index past the end if a message
        // were lost.
        ASSERT_EQ(static_cast<size_t>(perSender), seen[s].size());
        for (int i = 0; i < perSender; ++i) {
            ASSERT_EQ(i, seen[s][i]);
            ASSERT_EQ(1, msgs[s][i]->runs.load());
            ASSERT_EQ(1, msgs[s][i]->completedTrue.load());
        }
    }
}

TEST(ThreadsStress, TimedMessagesRacedByCancelsRunOrCancelExactlyOnce) {
    const int n = 300 * kScale;
    std::vector<std::unique_ptr<Counted>> msgs;
    for (int i = 0; i < n; ++i) msgs.emplace_back(new Counted);
    // Zero-initialised, with zero meaning not sent yet: the canceller spins on an entry until the
    // sender has stored its id there.
    std::vector<std::atomic<int32_t>> ids(n);
    std::vector<std::atomic<int>> cancelResult(n);  // -1 not tried, 0 false, 1 true
    for (auto& c : cancelResult) c = -1;

    std::atomic<bool> stop{false};
    ThreadPtr target;
    std::atomic<bool> ready{false};
    std::thread drainer([&] {
        target = ThreadControl::Self("timed target");
        ready = true;
        while (!stop.load()) {
            if (Messaging::WaitForMessages(1000)) Messaging::DispatchMessages();
        }
        Messaging::DispatchMessages();
    });
    while (!ready.load()) std::this_thread::yield();

    std::thread sender([&] {
        std::mt19937 rng(7);
        // Every eighth message lies a minute ahead, so some cancels win however the threads are
        // scheduled; the others race their delivery.
        for (int i = 0; i < n; ++i) {
            // Delays are in microseconds: 60000000 is the minute, the others fall between 0 and
            // 1999.
            const int64_t delay = (i % 8 == 0) ? 60000000 : static_cast<int64_t>(rng() % 2000);
            ids[i] = SendThreadMessageAt(delay, msgs[i].get(), target);
        }
    });
    std::thread canceller([&] {
        std::mt19937 rng(11);
        for (int i = 0; i < n; ++i) {
            while (ids[i].load() == 0) std::this_thread::yield();
            // Far-off messages are always cancelled, the rest about half the time. A message with
            // no attempt keeps -1, which the final check treats like a failed cancel: it must have
            // run.
            if (i % 8 == 0 || rng() % 2) cancelResult[i] = CancelChronMessage(ids[i].load()) ? 1 : 0;
        }
    });
    sender.join();
    canceller.join();
    // Let every remaining message arrive and run.
    for (int wait = 0; wait < 2000; ++wait) {
        bool allDone = true;
        for (auto& m : msgs) allDone = allDone && (m->completedTrue + m->completedFalse == 1);
        if (allDone) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    drainer.join();
    int cancelled = 0;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const Counted& m = *msgs[i];
        ASSERT_EQ(1, m.completedTrue + m.completedFalse);
        // A cancel that returned true promises the message never ran and completed once as
        // undelivered. Otherwise delivery won, and it ran once.
        if (cancelResult[i] == 1) {
            ++cancelled;
            ASSERT_EQ(0, m.runs.load());
            ASSERT_EQ(1, m.completedFalse.load());
        } else {
            ASSERT_EQ(1, m.runs.load());
            ASSERT_EQ(1, m.completedTrue.load());
        }
    }
    EXPECT_GT(cancelled, 0);
}

TEST(ThreadsStress, ContendedRecursiveMutexAndGate) {
    Mutex m("contended", true);
    int64_t underMutex = 0, underGate = 0;
    const int iters = 4000 * kScale;
    auto work = [&] {
        for (int i = 0; i < iters; ++i) {
            MutexTenure outer(m, "outer");
            // Taken by the same thread while the outer tenure still holds the mutex, so this would
            // block forever without recursion.
            MutexTenure inner(m, "inner");
            // A plain integer on purpose: two threads inside together could lose an increment and
            // leave the total below 4 x iters.
            underMutex = underMutex + 1;
            inner.Release();
            // Entered with the outer tenure still held. Scope exit destroys the gate first, so
            // every thread nests the two in the same order.
            StInterruptsOff gate;
            underGate = underGate + 1;
        }
    };
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t) ts.emplace_back(work);
    for (std::thread& t : ts) t.join();
    EXPECT_EQ(4LL * iters, underMutex);
    EXPECT_EQ(4LL * iters, underGate);
}

TEST(ThreadsStress, ThreadSafeLongCountsEveryIncrement) {
    ThreadSafeLong n;
    const int iters = 20000 * kScale;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < iters; ++i) ++n;
        });
    for (std::thread& t : ts) t.join();
    EXPECT_EQ(4 * iters, n.Get());
}

class TickCounter : public Core::AlertableTimer::AlertableTimerCallback {
public:
    void TimerCallback() override { ticks.fetch_add(1); }
    std::atomic<int> ticks{0};
};

TEST(ThreadsStress, TimerStartedAndKilledOverAndOver) {
    // Declared before the timer, so it is destroyed after it and the client pointer stays valid
    // throughout.
    TickCounter counter;
    Core::AlertableTimer timer;
    timer.SetClient(&counter);
    for (int round = 0; round < 40 * kScale; ++round) {
        // Intervals cycle from 100 to 400 in steps of 50; round 9 gives 100 + 2 * 50 = 200.
        ASSERT_TRUE(timer.SetInterval(100 + round % 7 * 50));
        if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(400));
        // Odd rounds leave the timer running, so the next SetInterval meets a live timer, while
        // even rounds make it start from a killed one.
        if (round % 2 == 0) timer.KillTimer();
    }
    ASSERT_TRUE(timer.SetInterval(200));
    for (int i = 0; i < 2000 && counter.ticks.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timer.KillTimer();
    // Read only after KillTimer returns; a callback still arriving during the following sleep
    // would make the two counts differ.
    const int after = counter.ticks.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(after, counter.ticks.load());  // nothing after the kill
    EXPECT_GT(after, 0);
}

TEST(ThreadsStress, HandlesOfShortLivedThreads) {
    const int n = 50 * kScale;
    std::vector<ThreadPtr> handles(n);
    std::vector<std::thread> ts;
    // Each thread writes only its own element and the vector is never resized, so no lock is
    // needed; the joins make the handles readable.
    for (int i = 0; i < n; ++i) ts.emplace_back([&handles, i] { handles[i] = ThreadControl::Self(); });
    for (std::thread& t : ts) t.join();
    for (int i = 0; i < n; ++i) {
        EXPECT_FALSE(handles[i].IsAlive());
        // All handles are kept and compared pairwise, so a later thread given an earlier one's
        // identity would be caught.
        for (int j = i + 1; j < n; ++j) ASSERT_TRUE(handles[i] != handles[j]);
    }
}

}  // namespace
