// SPDX-License-Identifier: MIT
#include "PowerSubscriptions.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <vector>

#include "OSPowerMgrPlatform.h"
#include "PowerLock.h"
#include "PowerQueue.h"

struct OSPM_Subscription {
    SPowerEventThread* m_Thread;  // the thread it hears its events on
    unsigned int m_Events;
    OSPM_EventCallback m_Callback;
    void* m_Context;
    // Set when it is taken out: a delivery that reaches it afterwards passes
    // it by. Read by the delivering thread without the lock.
    std::atomic<bool> m_Withdrawn;
    // The rest is guarded by s_Lock.
    OSPM_Subscription* m_NextDeferred;  // in s_Deferred
    bool m_EndingArmed;                 // hears the next end-session query
    bool m_EndArmed;                    // hears the next end-session outcome
};

namespace {

const unsigned int kPowerSubs_Kinds = OSPM_EVENT_SESSION_END + 1;

// One event thread's published subscriptions, per kind, oldest first.
struct SPowerSubsOfThread {
    std::vector<OSPM_Subscription*> m_ByKind[kPowerSubs_Kinds];
    // The storage of a delivery's list, kept between deliveries.
    std::vector<OSPM_Subscription*> m_Spare;
};

struct SPowerSubsRegistry {
    std::vector<OSPM_Subscription*> m_All;  // published, oldest first
    SPowerSubsOfThread m_Threads[2];        // the hooked thread's, the library thread's
    // Created and not yet published or destroyed: every list keeps room for
    // each of them, so that publishing cannot fail.
    size_t m_Unpublished = 0;
};

// A delivery under way: who it calls, and the subscription whose callback it
// runs or is about to run. Lives in the delivering frame, linked in
// s_Deliveries.
struct SPowerSubsDelivery {
    std::atomic<OSPM_Subscription*> m_Current{nullptr};
    unsigned long m_ThreadId = 0;
    const std::vector<OSPM_Subscription*>* m_Due = nullptr;
    SPowerSubsDelivery* m_Next = nullptr;
};

// Guards the registry, the deliveries under way and the deferred frees; never held
// while a callback runs. Constant-initialised, like the rest.
CPowerLock s_Lock;
// Given back when the last subscription goes.
SPowerSubsRegistry* s_Registry = nullptr;
SPowerSubsDelivery* s_Deliveries = nullptr;
// Released while a delivery under way still holds them: freed once no
// delivery is under way.
OSPM_Subscription* s_Deferred = nullptr;
// Withdrawals waiting (with s_Lock, on s_CallbackDone) for a callback that
// runs on another thread; a delivery wakes them when it moves on.
std::atomic<unsigned int> s_Waiters{0};
CONDITION_VARIABLE s_CallbackDone = CONDITION_VARIABLE_INIT;

SPowerSubsOfThread& PowerSubs_Of(SPowerSubsRegistry& registry, const SPowerEventThread& thread) {
    return registry.m_Threads[&thread == &PowerThread_Library() ? 1 : 0];
}

// Room for `extra` more, growing by half at least: no copy on every call.
void PowerSubs_Reserve(std::vector<OSPM_Subscription*>& list, size_t extra) {
    const size_t needed = list.size() + extra;
    if (list.capacity() < needed) {
        list.reserve(std::max(needed, list.capacity() + list.capacity() / 2));
    }
}

// With s_Lock held: the registry goes once nothing is in it or on its way.
void PowerSubs_FreeRegistryIfUnused() {
    if (s_Registry != nullptr && s_Registry->m_All.empty() && s_Registry->m_Unpublished == 0) {
        delete s_Registry;
        s_Registry = nullptr;
    }
}

// Takes `subscription` out of `list`, keeping the order; false when it is
// not there. Looked for from the newest: owners tend to go in the reverse
// order of their coming.
bool PowerSubs_Erase(std::vector<OSPM_Subscription*>& list, const OSPM_Subscription* subscription) {
    auto it = std::find(list.rbegin(), list.rend(), subscription);
    if (it == list.rend()) return false;
    list.erase(std::next(it).base());
    return true;
}

// With s_Lock held: whether a delivery on a thread other than this one runs
// the callback of `subscription`, or is about to.
bool PowerSubs_RunningElsewhere(const OSPM_Subscription* subscription, unsigned long self) {
    for (const SPowerSubsDelivery* d = s_Deliveries; d != nullptr; d = d->m_Next) {
        if (d->m_Current.load() == subscription && d->m_ThreadId != self) return true;
    }
    return false;
}

// With s_Lock held: whether a delivery under way holds `subscription`.
bool PowerSubs_HeldByDelivery(const OSPM_Subscription* subscription) {
    for (const SPowerSubsDelivery* d = s_Deliveries; d != nullptr; d = d->m_Next) {
        const std::vector<OSPM_Subscription*>& due = *d->m_Due;
        if (std::find(due.begin(), due.end(), subscription) != due.end()) return true;
    }
    return false;
}

// With s_Lock held: frees `subscription` now, or once the deliveries that
// hold it are over (its own callback may have withdrawn it).
void PowerSubs_Free(OSPM_Subscription* subscription) {
    if (PowerSubs_HeldByDelivery(subscription)) {
        subscription->m_NextDeferred = s_Deferred;
        s_Deferred = subscription;
    } else {
        delete subscription;
    }
}

// A delivery has moved past a callback: withdrawals waiting for it look again.
void PowerSubs_WakeWaiters() noexcept {
    if (s_Waiters.load() == 0) return;
    // Taken, so that no waiter is between its look and its sleep.
    CPowerLockScope lock(s_Lock);
    WakeAllConditionVariable(&s_CallbackDone);
}

// With s_Lock held: `due` gets who of `own` hears this event; the
// end-session flags move (one query and one outcome per attempt, however
// many windows). Room is kept since PowerSubs_Create, but for a second
// delivery at once; short of memory then, the event is missed.
void PowerSubs_TakeDue(SPowerSubsOfThread& own, unsigned int kind, bool newAttempt,
                       std::vector<OSPM_Subscription*>& due) noexcept {
    const auto take = [&due](OSPM_Subscription* sub) {
        try {
            due.push_back(sub);
        } catch (...) {
        }
    };
    if (kind >= kPowerSubs_Kinds) return;
    if (kind == OSPM_EVENT_SESSION_ENDING) {
        for (OSPM_Subscription* sub : own.m_ByKind[kind]) {
            if (newAttempt) sub->m_EndingArmed = true;
            if (!sub->m_EndingArmed) continue;
            sub->m_EndingArmed = false;
            take(sub);
        }
        for (OSPM_Subscription* sub : own.m_ByKind[OSPM_EVENT_SESSION_END]) sub->m_EndArmed = true;
    } else if (kind == OSPM_EVENT_SESSION_END) {
        for (OSPM_Subscription* sub : own.m_ByKind[kind]) {
            if (!sub->m_EndArmed) continue;
            sub->m_EndArmed = false;
            take(sub);
        }
        for (OSPM_Subscription* sub : own.m_ByKind[OSPM_EVENT_SESSION_ENDING]) {
            sub->m_EndingArmed = true;
        }
    } else {
        try {
            due.assign(own.m_ByKind[kind].begin(), own.m_ByKind[kind].end());
        } catch (...) {
        }
    }
}

}  // namespace

void PowerSubs_DeliverOne(SPowerEventThread& thread, const SPowerQueuedEvent& event) noexcept {
    SPowerSubsDelivery delivery;
    delivery.m_ThreadId = GetCurrentThreadId();
    std::vector<OSPM_Subscription*> due;
    {
        CPowerLockScope lock(s_Lock);
        if (s_Registry == nullptr) return;
        SPowerSubsOfThread& own = PowerSubs_Of(*s_Registry, thread);
        due.swap(own.m_Spare);
        PowerSubs_TakeDue(own, event.m_Kind, event.m_NewAttempt, due);
        if (due.empty()) {
            due.swap(own.m_Spare);
            return;
        }
        delivery.m_Due = &due;
        delivery.m_Next = s_Deliveries;
        s_Deliveries = &delivery;
    }
    // One pass over who was due when the event came, the lock released: one
    // subscribed meanwhile is not among them, one withdrawn meanwhile is
    // passed by. One released meanwhile is freed after the pass.
    for (OSPM_Subscription* sub : due) {
        // Published before its withdrawal is looked at: a withdrawal on
        // another thread either is seen here or sees this and waits.
        delivery.m_Current.store(sub);
        PowerSubs_WakeWaiters();  // for the one before
        if (sub->m_Withdrawn.load()) continue;
        try {
            sub->m_Callback(event.m_Kind, event.m_Value, sub->m_Context);
        } catch (...) {
            // Nothing may unwind into the platform's message dispatch.
        }
    }
    delivery.m_Current.store(nullptr);
    PowerSubs_WakeWaiters();
    CPowerLockScope lock(s_Lock);
    SPowerSubsDelivery** link = &s_Deliveries;
    while (*link != &delivery) link = &(*link)->m_Next;
    *link = delivery.m_Next;
    if (s_Deliveries == nullptr) {
        while (s_Deferred != nullptr) {
            OSPM_Subscription* next = s_Deferred->m_NextDeferred;
            delete s_Deferred;
            s_Deferred = next;
        }
    }
    due.clear();
    if (s_Registry != nullptr) {
        std::vector<OSPM_Subscription*>& spare = PowerSubs_Of(*s_Registry, thread).m_Spare;
        if (spare.capacity() < due.capacity()) spare.swap(due);
    }
}

OSPM_Subscription* PowerSubs_Create(SPowerEventThread& thread, unsigned int events,
                                    OSPM_EventCallback callback, void* context) noexcept {
    OSPM_Subscription* sub = nullptr;
    try {
        sub = new OSPM_Subscription;
    } catch (...) {
        return nullptr;  // out of memory: no exception crosses the C interface
    }
    sub->m_Thread = &thread;
    sub->m_Events = events;
    sub->m_Callback = callback;
    sub->m_Context = context;
    sub->m_Withdrawn.store(false);
    sub->m_NextDeferred = nullptr;
    sub->m_EndingArmed = true;
    sub->m_EndArmed = true;
    {
        // Room for it now, so that publishing cannot fail.
        CPowerLockScope lock(s_Lock);
        try {
            if (s_Registry == nullptr) s_Registry = new SPowerSubsRegistry;
            const size_t extra = s_Registry->m_Unpublished + 1;
            PowerSubs_Reserve(s_Registry->m_All, extra);
            SPowerSubsOfThread& own = PowerSubs_Of(*s_Registry, thread);
            size_t longest = 0;
            for (unsigned int kind = 1; kind < kPowerSubs_Kinds; ++kind) {
                if ((events & OSPM_EVENT_BIT(kind)) == 0) continue;
                PowerSubs_Reserve(own.m_ByKind[kind], extra);
                longest = std::max(longest, own.m_ByKind[kind].size());
            }
            if (own.m_Spare.capacity() < longest + extra) {
                PowerSubs_Reserve(own.m_Spare, longest + extra - own.m_Spare.size());
            }
            ++s_Registry->m_Unpublished;
            return sub;
        } catch (...) {
        }
        PowerSubs_FreeRegistryIfUnused();
    }
    delete sub;
    return nullptr;
}

void PowerSubs_Publish(OSPM_Subscription* subscription) noexcept {
    CPowerLockScope lock(s_Lock);
    --s_Registry->m_Unpublished;
    // Room kept since PowerSubs_Create.
    s_Registry->m_All.push_back(subscription);
    SPowerSubsOfThread& own = PowerSubs_Of(*s_Registry, *subscription->m_Thread);
    for (unsigned int kind = 1; kind < kPowerSubs_Kinds; ++kind) {
        if ((subscription->m_Events & OSPM_EVENT_BIT(kind)) != 0) {
            own.m_ByKind[kind].push_back(subscription);
        }
    }
}

bool PowerSubs_Withdraw(OSPM_Subscription* subscription, unsigned int& events,
                        SPowerEventThread*& thread) noexcept {
    CPowerLockScope lock(s_Lock);
    if (s_Registry == nullptr) return false;
    if (!PowerSubs_Erase(s_Registry->m_All, subscription)) return false;
    SPowerSubsOfThread& own = PowerSubs_Of(*s_Registry, *subscription->m_Thread);
    for (unsigned int kind = 1; kind < kPowerSubs_Kinds; ++kind) {
        if ((subscription->m_Events & OSPM_EVENT_BIT(kind)) != 0) {
            PowerSubs_Erase(own.m_ByKind[kind], subscription);
        }
    }
    PowerSubs_FreeRegistryIfUnused();
    events = subscription->m_Events;
    thread = subscription->m_Thread;
    // Seen by any delivery that reaches it from now on; one that has
    // reached it already is found below.
    subscription->m_Withdrawn.store(true);
    // From inside its own callback this returns at once; on another thread
    // it waits until the callback has returned, and it never runs again.
    const unsigned long self = GetCurrentThreadId();
    if (PowerSubs_RunningElsewhere(subscription, self)) {
        s_Waiters.fetch_add(1);
        while (PowerSubs_RunningElsewhere(subscription, self)) s_Lock.Sleep(s_CallbackDone);
        s_Waiters.fetch_sub(1);
    }
    return true;
}

void PowerSubs_Release(OSPM_Subscription* subscription) noexcept {
    CPowerLockScope lock(s_Lock);
    PowerSubs_Free(subscription);
}

void PowerSubs_Post(SPowerEventThread& thread, unsigned int kind, unsigned long value,
                    bool newAttempt) noexcept {
    // A flood while callbacks wait: the newest goes.
    if (thread.m_QueueCount == kPowerThread_QueueCapacity) return;
    thread.m_Queue[(thread.m_QueueHead + thread.m_QueueCount) % kPowerThread_QueueCapacity] = {
        kind, value, newAttempt};
    ++thread.m_QueueCount;
}

bool PowerSubs_BeginDelivery(SPowerEventThread& thread) noexcept {
    const unsigned long self = GetCurrentThreadId();
    if (thread.m_DeliveringOn == self) return false;
    thread.m_DeliveringOn = self;
    return true;
}

void PowerSubs_EndDelivery(SPowerEventThread& thread) noexcept {
    while (thread.m_QueueCount != 0) {
        const SPowerQueuedEvent event = thread.m_Queue[thread.m_QueueHead];
        thread.m_QueueHead = (thread.m_QueueHead + 1) % kPowerThread_QueueCapacity;
        --thread.m_QueueCount;
        PowerSubs_DeliverOne(thread, event);
        // The second kind of consumer, after the subscriptions' callbacks.
        PowerQueue_Deliver(thread, event.m_Kind, event.m_Value, event.m_NewAttempt);
    }
    thread.m_DeliveringOn = 0;
}

void PowerSubs_ResetQueue(SPowerEventThread& thread) noexcept {
    thread.m_QueueHead = 0;
    thread.m_QueueCount = 0;
    thread.m_DeliveringOn = 0;
}

void PowerSubs_DropAll() noexcept {
    CPowerLockScope lock(s_Lock);
    if (s_Registry == nullptr) return;
    for (OSPM_Subscription* sub : s_Registry->m_All) PowerSubs_Free(sub);
    delete s_Registry;
    s_Registry = nullptr;
}
