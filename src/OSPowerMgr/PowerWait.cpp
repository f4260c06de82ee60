// SPDX-License-Identifier: MIT
#include "PowerWait.h"

#include <atomic>

#include "PowerLock.h"

namespace {

// Constant-initialised, so that loading runs no code.
CPowerLock s_Lock;
CONDITION_VARIABLE s_Changed = CONDITION_VARIABLE_INIT;
std::atomic<unsigned int> s_Waiters{0};

}  // namespace

void PowerWait_Until(bool (*done)(const void* argument), const void* argument) noexcept {
    if (done(argument)) return;
    CPowerLockScope lock(s_Lock);
    // Counted before the state is looked at again: a change after this look
    // sees the count and wakes us (both sides order their store before
    // their load).
    s_Waiters.fetch_add(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (!done(argument)) s_Lock.Sleep(s_Changed);
    s_Waiters.fetch_sub(1);
}

void PowerWait_Changed() noexcept {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (s_Waiters.load(std::memory_order_relaxed) == 0) return;
    // Taken, so that no waiter is between its look and its sleep.
    CPowerLockScope lock(s_Lock);
    WakeAllConditionVariable(&s_Changed);
}
