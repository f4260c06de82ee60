// SPDX-License-Identifier: MIT
#include "PowerQueue.h"

#include "OSPowerMgrPlatform.h"

namespace {

enum EPowerQueueHold {
    kPowerQueueHold_None,   // not holding the library thread
    kPowerQueueHold_Given,  // the held event waits in the queue
    kPowerQueueHold_Taken   // taken; released by the consumer's next call
};

}  // namespace

// Everything but the handle is guarded by s_Lock.
struct OSPM_Queue {
    OSPM_Queue* m_Prev = nullptr;  // in the list of open queues
    OSPM_Queue* m_Next = nullptr;
    unsigned int m_Events = 0;
    HANDLE m_Ready = nullptr;  // manual-reset: signalled while an event waits
    CONDITION_VARIABLE m_Arrived = CONDITION_VARIABLE_INIT;
    bool m_Closed = false;
    unsigned int m_Users = 0;  // threads inside OSPM_QueueNext on it
    // One query and one outcome per session-ending attempt, as for a
    // subscription.
    bool m_EndingArmed = true;
    bool m_EndArmed = true;
    OSPM_Event m_Items[OSPM_QUEUE_CAPACITY] = {};
    unsigned int m_Head = 0;
    unsigned int m_Count = 0;
    unsigned int m_Lost = 0;           // dropped since the last event kept
    unsigned long long m_Taken = 0;    // events taken so far
    unsigned long long m_HeldAt = 0;   // m_Taken once the held event is taken
    int m_Hold = kPowerQueueHold_None;
};

namespace {

// Constant-initialised: loading the module runs no code.
SRWLOCK s_Lock = SRWLOCK_INIT;
// Woken when a queue's hold may have ended (taken and called again, closed).
CONDITION_VARIABLE s_HoldChanged = CONDITION_VARIABLE_INIT;
OSPM_Queue* s_First = nullptr;  // open queues, newest first

class CPowerQueueLock {
public:
    CPowerQueueLock() { AcquireSRWLockExclusive(&s_Lock); }
    ~CPowerQueueLock() { ReleaseSRWLockExclusive(&s_Lock); }
    CPowerQueueLock(const CPowerQueueLock&) = delete;
    CPowerQueueLock& operator=(const CPowerQueueLock&) = delete;
};

// With s_Lock held: whether `queue` is open. Only open queues are looked
// at, so a pointer already closed is never read.
bool PowerQueue_IsOpen(const OSPM_Queue* queue) {
    for (const OSPM_Queue* q = s_First; q != nullptr; q = q->m_Next) {
        if (q == queue) return true;
    }
    return false;
}

void PowerQueue_Free(OSPM_Queue* queue) noexcept {
    CloseHandle(queue->m_Ready);
    delete queue;
}

// With s_Lock held: whether `queue` hears this event, moving its end-session
// flags as a subscription's move.
bool PowerQueue_IsDue(OSPM_Queue& queue, unsigned int kind, bool newAttempt) {
    bool due = (queue.m_Events & OSPM_EVENT_BIT(kind)) != 0;
    if (kind == OSPM_EVENT_SESSION_ENDING) {
        if (newAttempt) queue.m_EndingArmed = true;
        due = due && queue.m_EndingArmed;
        if (due) queue.m_EndingArmed = false;
        queue.m_EndArmed = true;
    } else if (kind == OSPM_EVENT_SESSION_END) {
        due = due && queue.m_EndArmed;
        if (due) queue.m_EndArmed = false;
        queue.m_EndingArmed = true;
    }
    return due;
}

// With s_Lock held: keeps the event, or counts it lost when the queue is
// full; true when kept.
bool PowerQueue_Push(OSPM_Queue& queue, const OSPM_Event& event) {
    if (queue.m_Count == OSPM_QUEUE_CAPACITY) {
        if (queue.m_Lost != 0xFFFFFFFFu) ++queue.m_Lost;
        return false;
    }
    OSPM_Event& kept = queue.m_Items[(queue.m_Head + queue.m_Count) % OSPM_QUEUE_CAPACITY];
    kept = event;
    kept.lost = queue.m_Lost;
    queue.m_Lost = 0;
    if (queue.m_Count++ == 0) SetEvent(queue.m_Ready);
    WakeAllConditionVariable(&queue.m_Arrived);
    return true;
}

// With s_Lock held: whether a queue still holds the library thread.
bool PowerQueue_AnyHolds() {
    for (const OSPM_Queue* q = s_First; q != nullptr; q = q->m_Next) {
        if (q->m_Hold != kPowerQueueHold_None) return true;
    }
    return false;
}

// With s_Lock held, on the library thread: waits until every queue given
// the held event is done with it or closed, or until `deadline`.
void PowerQueue_Hold(unsigned long long deadline) {
    for (;;) {
        if (!PowerQueue_AnyHolds()) break;
        const unsigned long long now = GetTickCount64();
        if (now >= deadline) break;
        SleepConditionVariableSRW(&s_HoldChanged, &s_Lock, static_cast<DWORD>(deadline - now), 0);
    }
    for (OSPM_Queue* q = s_First; q != nullptr; q = q->m_Next) q->m_Hold = kPowerQueueHold_None;
}

}  // namespace

OSPM_Queue* PowerQueue_Open(unsigned int events) noexcept {
    OSPM_Queue* queue = nullptr;
    try {
        queue = new OSPM_Queue;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;  // no exception crosses the C interface
    }
    queue->m_Events = events;
    queue->m_Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (queue->m_Ready == nullptr) {
        delete queue;  // the system's code stays the last error
        return nullptr;
    }
    CPowerQueueLock lock;
    queue->m_Next = s_First;
    if (s_First != nullptr) s_First->m_Prev = queue;
    s_First = queue;
    return queue;
}

bool PowerQueue_Close(OSPM_Queue* queue, unsigned int& events) noexcept {
    bool free = false;
    {
        CPowerQueueLock lock;
        if (!PowerQueue_IsOpen(queue)) return false;
        if (queue->m_Prev != nullptr) queue->m_Prev->m_Next = queue->m_Next;
        if (queue->m_Next != nullptr) queue->m_Next->m_Prev = queue->m_Prev;
        if (s_First == queue) s_First = queue->m_Next;
        events = queue->m_Events;
        queue->m_Closed = true;
        // Waiting consumers return, and a hold for it ends.
        WakeAllConditionVariable(&queue->m_Arrived);
        if (queue->m_Hold != kPowerQueueHold_None) WakeAllConditionVariable(&s_HoldChanged);
        free = queue->m_Users == 0;
    }
    if (free) PowerQueue_Free(queue);
    return true;
}

int PowerQueue_Next(OSPM_Queue* queue, OSPM_Event& event, unsigned int timeoutMs) noexcept {
    bool taken = false;
    bool free = false;
    {
        CPowerQueueLock lock;
        if (!PowerQueue_IsOpen(queue)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // A call after the held event was taken: its consumer is done with it.
        if (queue->m_Hold == kPowerQueueHold_Taken) {
            queue->m_Hold = kPowerQueueHold_None;
            WakeAllConditionVariable(&s_HoldChanged);
        }
        ++queue->m_Users;
        const unsigned long long deadline = GetTickCount64() + timeoutMs;
        while (queue->m_Count == 0 && !queue->m_Closed && timeoutMs != 0) {
            DWORD wait = INFINITE;
            if (timeoutMs != OSPM_WAIT_FOREVER) {
                const unsigned long long now = GetTickCount64();
                if (now >= deadline) break;
                wait = static_cast<DWORD>(deadline - now);
            }
            SleepConditionVariableSRW(&queue->m_Arrived, &s_Lock, wait, 0);
        }
        if (queue->m_Count != 0 && !queue->m_Closed) {
            event = queue->m_Items[queue->m_Head];
            queue->m_Head = (queue->m_Head + 1) % OSPM_QUEUE_CAPACITY;
            if (--queue->m_Count == 0) ResetEvent(queue->m_Ready);
            ++queue->m_Taken;
            if (queue->m_Hold == kPowerQueueHold_Given && queue->m_Taken == queue->m_HeldAt) {
                queue->m_Hold = kPowerQueueHold_Taken;
            }
            taken = true;
        } else {
            SetLastError(queue->m_Closed ? ERROR_INVALID_HANDLE : ERROR_TIMEOUT);
        }
        --queue->m_Users;
        free = queue->m_Closed && queue->m_Users == 0;
    }
    if (free) PowerQueue_Free(queue);
    return taken ? 1 : 0;
}

HANDLE PowerQueue_WaitHandle(OSPM_Queue* queue) noexcept {
    CPowerQueueLock lock;
    if (!PowerQueue_IsOpen(queue)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return queue->m_Ready;
}

void PowerQueue_Deliver(const SPowerEventThread& thread, unsigned int kind, unsigned long value,
                        bool newAttempt) noexcept {
    if (&thread != &PowerThread_Library()) return;
    OSPM_Event event = {};
    event.kind = kind;
    event.value = static_cast<unsigned int>(value);
    event.time = GetTickCount64();
    // The two events the system waits on while they are handled.
    unsigned int holdMs = 0;
    if (kind == OSPM_EVENT_SUSPEND) holdMs = kPowerQueue_SuspendHoldMs;
    if (kind == OSPM_EVENT_SESSION_END && value == 1) holdMs = kPowerQueue_EndHoldMs;
    CPowerQueueLock lock;
    bool held = false;
    for (OSPM_Queue* q = s_First; q != nullptr; q = q->m_Next) {
        if (!PowerQueue_IsDue(*q, kind, newAttempt) || !PowerQueue_Push(*q, event)) continue;
        if (holdMs == 0) continue;
        q->m_Hold = kPowerQueueHold_Given;
        q->m_HeldAt = q->m_Taken + q->m_Count;
        held = true;
    }
    if (held) PowerQueue_Hold(event.time + holdMs);
}
