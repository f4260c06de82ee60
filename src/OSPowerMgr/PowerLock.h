/* SPDX-License-Identifier: MIT */
// A lock for the module's own bookkeeping that blocks its waiters instead of
// spinning: the system's slim reader/writer lock, taken exclusively.
// Constant-initialised, so that loading and unloading run no code.
#ifndef POWERLOCK_H
#define POWERLOCK_H

#include "OSPowerMgrPlatform.h"

class CPowerLock {
public:
    void Lock() noexcept { AcquireSRWLockExclusive(&m_Lock); }
    void Unlock() noexcept { ReleaseSRWLockExclusive(&m_Lock); }
    // Releases the lock, sleeps until `condition` is woken and takes it again.
    void Sleep(CONDITION_VARIABLE& condition) noexcept {
        SleepConditionVariableSRW(&condition, &m_Lock, INFINITE, 0);
    }

private:
    SRWLOCK m_Lock = SRWLOCK_INIT;
};

class CPowerLockScope {
public:
    explicit CPowerLockScope(CPowerLock& lock) noexcept : m_Lock(lock) { m_Lock.Lock(); }
    ~CPowerLockScope() { m_Lock.Unlock(); }
    CPowerLockScope(const CPowerLockScope&) = delete;
    CPowerLockScope& operator=(const CPowerLockScope&) = delete;

private:
    CPowerLock& m_Lock;
};

#endif
