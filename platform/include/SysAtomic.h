// Sys_AtomicIntPtr: a 64-bit atomic integer with the operations the lock-free stores use.
#pragma once

#include <atomic>
#include <cstdint>

#include "KIVExport.h"

KIV_API_BEGIN

class Sys_AtomicIntPtr {
public:
    Sys_AtomicIntPtr(int64_t v = 0) : iValue(v) {}
    Sys_AtomicIntPtr(const Sys_AtomicIntPtr& o) : iValue(o.Get()) {}
    Sys_AtomicIntPtr& operator=(const Sys_AtomicIntPtr& o) {
        Set(o.Get());
        return *this;
    }

    int64_t Get() const { return iValue.load(std::memory_order_seq_cst); }
    void Set(int64_t v) { iValue.store(v, std::memory_order_seq_cst); }
    int64_t Increment() { return iValue.fetch_add(1, std::memory_order_seq_cst) + 1; }
    int64_t Decrement() { return iValue.fetch_sub(1, std::memory_order_seq_cst) - 1; }
    int64_t Exchange(int64_t v) { return iValue.exchange(v, std::memory_order_seq_cst); }
    // True when the value equalled expected and was replaced by v.
    bool CompareAndExchange(int64_t expected, int64_t v) {
        return iValue.compare_exchange_strong(expected, v, std::memory_order_seq_cst);
    }

    // Weaker-ordered forms, for protocols that only need one-way ordering: a load that later
    // reads cannot move before, and a store that earlier writes cannot move after (on x86-64 a
    // plain move instead of a locked exchange).
    int64_t GetAcquire() const { return iValue.load(std::memory_order_acquire); }
    void SetRelease(int64_t v) { iValue.store(v, std::memory_order_release); }
    // Adds d in one step and returns the new value.
    int64_t Add(int64_t d) { return iValue.fetch_add(d, std::memory_order_seq_cst) + d; }

private:
    std::atomic<int64_t> iValue;
};

KIV_API_END
