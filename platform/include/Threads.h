// The threads layer: named mutexes, counted thread handles, per-thread message queues, timed
// messages, time, atomic counters and the library log with its performance logs.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <string>

#include "KIVExport.h"

KIV_API_BEGIN

namespace Threads {

// ---------------------------------------------------------------------------------------------
// Mutexes

// A named mutex. It is always re-entrant underneath, so that a clock callback running under the
// mutex may call back into the clock; with recursive false a re-entry by the owning thread is
// reported to the assertion hook (and then allowed, when the hook does not abort).
class Mutex {
public:
    explicit Mutex(const char* name = nullptr, bool recursive = true);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // label names the holder for debugging (see HolderLabel); it must outlive the tenure.
    void Lock(const char* label = nullptr);
    bool TryLock(const char* label = nullptr);
    void Unlock();

    const char* Name() const { return iName.c_str(); }
    bool IsRecursive() const { return iRecursive; }
    bool IsLockedByCurrentThread() const;
    // Nesting depth of the calling thread's hold (0 when it does not hold the mutex).
    int32_t LockDepthOfCurrentThread() const;
    // Label given by the outermost current holder, or null. Only a hint when read by another
    // thread: the holder may change right after.
    const char* HolderLabel() const { return iLabel.load(std::memory_order_relaxed); }

private:
    void noteAcquired(const char* label);

    std::string iName;
    bool iRecursive;
    void* iImpl;  // std::recursive_mutex, kept out of the header
    std::atomic<uint64_t> iOwner{0};  // thread token of the holder, 0 when free
    int32_t iDepth = 0;               // touched by the holder only
    std::atomic<const char*> iLabel{nullptr};
};

// Holds a mutex for its lifetime; Release() unlocks early, the destructor unlocks if still held.
class MutexTenure {
public:
    explicit MutexTenure(Mutex& m, const char* label = nullptr);
    ~MutexTenure();
    MutexTenure(const MutexTenure&) = delete;
    MutexTenure& operator=(const MutexTenure&) = delete;

    void Release();
    bool IsHeld() const { return iHeld; }

private:
    Mutex& iMutex;
    bool iHeld;
};

// ---------------------------------------------------------------------------------------------
// Thread handles

struct ThreadRecord;  // one per thread known to the layer: identity, name and message queue

// Options of ThreadControl::Self (bit flags).
using ThreadOptions = uint32_t;
// Give the operating-system thread the name too (first 15 characters), when one is named.
constexpr ThreadOptions kThreadSetSystemName = 1u;
constexpr ThreadOptions kThreadDefaultOptions = kThreadSetSystemName;

// A counted handle of a thread. Copies share the thread's record, which lives as long as the
// thread runs or a handle refers to it. Two handles compare equal when they name one thread.
class ThreadPtr {
public:
    constexpr ThreadPtr() noexcept : iRec(nullptr) {}
    ThreadPtr(const ThreadPtr& o) noexcept;
    ThreadPtr& operator=(const ThreadPtr& o) noexcept;
    ThreadPtr(ThreadPtr&& o) noexcept : iRec(o.iRec) { o.iRec = nullptr; }
    ThreadPtr& operator=(ThreadPtr&& o) noexcept;
    ~ThreadPtr();

    bool IsNull() const { return iRec == nullptr; }
    explicit operator bool() const { return iRec != nullptr; }
    bool operator==(const ThreadPtr& o) const { return iRec == o.iRec; }
    bool operator!=(const ThreadPtr& o) const { return iRec != o.iRec; }
    bool operator<(const ThreadPtr& o) const { return iRec < o.iRec; }

    // The name given at the first Self() that named the thread; empty when unnamed or null.
    std::string Name() const;
    // Kernel thread id; 0 for the null handle.
    int32_t SystemThreadId() const;
    // False once the thread has ended (and for the null handle).
    bool IsAlive() const;

    // Internal: adopts a record whose count the caller already raised.
    static ThreadPtr Adopt(ThreadRecord* rec) noexcept;
    ThreadRecord* Record() const { return iRec; }

private:
    ThreadRecord* iRec;
};

inline const ThreadPtr kNullThreadPtr;

namespace ThreadControl {
// The host's main thread: the one that registered with RegisterMainThread, else the process's
// initial thread (the one that ran main()), so messages meant for the main thread have a
// definite home even before the host registers. A thread other than the initial one never
// becomes main without registering.
ThreadPtr GetMainThread();
// Makes the calling thread the main thread. Messages that waited for the main thread while
// the initial thread stood in for it (and had never itself used this layer, so they were not
// meant for it as a thread of its own) move to this thread's queue. Later registrations
// replace earlier ones; when a registered main thread ends, the initial thread is main again.
void RegisterMainThread();
// Handle of the calling thread; the first call with a name names it.
ThreadPtr Self(const char* name = nullptr, ThreadOptions options = kThreadDefaultOptions);
bool IsMainThread();
}  // namespace ThreadControl

// ---------------------------------------------------------------------------------------------
// Messages

// Base of messages that move work to another thread.
//
// Ownership: a queue never owns a message. The sender keeps it alive from the send until its
// MessageCompleted call, which is the last time the layer touches it; a message may delete
// itself there (never in MessageReceived, which MessageCompleted follows).
// MessageCompleted(true) follows MessageReceived (also when it threw); MessageCompleted(false)
// means the message was discarded without running (the target thread ended, a timed message
// or a waiting one was cancelled). A message destroyed while still waiting is removed
// from its queue or timer list without further calls.
//
// One message object may be sent again and again (the process-wide debug-dump message is). While
// it waits in a queue a second send does not queue it twice: the send returns the tag of the
// waiting delivery and the message runs once. Once it has been taken out to run, it may be
// queued again, even from its own MessageReceived.
class Message {
public:
    explicit Message(const char* name = "Message") : iName(name ? name : "Message") {}
    Message(const Message&) = default;
    Message& operator=(const Message&) = default;

    // Slot order: destructor, MessageReceived, MessageCompleted, IsExceptionMessage.
    virtual ~Message();
    // Runs on the receiving thread. The result is not interpreted by the layer.
    virtual int32_t MessageReceived();
    virtual void MessageCompleted(bool delivered);
    virtual bool IsExceptionMessage() const;

    const char* MessageName() const { return iName; }

private:
    const char* iName;
};

// Identifies one queued delivery; kNoMessageTag when nothing was queued.
using MessageTag = int64_t;
constexpr MessageTag kNoMessageTag = 0;

namespace Messaging {
// Queues msg for target (the null handle means the main thread), which runs it when it drains
// its queue. urgent puts it ahead of the messages already waiting. When the target has ended,
// the message is completed with false at once and kNoMessageTag returned; a null msg is
// ignored (kNoMessageTag).
MessageTag SendThreadMessage(Message* msg, ThreadPtr target, bool urgent);

// Runs the messages waiting in the calling thread's queue, in order, and returns how many ran.
// Messages queued while draining wait for the next call. When a message raises (an exception
// message raises the error it carries), the drain stops there: the message is completed, the
// error is raised to the caller as an XError, and the rest stay queued. The host's main thread
// calls this from its loop; any thread may drain its own queue.
int32_t DispatchMessages();

// Waits until the calling thread's queue holds a message or timeoutMicros pass (a negative
// timeout waits without limit). True when a message is waiting.
bool WaitForMessages(int64_t timeoutMicros);

// Number of messages waiting in target's queue.
int32_t PendingMessageCount(const ThreadPtr& target);

// Takes a waiting message out of its queue before it ran; it is completed with false. False
// when the tag is not waiting (already run, discarded, or never queued).
bool RemoveMessage(MessageTag tag);

// Hands an error caught on any thread to the main thread: the error is converted as the catch
// barrier converts (an XError is copied; another exception becomes "std::exception" with its
// what(); a null pointer becomes the serious-error code) and queued as an exception message,
// which raises it when the main thread drains. The caller keeps ownership of e.
void RaiseExceptionInMainThread(const std::exception* e);
}  // namespace Messaging

// ---------------------------------------------------------------------------------------------
// Counters and time

class ThreadSafeLong {
public:
    explicit ThreadSafeLong(int32_t v = 0) : iValue(v) {}
    ThreadSafeLong(const ThreadSafeLong&) = delete;
    ThreadSafeLong& operator=(const ThreadSafeLong&) = delete;

    // Each returns the new value; the increments wrap in 32 bits.
    int32_t operator++() { return static_cast<int32_t>(static_cast<uint32_t>(iValue.fetch_add(1)) + 1u); }
    int32_t operator--() { return static_cast<int32_t>(static_cast<uint32_t>(iValue.fetch_sub(1)) - 1u); }
    int32_t operator+=(int32_t d) {
        return static_cast<int32_t>(static_cast<uint32_t>(iValue.fetch_add(d)) + static_cast<uint32_t>(d));
    }
    int32_t Get() const { return iValue.load(); }
    void Set(int32_t v) { iValue.store(v); }
    operator int32_t() const { return Get(); }

private:
    std::atomic<int32_t> iValue;
};

namespace TimeAPI {
// CLOCK_MONOTONIC in microseconds.
int64_t Now();
}  // namespace TimeAPI

// ---------------------------------------------------------------------------------------------
// Logging

namespace Logging {
// A printer takes a format and its arguments, as LogFile::AlmostVPrintf does.
using LoggingPrintf = void (*)(const char* fmt, va_list args);

// Writes through the current printer (standard error by default).
void VPrintf(const char* fmt, va_list args);
void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Redirects the library log. printer null restores the standard-error printer.
// timestampLines: each write is preceded by "[<monotonic ms>] ".
// serialize: writes are made under the logging lock, so lines of different threads never
// interleave; false suits printers that lock for themselves.
void SetLoggingPrintf(LoggingPrintf printer, bool timestampLines, bool serialize);
LoggingPrintf GetLoggingPrintf();  // null while the default printer is in use

// Performance logs: named counters and named logs of text lines that modules collect and the
// debug dump writes out. Counters are cheap to bump from any thread (a relaxed atomic add);
// registering and adding lines take the perf-log lock.
class PerfCounter {
public:
    explicit PerfCounter(const char* name);
    ~PerfCounter();
    PerfCounter(const PerfCounter&) = delete;
    PerfCounter& operator=(const PerfCounter&) = delete;

    void Add(int64_t n = 1) { iValue.fetch_add(n, std::memory_order_relaxed); }
    // Keeps the largest value seen (for peaks such as the worst lateness).
    void Max(int64_t v);
    int64_t Value() const { return iValue.load(std::memory_order_relaxed); }
    void Reset() { iValue.store(0, std::memory_order_relaxed); }
    const char* Name() const { return iName.c_str(); }

private:
    std::string iName;
    std::atomic<int64_t> iValue{0};
};

// Appends one line to the named log. A log keeps its first kMaxPerfLogLines lines and counts
// the ones dropped after that.
constexpr int32_t kMaxPerfLogLines = 1000;
void PerfLogPrintf(const char* logName, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Writes every counter ("perf <name> = <value>") and every log ("perf log <name>:" then its
// lines, then "perf log <name>: <n> lines dropped" when some were) through the logging printer,
// counters first, each group in name order.
void WriteAllPerfLogs();
// Zeroes the counters and empties the logs.
void ResetAllPerfLogs();
}  // namespace Logging

}  // namespace Threads

// ---------------------------------------------------------------------------------------------
// Timed messages (object-core spelling, global namespace)

// Queues msg into target's queue (the null handle: the main thread) once delayMicros have passed
// on TimeAPI::Now(); zero or a negative delay delivers at once. The time is relative to the call
// because the callers schedule by offsets (a negated play offset). Returns an id above 0 for
// CancelChronMessage, or 0 for a null msg and once the process is exiting (the message is then
// completed with false). A dispatcher thread, started on first use and stopped at process exit,
// does the delivery; messages still waiting at exit are dropped without a call. Ownership as for
// Threads::Message.
int32_t SendThreadMessageAt(int64_t delayMicros, Threads::Message* msg, Threads::ThreadPtr target);

// Cancels a timed message that has not yet run: true when it was still waiting for its time, or
// had been delivered but its target had not yet run it (either way it is completed with false
// and will not run). False when it already ran, was already cancelled or the id is unknown.
bool CancelChronMessage(int32_t id);

KIV_API_END
