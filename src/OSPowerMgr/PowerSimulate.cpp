// SPDX-License-Identifier: MIT
#include "PowerSimulate.h"

#include <cstddef>
#include <cstring>

#include "OSPowerMgrC.h"
#include "PowerEventSources.h"
#include "PowerLastError.h"
#include "PowerLibraryThread.h"
#include "PowerMgrInternals.h"
#include "PowerSessionPosted.h"

namespace {

const unsigned long kPowerSimulate_EndingFlags = static_cast<unsigned long>(
    static_cast<DWORD>(ENDSESSION_CLOSEAPP) | static_cast<DWORD>(ENDSESSION_CRITICAL) |
    static_cast<DWORD>(ENDSESSION_LOGOFF));

// Whether the system could give `value` with `kind`.
bool PowerSimulate_IsUsable(unsigned int kind, unsigned long value) noexcept {
    switch (kind) {
    case OSPM_EVENT_SUSPEND:
        return value == PBT_APMQUERYSUSPEND || value == PBT_APMSUSPEND;
    case OSPM_EVENT_RESUME:
        return value == PBT_APMRESUMECRITICAL || value == PBT_APMRESUMESUSPEND ||
               value == PBT_APMRESUMEAUTOMATIC;
    case OSPM_EVENT_POWER_SOURCE:
        return value <= OSPM_POWER_SHORT_TERM;
    case OSPM_EVENT_BATTERY:
        return value <= 100;
    case OSPM_EVENT_DISPLAY:
        return value <= OSPM_DISPLAY_DIMMED;
    case OSPM_EVENT_SESSION_LOCK:
    case OSPM_EVENT_SESSION_UNLOCK:
        return (value >> 16 >> 16) == 0;  // a DWORD, whatever the width of long
    case OSPM_EVENT_SESSION_ENDING:
        return (value & ~kPowerSimulate_EndingFlags) == 0;
    case OSPM_EVENT_SESSION_END:
        return value <= 1;
    default:
        return false;
    }
}

// One call's way to the threads, and why it did not get there.
struct SPowerSimulateStep {
    unsigned int m_Kind;
    unsigned long m_Value;
    SPowerReason m_Reason;  // a system call that refused
    DWORD m_Code;           // else: the library's own reason, with m_Why
    const char* m_Why;
};

bool PowerSimulate_Heard(const SPowerEventThread& thread, unsigned int kind) {
    return (thread.m_Wanted.load() & OSPM_EVENT_BIT(kind)) != 0;
}

// With the hook's install guard held: the hooked thread's window stays.
void PowerSimulate_ToHooked(void* context) {
    SPowerSimulateStep& step = *static_cast<SPowerSimulateStep*>(context);
    SPowerEventThread& thread = PowerThread_Hooked();
    if (!PowerSimulate_Heard(thread, step.m_Kind)) return;
    const HWND window = thread.m_Window.load();
    if (window == nullptr) {
        step.m_Code = ERROR_NOT_SUPPORTED;
        step.m_Why = "the hooked thread has no window to reach";
        return;
    }
    DWORD process = 0;
    const DWORD owner = GetWindowThreadProcessId(window, &process);
    // Its thread has ended, and nobody hears there any more.
    if (owner == 0 || process != GetCurrentProcessId()) return;
    const WPARAM kind = static_cast<WPARAM>(step.m_Kind);
    const LPARAM value = static_cast<LPARAM>(step.m_Value);
    if (owner != GetCurrentThreadId()) {
        if (!SendNotifyMessageW(window, kPowerSimulate_Message, kind, value)) {
            PowerReason_Failed(&step.m_Reason, "SendNotifyMessageW");
        }
        return;
    }
    if (!PowerSessionPosted_KeepForSimulation(thread, &step.m_Reason)) return;
    if (!PostMessageW(window, kPowerSimulate_Message, kind, value)) {
        PowerReason_Failed(&step.m_Reason, "PostMessageW");
    }
}

// With the library thread's guard held: the thread keeps running meanwhile.
void PowerSimulate_ToLibrary(void* context) {
    SPowerSimulateStep& step = *static_cast<SPowerSimulateStep*>(context);
    if (!PowerSimulate_Heard(PowerThread_Library(), step.m_Kind)) return;
    const HWND window = PowerLibThread_LoopWindow();
    if (window == nullptr) return;
    if (!PostMessageW(window, kPowerSimulate_Message, static_cast<WPARAM>(step.m_Kind),
                      static_cast<LPARAM>(step.m_Value))) {
        PowerReason_Failed(&step.m_Reason, "PostMessageW");
    }
}

// Room for a setting change with one DWORD of data, as the system sends it.
union UPowerSimulateSetting {
    POWERBROADCAST_SETTING m_Setting;
    unsigned char m_Bytes[offsetof(POWERBROADCAST_SETTING, Data) + sizeof(DWORD)];
};

}  // namespace

void PowerSimulate_OnMessage(SPowerEventThread& thread, const CWPSTRUCT& record) noexcept {
    const unsigned int kind = static_cast<unsigned int>(record.wParam);
    const unsigned long value = static_cast<unsigned long>(static_cast<DWORD>(record.lParam));
    if (!PowerSimulate_IsUsable(kind, value)) return;
    const HWND window = thread.m_Window.load();
    CWPSTRUCT message = {0, 0, 0, window};
    UPowerSimulateSetting setting;
    bool anySession = false;
    switch (kind) {
    case OSPM_EVENT_SUSPEND:
    case OSPM_EVENT_RESUME:
        message.message = WM_POWERBROADCAST;
        message.wParam = static_cast<WPARAM>(value);
        break;
    case OSPM_EVENT_POWER_SOURCE:
    case OSPM_EVENT_BATTERY:
    case OSPM_EVENT_DISPLAY: {
        // As the system would send it for the setting watched for the kind;
        // none is watched where the registration was refused, and then the
        // system's changes are not heard either.
        const GUID* watched = thread.m_Settings[kind - OSPM_EVENT_POWER_SOURCE].m_Expected.load();
        if (watched == nullptr) return;
        const DWORD data = static_cast<DWORD>(value);
        std::memset(setting.m_Bytes, 0, sizeof setting.m_Bytes);
        setting.m_Setting.PowerSetting = *watched;
        setting.m_Setting.DataLength = sizeof data;
        std::memcpy(setting.m_Bytes + offsetof(POWERBROADCAST_SETTING, Data), &data, sizeof data);
        message.message = WM_POWERBROADCAST;
        message.wParam = PBT_POWERSETTINGCHANGE;
        message.lParam = reinterpret_cast<LPARAM>(&setting.m_Setting);
        break;
    }
    case OSPM_EVENT_SESSION_LOCK:
    case OSPM_EVENT_SESSION_UNLOCK:
        // Heard whichever session it names, as a service's are: the
        // session filter keeps out other sessions' broadcasts, which this
        // never is.
        message.message = WM_WTSSESSION_CHANGE;
        message.wParam = kind == OSPM_EVENT_SESSION_LOCK ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK;
        message.lParam = static_cast<LPARAM>(static_cast<DWORD>(value));
        anySession = true;
        break;
    case OSPM_EVENT_SESSION_ENDING:
        message.message = WM_QUERYENDSESSION;
        message.lParam = static_cast<LPARAM>(static_cast<DWORD>(value));
        break;
    default:  // OSPM_EVENT_SESSION_END
        message.message = WM_ENDSESSION;
        message.wParam = static_cast<WPARAM>(value);
        break;
    }
    const bool forwarded = thread.m_Forwarded;
    if (anySession) thread.m_Forwarded = true;
    PowerSources_OnMessage(thread, message);
    thread.m_Forwarded = forwarded;
}

extern "C" int OSPM_CALL OSPM_SimulateEvent(unsigned int kind, unsigned long value) {
    CPowerLastError lastError("OSPM_SimulateEvent");
    if (!PowerSimulate_IsUsable(kind, value)) {
        lastError.BadArgument();
        return 0;
    }
    SPowerSimulateStep step = {kind, value, SPowerReason(), 0, nullptr};
    PowerHook_Locked(&PowerSimulate_ToHooked, &step);
    PowerLibThread_Locked(&PowerSimulate_ToLibrary, &step);
    if (step.m_Why != nullptr) {
        lastError.Refuse(step.m_Code, step.m_Why);
        return 0;
    }
    if (step.m_Reason.m_Code != 0) {
        lastError.Refuse(step.m_Reason);
        return 0;
    }
    return 1;
}
