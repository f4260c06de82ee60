#include "PowerSubscriptions.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "OSPowerMgrPlatform.h"
#include "PowerSpinLock.h"

struct OSPM_Subscription {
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

// Events waiting on the hooked thread; only that thread touches them.
struct SQueuedEvent {
    unsigned int m_Kind;
    unsigned long m_Value;
    bool m_NewAttempt;  // an ending that begins a new attempt
};
const unsigned int kQueueCapacity = 32;
SQueuedEvent s_Queue[kQueueCapacity];
unsigned int s_QueueHead = 0;
unsigned int s_QueueCount = 0;
unsigned long s_DeliveringOn = 0;

// With s_Lock held: marks who hears this event, and moves the end-session
// flags (one query and one outcome per attempt, however many windows).
void PowerSubs_MarkDue(unsigned int kind, unsigned long stamp, bool newAttempt) {
    const unsigned int bit = OSPM_EVENT_BIT(kind);
    for (OSPM_Subscription* sub : *s_Subs) {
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

void PowerSubs_DeliverOne(const SQueuedEvent& event) noexcept {
    const unsigned long self = GetCurrentThreadId();
    unsigned long stamp = 0;
    {
        CPowerSpinScope lock(s_Lock);
        if (s_Subs == nullptr) return;
        stamp = ++s_Stamp;
        PowerSubs_MarkDue(event.m_Kind, stamp, event.m_NewAttempt);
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

OSPM_Subscription* PowerSubs_Create(unsigned int events, OSPM_EventCallback callback,
                                    void* context) noexcept {
    OSPM_Subscription* sub = nullptr;
    try {
        sub = new OSPM_Subscription;
    } catch (...) {
        return nullptr;  // out of memory: no exception crosses the C interface
    }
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

bool PowerSubs_Withdraw(OSPM_Subscription* subscription, unsigned int& events) noexcept {
    {
        CPowerSpinScope lock(s_Lock);
        if (s_Subs == nullptr) return false;
        auto it = std::find(s_Subs->begin(), s_Subs->end(), subscription);
        if (it == s_Subs->end()) return false;
        s_Subs->erase(it);
        PowerSubs_FreeRegistryIfUnused();
        events = subscription->m_Events;
        const unsigned long running = subscription->m_RunningOn.load();
        if (running == 0) return true;
        if (running == GetCurrentThreadId()) {
            subscription->m_FreeAfterCall = true;
            return true;
        }
    }
    // Its callback runs on the hooked thread: once it returns, the
    // subscription is found no more, so it never runs again.
    while (subscription->m_RunningOn.load() != 0) PowerMgr_Yield();
    return true;
}

void PowerSubs_Release(OSPM_Subscription* subscription) noexcept {
    CPowerSpinScope lock(s_Lock);
    if (!subscription->m_FreeAfterCall) delete subscription;
}

void PowerSubs_Post(unsigned int kind, unsigned long value, bool newAttempt) noexcept {
    if (s_QueueCount == kQueueCapacity) return;  // a flood while callbacks wait: the newest goes
    s_Queue[(s_QueueHead + s_QueueCount) % kQueueCapacity] = {kind, value, newAttempt};
    ++s_QueueCount;
}

bool PowerSubs_BeginDelivery() noexcept {
    const unsigned long self = GetCurrentThreadId();
    if (s_DeliveringOn == self) return false;
    s_DeliveringOn = self;
    return true;
}

void PowerSubs_EndDelivery() noexcept {
    while (s_QueueCount != 0) {
        const SQueuedEvent event = s_Queue[s_QueueHead];
        s_QueueHead = (s_QueueHead + 1) % kQueueCapacity;
        --s_QueueCount;
        PowerSubs_DeliverOne(event);
    }
    s_DeliveringOn = 0;
}

void PowerSubs_ResetQueue() noexcept {
    s_QueueHead = 0;
    s_QueueCount = 0;
    s_DeliveringOn = 0;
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
