// The threads layer: mutexes, thread handles, message queues and the main thread, errors handed
// to the main thread, timed messages, counters, time and logging with perf logs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CoreServices.h"
#include "RecordingHandlers.h"
#include "Threads.h"
#include "XError.h"

using namespace Threads;

namespace {

// Records what happens to it; safe to look at from the test thread once the receiver is done.
class Probe : public Message {
public:
    // The label is written to order when the message runs. Without an order vector the probe only
    // counts, which is enough for tests that do not compare sequences.
    explicit Probe(std::string label = "", std::vector<std::string>* order = nullptr)
        : Message("Probe"), iLabel(std::move(label)), iOrder(order) {}
    // Everything is recorded before the optional throw, so a probe that fails still shows up as
    // received and in the order. The order vector has no lock, so probes sharing one must all run
    // on the same thread.
    int32_t MessageReceived() override {
        ++received;
        receivedOn = ThreadControl::Self();
        if (iOrder) iOrder->push_back(iLabel);
        if (throwWhat) throw std::runtime_error(throwWhat);
        return 7;
    }
    // Gets true when the message was run, even if it threw, and false when it was discarded,
    // removed or cancelled. The lock is needed because this can happen on another thread while the
    // test polls Completions.
    void MessageCompleted(bool delivered) override {
        std::lock_guard<std::mutex> g(lock);
        completions.push_back(delivered);
    }
    std::vector<bool> Completions() {
        std::lock_guard<std::mutex> g(lock);
        return completions;
    }

    std::atomic<int> received{0};
    ThreadPtr receivedOn;
    const char* throwWhat = nullptr;

private:
    std::string iLabel;
    std::vector<std::string>* iOrder;
    std::mutex lock;
    std::vector<bool> completions;
};

// The test thread is the process's initial thread and so the main thread; start each test with
// its queue empty.
class ThreadsFixture : public testing::Test {
protected:
    void SetUp() override { drainMain(); }
    void TearDown() override { drainMain(); }
    // DispatchMessages stops at a message that throws, so the error is swallowed and the loop goes
    // round again for the rest. The limit of 100 rounds keeps a message that re-queues itself from
    // hanging the fixture.
    static void drainMain() {
        for (int i = 0; i < 100 && Messaging::PendingMessageCount(ThreadControl::Self()) > 0; ++i) {
            try {
                Messaging::DispatchMessages();
            } catch (const XError&) {
            }
        }
    }
};

// A thread that runs fn, then drains its own queue until told to stop.
class Worker {
public:
    // The constructor returns only once fn has run and iSelf is set, so Self() can be used as a
    // message target straight away. iSelf is written before iReady is set under the lock, which
    // makes it visible to the constructing thread.
    template <class Fn>
    explicit Worker(Fn fn) : iThread([this, fn] {
        iSelf = ThreadControl::Self("worker");
        fn();
        {
            std::lock_guard<std::mutex> g(iLock);
            iReady = true;
        }
        iCv.notify_all();
        while (!iStop.load()) {
            // The wait is bounded so that the loop gets back to iStop even when no message
            // arrives. Stop sets the flag but does not wake the thread.
            if (Messaging::WaitForMessages(2000)) Messaging::DispatchMessages();
        }
    }) {
        std::unique_lock<std::mutex> lk(iLock);
        iCv.wait(lk, [this] { return iReady; });
    }
    ~Worker() { Stop(); }
    // Can be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing further.
    void Stop() {
        iStop = true;
        if (iThread.joinable()) iThread.join();
    }
    ThreadPtr Self() const { return iSelf; }

private:
    std::mutex iLock;
    std::condition_variable iCv;
    bool iReady = false;
    std::atomic<bool> iStop{false};
    ThreadPtr iSelf;
    // Must stay the last member. Members are built in declaration order, and the thread starts
    // using the lock, the condition variable and the flags as soon as it is constructed.
    std::thread iThread;
};

// ---------------------------------------------------------------------------------------------

TEST(Mutex, TenureLocksAndReleasesEarly) {
    Mutex m("KIVInterpolatedPlayerClock_TellTimeMutex", true);
    EXPECT_STREQ("KIVInterpolatedPlayerClock_TellTimeMutex", m.Name());
    // Tries the lock from a fresh thread, because the mutex is recursive and a try from the
    // holding thread would succeed. A successful try is undone at once, so the check leaves the
    // mutex as it found it.
    auto lockedElsewhere = [&m] {
        bool got = false;
        std::thread([&] {
            got = m.TryLock();
            if (got) m.Unlock();
        }).join();
        return !got;
    };
    {
        MutexTenure t(m, "SetCBInfo");
        EXPECT_TRUE(t.IsHeld());
        EXPECT_TRUE(m.IsLockedByCurrentThread());
        EXPECT_STREQ("SetCBInfo", m.HolderLabel());
        EXPECT_TRUE(lockedElsewhere());
        t.Release();
        EXPECT_FALSE(t.IsHeld());
        EXPECT_FALSE(m.IsLockedByCurrentThread());
        EXPECT_FALSE(lockedElsewhere());
        t.Release();  // a second release does nothing
    }  // the destructor must not unlock again
    EXPECT_FALSE(lockedElsewhere());
    {
        // A tenure without a label still locks and unlocks normally.
        MutexTenure t(m, nullptr);
    }
    EXPECT_FALSE(lockedElsewhere());
}

TEST(Mutex, RecursiveReentryNests) {
    Mutex m("state change", true);
    MutexTenure outer(m, "StartCBs");
    {
        MutexTenure inner(m, "DoClientCallback");  // a callback re-entering its clock
        EXPECT_EQ(2, m.LockDepthOfCurrentThread());
        EXPECT_STREQ("StartCBs", m.HolderLabel());  // the outermost holder
    }
    // Leaving the inner tenure takes off one level only, so the mutex stays held for the outer
    // one.
    EXPECT_EQ(1, m.LockDepthOfCurrentThread());
    EXPECT_TRUE(m.IsLockedByCurrentThread());
}

// The recorder stands in for the assertion handler and lets execution go on after each report, so
// the state left by the misuse can be checked too.
TEST(Mutex, MisuseIsReportedToTheAssertHook) {
    kivtest::RecordingHandlers rec;
    Mutex plain("plain", false);
    plain.Lock();
    // A failed try is an ordinary result, not misuse: the report count below is 1 after both this
    // call and the re-entry.
    EXPECT_FALSE(plain.TryLock());
    plain.Lock();  // re-entry of a non-recursive mutex: reported, then allowed by the recorder
    EXPECT_EQ(1u, kivtest::RecordingHandlers::Asserts().size());
    // The re-entry that was let through counts as a second level, so two unlocks are needed to
    // come back to depth 0.
    plain.Unlock();
    plain.Unlock();
    EXPECT_EQ(0, plain.LockDepthOfCurrentThread());
    plain.Unlock();  // not held
    EXPECT_EQ(2u, kivtest::RecordingHandlers::Asserts().size());
}

// ---------------------------------------------------------------------------------------------

TEST(ThreadPtr, IdentifiesThreadsAndCounts) {
    // Both calls run on the same thread and must give equal handles. Handles compare by thread,
    // and a name passed later makes no difference.
    const ThreadPtr me = ThreadControl::Self();
    const ThreadPtr again = ThreadControl::Self("ignored once named");
    EXPECT_TRUE(me == again);
    EXPECT_FALSE(me.IsNull());
    EXPECT_TRUE(kNullThreadPtr.IsNull());
    EXPECT_TRUE(me != kNullThreadPtr);

    ThreadPtr other;
    std::thread([&] { other = ThreadControl::Self("helper thread"); }).join();
    EXPECT_TRUE(me != other);
    EXPECT_EQ("helper thread", other.Name());
    EXPECT_FALSE(other.IsAlive());  // the handle outlives its thread
    EXPECT_NE(0, other.SystemThreadId());
    EXPECT_NE(me.SystemThreadId(), other.SystemThreadId());

    // The same handle is reassigned to another thread and then to null, and each time it must
    // compare as its new value and not its old one.
    ThreadPtr copy = other;
    EXPECT_TRUE(copy == other);
    copy = me;
    EXPECT_TRUE(copy == me);
    copy = kNullThreadPtr;
    EXPECT_TRUE(copy.IsNull());
    ThreadPtr moved = std::move(other);
    // Moving from a handle leaves it null, while the target keeps access to the ended thread's
    // name.
    EXPECT_TRUE(other.IsNull());
    EXPECT_EQ("helper thread", moved.Name());
}

TEST(ThreadPtr, NameGoesToTheFirstNamingCall) {
    std::string first, second;
    std::thread([&] {
        // A call without a name does not use up the naming: the next call can still set it, and
        // the one after that cannot change it.
        ThreadControl::Self();
        first = ThreadControl::Self("KIV timer").Name();
        second = ThreadControl::Self("other").Name();
    }).join();
    EXPECT_EQ("KIV timer", first);
    EXPECT_EQ("KIV timer", second);
}

TEST_F(ThreadsFixture, InitialThreadIsMainUntilAnotherRegisters) {
    EXPECT_TRUE(ThreadControl::GetMainThread() == ThreadControl::Self());
    EXPECT_TRUE(ThreadControl::IsMainThread());
    bool workerWasMain = true;
    std::thread([&] { workerWasMain = ThreadControl::IsMainThread(); }).join();
    EXPECT_FALSE(workerWasMain);

    ThreadPtr registered;
    bool mainInside = false;
    std::mutex m;
    std::condition_variable cv;
    bool registeredNow = false, release = false;
    // This thread registers itself as main and then blocks until told to finish, because the
    // registration lasts only as long as the thread does. The outer thread needs it alive for its
    // checks.
    std::thread t([&] {
        ThreadControl::RegisterMainThread();
        registered = ThreadControl::Self();
        mainInside = ThreadControl::IsMainThread();
        std::unique_lock<std::mutex> lk(m);
        registeredNow = true;
        cv.notify_all();
        // The wait gives up the mutex, which lets the outer thread see registeredNow. Both shared
        // results were written before that flag was set under the lock, so they can be read safely
        // afterwards.
        cv.wait(lk, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return registeredNow; });
    }
    EXPECT_TRUE(mainInside);
    EXPECT_TRUE(ThreadControl::GetMainThread() == registered);
    EXPECT_FALSE(ThreadControl::IsMainThread());
    {
        std::lock_guard<std::mutex> lk(m);
        release = true;
    }
    cv.notify_all();
    t.join();
    // The registered thread ended: the initial thread is main again.
    EXPECT_TRUE(ThreadControl::GetMainThread() == ThreadControl::Self());
}

// In a fresh process whose initial thread has not used the layer, messages sent to the main
// thread before the host registers reach the thread that registers.
TEST(MainThreadDeathTest, MessagesWaitingForAnUnregisteredMainMoveToTheRegisteredOne) {
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // the child does not inherit the layer state that earlier tests set up on this thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if the registered thread's drain ran exactly
    // one message and the probe received it. _Exit skips static destructors, so they cannot affect
    // the result.
    EXPECT_EXIT(
        {
            Probe early("early");
            std::thread([&] { Messaging::SendThreadMessage(&early, ThreadControl::GetMainThread(), false); }).join();
            int ran = -1;
            std::thread host([&] {
                // Registration has to come before the drain, as it is what moves the waiting
                // message into this thread's queue.
                ThreadControl::RegisterMainThread();
                ran = Messaging::DispatchMessages();
            });
            host.join();
            std::_Exit(ran == 1 && early.received == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------

TEST_F(ThreadsFixture, MessagesRunInOrderOnTheTargetThread) {
    std::vector<std::string> order;
    Probe a("a", &order), b("b", &order), c("c", &order), urgent("urgent", &order);
    const ThreadPtr me = ThreadControl::Self();
    // Sent from another thread, so a message run by its sender would show up in receivedOn and in
    // the count taken before the drain. The join fixes the queue contents before they are counted.
    std::thread([&] {
        EXPECT_NE(kNoMessageTag, Messaging::SendThreadMessage(&a, me, false));
        Messaging::SendThreadMessage(&b, kNullThreadPtr, false);  // null: the main thread, which is me
        Messaging::SendThreadMessage(&c, me, false);
        // The last argument marks the message urgent. It is sent last and still runs ahead of the
        // three already waiting, which keep their own order.
        Messaging::SendThreadMessage(&urgent, me, true);
    }).join();
    EXPECT_EQ(0, a.received.load());  // nothing runs until the target drains
    EXPECT_EQ(4, Messaging::PendingMessageCount(me));
    EXPECT_EQ(4, Messaging::DispatchMessages());
    EXPECT_EQ((std::vector<std::string>{"urgent", "a", "b", "c"}), order);
    EXPECT_TRUE(a.receivedOn == me);
    EXPECT_EQ(std::vector<bool>{true}, a.Completions());
    EXPECT_EQ(0, Messaging::DispatchMessages());
}

TEST_F(ThreadsFixture, AMessageAlreadyWaitingIsNotQueuedTwice) {
    Probe dump("dump");
    const ThreadPtr me = ThreadControl::Self();
    // The second send finds the message still waiting and returns the tag it already has, so it
    // runs and completes once.
    const MessageTag first = Messaging::SendThreadMessage(&dump, me, false);
    const MessageTag second = Messaging::SendThreadMessage(&dump, me, false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, Messaging::PendingMessageCount(me));
    EXPECT_EQ(1, Messaging::DispatchMessages());
    EXPECT_EQ(1, dump.received.load());
    // Once run it can be sent again.
    EXPECT_NE(first, Messaging::SendThreadMessage(&dump, me, false));
    // The new send got a new tag, so a tag names one queued delivery and not the message object.
    EXPECT_EQ(1, Messaging::DispatchMessages());
    EXPECT_EQ(2, dump.received.load());
    EXPECT_EQ((std::vector<bool>{true, true}), dump.Completions());
}

// Re-queues itself from MessageReceived; a drain must not spin on it.
class Resender : public Message {
public:
    int32_t MessageReceived() override {
        ++runs;
        // Sending from inside MessageReceived is accepted as a new delivery, so a message no
        // longer counts as waiting once it has begun to run.
        Messaging::SendThreadMessage(this, ThreadControl::Self(), false);
        return 0;
    }
    int runs = 0;
};

TEST_F(ThreadsFixture, ADrainRunsOnlyWhatWasWaitingWhenItBegan) {
    Resender r;
    Messaging::SendThreadMessage(&r, ThreadControl::Self(), false);
    // The copy queued during this drain is left for the next one, so each call returns 1 instead
    // of looping forever.
    EXPECT_EQ(1, Messaging::DispatchMessages());
    EXPECT_EQ(1, Messaging::DispatchMessages());
    EXPECT_EQ(2, r.runs);
    // The second drain left r queued again. This send returns the tag of that waiting entry, and
    // removing it leaves the queue empty before r goes out of scope.
    EXPECT_TRUE(Messaging::RemoveMessage(Messaging::SendThreadMessage(&r, ThreadControl::Self(), false)));
    EXPECT_EQ(0, Messaging::PendingMessageCount(ThreadControl::Self()));
}

TEST_F(ThreadsFixture, OtherThreadsDrainTheirOwnQueues) {
    // Declared before the worker, so it outlives the thread that runs it.
    Probe p("p");
    Worker w([] {});
    Messaging::SendThreadMessage(&p, w.Self(), false);
    // Polls for up to 2000 rounds of at least 1 ms, so a lost message fails the checks below
    // instead of hanging the test. Stop then joins the worker, after which receivedOn can be read
    // without a lock.
    for (int i = 0; i < 2000 && p.Completions().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    w.Stop();
    EXPECT_EQ(1, p.received.load());
    EXPECT_TRUE(p.receivedOn == w.Self());
    EXPECT_EQ(std::vector<bool>{true}, p.Completions());
}

TEST_F(ThreadsFixture, MessagesForAnEndedThreadAreDiscarded) {
    Probe waiting("waiting"), late("late");
    ThreadPtr ended;
    std::thread([&] {
        ended = ThreadControl::Self();
        // The thread posts to itself and returns without draining. Its end completes the message
        // with false, and that has already happened when join returns.
        Messaging::SendThreadMessage(&waiting, ended, false);
    }).join();  // ends with the message still waiting
    EXPECT_EQ(std::vector<bool>{false}, waiting.Completions());
    EXPECT_EQ(0, waiting.received.load());
    // Sending to an ended thread gives no tag and completes the message with false during the
    // call. A null message also gives no tag.
    EXPECT_EQ(kNoMessageTag, Messaging::SendThreadMessage(&late, ended, false));
    EXPECT_EQ(std::vector<bool>{false}, late.Completions());
    EXPECT_EQ(kNoMessageTag, Messaging::SendThreadMessage(nullptr, ended, false));
}

// A thread-local object made before the thread first used the layer is destroyed after the
// layer let the thread go; its destructor still gets a handle, of an ended thread.
struct LateUser {
    Probe* probe = nullptr;
    bool* alive = nullptr;
    ~LateUser() {
        // The probe is set only by the test that wants this destructor to act. In other threads
        // that create the object it does nothing.
        if (!probe) return;
        const ThreadPtr me = ThreadControl::Self();
        *alive = me.IsAlive();
        Messaging::SendThreadMessage(probe, me, false);
        // With the thread gone from the layer, the send has already discarded the probe and this
        // drain finds nothing to run. Both calls must still return normally.
        Messaging::DispatchMessages();
    }
};
// Thread-local objects are destroyed in the reverse order of their construction, so this one has
// to be touched before the thread's first ThreadControl call to be destroyed after the layer's own
// state.
thread_local LateUser tLateUser;

TEST_F(ThreadsFixture, ThreadLocalDestructorsAfterTheThreadsEndAreSafe) {
    Probe p("late");
    bool alive = true;
    std::thread([&] {
        // The first use of tLateUser in this thread, which constructs it. Moving the Self call
        // above it would reverse the order of destruction and defeat the test.
        tLateUser.probe = &p;
        tLateUser.alive = &alive;
        ThreadControl::Self("short");
    }).join();
    EXPECT_FALSE(alive);
    EXPECT_EQ(std::vector<bool>{false}, p.Completions());
    EXPECT_EQ(0, p.received.load());
}

TEST_F(ThreadsFixture, RemoveTakesAWaitingMessageOut) {
    Probe p("p");
    const MessageTag tag = Messaging::SendThreadMessage(&p, ThreadControl::Self(), false);
    // The tag is good for one removal: the second try fails, as does the tag that means no
    // message. The removed probe is completed with false and never runs.
    EXPECT_TRUE(Messaging::RemoveMessage(tag));
    EXPECT_FALSE(Messaging::RemoveMessage(tag));
    EXPECT_FALSE(Messaging::RemoveMessage(kNoMessageTag));
    EXPECT_EQ(0, Messaging::DispatchMessages());
    EXPECT_EQ(std::vector<bool>{false}, p.Completions());
}

TEST_F(ThreadsFixture, AMessageDestroyedWhileWaitingIsForgotten) {
    {
        Probe gone("gone");
        Messaging::SendThreadMessage(&gone, ThreadControl::Self(), false);
        // The same message is left both in the queue and on the timer, 1 ms ahead. Destroying it
        // must clear both, and the 20 ms sleep below goes well past the due time.
        SendThreadMessageAt(1000, &gone, ThreadControl::Self());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, Messaging::PendingMessageCount(ThreadControl::Self()));
    EXPECT_EQ(0, Messaging::DispatchMessages());
}

TEST_F(ThreadsFixture, AThrowingMessageStopsTheDrainAsXError) {
    kivtest::RecordingHandlers rec;
    std::vector<std::string> order;
    Probe bad("bad", &order), after("after", &order);
    bad.throwWhat = "broken receiver";
    Messaging::SendThreadMessage(&bad, ThreadControl::Self(), false);
    Messaging::SendThreadMessage(&after, ThreadControl::Self(), false);
    // A std::exception from a receiver leaves DispatchMessages as an XError, with its what() text
    // kept in the context under \"str what\".
    try {
        Messaging::DispatchMessages();
        FAIL() << "nothing raised";
    } catch (const XError& e) {
        EXPECT_TRUE(e.Is("std::exception"));
        EXPECT_STREQ("broken receiver", e.ContextStr("str what"));
    }
    // Completed with true although it threw, since true means that the message was run and not
    // that it succeeded. The message behind it stays queued for the next drain.
    EXPECT_EQ(std::vector<bool>{true}, bad.Completions());
    EXPECT_EQ(1, Messaging::PendingMessageCount(ThreadControl::Self()));
    EXPECT_EQ(1, Messaging::DispatchMessages());
    EXPECT_EQ((std::vector<std::string>{"bad", "after"}), order);
}

// An error handed over on another thread is queued as a message, and the main thread's next drain
// throws it. An XError keeps its code and context, a std::exception is wrapped with its text, and
// null becomes the general serious error.
TEST_F(ThreadsFixture, ErrorsRaisedInTheMainThreadOnItsDrain) {
    struct Case {
        const char* name;
        std::exception* error;
        const char* code;
        const char* what;
    };
    XError xerr("KIV_DEVPAR_NOSUPPORT", "int32 parNo", 52, nullptr);
    std::runtime_error stdErr("device vanished");
    const Case cases[] = {
        {"xerror", &xerr, "KIV_DEVPAR_NOSUPPORT", nullptr},
        {"std", &stdErr, "std::exception", "device vanished"},
        {"null", nullptr, kXSeriousErrorCode, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread([&] { Messaging::RaiseExceptionInMainThread(c.error); }).join();
        // The count is checked before the drain to show that the call only queued the error and
        // threw nothing on the calling thread.
        EXPECT_EQ(1, Messaging::PendingMessageCount(ThreadControl::GetMainThread()));
        try {
            Messaging::DispatchMessages();
            ADD_FAILURE() << "nothing raised";
        } catch (const XError& e) {
            EXPECT_STREQ(c.code, e.Code());
            if (c.what) {
                EXPECT_STREQ(c.what, e.ContextStr("str what"));
            }
            if (e.Is("KIV_DEVPAR_NOSUPPORT")) {
                // The context value has to survive the hand-over between threads along with the
                // code.
                EXPECT_EQ(52, e.ContextInt32("int32 parNo"));
            }
        }
        EXPECT_EQ(0, Messaging::PendingMessageCount(ThreadControl::GetMainThread()));
    }
}

TEST_F(ThreadsFixture, ExceptionMessagesAreMarked) {
    class Peek : public Message {
    public:
        int32_t MessageReceived() override { return 0; }
    } plain;
    EXPECT_FALSE(plain.IsExceptionMessage());
    // The qualified name bypasses Peek's override and runs the base version, which returns 0.
    EXPECT_EQ(0, plain.Message::MessageReceived());
    EXPECT_STREQ("Message", plain.MessageName());
    EXPECT_STREQ("Probe", Probe().MessageName());
}

// ---------------------------------------------------------------------------------------------

TEST_F(ThreadsFixture, TimedMessageArrivesAtItsTime) {
    Probe p("timed");
    const ThreadPtr me = ThreadControl::Self();
    // Read before scheduling, so the measured delay cannot come out shorter than the 30000
    // microseconds asked for.
    const int64_t t0 = TimeAPI::Now();
    const int32_t id = SendThreadMessageAt(30000, &p, me);
    EXPECT_GT(id, 0);
    // A timed message is not part of the target's queue until it is due, so it is not counted yet.
    EXPECT_EQ(0, Messaging::PendingMessageCount(me));
    ASSERT_TRUE(Messaging::WaitForMessages(5000000));
    // Taken before the drain, so it measures when the message reached the queue and not when it
    // ran. The upper limit is loose to allow for a busy machine.
    const int64_t arrived = TimeAPI::Now() - t0;
    EXPECT_GE(arrived, 30000);
    EXPECT_LT(arrived, 2000000);
    EXPECT_EQ(1, Messaging::DispatchMessages());
    EXPECT_EQ(1, p.received.load());
    EXPECT_FALSE(CancelChronMessage(id));  // already ran
}

TEST_F(ThreadsFixture, TimedMessagesArriveInTimeOrder) {
    std::vector<std::string> order;
    Probe late("late", &order), soon("soon", &order), now("now", &order);
    const ThreadPtr me = ThreadControl::Self();
    // Scheduled with the latest first, so an implementation that kept the order of the calls would
    // fail. The delays are 60 ms, 20 ms and a time already past.
    SendThreadMessageAt(60000, &late, me);
    SendThreadMessageAt(20000, &soon, me);
    SendThreadMessageAt(-5, &now, kNullThreadPtr);  // past: at once, to the main thread
    // The messages come due at different moments, so several drains are needed. All three target
    // this thread, so order is filled and read without a lock.
    for (int i = 0; i < 5000 && order.size() < 3; ++i) {
        Messaging::WaitForMessages(1000);
        Messaging::DispatchMessages();
    }
    EXPECT_EQ((std::vector<std::string>{"now", "soon", "late"}), order);
}

TEST_F(ThreadsFixture, CancelBeforeItRunsAndNotAfter) {
    const ThreadPtr me = ThreadControl::Self();
    Probe waiting("waiting");
    // 200 ms leaves ample time to cancel before the message is due. The first cancel completes it
    // with false and uses up the id.
    const int32_t id = SendThreadMessageAt(200000, &waiting, me);
    EXPECT_TRUE(CancelChronMessage(id));
    EXPECT_FALSE(CancelChronMessage(id));
    EXPECT_EQ(std::vector<bool>{false}, waiting.Completions());

    // Delivered into the queue but not yet run: still cancelled, and it never runs.
    Probe delivered("delivered");
    const int32_t id2 = SendThreadMessageAt(0, &delivered, me);
    // Returns once the message has moved from the timer into the queue, which is the state this
    // part of the test needs. Cancelling without the wait could catch it on the timer instead.
    ASSERT_TRUE(Messaging::WaitForMessages(5000000));
    EXPECT_TRUE(CancelChronMessage(id2));
    EXPECT_EQ(0, Messaging::DispatchMessages());
    EXPECT_EQ(0, delivered.received.load());
    EXPECT_EQ(std::vector<bool>{false}, delivered.Completions());

    // Zero, negative and unknown ids are refused without an error. Zero is also what scheduling a
    // null message returns, so a valid id is greater than zero.
    EXPECT_FALSE(CancelChronMessage(0));
    EXPECT_FALSE(CancelChronMessage(-3));
    EXPECT_FALSE(CancelChronMessage(987654));
    EXPECT_EQ(0, SendThreadMessageAt(10, nullptr, me));
}

TEST_F(ThreadsFixture, TimedMessageForAnEndedThreadIsDiscarded) {
    Probe p("p");
    ThreadPtr ended;
    std::thread([&] { ended = ThreadControl::Self(); }).join();
    SendThreadMessageAt(0, &p, ended);
    // The discard may come after the scheduling call has returned, so the test polls for the
    // completion with a limit instead of checking at once.
    for (int i = 0; i < 2000 && p.Completions().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(std::vector<bool>{false}, p.Completions());
    EXPECT_EQ(0, p.received.load());
}

// ---------------------------------------------------------------------------------------------

TEST(ThreadSafeLong, IncrementsAndWraps) {
    ThreadSafeLong n(5);
    EXPECT_EQ(6, ++n);
    EXPECT_EQ(5, --n);
    // The operators return the new value, not the old: 5 + 10 gives 15.
    EXPECT_EQ(15, n += 10);
    n.Set(INT32_MAX);
    // Going past the largest value wraps to the smallest instead of being undefined as it would be
    // for a plain int32_t.
    EXPECT_EQ(INT32_MIN, ++n);
    EXPECT_EQ(INT32_MIN, static_cast<int32_t>(n));
}

TEST(TimeAPI, NowIsMonotonicMicroseconds) {
    const int64_t a = TimeAPI::Now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const int64_t b = TimeAPI::Now();
    EXPECT_GE(b - a, 3000);
    EXPECT_LT(b - a, 3000000);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Now must share its zero point with CLOCK_MONOTONIC, not just its rate. For example, 12 s and
    // 345678000 ns make 12345678 microseconds. The 100 ms margin covers the time between the two
    // readings.
    EXPECT_LT(std::llabs(static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 - TimeAPI::Now()), 100000);
}

// ---------------------------------------------------------------------------------------------

std::mutex gLogLock;
std::vector<std::string> gLog;
// Matches the printer type that SetLoggingPrintf takes. Each call appends one piece, and pieces of
// 512 characters or more are cut to fit the buffer.
void capturePrinter(const char* fmt, va_list args) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, args);
    std::lock_guard<std::mutex> g(gLogLock);
    gLog.emplace_back(buf);
}
// Joins the pieces without separators, so the tests compare the text and do not depend on how many
// writes produced it.
std::string logText() {
    std::lock_guard<std::mutex> g(gLogLock);
    std::string all;
    for (const std::string& s : gLog) all += s;
    return all;
}

class LoggingFixture : public testing::Test {
protected:
    void SetUp() override {
        gLog.clear();
        // Perf logs are shared by the whole process, so lines left by an earlier test would
        // otherwise appear in this one's output.
        Logging::ResetAllPerfLogs();
        Logging::SetLoggingPrintf(capturePrinter, false, true);
    }
    void TearDown() override { Logging::SetLoggingPrintf(nullptr, false, true); }
};

TEST_F(LoggingFixture, PrintsThroughThePrinterAndNullRestoresStandardError) {
    Logging::Printf("KIV %s prepared\n", "dev");
    EXPECT_EQ("KIV dev prepared\n", logText());
    EXPECT_EQ(capturePrinter, Logging::GetLoggingPrintf());

    Logging::SetLoggingPrintf(nullptr, false, true);
    EXPECT_EQ(nullptr, Logging::GetLoggingPrintf());
    testing::internal::CaptureStderr();
    Logging::Printf("TellTime ms:\t%d\n", 12);
    EXPECT_EQ("TellTime ms:\t12\n", testing::internal::GetCapturedStderr());
    // The line printed with no printer installed went to standard error only, so the captured text
    // is unchanged.
    EXPECT_EQ("KIV dev prepared\n", logText());
}

TEST_F(LoggingFixture, TimestampsPrecedeEachWriteWhenAsked) {
    // Replaces the fixture's setting: the second argument turns timestamps on. The time itself
    // varies, so only its brackets and the text after them are checked.
    Logging::SetLoggingPrintf(capturePrinter, true, false);
    Logging::Printf("line\n");
    const std::string text = logText();
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ('[', text[0]);
    EXPECT_NE(std::string::npos, text.find("] line\n"));
}

TEST_F(LoggingFixture, PerfLogsCollectWriteAndReset) {
    Logging::PerfCounter underruns("KIV underruns");
    // Counters with the same name are reported as one line holding their sum: 1 + 2 from the first
    // and 4 from this one make 7.
    Logging::PerfCounter underruns2("KIV underruns");  // one name, two devices: summed
    Logging::PerfCounter lateness("timer lateness us");
    underruns.Add();
    underruns.Add(2);
    underruns2.Add(4);
    lateness.Max(120);
    // Max keeps the larger value, so 80 after 120 changes nothing.
    lateness.Max(80);
    Logging::PerfLogPrintf("interrupts", "frame %d took %d us\n", 1, 250);
    // Has no newline, unlike the line before it. The expected output shows that the writer ends
    // each line exactly once either way and indents it by two spaces.
    Logging::PerfLogPrintf("interrupts", "frame %d took %d us", 2, 260);
    Logging::WriteAllPerfLogs();
    EXPECT_EQ(
        "perf KIV underruns = 7\n"
        "perf timer lateness us = 120\n"
        "perf log interrupts:\n"
        "  frame 1 took 250 us\n"
        "  frame 2 took 260 us\n",
        logText());

    gLog.clear();
    // Reset sets the counters to zero but keeps them listed while their owners live. The
    // printf-style log had only lines, so it disappears from the next write entirely.
    Logging::ResetAllPerfLogs();
    EXPECT_EQ(0, underruns.Value());
    Logging::WriteAllPerfLogs();
    EXPECT_EQ("perf KIV underruns = 0\nperf timer lateness us = 0\n", logText());
}

std::vector<std::string> gLogFile;
void logFileSink(const char* text) { gLogFile.emplace_back(text); }

TEST_F(LoggingFixture, DebugDumpWritesPerfLogsIntoTheLogFileWithTimestamps) {
    // What the debug-dump message does on the main thread: log-file printer, write, restore.
    gLogFile.clear();
    const KivPrintSink previousSink = LogFile::SetSink(logFileSink);
    Logging::PerfCounter frames("frames");
    frames.Add(3);
    // AlmostVPrintf has the printer's signature, so it can be installed directly and passes each
    // write on to the log-file sink.
    Logging::SetLoggingPrintf(LogFile::AlmostVPrintf, true, true);
    Logging::WriteAllPerfLogs();
    Logging::SetLoggingPrintf(nullptr, false, true);
    LogFile::SetSink(previousSink);
    // The timestamp and the line reach the sink as separate writes, which is why the counter's
    // text is found at index 1.
    ASSERT_EQ(2u, gLogFile.size());  // the timestamp, then the line
    EXPECT_EQ('[', gLogFile[0][0]);
    EXPECT_EQ("perf frames = 3\n", gLogFile[1]);
    EXPECT_EQ(nullptr, Logging::GetLoggingPrintf());
    EXPECT_EQ("", logText());  // nothing reached the previous printer
}

TEST_F(LoggingFixture, PerfLogKeepsItsFirstLinesAndCountsTheRest) {
    for (int i = 0; i < Logging::kMaxPerfLogLines + 5; ++i) Logging::PerfLogPrintf("busy", "%d", i);
    Logging::WriteAllPerfLogs();
    const std::string text = logText();
    EXPECT_NE(std::string::npos, text.find("  999\n"));
    EXPECT_EQ(std::string::npos, text.find("  1000\n"));
    EXPECT_NE(std::string::npos, text.find("perf log busy: 5 lines dropped\n"));
}

TEST_F(LoggingFixture, CountersLeaveTheLogsWithTheirOwners) {
    {
        Logging::PerfCounter temporary("temporary");
        // The counter goes out of scope with a value of 1 still unwritten. Its destructor takes it
        // out of the list, so neither the name nor the value is written afterwards.
        temporary.Add();
    }
    Logging::WriteAllPerfLogs();
    EXPECT_EQ(std::string::npos, logText().find("temporary"));
}

}  // namespace
