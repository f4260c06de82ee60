/* SPDX-License-Identifier: MIT */
// The C interface's queues: the second kind of consumer of the library
// thread's events, beside its subscriptions. A queue keeps what it heard
// until a thread of the client's takes it; the library thread never runs
// client code for it, and waits for a queue's consumer only for the two
// events the system itself waits on (the hold).
#ifndef POWERQUEUE_H
#define POWERQUEUE_H

#include "OSPowerMgrC.h"
#include "PowerEventThread.h"

// How long the library thread holds a suspend and a session's end for the
// queues' consumers at most: the system's own limits.
const unsigned int kPowerQueue_SuspendHoldMs = 2000;
const unsigned int kPowerQueue_EndHoldMs = 4000;

// A new queue for `events` (kind bits only), already hearing the library
// thread's events; null when memory or its wait handle cannot be had (the
// thread's last error tells which).
OSPM_Queue* PowerQueue_Open(unsigned int events) noexcept;
// Takes an open queue out: it hears nothing more, the threads waiting on it
// return, and its memory goes with the last of them. False (nothing done)
// for anything but an open queue; `events` receives its kinds.
bool PowerQueue_Close(OSPM_Queue* queue, unsigned int& events) noexcept;
// OSPM_QueueNext's and OSPM_QueueWaitHandle's work, for any pointer.
int PowerQueue_Next(OSPM_Queue* queue, OSPM_Event& event, unsigned int timeoutMs) noexcept;
HANDLE PowerQueue_WaitHandle(OSPM_Queue* queue) noexcept;

// On `thread`, for each event its subscriptions were given: the library
// thread's events go to every queue that asked for the kind (`newAttempt`
// as PowerSubs_Post has it); a suspend and a session's end are then held
// for their consumers. Other threads' events are no queue's.
void PowerQueue_Deliver(const SPowerEventThread& thread, unsigned int kind, unsigned long value,
                        bool newAttempt) noexcept;

#endif
