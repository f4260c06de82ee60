// SPDX-License-Identifier: MIT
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
std::vector<HOSTWIN32_LIBRARY_LOAD> g_Loads;
int g_FailSessionRegistrations = 0;
DWORD g_System32SearchError = 0;  // what LOAD_LIBRARY_SEARCH_SYSTEM32 fails with, 0: nothing
int g_FreeLibraryCalls = 0;
int g_SessionWithdrawalCalls = 0;
DWORD g_SessionId = 1;
bool g_FailSessionIdLookups = false;
const DWORD kProcessId = 0x4D2;
const wchar_t kSystemDirectory[] = L"C:\\Windows\\system32";
const wchar_t kWtsApi32FullPath[] = L"C:\\Windows\\system32\\wtsapi32.dll";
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
        registration.gone = FALSE;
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
        if (registration.handle == handle && !registration.withdrawn && !registration.gone) {
            registration.withdrawn = TRUE;
            return TRUE;
        }
    }
    ++g_Stray;
    return FALSE;
}

BOOL WINAPI HostWTSRegisterSessionNotification(HWND window, DWORD flags) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailSessionRegistrations > 0) {
        --g_FailSessionRegistrations;
        SetLastError(RPC_S_INVALID_BINDING);
        return FALSE;
    }
    g_Sessions.push_back({window, flags, FALSE, FALSE});
    return TRUE;
}

BOOL WINAPI HostWTSUnRegisterSessionNotification(HWND window) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    ++g_SessionWithdrawalCalls;
    for (HOSTWIN32_SESSION_REGISTRATION& registration : g_Sessions) {
        if (registration.window == window && !registration.withdrawn && !registration.gone) {
            registration.withdrawn = TRUE;
            return TRUE;
        }
    }
    ++g_Stray;
    return FALSE;
}

// With g_Mutex held: records one load and gives the module, or null.
HMODULE Load(LPCWSTR name, DWORD flags, bool extended) {
    HOSTWIN32_LIBRARY_LOAD record = {};
    if (name != nullptr) {
        for (size_t i = 0; i + 1 < sizeof record.name / sizeof record.name[0] && name[i] != 0; ++i) {
            record.name[i] = name[i];
        }
    }
    record.flags = flags;
    record.extended = extended ? TRUE : FALSE;
    const bool bare = name != nullptr && SameNameIgnoringCase(name, L"wtsapi32.dll");
    const bool full = name != nullptr && SameNameIgnoringCase(name, kWtsApi32FullPath);
    const bool searchSystem32 = (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
    bool loaded = false;
    if (extended && searchSystem32 && g_System32SearchError != 0) {
        SetLastError(g_System32SearchError);
    } else {
        loaded = full || (bare && (!extended || searchSystem32));
    }
    record.loaded = loaded ? TRUE : FALSE;
    g_Loads.push_back(record);
    if (!loaded) return nullptr;
    ++g_Loaded;
    return kWtsApi32;
}

}  // namespace

void HostWin32Notify_WindowGone(HWND window) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (HOSTWIN32_SESSION_REGISTRATION& registration : g_Sessions) {
        if (registration.window == window && !registration.withdrawn) registration.gone = TRUE;
    }
    for (HOSTWIN32_SETTING_REGISTRATION& registration : g_Settings) {
        if (registration.window == window && !registration.withdrawn) registration.gone = TRUE;
    }
}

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
    std::lock_guard<std::mutex> lock(g_Mutex);
    return Load(lpLibFileName, 0, false);
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE, DWORD dwFlags) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return Load(lpLibFileName, dwFlags, true);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    const UINT length = static_cast<UINT>(sizeof kSystemDirectory / sizeof kSystemDirectory[0] - 1);
    if (lpBuffer == nullptr || uSize <= length) return length + 1;
    std::copy_n(kSystemDirectory, length + 1, lpBuffer);
    return length;
}

DWORD WINAPI GetCurrentProcessId(void) { return kProcessId; }

BOOL WINAPI ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailSessionIdLookups || dwProcessId != kProcessId || pSessionId == nullptr) return FALSE;
    *pSessionId = g_SessionId;
    return TRUE;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    BOOL own = FALSE;
    if (HostWin32Module_FreeLibrary(hLibModule, &own)) return own;
    std::lock_guard<std::mutex> lock(g_Mutex);
    ++g_FreeLibraryCalls;
    if (hLibModule != kWtsApi32 || g_Loaded == 0) return FALSE;
    --g_Loaded;
    return TRUE;
}

BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_StatusFails || lpSystemPowerStatus == nullptr) {
        SetLastError(g_StatusFails ? ERROR_NOT_READY : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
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

size_t HostWin32_LibraryLoads(HOSTWIN32_LIBRARY_LOAD* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (out == nullptr) return g_Loads.size();
    const size_t n = std::min(capacity, g_Loads.size());
    std::copy_n(g_Loads.begin(), n, out);
    return n;
}

void HostWin32_RefuseSystem32Search(BOOL refuse) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_System32SearchError = refuse != FALSE ? ERROR_INVALID_PARAMETER : 0;
}

void HostWin32_FailSessionRegistrations(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailSessionRegistrations = count < 0 ? 0 : count;
}

void HostWin32_FailSystem32Search(DWORD error) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_System32SearchError = error;
}

int HostWin32_FreeLibraryCalls(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_FreeLibraryCalls;
}

int HostWin32_SessionWithdrawalCalls(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_SessionWithdrawalCalls;
}

void HostWin32_SetSessionId(DWORD sessionId) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_SessionId = sessionId;
}

void HostWin32_FailSessionIdLookups(BOOL fail) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailSessionIdLookups = fail != FALSE;
}

void HostWin32_ResetNotify(void) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Settings.clear();
    g_Sessions.clear();
    g_Loads.clear();
    g_System32SearchError = 0;
    g_FailSessionRegistrations = 0;
    g_SessionId = 1;
    g_FailSessionIdLookups = false;
    g_HideSettings = false;
    g_HideSuspendResume = false;
    g_RefuseSetting = false;
    g_DuringRegistration = nullptr;
    g_DuringRegistrationContext = nullptr;
    g_StatusFails = false;
    g_Status = {1, 128, 255, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
}

}  // extern "C"
