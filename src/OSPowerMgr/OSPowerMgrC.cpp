// SPDX-License-Identifier: MIT
// The C interface: validation at the boundary, the reason for a refusal in
// the thread's last error, and no exception crossing it.
#include "OSPowerMgrC.h"

#include "PowerLastError.h"
#include "PowerLibraryThread.h"
#include "PowerMgrInternals.h"
#include "PowerSubscriptions.h"
#include "PowerSystemStatus.h"

extern "C" {

OSPM_Subscription* OSPM_CALL OSPM_Subscribe(unsigned int events, OSPM_EventCallback callback,
                                            void* context) {
    CPowerLastError lastError("OSPM_Subscribe");
    const bool ownThread = (events & OSPM_ON_LIBRARY_THREAD) != 0;
    events &= ~OSPM_ON_LIBRARY_THREAD;
    if (callback == nullptr || events == 0 || (events & ~OSPM_EVENTS_ALL) != 0) {
        lastError.BadArgument();
        return nullptr;
    }
    SPowerEventThread& thread = ownThread ? PowerThread_Library() : PowerThread_Hooked();
    OSPM_Subscription* subscription = PowerSubs_Create(thread, events, callback, context);
    if (subscription == nullptr) {
        lastError.OutOfMemory();
        return nullptr;
    }
    // Published first, so that it hears a value the system sends while its
    // registrations are made. Nothing reaches it before its thread listens.
    PowerSubs_Publish(subscription);
    SPowerReason reason;
    const bool added = ownThread ? PowerLibThread_AddSubscriber(events, &reason)
                                 : PowerHook_AddSubscriber(events, &reason);
    if (!added) {
        unsigned int published = 0;
        SPowerEventThread* publishedOn = nullptr;
        PowerSubs_Withdraw(subscription, published, publishedOn);
        PowerSubs_Release(subscription);
        lastError.Refuse(reason);
        return nullptr;
    }
    return subscription;
}

void OSPM_CALL OSPM_Unsubscribe(OSPM_Subscription* subscription) {
    CPowerLastError lastError("OSPM_Unsubscribe");
    unsigned int events = 0;
    SPowerEventThread* thread = nullptr;
    if (subscription == nullptr || !PowerSubs_Withdraw(subscription, events, thread)) return;
    if (thread == &PowerThread_Library()) {
        PowerLibThread_RemoveSubscriber(events);
    } else {
        PowerHook_RemoveSubscriber(events);
    }
    PowerSubs_Release(subscription);
}

int OSPM_CALL OSPM_GetPowerStatus(OSPM_PowerStatus* status) {
    CPowerLastError lastError("OSPM_GetPowerStatus");
    if (status == nullptr) {
        lastError.BadArgument();
        return 0;
    }
    OSPM_PowerStatus read;
    if (!PowerStatus_Read(read)) {
        // The read makes that one call and nothing after it.
        SPowerReason reason;
        PowerReason_Failed(&reason, "GetSystemPowerStatus");
        lastError.Refuse(reason);
        return 0;
    }
    *status = read;
    return 1;
}

}  // extern "C"
