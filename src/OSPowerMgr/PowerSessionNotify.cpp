#include "PowerSessionNotify.h"

#include <atomic>

#include "PowerProcAddress.h"
#include "PowerThreadExtras.h"

namespace {

typedef BOOL(WINAPI* PowerSession_RegisterFn)(HWND window, DWORD flags);
typedef BOOL(WINAPI* PowerSession_UnregisterFn)(HWND window);

// NOTIFY_FOR_THIS_SESSION of <wtsapi32.h>, whose calls are looked up at run time.
const DWORD kPowerSession_ThisSession = 0;

std::atomic<HMODULE> s_WtsApi{nullptr};
std::atomic<PowerSession_UnregisterFn> s_Unregister{nullptr};
std::atomic<HWND> s_Registered{nullptr};

// LOAD_LIBRARY_SEARCH_SYSTEM32 of <libloaderapi.h>, for older SDKs.
const DWORD kPowerSession_SearchSystem32 = 0x00000800;

// wtsapi32 from the system folder only: a bare name would be searched for
// in the application's folder first (a DLL preloading risk). Systems
// without KB2533623 refuse the search flag; the full path stands in there.
HMODULE PowerSession_LoadWtsApi() noexcept {
    HMODULE module = LoadLibraryExW(L"wtsapi32.dll", nullptr, kPowerSession_SearchSystem32);
    if (module != nullptr) return module;
    static const wchar_t kName[] = L"\\wtsapi32.dll";
    const UINT nameLength = static_cast<UINT>(sizeof kName / sizeof kName[0]);  // with the end
    wchar_t path[MAX_PATH];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + nameLength > MAX_PATH) return nullptr;
    for (UINT i = 0; i < nameLength; ++i) path[length + i] = kName[i];
    return LoadLibraryExW(path, nullptr, 0);
}

// The process's session, read once per registration.
void PowerSession_ReadOwnSession() noexcept {
    SPowerThreadExtras& extras = PowerThread_Extras();
    DWORD session = 0;
    const bool known = ProcessIdToSessionId(GetCurrentProcessId(), &session) != FALSE;
    extras.m_SessionId.store(static_cast<unsigned long>(session));
    extras.m_SessionKnown.store(known);
}

}  // namespace

void PowerSession_Start(HWND window) noexcept {
    if (window == nullptr || s_Registered.load() != nullptr) return;
    HMODULE module = s_WtsApi.load();
    if (module == nullptr) {
        module = PowerSession_LoadWtsApi();
        if (module == nullptr) return;
        s_WtsApi.store(module);
    }
    const auto registerFn =
        PowerMgr_ProcAddress<PowerSession_RegisterFn>(module, "WTSRegisterSessionNotification");
    const auto unregisterFn =
        PowerMgr_ProcAddress<PowerSession_UnregisterFn>(module, "WTSUnRegisterSessionNotification");
    if (registerFn == nullptr || unregisterFn == nullptr) return;
    PowerSession_ReadOwnSession();
    if (!registerFn(window, kPowerSession_ThisSession)) return;
    s_Unregister.store(unregisterFn);
    s_Registered.store(window);
}

void PowerSession_Stop(bool windowAlive, bool atUnload) noexcept {
    const HWND window = s_Registered.exchange(nullptr);
    if (atUnload) return;
    // A window that died with its thread took its registration along; its
    // handle may name another window by now.
    if (window != nullptr && windowAlive) s_Unregister.load()(window);
    const HMODULE module = s_WtsApi.exchange(nullptr);
    if (module != nullptr) FreeLibrary(module);
}

bool PowerSession_IsOwn(unsigned long session) noexcept {
    const SPowerThreadExtras& extras = PowerThread_Extras();
    return !extras.m_SessionKnown.load(std::memory_order_relaxed) ||
           extras.m_SessionId.load(std::memory_order_relaxed) == session;
}
