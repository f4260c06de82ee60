// SPDX-License-Identifier: MIT
#include "PowerSubscriptions.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "OSPowerMgrPlatform.h"
#include "PowerQueue.h"
#include "PowerSpinLock.h"

struct OSPM_Subscription {
    SPowerEventThread* m_Thread;  // the thread it hears its events on
    unsigned int m_Events;
    OSPM_EventCallback m_Callback;
    void* m_Context;
    // The rest is guarded by s_Lock.
    unsigned long m_DueStamp;                // the delivery that is to call it, 0 for none
    std::atomic<unsigned long> m_RunningOn;  // thread running its callback, 0 for none
    bool m_FreeAfterCall;                    // withdrawn from inside its own callback
    bool m_EndingArmed;                      // hears the next end-session query
    bool m_EndArmed;                         // hears the next end-session outcome
};

namespace {

CPowerSpinLock s_Lock;
// Published subscriptions, oldest first. Constant-initialised; its storage
// is given back when the last subscription goes.
std::vector<OSPM_Subscription*>* s_Subs = nullptr;
// Subscriptions created and not yet published or destroyed: the registry
// keeps room for each of them.
size_t s_Unpublished = 0;
unsigned long s_Stamp = 0;

// With s_Lock held: the registry goes once nothing is in it or on its way.
void PowerSubs_FreeRegistryIfUnused() {
    if (s_Subs != nullptr && s_Subs->empty() && s_Unpublished == 0) {
        delete s_Subs;
        s_Subs = nullptr;
    }
}

// With s_Lock held: marks who of `thread`'s subscriptions hears this event,
// and moves their end-session flags (one query and one outcome per attempt,
// however many windows).
void PowerSubs_MarkDue(const SPowerEventThread& thread, unsigned int kind, unsigned long stamp,
                       bool newAttempt) {
    const unsigned int bit = OSPM_EVENT_BIT(kind);
    for (OSPM_Subscription* sub : *s_Subs) {
        if (sub->m_Thread != &thread) continue;
        bool due = (sub->m_Events & bit) != 0;
        if (kind == OSPM_EVENT_SESSION_ENDING) {
            if (newAttempt) sub->m_EndingArmed = true;
            due = due && sub->m_EndingArmed;
            if (due) sub->m_EndingArmed = false;
            sub->m_EndArmed = true;
        } else if (kind == OSPM_EVENT_SESSION_END) {
            due = due && sub->m_EndArmed;
            if (due) sub->m_EndArmed = false;
            sub->m_EndingArmed = true;
        }
        if (due) sub->m_DueStamp = stamp;
    }
}

void PowerSubs_DeliverOne(const SPowerEventThread& thread, const SPowerQueuedEvent& event) noexcept {
    const unsigned long self = GetCurrentThreadId();
    unsigned long stamp = 0;
    {
        CPowerSpinScope lock(s_Lock);
        if (s_Subs == nullptr) return;
        stamp = ++s_Stamp;
        PowerSubs_MarkDue(thread, event.m_Kind, stamp, event.m_NewAttempt);
    }
    // One callback at a time, the lock released around it: a subscription
    // withdrawn meanwhile is no longer found, one added is not marked.
    for (;;) {
        OSPM_Subscription* next = nullptr;
        {
            CPowerSpinScope lock(s_Lock);
            if (s_Subs == nullptr) return;
            for (OSPM_Subscription* sub : *s_Subs) {
                if (sub->m_DueStamp == stamp) {
                    next = sub;
                    break;
                }
            }
            if (next == nullptr) return;
            next->m_DueStamp = 0;
            next->m_RunningOn.store(self);
        }
        try {
            next->m_Callback(event.m_Kind, event.m_Value, next->m_Context);
        } catch (...) {
            // Nothing may unwind into the platform's message dispatch.
        }
        CPowerSpinScope lock(s_Lock);
        next->m_RunningOn.store(0);
        if (next->m_FreeAfterCall) delete next;
    }
}

}  // namespace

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
    sub->m_DueStamp = 0;
    sub->m_RunningOn.store(0);
    sub->m_FreeAfterCall = false;
    sub->m_EndingArmed = true;
    sub->m_EndArmed = true;
    {
        // Room for it now, so that publishing cannot fail.
        CPowerSpinScope lock(s_Lock);
        try {
            if (s_Subs == nullptr) s_Subs = new std::vector<OSPM_Subscription*>;
            s_Subs->reserve(s_Subs->size() + s_Unpublished + 1);
            ++s_Unpublished;
            return sub;
        } catch (...) {
        }
        PowerSubs_FreeRegistryIfUnused();
    }
    delete sub;
    return nullptr;
}

void PowerSubs_Publish(OSPM_Subscription* subscription) noexcept {
    CPowerSpinScope lock(s_Lock);
    --s_Unpublished;
    s_Subs->push_back(subscription);  // room kept since PowerSubs_Create
}

bool PowerSubs_Withdraw(OSPM_Subscription* subscription, unsigned int& events,
                        SPowerEventThread*& thread) noexcept {
    {
        CPowerSpinScope lock(s_Lock);
        if (s_Subs == nullptr) return false;
        auto it = std::find(s_Subs->begin(), s_Subs->end(), subscription);
        if (it == s_Subs->end()) return false;
        s_Subs->erase(it);
        PowerSubs_FreeRegistryIfUnused();
        events = subscription->m_Events;
        thread = subscription->m_Thread;
        const unsigned long running = subscription->m_RunningOn.load();
        if (running == 0) return true;
        if (running == GetCurrentThreadId()) {
            subscription->m_FreeAfterCall = true;
            return true;
        }
    }
    // Its callback runs on its event thread: once it returns, the
    // subscription is found no more, so it never runs again.
    while (subscription->m_RunningOn.load() != 0) PowerMgr_Yield();
    return true;
}

void PowerSubs_Release(OSPM_Subscription* subscription) noexcept {
    CPowerSpinScope lock(s_Lock);
    if (!subscription->m_FreeAfterCall) delete subscription;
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
    CPowerSpinScope lock(s_Lock);
    if (s_Subs == nullptr) return;
    for (OSPM_Subscription* sub : *s_Subs) {
        if (sub->m_RunningOn.load() == 0) delete sub;
    }
    s_Subs->clear();
    PowerSubs_FreeRegistryIfUnused();
}
