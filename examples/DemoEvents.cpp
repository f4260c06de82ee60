// SPDX-License-Identifier: MIT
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

DWORD s_MainThread = 0;

// The library thread's events also say which thread heard them.
void OSPM_CALL DemoEvents_OnLibraryThreadEvent(unsigned int kind, unsigned long value, void* context) {
    const DWORD self = GetCurrentThreadId();
    std::printf("%s %s event: %s (value %lu) on %s %lu\n", DemoPlatform_Now(),
                static_cast<const char*>(context), DemoEvents_Name(kind), value,
                self == s_MainThread ? "the main thread" : "thread", static_cast<unsigned long>(self));
    std::fflush(stdout);
}

const char* DemoEvents_Source(unsigned int source) {
    if (source == OSPM_POWER_AC) return "mains";
    if (source == OSPM_POWER_BATTERY) return "battery";
    return "unknown";
}

}  // namespace

OSPM_Subscription* DemoEvents_Subscribe(bool libraryThread) {
    OSPM_PowerStatus status;
    if (OSPM_GetPowerStatus(&status)) {
        std::printf("power status: %s", DemoEvents_Source(status.source));
        if (status.batteryPercent != OSPM_BATTERY_UNKNOWN) std::printf(", battery %u%%", status.batteryPercent);
        std::printf("%s\n", status.batterySaver ? ", battery saver on" : "");
    }
    static char context[] = "subscription";
    s_MainThread = GetCurrentThreadId();
    OSPM_Subscription* subscription =
        libraryThread ? OSPM_Subscribe(OSPM_EVENTS_ALL | OSPM_ON_LIBRARY_THREAD,
                                       &DemoEvents_OnLibraryThreadEvent, context)
                      : OSPM_Subscribe(OSPM_EVENTS_ALL, &DemoEvents_OnEvent, context);
    std::printf("subscribed to every kind of event on thread %lu%s\n",
                static_cast<unsigned long>(GetCurrentThreadId()),
                libraryThread ? ", heard on the library's own thread" : "");
    std::fflush(stdout);
    return subscription;
}

void DemoEvents_PlayToLibraryThread() {
    // The library's windows are titled "OSPowerMgr"; only this process's.
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, nullptr, L"OSPowerMgr")) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) break;
    }
    if (window == nullptr) {
        std::printf("no library thread window found\n");
        return;
    }
    // PBT_APMSUSPEND and PBT_APMRESUMEAUTOMATIC, which the host layer does not name.
    const WPARAM cycle[] = {4, 18};
    for (WPARAM code : cycle) {
        std::printf("%s send power broadcast %lu to the library thread\n", DemoPlatform_Now(),
                    static_cast<unsigned long>(code));
        std::fflush(stdout);
        SendMessageW(window, WM_POWERBROADCAST, code, 0);
    }
}

void DemoEvents_WaitOnConsole() {
    std::printf("no message loop on any thread of the demo; Enter stops\n");
    std::fflush(stdout);
    char line[64];
    (void)std::fgets(line, sizeof line, stdin);
}
