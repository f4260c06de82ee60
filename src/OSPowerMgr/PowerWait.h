/* SPDX-License-Identifier: MIT */
// Waiting for other threads to leave something (a manager, the hook's power
// path) without spinning: the waiters sleep on one condition variable of the
// system, and whoever leaves wakes them, at the cost of one load when
// nobody waits.
#ifndef POWERWAIT_H
#define POWERWAIT_H

// Blocks until `done(argument)` holds. `done` reads state that other
// threads change and then call PowerWait_Changed for.
void PowerWait_Until(bool (*done)(const void* argument), const void* argument) noexcept;
// After a change that may let a waiter go on.
void PowerWait_Changed() noexcept;

#endif
