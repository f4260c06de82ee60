// Host stand-in for the power-setting and session notifications, the power
// status and the one loadable module (see HostWin32.h).
#include "HostWin32Internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <vector>

namespace {

std::mutex g_Mutex;
std::vector<HOSTWIN32_SETTING_REGISTRATION> g_Settings;
std::vector<HOSTWIN32_SESSION_REGISTRATION> g_Sessions;
std::uintptr_t g_NextSettingHandle = 0xA000;
bool g_HideSettings = false;
bool g_HideSuspendResume = false;
bool g_RefuseSetting = false;
GUID g_Refused;
HOSTWIN32_SETTING_ACTION g_DuringRegistration = nullptr;
void* g_DuringRegistrationContext = nullptr;
int g_Loaded = 0;
int g_Stray = 0;  // withdrawals naming nothing live
bool g_StatusFails = false;
SYSTEM_POWER_STATUS g_Status = {1, 128, 255, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
HMODULE const kWtsApi32 = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0xB100));

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

bool SameNameIgnoringCase(const wchar_t* a, const wchar_t* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) {
            return false;
        }
    }
    return *a == *b;
}

HPOWERNOTIFY WINAPI HostRegisterPowerSettingNotification(HANDLE recipient, LPCGUID setting,
                                                         DWORD flags) {
    HOSTWIN32_SETTING_REGISTRATION registration;
    HOSTWIN32_SETTING_ACTION action = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (setting == nullptr || (g_RefuseSetting && SameGuid(*setting, g_Refused))) return nullptr;
        registration.window = static_cast<HWND>(recipient);
        registration.setting = *setting;
        registration.flags = flags;
        registration.handle = reinterpret_cast<HPOWERNOTIFY>(g_NextSettingHandle++);
        registration.withdrawn = FALSE;
        g_Settings.push_back(registration);
        action = g_DuringRegistration;
        context = g_DuringRegistrationContext;
    }
    if (action != nullptr) action(registration.window, setting, context);
    return registration.handle;
}

BOOL WINAPI HostUnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (HOSTWIN32_SETTING_REGISTRATION& registration : g_Settings) {
        if (registration.handle == handle && !registration.withdrawn) {
            registration.withdrawn = TRUE;
            return TRUE;
        }
    }
    ++g_Stray;
    return FALSE;
}

BOOL WINAPI HostWTSRegisterSessionNotification(HWND window, DWORD flags) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Sessions.push_back({window, flags, FALSE});
    return TRUE;
}

BOOL WINAPI HostWTSUnRegisterSessionNotification(HWND window) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (HOSTWIN32_SESSION_REGISTRATION& registration : g_Sessions) {
        if (registration.window == window && !registration.withdrawn) {
            registration.withdrawn = TRUE;
            return TRUE;
        }
    }
    ++g_Stray;
    return FALSE;
}

}  // namespace

FARPROC HostWin32Notify_User32Proc(const char* name) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_HideSettings) return nullptr;
    }
    if (std::strcmp(name, "RegisterPowerSettingNotification") == 0) {
        return HostWin32_AsFarProc(&HostRegisterPowerSettingNotification);
    }
    if (std::strcmp(name, "UnregisterPowerSettingNotification") == 0) {
        return HostWin32_AsFarProc(&HostUnregisterPowerSettingNotification);
    }
    return nullptr;
}

bool HostWin32Notify_SuspendResumeHidden() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_HideSuspendResume;
}

FARPROC HostWin32Notify_ModuleProc(HMODULE module, const char* name) {
    if (module != kWtsApi32) return nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_Loaded == 0) return nullptr;  // freed
    }
    if (std::strcmp(name, "WTSRegisterSessionNotification") == 0) {
        return HostWin32_AsFarProc(&HostWTSRegisterSessionNotification);
    }
    if (std::strcmp(name, "WTSUnRegisterSessionNotification") == 0) {
        return HostWin32_AsFarProc(&HostWTSUnRegisterSessionNotification);
    }
    return nullptr;
}

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    if (lpLibFileName == nullptr || !SameNameIgnoringCase(lpLibFileName, L"wtsapi32.dll")) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_Mutex);
    ++g_Loaded;
    return kWtsApi32;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (hLibModule != kWtsApi32 || g_Loaded == 0) return FALSE;
    --g_Loaded;
    return TRUE;
}

BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_StatusFails || lpSystemPowerStatus == nullptr) return FALSE;
    *lpSystemPowerStatus = g_Status;
    return TRUE;
}

size_t HostWin32_SettingRegistrations(HOSTWIN32_SETTING_REGISTRATION* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (out == nullptr) return g_Settings.size();
    const size_t n = std::min(capacity, g_Settings.size());
    std::copy_n(g_Settings.begin(), n, out);
    return n;
}

void HostWin32_HidePowerSettingNotification(BOOL hide) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HideSettings = hide != FALSE;
}

void HostWin32_RefusePowerSetting(const GUID* setting) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_RefuseSetting = setting != nullptr;
    if (setting != nullptr) g_Refused = *setting;
}

void HostWin32_DuringPowerSettingRegistration(HOSTWIN32_SETTING_ACTION action, void* context) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_DuringRegistration = action;
    g_DuringRegistrationContext = context;
}

void HostWin32_HideSuspendResumeOnly(BOOL hide) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HideSuspendResume = hide != FALSE;
}

size_t HostWin32_SessionRegistrations(HOSTWIN32_SESSION_REGISTRATION* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (out == nullptr) return g_Sessions.size();
    const size_t n = std::min(capacity, g_Sessions.size());
    std::copy_n(g_Sessions.begin(), n, out);
    return n;
}

int HostWin32_LoadedLibraries(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Loaded;
}

void HostWin32_SetSystemPowerStatus(const SYSTEM_POWER_STATUS* status) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_StatusFails = status == nullptr;
    if (status != nullptr) g_Status = *status;
}

int HostWin32_StrayNotifyWithdrawals(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Stray;
}

void HostWin32_ResetNotify(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Settings.clear();
    g_Sessions.clear();
    g_HideSettings = false;
    g_HideSuspendResume = false;
    g_RefuseSetting = false;
    g_DuringRegistration = nullptr;
    g_DuringRegistrationContext = nullptr;
    g_StatusFails = false;
    g_Status = {1, 128, 255, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
}

}  // extern "C"
