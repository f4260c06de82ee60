// SPDX-License-Identifier: MIT
// The shim's part for power settings, session notifications and the power
// status (see HookShimControl.h).
#include "HookShimNotify.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "HookShimControl.h"
#include "HookShimProc.h"

namespace {

typedef HPOWERNOTIFY(WINAPI* RegisterSettingFn)(HANDLE, LPCGUID, DWORD);
typedef BOOL(WINAPI* UnregisterSettingFn)(HPOWERNOTIFY);
typedef BOOL(WINAPI* RegisterSessionFn)(HWND, DWORD);
typedef BOOL(WINAPI* UnregisterSessionFn)(HWND);

struct SShimSetting {
    SSettingRegistration m_Seen;
    HPOWERNOTIFY m_Real;
    DWORD m_Thread;  // the window's, when registered
};

// Whether `window` is still the window of `thread` that was registered:
// after its thread has ended the handle may name another window.
bool SameWindowAlive(HWND window, DWORD thread) {
    return IsWindow(window) && GetWindowThreadProcessId(window, nullptr) == thread;
}

// A service's status handle is no window, and lives as long as the service.
bool RecipientAlive(const SShimSetting& registration) {
    return registration.m_Seen.m_Flags == DEVICE_NOTIFY_SERVICE_HANDLE ||
           SameWindowAlive(registration.m_Seen.m_Window, registration.m_Thread);
}

std::mutex g_Mutex;
std::vector<SShimSetting> g_Settings;
std::vector<SSessionRegistration> g_Sessions;
std::vector<DWORD> g_SessionThreads;  // the window's thread of each, when registered
int g_Stray = 0;
bool g_HideSettings = false;
bool g_HideSuspendResume = false;
bool g_Refuse = false;
GUID g_Refused;
HookShim_SettingAction g_DuringRegistration = nullptr;
void* g_DuringRegistrationContext = nullptr;
bool g_FakeStatus = false;
bool g_StatusFails = false;
SYSTEM_POWER_STATUS g_Status;
UINT_PTR g_NextHandle = 0x6100;
std::vector<SShimLibraryLoad> g_Loads;
int g_FailSessionRegistrations = 0;
DWORD g_System32SearchError = 0;  // what LOAD_LIBRARY_SEARCH_SYSTEM32 fails with, 0: nothing
RegisterSettingFn g_RealRegisterSetting = nullptr;
UnregisterSettingFn g_RealUnregisterSetting = nullptr;
RegisterSessionFn g_RealRegisterSession = nullptr;
UnregisterSessionFn g_RealUnregisterSession = nullptr;

HPOWERNOTIFY WINAPI RecordingRegisterSetting(HANDLE recipient, LPCGUID setting, DWORD flags) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_Refuse && setting != nullptr && std::memcmp(setting, &g_Refused, sizeof(GUID)) == 0) {
            return nullptr;
        }
    }
    const HPOWERNOTIFY real = g_RealRegisterSetting(recipient, setting, flags);
    if (real == nullptr) return nullptr;
    SShimSetting registration;
    HookShim_SettingAction action = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        registration.m_Seen = {static_cast<HWND>(recipient), *setting, flags,
                               reinterpret_cast<HPOWERNOTIFY>(g_NextHandle++), false};
        registration.m_Real = real;
        registration.m_Thread = GetWindowThreadProcessId(static_cast<HWND>(recipient), nullptr);
        g_Settings.push_back(registration);
        action = g_DuringRegistration;
        context = g_DuringRegistrationContext;
    }
    if (action != nullptr) action(static_cast<HWND>(recipient), *setting, context);
    return registration.m_Seen.m_Handle;
}

BOOL WINAPI RecordingUnregisterSetting(HPOWERNOTIFY handle) {
    HPOWERNOTIFY real = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        for (SShimSetting& registration : g_Settings) {
            if (registration.m_Seen.m_Handle == handle && !registration.m_Seen.m_Withdrawn &&
                RecipientAlive(registration)) {
                registration.m_Seen.m_Withdrawn = true;
                real = registration.m_Real;
                break;
            }
        }
        if (real == nullptr) {
            ++g_Stray;
            return FALSE;
        }
    }
    return g_RealUnregisterSetting(real);
}

BOOL WINAPI RecordingRegisterSession(HWND window, DWORD flags) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_FailSessionRegistrations > 0) {
            --g_FailSessionRegistrations;
            SetLastError(RPC_S_INVALID_BINDING);
            return FALSE;
        }
    }
    const BOOL registered = g_RealRegisterSession(window, flags);
    if (!registered) return FALSE;
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Sessions.push_back({window, flags, false});
    g_SessionThreads.push_back(GetWindowThreadProcessId(window, nullptr));
    return TRUE;
}

BOOL WINAPI RecordingUnregisterSession(HWND window) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        bool found = false;
        for (size_t i = 0; i < g_Sessions.size(); ++i) {
            SSessionRegistration& registration = g_Sessions[i];
            if (registration.m_Window == window && !registration.m_Withdrawn &&
                SameWindowAlive(window, g_SessionThreads[i])) {
                registration.m_Withdrawn = true;
                found = true;
                break;
            }
        }
        if (!found) {
            ++g_Stray;
            return FALSE;
        }
    }
    return g_RealUnregisterSession(window);
}

}  // namespace

FARPROC HookShimNotify_Wrap(LPCSTR name, FARPROC real, bool hideAll, bool& handled) {
    handled = true;
    std::lock_guard<std::mutex> lock(g_Mutex);
    const bool hideSettings = hideAll || g_HideSettings;
    if (std::strcmp(name, "RegisterPowerSettingNotification") == 0) {
        if (real == nullptr || hideSettings) return nullptr;
        g_RealRegisterSetting = FromFarProc<RegisterSettingFn>(real);
        return ToFarProc(&RecordingRegisterSetting);
    }
    if (std::strcmp(name, "UnregisterPowerSettingNotification") == 0) {
        if (real == nullptr || hideSettings) return nullptr;
        g_RealUnregisterSetting = FromFarProc<UnregisterSettingFn>(real);
        return ToFarProc(&RecordingUnregisterSetting);
    }
    if (std::strcmp(name, "WTSRegisterSessionNotification") == 0) {
        if (real == nullptr) return nullptr;
        g_RealRegisterSession = FromFarProc<RegisterSessionFn>(real);
        return ToFarProc(&RecordingRegisterSession);
    }
    if (std::strcmp(name, "WTSUnRegisterSessionNotification") == 0) {
        if (real == nullptr) return nullptr;
        g_RealUnregisterSession = FromFarProc<UnregisterSessionFn>(real);
        return ToFarProc(&RecordingUnregisterSession);
    }
    handled = false;
    return nullptr;
}

bool HookShimNotify_SuspendResumeHidden() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_HideSuspendResume;
}

BOOL WINAPI HookShim_GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_FakeStatus) {
            if (g_StatusFails) {
                SetLastError(ERROR_NOT_READY);  // as the host layer's
                return FALSE;
            }
            *status = g_Status;
            return TRUE;
        }
    }
    return GetSystemPowerStatus(status);
}

std::vector<SSettingRegistration> HookShim_SettingRegistrations() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<SSettingRegistration> seen;
    for (const SShimSetting& registration : g_Settings) seen.push_back(registration.m_Seen);
    return seen;
}

std::vector<SSessionRegistration> HookShim_SessionRegistrations() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Sessions;
}

int HookShim_StrayNotifyWithdrawals() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Stray;
}

void HookShim_HidePowerSettings(bool hide) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HideSettings = hide;
}

void HookShim_HideSuspendResumeOnly(bool hide) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HideSuspendResume = hide;
}

void HookShim_RefusePowerSetting(const GUID* setting) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Refuse = setting != nullptr;
    if (setting != nullptr) g_Refused = *setting;
}

void HookShim_DuringSettingRegistration(HookShim_SettingAction action, void* context) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_DuringRegistration = action;
    g_DuringRegistrationContext = context;
}

void HookShim_SetPowerStatus(const SYSTEM_POWER_STATUS& status, bool fails) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FakeStatus = true;
    g_StatusFails = fails;
    g_Status = status;
}

void HookShim_RealPowerStatus() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FakeStatus = false;
}

HMODULE WINAPI HookShim_LoadLibraryW(LPCWSTR name) {
    const HMODULE module = LoadLibraryW(name);
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Loads.push_back({name != nullptr ? name : L"", 0, false, module != nullptr});
    return module;
}

HMODULE WINAPI HookShim_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
    DWORD refusal = 0;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if ((flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0) refusal = g_System32SearchError;
    }
    HMODULE module = nullptr;
    if (refusal != 0) {
        SetLastError(refusal);
    } else {
        module = LoadLibraryExW(name, file, flags);
    }
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Loads.push_back({name != nullptr ? name : L"", flags, true, module != nullptr});
    return module;
}

std::vector<SShimLibraryLoad> HookShim_LibraryLoads() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Loads;
}

void HookShim_RefuseSystem32Search(bool refuse) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_System32SearchError = refuse ? ERROR_INVALID_PARAMETER : 0;
}

void HookShim_FailSessionRegistrations(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailSessionRegistrations = count < 0 ? 0 : count;
}

void HookShim_FailSystem32Search(DWORD error) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_System32SearchError = error;
}

void HookShim_ResetNotify() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Loads.clear();
    g_System32SearchError = 0;
    g_FailSessionRegistrations = 0;
    g_Settings.clear();
    g_Sessions.clear();
    g_SessionThreads.clear();
    g_HideSettings = false;
    g_HideSuspendResume = false;
    g_Refuse = false;
    g_DuringRegistration = nullptr;
    g_DuringRegistrationContext = nullptr;
    g_FakeStatus = false;
}
