// The threads layer: mutexes, thread records and their message queues, the timed-message
// dispatcher, time and logging with performance logs.
#include "Threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CoreServices.h"
#include "XError.h"

namespace Threads {

// Delivers messages between threads: a send puts an entry in the target record's queue under the
// one registry lock, and the message runs when that thread calls DispatchMessages. A timed send
// first sits in a list ordered by due time, from which a dispatcher thread moves it into the
// target's queue. A message is completed with true after running, or with false when removed,
// cancelled or refused; both locks are free by then, because completion may delete the message and
// its destructor takes them. Where both are needed, the timed-list lock comes first. Logging and
// performance counters have locks of their own.
struct QueueEntry {
    Message* msg;
    MessageTag tag;
    int32_t chronId;  // id of the timed send that delivered it, 0 for a direct send
};

// Reference-counted state of one thread. The count of 1 it starts with belongs to whoever creates
// it; the running thread, the registry and each ThreadPtr hold one of their own, so a record can
// outlive its thread and still answer IsAlive with false.
struct ThreadRecord {
    explicit ThreadRecord(int32_t tid) : systemTid(tid) {}
    std::atomic<int32_t> refs{1};
    const int32_t systemTid;
    // The fields below are guarded by the registry lock.
    std::string name;
    bool alive = true;
    bool bound = false;  // a running thread has taken this record as its own
    std::deque<QueueEntry> queue;
    std::condition_variable wake;
};

namespace {

int32_t currentSystemTid() {
    thread_local int32_t tTid = static_cast<int32_t>(::syscall(SYS_gettid));
    return tTid;
}

// Tokens start at 1, which leaves 0 free to mean "no owner" in Mutex::iOwner.
uint64_t threadToken() {
    static std::atomic<uint64_t> sNext{1};
    thread_local uint64_t tToken = sNext.fetch_add(1);
    return tToken;
}

void retain(ThreadRecord* rec) {
    if (rec) rec->refs.fetch_add(1, std::memory_order_relaxed);
}

void release(ThreadRecord* rec) {
    if (rec && rec->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rec;
}

// Says in which queue a message waits. The record pointer carries no count: threadEnded takes the
// thread's messages out of the map before it gives up its count on the record.
struct PendingInfo {
    ThreadRecord* rec;
    MessageTag tag;
};

// Every queue and the map of waiting messages share one lock: messages are rare, and one lock
// keeps "is it already waiting somewhere" exact. The registry is never destroyed, so messages
// and threads that end during process exit still find it.
struct Registry {
    // The initial thread's record is made up front, so messages can wait for that thread before it
    // has called in. On Linux its thread id equals the process id, which currentRecord relies on
    // to recognise it.
    Registry() : initial(new ThreadRecord(static_cast<int32_t>(::getpid()))) {}
    std::mutex lock;
    ThreadRecord* initial;            // the process's initial thread (holds a count)
    ThreadRecord* registered = nullptr;  // the registered main thread (holds a count)
    std::unordered_map<const Message*, PendingInfo> pending;
    MessageTag nextTag = 1;
};

Registry& registry() {
    static Registry* sRegistry = new Registry;
    return *sRegistry;
}

// Not null: once a registered main thread has ended, threadEnded clears that slot and the initial
// thread's record is used again. The caller holds the registry lock.
ThreadRecord* mainRecordLocked(Registry& r) { return r.registered ? r.registered : r.initial; }

void threadEnded(ThreadRecord* rec);
void purgeChronMessage(const Message* msg);  // with the timed messages below

// Stands for a thread whose own record has already gone (a thread-local destructor that runs
// after ours and calls in): always ended, never deleted.
ThreadRecord* endedThreadRecord() {
    static ThreadRecord* sEnded = [] {
        ThreadRecord* rec = new ThreadRecord(0);
        rec->alive = false;
        return rec;
    }();
    return sEnded;
}

// Binds the calling thread to its record on first use and lets it go at thread exit.
struct CurrentThread {
    ThreadRecord* rec = nullptr;
    bool ended = false;
    ~CurrentThread() {
        ThreadRecord* mine = rec;
        rec = nullptr;
        // Set before threadEnded, which calls MessageCompleted on discarded messages: if one of
        // those calls asks for the current record, it gets the ended one and no new record is
        // bound to a dying thread.
        ended = true;
        if (mine) threadEnded(mine);
    }
};
thread_local CurrentThread tCurrent;

ThreadRecord* currentRecord() {
    if (tCurrent.rec) return tCurrent.rec;
    if (tCurrent.ended) return endedThreadRecord();
    const int32_t tid = currentSystemTid();
    Registry& r = registry();
    ThreadRecord* rec = nullptr;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (tid == static_cast<int32_t>(::getpid()) && !r.initial->bound) {
            rec = r.initial;
            // The registry keeps its own count on this record, so the thread needs a second one to
            // give up in threadEnded. A new record in the other branch already starts with the
            // thread's count.
            retain(rec);
        } else {
            rec = new ThreadRecord(tid);
        }
        rec->bound = true;
        rec->alive = true;
    }
    tCurrent.rec = rec;
    return rec;
}

// Takes the entry of msg out of its queue; the lock is held. False when it is not waiting.
bool unqueueLocked(Registry& r, const Message* msg) {
    // The map leads straight to the right queue, and only that queue is searched. MessageCompleted
    // is not called here; the caller does that, if at all, after dropping the lock.
    auto it = r.pending.find(msg);
    if (it == r.pending.end()) return false;
    std::deque<QueueEntry>& q = it->second.rec->queue;
    for (auto qi = q.begin(); qi != q.end(); ++qi) {
        if (qi->msg == msg) {
            q.erase(qi);
            break;
        }
    }
    r.pending.erase(it);
    return true;
}

enum class Enqueued { kQueued, kAlreadyWaiting, kTargetEnded };

// Queues msg for rec (null: the main thread); the lock is held.
Enqueued enqueueLocked(Registry& r, Message* msg, ThreadRecord* rec, bool urgent, int32_t chronId,
                       MessageTag* tagOut) {
    auto it = r.pending.find(msg);
    if (it != r.pending.end()) {
        *tagOut = it->second.tag;
        // A message waits in one place at a time. Sending it again leaves its target, position and
        // chronId as they were and returns the first tag: if it waits for thread A with tag 7, an
        // urgent send to B also yields 7 and B gets nothing.
        return Enqueued::kAlreadyWaiting;
    }
    if (!rec) rec = mainRecordLocked(r);
    if (!rec->alive) {
        *tagOut = kNoMessageTag;
        return Enqueued::kTargetEnded;
    }
    const MessageTag tag = r.nextTag++;
    const QueueEntry e{msg, tag, chronId};
    if (urgent) {
        // Urgent entries go to the very front, so of two urgent sends in a row the later one runs
        // first.
        rec->queue.push_front(e);
    } else {
        rec->queue.push_back(e);
    }
    r.pending[msg] = PendingInfo{rec, tag};
    rec->wake.notify_all();
    *tagOut = tag;
    return Enqueued::kQueued;
}

void threadEnded(ThreadRecord* rec) {
    Registry& r = registry();
    std::vector<Message*> discarded;
    ThreadRecord* wasRegistered = nullptr;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Cleared under the lock that enqueueLocked holds when it tests the flag, so no message
        // can enter the queue after it has been emptied below.
        rec->alive = false;
        for (const QueueEntry& e : rec->queue) {
            discarded.push_back(e.msg);
            r.pending.erase(e.msg);
        }
        rec->queue.clear();
        if (r.registered == rec) {
            wasRegistered = rec;
            r.registered = nullptr;
        }
    }
    // Outside the lock, since completion may send another message or delete this one, and both
    // take the registry lock, which is not recursive. The count on rec is still held at this
    // point.
    for (Message* m : discarded) m->MessageCompleted(false);
    release(wasRegistered);
    release(rec);
}

// The error a message hands to the main thread; it deletes itself once completed.
class ExceptionMessage : public Message {
public:
    explicit ExceptionMessage(const XError& err) : Message("ExceptionMessage"), iError(err) {}
    int32_t MessageReceived() override { xraisexerror(iError); }
    void MessageCompleted(bool delivered) override {
        if (!delivered) dprintf1("Error %s could not reach the main thread\n", iError.Describe().c_str());
        // Runs ~Message, which takes the timed-list lock and then the registry lock, so whoever
        // completes a message must hold neither.
        delete this;
    }
    bool IsExceptionMessage() const override { return true; }

private:
    XError iError;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mutex

Mutex::Mutex(const char* name, bool recursive)
    : iName(name ? name : ""), iRecursive(recursive), iImpl(new std::recursive_mutex) {}

Mutex::~Mutex() { delete static_cast<std::recursive_mutex*>(iImpl); }

// Runs with the mutex held, which is what protects iDepth. A nested acquisition only raises the
// depth and keeps the outer label: Lock("a") followed by Lock("b") leaves depth 2 and label "a".
void Mutex::noteAcquired(const char* label) {
    const uint64_t me = threadToken();
    if (iOwner.load(std::memory_order_relaxed) == me) {
        ++iDepth;
        return;
    }
    iOwner.store(me, std::memory_order_relaxed);
    iDepth = 1;
    iLabel.store(label, std::memory_order_relaxed);
}

void Mutex::Lock(const char* label) {
    if (!iRecursive && IsLockedByCurrentThread()) {
        KIV_ASSERT(!"non-recursive Threads::Mutex locked again by its owner");
    }
    static_cast<std::recursive_mutex*>(iImpl)->lock();
    noteAcquired(label);
}

bool Mutex::TryLock(const char* label) {
    // The mutex underneath is a recursive one and would let its owner in again, so the
    // non-recursive case has to be turned down here.
    if (!iRecursive && IsLockedByCurrentThread()) return false;
    if (!static_cast<std::recursive_mutex*>(iImpl)->try_lock()) return false;
    noteAcquired(label);
    return true;
}

void Mutex::Unlock() {
    if (!IsLockedByCurrentThread()) {
        KIV_ASSERT(!"Threads::Mutex unlocked by a thread that does not hold it");
        return;
    }
    // Owner and label are cleared while the mutex is still held. After the unlock another thread
    // may already have stored its own token, and a late store of 0 would wipe it out.
    if (--iDepth == 0) {
        iLabel.store(nullptr, std::memory_order_relaxed);
        iOwner.store(0, std::memory_order_relaxed);
    }
    static_cast<std::recursive_mutex*>(iImpl)->unlock();
}

// Only the holder stores its own token, so a thread reading its own token sees it exactly.
bool Mutex::IsLockedByCurrentThread() const { return iOwner.load(std::memory_order_relaxed) == threadToken(); }

// iDepth is a plain field, so it is read only once the caller is known to be the holder; other
// threads get 0.
int32_t Mutex::LockDepthOfCurrentThread() const { return IsLockedByCurrentThread() ? iDepth : 0; }

MutexTenure::MutexTenure(Mutex& m, const char* label) : iMutex(m), iHeld(true) { iMutex.Lock(label); }

MutexTenure::~MutexTenure() { Release(); }

void MutexTenure::Release() {
    if (!iHeld) return;
    // Makes a second call harmless: an early Release() followed by the destructor unlocks once.
    iHeld = false;
    iMutex.Unlock();
}

// ---------------------------------------------------------------------------------------------
// ThreadPtr

ThreadPtr::ThreadPtr(const ThreadPtr& o) noexcept : iRec(o.iRec) { retain(iRec); }

ThreadPtr& ThreadPtr::operator=(const ThreadPtr& o) noexcept {
    if (iRec != o.iRec) {
        retain(o.iRec);
        release(iRec);
        iRec = o.iRec;
    }
    return *this;
}

ThreadPtr& ThreadPtr::operator=(ThreadPtr&& o) noexcept {
    if (this != &o) {
        release(iRec);
        iRec = o.iRec;
        o.iRec = nullptr;
    }
    return *this;
}

ThreadPtr::~ThreadPtr() { release(iRec); }

// Takes over a count the caller has already made, which is why GetMainThread and Self call retain
// first. Adopting without one would make the destructor release a count that belongs to someone
// else.
ThreadPtr ThreadPtr::Adopt(ThreadRecord* rec) noexcept {
    ThreadPtr p;
    p.iRec = rec;
    return p;
}

std::string ThreadPtr::Name() const {
    if (!iRec) return std::string();
    std::lock_guard<std::mutex> g(registry().lock);
    return iRec->name;
}

int32_t ThreadPtr::SystemThreadId() const { return iRec ? iRec->systemTid : 0; }

bool ThreadPtr::IsAlive() const {
    if (!iRec) return false;
    std::lock_guard<std::mutex> g(registry().lock);
    return iRec->alive;
}

// ---------------------------------------------------------------------------------------------
// ThreadControl

namespace ThreadControl {

ThreadPtr GetMainThread() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    ThreadRecord* rec = mainRecordLocked(r);
    // Counted while the lock is held; otherwise a registered thread could end between the lookup
    // and the retain and take its record with it.
    retain(rec);
    return ThreadPtr::Adopt(rec);
}

// Makes the calling thread the target of sends that name no thread. Calling it again from the same
// thread changes nothing, and a thread whose record has already gone is ignored. Messages queued
// for a previously registered thread stay with that thread.
void RegisterMainThread() {
    ThreadRecord* me = currentRecord();
    if (me == endedThreadRecord()) return;
    Registry& r = registry();
    ThreadRecord* previous = nullptr;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (r.registered == me) return;
        previous = r.registered;
        retain(me);
        r.registered = me;
        // Messages that waited on the unregistered stand-in, which never ran, were meant for us.
        if (!previous && r.initial != me && !r.initial->bound) {
            for (const QueueEntry& e : r.initial->queue) {
                me->queue.push_back(e);
                // The map has to follow the entry to its new queue, or removing or cancelling the
                // message would search the old one. Tags and chron ids stay valid, and the moved
                // messages line up behind those this thread already had.
                r.pending[e.msg].rec = me;
            }
            r.initial->queue.clear();
            me->wake.notify_all();
        }
    }
    release(previous);
}

ThreadPtr Self(const char* name, ThreadOptions options) {
    ThreadRecord* rec = currentRecord();
    bool named = false;
    if (name && *name) {
        std::lock_guard<std::mutex> g(registry().lock);
        // The first name given stays. A later call with another name returns the same record and
        // touches neither the name nor the system's thread name.
        if (rec->name.empty()) {
            rec->name = name;
            named = true;
        }
    }
    if (named && (options & kThreadSetSystemName)) {
        // Linux accepts thread names of at most 15 characters plus the terminator and refuses
        // longer ones, so a 20-character name is cut to its first 15 here while the record keeps
        // it whole.
        char shortName[16];
        std::snprintf(shortName, sizeof shortName, "%s", name);
        ::pthread_setname_np(::pthread_self(), shortName);
    }
    retain(rec);
    return ThreadPtr::Adopt(rec);
}

bool IsMainThread() {
    // Fetched before locking, because currentRecord takes the registry lock itself on a thread's
    // first call.
    ThreadRecord* me = currentRecord();
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return mainRecordLocked(r) == me;
}

}  // namespace ThreadControl

// ---------------------------------------------------------------------------------------------
// Message and Messaging

Message::~Message() {
    // A message destroyed while waiting must not be run or completed later.
    purgeChronMessage(this);
    // The timed list had to be purged first. In the other order the dispatcher could move a due
    // entry into a queue just after that queue was checked, leaving a pointer to a destroyed
    // message.
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    unqueueLocked(r, this);
}

int32_t Message::MessageReceived() { return 0; }

void Message::MessageCompleted(bool) {}

bool Message::IsExceptionMessage() const { return false; }

namespace Messaging {

MessageTag SendThreadMessage(Message* msg, ThreadPtr target, bool urgent) {
    if (!msg) return kNoMessageTag;
    Registry& r = registry();
    MessageTag tag = kNoMessageTag;
    Enqueued result;
    {
        std::lock_guard<std::mutex> g(r.lock);
        result = enqueueLocked(r, msg, target.Record(), urgent, 0, &tag);
    }
    // An ended target completes the message with false on the sender's thread before this returns,
    // and the result is kNoMessageTag. The message may have deleted itself by then.
    if (result == Enqueued::kTargetEnded) msg->MessageCompleted(false);
    return tag;
}

int32_t DispatchMessages() {
    ThreadRecord* me = currentRecord();
    Registry& r = registry();
    size_t budget;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Bounds the run to the number waiting on entry, so handlers that keep sending to their
        // own thread cannot hold it here: with three waiting, at most three run. An urgent message
        // sent by a handler jumps ahead and uses up one of those turns.
        budget = me->queue.size();
    }
    int32_t ran = 0;
    while (budget-- > 0) {
        QueueEntry e;
        {
            std::lock_guard<std::mutex> g(r.lock);
            // The queue may be shorter than the budget by now: a handler can dispatch messages
            // itself, and any thread can remove or cancel one.
            if (me->queue.empty()) break;
            e = me->queue.front();
            me->queue.pop_front();
            // Forgotten before it runs, so the handler may send the same message again, and
            // RemoveMessage no longer finds it.
            r.pending.erase(e.msg);
        }
        // A failure is kept until the message has been completed, then rethrown as an XError. The
        // messages behind it stay queued for the next call, and the count of those already run is
        // lost to the caller.
        std::exception_ptr failure;
        try {
            e.msg->MessageReceived();
        } catch (const XError&) {
            failure = std::current_exception();
        } catch (...) {
            failure = std::make_exception_ptr(XErrorFromCurrentException(__FILE__, __LINE__));
        }
        ++ran;
        e.msg->MessageCompleted(true);
        if (failure) std::rethrow_exception(failure);
    }
    return ran;
}

// Waits for the calling thread's queue to hold something, without running it. A negative timeout
// waits without limit, and 0 just reports the present state.
bool WaitForMessages(int64_t timeoutMicros) {
    ThreadRecord* me = currentRecord();
    Registry& r = registry();
    std::unique_lock<std::mutex> lk(r.lock);
    auto hasOne = [me] { return !me->queue.empty(); };
    if (timeoutMicros < 0) {
        me->wake.wait(lk, hasOne);
        return true;
    }
    return me->wake.wait_for(lk, std::chrono::microseconds(timeoutMicros), hasOne);
}

// A null target means the main thread. Timed messages not yet due are in no queue and are not
// counted.
int32_t PendingMessageCount(const ThreadPtr& target) {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    ThreadRecord* rec = target.Record() ? target.Record() : mainRecordLocked(r);
    return static_cast<int32_t>(rec->queue.size());
}

// Searches the waiting messages one by one for the tag. False means that the message has been
// taken out to run, was removed before, or that the tag was not given out.
bool RemoveMessage(MessageTag tag) {
    if (tag == kNoMessageTag) return false;
    Registry& r = registry();
    Message* found = nullptr;
    {
        std::lock_guard<std::mutex> g(r.lock);
        for (const auto& kv : r.pending) {
            if (kv.second.tag == tag) {
                found = const_cast<Message*>(kv.first);
                break;
            }
        }
        if (!found) return false;
        unqueueLocked(r, found);
    }
    found->MessageCompleted(false);
    return true;
}

void RaiseExceptionInMainThread(const std::exception* e) {
    XError err;
    if (!e) {
        err = XErrorWith(kXSeriousErrorCode);
    } else if (const XError* x = dynamic_cast<const XError*>(e)) {
        err = *x;
    } else {
        err = XErrorWith("std::exception", XStr{"what"}, e->what());
    }
    // The error was copied above, so the caller's exception may go away at once. The message owns
    // itself: it is deleted on completion, including when the main thread has ended and the send
    // is refused.
    SendThreadMessage(new ExceptionMessage(err), kNullThreadPtr, false);
}

}  // namespace Messaging

// ---------------------------------------------------------------------------------------------
// Timed messages

namespace {

// The ThreadPtr keeps the target's record in existence until the entry is due. A null target is
// resolved at delivery, so the message goes to whichever thread is the main one then.
struct ChronEntry {
    int32_t id;
    Message* msg;
    ThreadPtr target;
};

// The timed-message list and its dispatcher thread. Never destroyed (messages may end during
// process exit and look here); the thread itself is stopped by sChronShutdown.
struct Chron {
    std::mutex lock;  // taken before the registry lock, never after it
    std::condition_variable wake;
    // The id in the key keeps sends with the same due time apart; the lower id, normally the
    // earlier send, goes first.
    std::map<std::pair<int64_t, int32_t>, ChronEntry> entries;  // by (due time, id)
    std::thread thread;
    bool started = false;
    bool shutDown = false;
    int32_t lastId = 0;

    int32_t nextId() {
        // Wraps from INT32_MAX to 1, so an id is positive: SendThreadMessageAt returns 0 for
        // failure, and CancelChronMessage turns down anything below 1.
        lastId = lastId == INT32_MAX ? 1 : lastId + 1;
        return lastId;
    }

    void run() {
        ThreadControl::Self("KIV timed msgs");
        std::unique_lock<std::mutex> lk(lock);
        while (!shutDown) {
            if (entries.empty()) {
                wake.wait(lk);
                continue;
            }
            const int64_t due = entries.begin()->first.first;
            const int64_t now = TimeAPI::Now();
            if (due > now) {
                // Ends early when a send adds an entry. The loop then looks at the first entry
                // afresh, so an earlier due time is honoured and a spurious wake-up does no harm.
                wake.wait_for(lk, std::chrono::microseconds(due - now));
                continue;
            }
            std::vector<Message*> discarded;
            {
                Registry& r = registry();
                // Both locks are held while entries move, so someone holding the two finds a
                // message either in the list or in a queue, not in between.
                std::lock_guard<std::mutex> g(r.lock);
                while (!entries.empty() && entries.begin()->first.first <= now) {
                    ChronEntry e = std::move(entries.begin()->second);
                    entries.erase(entries.begin());
                    MessageTag tag;
                    if (enqueueLocked(r, e.msg, e.target.Record(), false, e.id, &tag) == Enqueued::kTargetEnded)
                        discarded.push_back(e.msg);
                }
            }
            if (!discarded.empty()) {
                // MessageCompleted may send a timed message or delete this one, and both need this
                // lock. The list may have changed by the time it is taken again, so the loop
                // starts over.
                lk.unlock();
                for (Message* m : discarded) m->MessageCompleted(false);
                lk.lock();
            }
        }
    }
};

Chron& chron() {
    static Chron* sChron = new Chron;
    return *sChron;
}

// Stops the dispatcher at process exit. The flag is set under the lock, so the thread cannot test
// it, miss the notification and then sleep; the join comes after the unlock, because the thread
// needs the lock to leave its loop. Later timed sends are refused.
struct ChronShutdown {
    ~ChronShutdown() {
        Chron& c = chron();
        std::thread t;
        {
            std::lock_guard<std::mutex> g(c.lock);
            c.shutDown = true;
            c.entries.clear();  // dropped without a call: their owners may be gone already
            t = std::move(c.thread);
        }
        c.wake.notify_all();
        if (t.joinable()) t.join();
    }
};
ChronShutdown sChronShutdown;

void purgeChronMessage(const Message* msg) {
    Chron& c = chron();
    std::lock_guard<std::mutex> g(c.lock);
    // Goes on after a match, because the same message can be in the list several times, once for
    // each timed send.
    for (auto it = c.entries.begin(); it != c.entries.end();) {
        if (it->second.msg == msg) {
            it = c.entries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Time

namespace TimeAPI {
int64_t Now() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Microseconds on a clock that setting the wall time does not move: 2 s and 500000 ns give
    // 2000500.
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace TimeAPI

// ---------------------------------------------------------------------------------------------
// Logging

namespace Logging {
namespace {

std::atomic<LoggingPrintf> sPrinter{nullptr};
std::atomic<bool> sTimestamp{false};
std::atomic<bool> sSerialize{true};

std::mutex& logLock() {
    static std::mutex* sLock = new std::mutex;
    return *sLock;
}

// Turns plain arguments into the va_list that a LoggingPrintf takes, so the timestamp goes through
// the same printer as the text.
void callPrinter(LoggingPrintf p, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    if (p) {
        p(fmt, args);
    } else {
        std::vfprintf(stderr, fmt, args);
    }
    va_end(args);
}

struct PerfLogData {
    std::vector<std::string> lines;
    int64_t dropped = 0;
};

struct PerfRegistry {
    std::mutex lock;
    std::vector<PerfCounter*> counters;
    std::map<std::string, PerfLogData> logs;
};

PerfRegistry& perfRegistry() {
    static PerfRegistry* sPerf = new PerfRegistry;
    return *sPerf;
}

}  // namespace

void VPrintf(const char* fmt, va_list args) {
    if (!fmt) return;
    const LoggingPrintf p = sPrinter.load();
    std::unique_lock<std::mutex> lk(logLock(), std::defer_lock);
    // Held over both the timestamp and the text, so lines from other threads cannot come between
    // them. A printer must not log through here while serialising is on: the lock is not
    // recursive.
    if (sSerialize.load()) lk.lock();
    if (sTimestamp.load()) {
        const int64_t now = TimeAPI::Now();
        // Milliseconds with the microseconds as fraction: 1234567 is printed as "[1234.567] ".
        callPrinter(p, "[%lld.%03lld] ", static_cast<long long>(now / 1000), static_cast<long long>(now % 1000));
    }
    if (p) {
        p(fmt, args);
    } else {
        std::vfprintf(stderr, fmt, args);
    }
}

void Printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VPrintf(fmt, args);
    va_end(args);
}

void SetLoggingPrintf(LoggingPrintf printer, bool timestampLines, bool serialize) {
    // Taken so that a change never lands in the middle of a serialised write.
    std::lock_guard<std::mutex> g(logLock());
    sPrinter.store(printer);
    sTimestamp.store(timestampLines);
    sSerialize.store(serialize);
}

LoggingPrintf GetLoggingPrintf() { return sPrinter.load(); }

PerfCounter::PerfCounter(const char* name) : iName(name ? name : "") {
    PerfRegistry& p = perfRegistry();
    std::lock_guard<std::mutex> g(p.lock);
    p.counters.push_back(this);
}

PerfCounter::~PerfCounter() {
    PerfRegistry& p = perfRegistry();
    std::lock_guard<std::mutex> g(p.lock);
    p.counters.erase(std::remove(p.counters.begin(), p.counters.end(), this), p.counters.end());
}

void PerfCounter::Max(int64_t v) {
    int64_t cur = iValue.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so the test is made against the newest value: raising 5 to 9
    // while another thread stores 12 ends the loop and leaves 12.
    while (v > cur && !iValue.compare_exchange_weak(cur, v, std::memory_order_relaxed)) {
    }
}

void PerfLogPrintf(const char* logName, const char* fmt, ...) {
    if (!logName || !fmt) return;
    va_list args, copy;
    va_start(args, fmt);
    va_copy(copy, args);
    // A first pass only measures the text. It uses up a va_list, hence the copy; a formatting
    // error gives a negative length and the line is stored empty.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&line[0], line.size() + 1, fmt, args);
    va_end(args);
    while (!line.empty() && line.back() == '\n') line.pop_back();

    PerfRegistry& p = perfRegistry();
    std::lock_guard<std::mutex> g(p.lock);
    PerfLogData& log = p.logs[logName];
    // A full log keeps its oldest lines; later ones are only counted.
    if (static_cast<int32_t>(log.lines.size()) < kMaxPerfLogLines) {
        log.lines.push_back(std::move(line));
    } else {
        ++log.dropped;
    }
}

void WriteAllPerfLogs() {
    // Copied out first, so that a printer that adds perf lines cannot deadlock on the lock.
    std::map<std::string, int64_t> counters;
    std::map<std::string, PerfLogData> logs;
    {
        PerfRegistry& p = perfRegistry();
        std::lock_guard<std::mutex> g(p.lock);
        // Counters that share a name are added up and printed as one line.
        for (const PerfCounter* c : p.counters) counters[c->Name()] += c->Value();
        logs = p.logs;
    }
    for (const auto& kv : counters) Printf("perf %s = %lld\n", kv.first.c_str(), static_cast<long long>(kv.second));
    for (const auto& kv : logs) {
        Printf("perf log %s:\n", kv.first.c_str());
        for (const std::string& line : kv.second.lines) Printf("  %s\n", line.c_str());
        if (kv.second.dropped > 0)
            Printf("perf log %s: %lld lines dropped\n", kv.first.c_str(), static_cast<long long>(kv.second.dropped));
    }
}

void ResetAllPerfLogs() {
    PerfRegistry& p = perfRegistry();
    std::lock_guard<std::mutex> g(p.lock);
    // Counters stay registered and start afresh, while the logs go entirely, with their dropped
    // counts.
    for (PerfCounter* c : p.counters) c->Reset();
    p.logs.clear();
}

}  // namespace Logging

}  // namespace Threads

// ---------------------------------------------------------------------------------------------
// Timed messages, object-core spelling

int32_t SendThreadMessageAt(int64_t delayMicros, Threads::Message* msg, Threads::ThreadPtr target) {
    using namespace Threads;
    if (!msg) return 0;
    Chron& c = chron();
    int32_t id = 0;
    bool refused = false;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (c.shutDown) {
            refused = true;
        } else {
            id = c.nextId();
            // A negative delay counts as 0, so the message is due at once but still goes through
            // the dispatcher and the target's queue.
            const int64_t due = TimeAPI::Now() + std::max<int64_t>(delayMicros, 0);
            c.entries.emplace(std::make_pair(due, id), ChronEntry{id, msg, std::move(target)});
            if (!c.started) {
                c.started = true;
                // The dispatcher starts with the first timed send. It needs c.lock before it looks
                // at the list, so it waits until this block ends.
                c.thread = std::thread([&c] { c.run(); });
            }
        }
    }
    if (refused) {
        msg->MessageCompleted(false);
        return 0;
    }
    c.wake.notify_all();
    return id;
}

bool CancelChronMessage(int32_t id) {
    using namespace Threads;
    // Besides being no valid id, 0 marks direct sends in QueueEntry, and letting it through would
    // cancel one of those below.
    if (id <= 0) return false;
    Chron& c = chron();
    Message* cancelled = nullptr;
    {
        std::lock_guard<std::mutex> g(c.lock);
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
            if (it->second.id == id) {
                cancelled = it->second.msg;
                c.entries.erase(it);
                break;
            }
        }
        if (!cancelled) {
            // Delivered but not yet run: take it out of its target's queue.
            Registry& r = registry();
            // Taken with the timed-list lock still held, which keeps the dispatcher from moving
            // the entry between the two searches. A message already taken out to run is in neither
            // place, and the result is false.
            std::lock_guard<std::mutex> rg(r.lock);
            for (const auto& kv : r.pending) {
                const std::deque<QueueEntry>& q = kv.second.rec->queue;
                const bool fromThisSend = std::any_of(q.begin(), q.end(), [&](const QueueEntry& e) {
                    return e.msg == kv.first && e.chronId == id;
                });
                if (fromThisSend) {
                    cancelled = const_cast<Message*>(kv.first);
                    break;
                }
            }
            if (cancelled) unqueueLocked(r, cancelled);
        }
    }
    if (!cancelled) return false;
    cancelled->MessageCompleted(false);
    return true;
}
