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
    // Counted before the state is looked at again. The count is read by
    // read-modify-writes only, which see this one or come before it: a
    // change whose look came before it is seen by our look below.
    s_Waiters.fetch_add(1);
    while (!done(argument)) s_Lock.Sleep(s_Changed);
    s_Waiters.fetch_sub(1);
}

void PowerWait_Changed() noexcept {
    // A read-modify-write, ordered with the waiters' own (see above).
    if (s_Waiters.fetch_add(0) == 0) return;
    // Taken, so that no waiter is between its look and its sleep.
    CPowerLockScope lock(s_Lock);
    WakeAllConditionVariable(&s_Changed);
}
