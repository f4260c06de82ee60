// The C interface: validation at the boundary, and no exception crossing it.
#include "OSPowerMgrC.h"

#include "PowerMgrInternals.h"
#include "PowerSubscriptions.h"
#include "PowerSystemStatus.h"

extern "C" {

OSPM_Subscription* OSPM_CALL OSPM_Subscribe(unsigned int events, OSPM_EventCallback callback,
                                            void* context) {
    if (callback == nullptr || events == 0 || (events & ~OSPM_EVENTS_ALL) != 0) return nullptr;
    OSPM_Subscription* subscription = PowerSubs_Create(events, callback, context);
    if (subscription == nullptr) return nullptr;
    // Published first, so that it hears a value the system sends while its
    // registrations are made. Nothing reaches it without the hook.
    PowerSubs_Publish(subscription);
    if (!PowerHook_AddSubscriber(events)) {
        unsigned int published = 0;
        PowerSubs_Withdraw(subscription, published);
        PowerSubs_Release(subscription);
        return nullptr;
    }
    return subscription;
}

void OSPM_CALL OSPM_Unsubscribe(OSPM_Subscription* subscription) {
    unsigned int events = 0;
    if (subscription == nullptr || !PowerSubs_Withdraw(subscription, events)) return;
    PowerHook_RemoveSubscriber(events);
    PowerSubs_Release(subscription);
}

int OSPM_CALL OSPM_GetPowerStatus(OSPM_PowerStatus* status) {
    if (status == nullptr) return 0;
    OSPM_PowerStatus read;
    if (!PowerStatus_Read(read)) return 0;
    *status = read;
    return 1;
}

}  // extern "C"
