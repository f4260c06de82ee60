/* SPDX-License-Identifier: MIT */
// A lock for the module's own bookkeeping. Constant-initialised, so that
// loading and unloading run no code; held only for short steps, never
// across a client's callback, so waiting by yielding is enough.
#ifndef POWERSPINLOCK_H
#define POWERSPINLOCK_H

#include <atomic>

#include "PowerMgrInternals.h"

class CPowerSpinLock {
public:
    void Lock() noexcept {
        while (m_Flag.test_and_set(std::memory_order_acquire)) PowerMgr_Yield();
    }
    void Unlock() noexcept { m_Flag.clear(std::memory_order_release); }

private:
    std::atomic_flag m_Flag = ATOMIC_FLAG_INIT;
};

class CPowerSpinScope {
public:
    explicit CPowerSpinScope(CPowerSpinLock& lock) noexcept : m_Lock(lock) { m_Lock.Lock(); }
    ~CPowerSpinScope() { m_Lock.Unlock(); }
    CPowerSpinScope(const CPowerSpinScope&) = delete;
    CPowerSpinScope& operator=(const CPowerSpinScope&) = delete;

private:
    CPowerSpinLock& m_Lock;
};

#endif
