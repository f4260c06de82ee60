// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstring>

#include "DemoPlatform.h"

namespace {

struct SEvent {
    WPARAM m_Code;
    const char* m_Name;
};
const SEvent kCycle[] = {{0, "PBT_APMQUERYSUSPEND"},
                         {4, "PBT_APMSUSPEND"},
                         {18, "PBT_APMRESUMEAUTOMATIC"},
                         {7, "PBT_APMRESUMESUSPEND"}};

// The settings' identifiers, as the power management documentation gives them.
const GUID kAcDcPowerSource = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
const GUID kBatteryPercentage = {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}};
const GUID kConsoleDisplayState = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};

// What the system sends at a change: the first value of each setting is
// the one it has now (the library takes it as the starting point), the
// others are changes.
struct SSettingChange {
    const GUID* m_Setting;
    const char* m_Name;
    DWORD m_Value;
};
const SSettingChange kSettingChanges[] = {
    {&kAcDcPowerSource, "GUID_ACDC_POWER_SOURCE", 0},
    {&kAcDcPowerSource, "GUID_ACDC_POWER_SOURCE", 1},
    {&kAcDcPowerSource, "GUID_ACDC_POWER_SOURCE", 0},
    {&kBatteryPercentage, "GUID_BATTERY_PERCENTAGE_REMAINING", 80},
    {&kBatteryPercentage, "GUID_BATTERY_PERCENTAGE_REMAINING", 79},
    {&kConsoleDisplayState, "GUID_CONSOLE_DISPLAY_STATE", 1},
    {&kConsoleDisplayState, "GUID_CONSOLE_DISPLAY_STATE", 0},
    {&kConsoleDisplayState, "GUID_CONSOLE_DISPLAY_STATE", 1}};

void DemoPlatform_Says(const char* text) {
    std::printf("%s system:   %s\n", DemoPlatform_Now(), text);
    std::fflush(stdout);
}

// A PBT_POWERSETTINGCHANGE with a DWORD value, laid out as the system lays it out.
void DemoPlatform_PlaySetting(const SSettingChange& change) {
    union {
        POWERBROADCAST_SETTING m_Setting;
        unsigned char m_Bytes[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)];
    } message;
    std::memset(&message, 0, sizeof message);
    message.m_Setting.PowerSetting = *change.m_Setting;
    message.m_Setting.DataLength = sizeof(DWORD);
    std::memcpy(message.m_Setting.Data, &change.m_Value, sizeof(DWORD));
    std::printf("%s system:   WM_POWERBROADCAST PBT_POWERSETTINGCHANGE %s = %lu\n",
                DemoPlatform_Now(), change.m_Name, static_cast<unsigned long>(change.m_Value));
    std::fflush(stdout);
    DemoPlatform_SendToLibraryWindow(WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                                     reinterpret_cast<LPARAM>(&message));
}

void DemoPlatform_PlayEveryKind() {
    std::printf("--- the other kinds ---\n");
    for (const SSettingChange& change : kSettingChanges) DemoPlatform_PlaySetting(change);
    const LPARAM session = static_cast<LPARAM>(DemoPlatform_SessionId());
    DemoPlatform_Says("WM_WTSSESSION_CHANGE WTS_SESSION_LOCK");
    DemoPlatform_SendToLibraryWindow(WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, session);
    DemoPlatform_Says("WM_WTSSESSION_CHANGE WTS_SESSION_UNLOCK");
    DemoPlatform_SendToLibraryWindow(WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, session);
    if (!DemoPlatform_HasTopLevelWindow()) {
        std::printf("no top-level window: the session's end cannot reach this thread, not played\n");
        std::fflush(stdout);
        return;
    }
    // A sign-out that another program cancels: the demo is not ended by it.
    DemoPlatform_Says("WM_QUERYENDSESSION ENDSESSION_LOGOFF");
    DemoPlatform_SendToTopLevelWindow(WM_QUERYENDSESSION, 0, static_cast<LPARAM>(ENDSESSION_LOGOFF));
    DemoPlatform_Says("WM_ENDSESSION FALSE (the ending cancelled)");
    DemoPlatform_SendToTopLevelWindow(WM_ENDSESSION, FALSE, static_cast<LPARAM>(ENDSESSION_LOGOFF));
}

}  // namespace

// Plays on the calling thread (the platform files decide which).
void DemoPlatform_PlayHere(int cycles, bool everyKind) {
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        std::printf("--- cycle %d ---\n", cycle);
        for (const SEvent& event : kCycle) {
            std::printf("%s system:   WM_POWERBROADCAST %s (%lu)\n", DemoPlatform_Now(),
                        event.m_Name, static_cast<unsigned long>(event.m_Code));
            std::fflush(stdout);
            DemoPlatform_Broadcast(event.m_Code);
        }
    }
    if (everyKind) DemoPlatform_PlayEveryKind();
}
