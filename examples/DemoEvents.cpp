#include "DemoEvents.h"

#include <cstdio>

#include "DemoPlatform.h"

namespace {

const char* DemoEvents_Name(unsigned int kind) {
    switch (kind) {
    case OSPM_EVENT_SUSPEND: return "suspend";
    case OSPM_EVENT_RESUME: return "resume";
    case OSPM_EVENT_POWER_SOURCE: return "power source";
    case OSPM_EVENT_BATTERY: return "battery";
    case OSPM_EVENT_DISPLAY: return "display";
    case OSPM_EVENT_SESSION_LOCK: return "session locked";
    case OSPM_EVENT_SESSION_UNLOCK: return "session unlocked";
    case OSPM_EVENT_SESSION_ENDING: return "session ending";
    case OSPM_EVENT_SESSION_END: return "session end";
    default: return "unknown";
    }
}

void OSPM_CALL DemoEvents_OnEvent(unsigned int kind, unsigned long value, void* context) {
    std::printf("%s %s event: %s (value %lu)\n", DemoPlatform_Now(), static_cast<const char*>(context),
                DemoEvents_Name(kind), value);
    std::fflush(stdout);
}

const char* DemoEvents_Source(unsigned int source) {
    if (source == OSPM_POWER_AC) return "mains";
    if (source == OSPM_POWER_BATTERY) return "battery";
    return "unknown";
}

}  // namespace

OSPM_Subscription* DemoEvents_Subscribe() {
    OSPM_PowerStatus status;
    if (OSPM_GetPowerStatus(&status)) {
        std::printf("power status: %s", DemoEvents_Source(status.source));
        if (status.batteryPercent != OSPM_BATTERY_UNKNOWN) std::printf(", battery %u%%", status.batteryPercent);
        std::printf("%s\n", status.batterySaver ? ", battery saver on" : "");
    }
    static char context[] = "subscription";
    OSPM_Subscription* subscription = OSPM_Subscribe(OSPM_EVENTS_ALL, &DemoEvents_OnEvent, context);
    std::printf("subscribed to every kind of event on thread %lu\n",
                static_cast<unsigned long>(GetCurrentThreadId()));
    std::fflush(stdout);
    return subscription;
}
