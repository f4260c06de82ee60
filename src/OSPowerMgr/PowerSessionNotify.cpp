// SPDX-License-Identifier: MIT
#include "PowerSessionNotify.h"

#include <atomic>

#include "PowerProcAddress.h"

namespace {

typedef BOOL(WINAPI* PowerSession_RegisterFn)(HWND window, DWORD flags);
typedef BOOL(WINAPI* PowerSession_UnregisterFn)(HWND window);

// NOTIFY_FOR_THIS_SESSION of <wtsapi32.h>, whose calls are looked up at run time.
const DWORD kPowerSession_ThisSession = 0;

std::atomic<PowerSession_UnregisterFn> s_Unregister{nullptr};

// LOAD_LIBRARY_SEARCH_SYSTEM32 of <libloaderapi.h>, for older SDKs.
const DWORD kPowerSession_SearchSystem32 = 0x00000800;

// LOAD_WITH_ALTERED_SEARCH_PATH of <libloaderapi.h>.
const DWORD kPowerSession_AlteredSearchPath = 0x00000008;

// wtsapi32 from the system folder only: a bare name would be searched for
// in the application's folder first (a DLL preloading risk). Systems
// without KB2533623 refuse the search flag (ERROR_INVALID_PARAMETER); the
// full path stands in there, with wtsapi32's own dependencies searched
// from its folder first. Any other failure is the answer.
HMODULE PowerSession_LoadWtsApi() noexcept {
    HMODULE module = LoadLibraryExW(L"wtsapi32.dll", nullptr, kPowerSession_SearchSystem32);
    if (module != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) return module;
    static const wchar_t kName[] = L"\\wtsapi32.dll";
    const UINT nameLength = static_cast<UINT>(sizeof kName / sizeof kName[0]);  // with the end
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + nameLength > MAX_PATH) return nullptr;
    for (UINT i = 0; i < nameLength; ++i) path[length + i] = kName[i];
    return LoadLibraryExW(path, nullptr, kPowerSession_AlteredSearchPath);
}

// The process's session, read once per registration.
void PowerSession_ReadOwnSession(SPowerEventThread& thread) noexcept {
    DWORD session = 0;
    const bool known = ProcessIdToSessionId(GetCurrentProcessId(), &session) != FALSE;
    thread.m_SessionId.store(static_cast<unsigned long>(session));
    thread.m_SessionKnown.store(known);
}

}  // namespace

void PowerSession_Start(SPowerEventThread& thread, HWND window) noexcept {
    if (window == nullptr || thread.m_SessionWindow.load() != nullptr) return;
    HMODULE module = thread.m_WtsApi.load();
    if (module == nullptr) {
        module = PowerSession_LoadWtsApi();
        if (module == nullptr) return;
        thread.m_WtsApi.store(module);
    }
    const auto registerFn =
        PowerMgr_ProcAddress<PowerSession_RegisterFn>(module, "WTSRegisterSessionNotification");
    const auto unregisterFn =
        PowerMgr_ProcAddress<PowerSession_UnregisterFn>(module, "WTSUnRegisterSessionNotification");
    if (registerFn == nullptr || unregisterFn == nullptr) return;
    PowerSession_ReadOwnSession(thread);
    if (!registerFn(window, kPowerSession_ThisSession)) return;
    s_Unregister.store(unregisterFn);
    thread.m_SessionWindow.store(window);
}

void PowerSession_Stop(SPowerEventThread& thread, bool windowAlive, bool atUnload) noexcept {
    const HWND window = thread.m_SessionWindow.exchange(nullptr);
    if (atUnload) return;
    // A window that died with its thread took its registration along; its
    // handle may name another window by now.
    if (window != nullptr && windowAlive) s_Unregister.load()(window);
    const HMODULE module = thread.m_WtsApi.exchange(nullptr);
    if (module != nullptr) FreeLibrary(module);
}

bool PowerSession_IsOwn(const SPowerEventThread& thread, unsigned long session) noexcept {
    return !thread.m_SessionKnown.load(std::memory_order_relaxed) ||
           thread.m_SessionId.load(std::memory_order_relaxed) == session;
}
