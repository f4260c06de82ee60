// SPDX-License-Identifier: MIT
#include "DemoEvents.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <OSPowerMgrC.hpp>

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
std::atomic<int> s_LibraryThreadHeard{0};

// The library thread's events also say which thread heard them.
void OSPM_CALL DemoEvents_OnLibraryThreadEvent(unsigned int kind, unsigned long value, void* context) {
    ++s_LibraryThreadHeard;
    const DWORD self = GetCurrentThreadId();
    std::printf("%s %s event: %s (value %lu) on %s %lu\n", DemoPlatform_Now(),
                static_cast<const char*>(context), DemoEvents_Name(kind), value,
                self == s_MainThread ? "the main thread" : "thread", static_cast<unsigned long>(self));
    std::fflush(stdout);
}

// One event as the system would give it.
struct SPlayed {
    unsigned int m_Kind;
    unsigned long m_Value;
    const char* m_Says;
};

// `take`: this thread hears it (its messages are taken after each).
void DemoEvents_PlayOne(const SPlayed& event, bool take = true) {
    static const char* const kKinds[] = {"?",
                                         "OSPM_EVENT_SUSPEND",
                                         "OSPM_EVENT_RESUME",
                                         "OSPM_EVENT_POWER_SOURCE",
                                         "OSPM_EVENT_BATTERY",
                                         "OSPM_EVENT_DISPLAY",
                                         "OSPM_EVENT_SESSION_LOCK",
                                         "OSPM_EVENT_SESSION_UNLOCK",
                                         "OSPM_EVENT_SESSION_ENDING",
                                         "OSPM_EVENT_SESSION_END"};
    std::printf("%s play:     OSPM_SimulateEvent(%s, %lu): %s\n", DemoPlatform_Now(),
                kKinds[event.m_Kind], event.m_Value, event.m_Says);
    std::fflush(stdout);
    if (!ospm::simulate(event.m_Kind, event.m_Value)) {
        std::printf("could not play it (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    }
    if (take) DemoPlatform_TakeMessages();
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

void DemoEvents_Play(int cycles) {
    // The power event codes, which the host layer does not all name.
    const SPlayed cycle[] = {{OSPM_EVENT_SUSPEND, 0, "PBT_APMQUERYSUSPEND"},
                             {OSPM_EVENT_SUSPEND, 4, "PBT_APMSUSPEND: asleep already, dropped"},
                             {OSPM_EVENT_RESUME, 18, "PBT_APMRESUMEAUTOMATIC"},
                             {OSPM_EVENT_RESUME, 7, "PBT_APMRESUMESUSPEND: awake already, dropped"}};
    for (int n = 1; n <= cycles; ++n) {
        std::printf("--- cycle %d ---\n", n);
        for (const SPlayed& event : cycle) DemoEvents_PlayOne(event);
    }
    std::printf("--- the other kinds ---\n");
    const unsigned long session = DemoPlatform_SessionId();
    const SPlayed others[] = {
        {OSPM_EVENT_POWER_SOURCE, OSPM_POWER_AC, "mains, as now: dropped"},
        {OSPM_EVENT_POWER_SOURCE, OSPM_POWER_BATTERY, "on battery"},
        {OSPM_EVENT_POWER_SOURCE, OSPM_POWER_AC, "on mains"},
        {OSPM_EVENT_BATTERY, 80, "percent left"},
        {OSPM_EVENT_BATTERY, 79, "percent left"},
        {OSPM_EVENT_DISPLAY, OSPM_DISPLAY_ON, "on, as now: dropped"},
        {OSPM_EVENT_DISPLAY, OSPM_DISPLAY_OFF, "off"},
        {OSPM_EVENT_DISPLAY, OSPM_DISPLAY_ON, "on"},
        {OSPM_EVENT_SESSION_LOCK, session, "this session"},
        {OSPM_EVENT_SESSION_UNLOCK, session, "this session"},
        // A sign-out that another program cancels: the demo is not ended by it.
        {OSPM_EVENT_SESSION_ENDING, 0x80000000ul, "ENDSESSION_LOGOFF"},
        {OSPM_EVENT_SESSION_END, 0, "the ending cancelled"}};
    for (const SPlayed& event : others) DemoEvents_PlayOne(event);
}

void DemoEvents_PlayToLibraryThread() {
    s_LibraryThreadHeard = 0;
    const SPlayed cycle[] = {{OSPM_EVENT_SUSPEND, 4, "PBT_APMSUSPEND"},
                             {OSPM_EVENT_RESUME, 18, "PBT_APMRESUMEAUTOMATIC"}};
    for (const SPlayed& event : cycle) DemoEvents_PlayOne(event, false);
    // Played events arrive in their own time: wait for both (5 s at most).
    for (int waited = 0; s_LibraryThreadHeard < 2 && waited < 500; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (s_LibraryThreadHeard < 2) std::printf("the library thread did not hear both\n");
}

void DemoEvents_WaitOnConsole() {
    std::printf("no message loop on any thread of the demo; Enter stops\n");
    std::fflush(stdout);
    char line[64];
    (void)std::fgets(line, sizeof line, stdin);
}
