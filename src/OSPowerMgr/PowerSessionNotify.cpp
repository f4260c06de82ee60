#include "PowerSessionNotify.h"

#include <atomic>

#include "PowerProcAddress.h"

namespace {

typedef BOOL(WINAPI* PowerSession_RegisterFn)(HWND window, DWORD flags);
typedef BOOL(WINAPI* PowerSession_UnregisterFn)(HWND window);

// NOTIFY_FOR_THIS_SESSION of <wtsapi32.h>, whose calls are looked up at run time.
const DWORD kPowerSession_ThisSession = 0;

std::atomic<PowerSession_UnregisterFn> s_Unregister{nullptr};

}  // namespace

void PowerSession_Start(SPowerEventThread& thread, HWND window) noexcept {
    if (window == nullptr || thread.m_SessionWindow.load() != nullptr) return;
    HMODULE module = thread.m_WtsApi.load();
    if (module == nullptr) {
        module = LoadLibraryW(L"wtsapi32.dll");
        if (module == nullptr) return;
        thread.m_WtsApi.store(module);
    }
    const auto registerFn =
        PowerMgr_ProcAddress<PowerSession_RegisterFn>(module, "WTSRegisterSessionNotification");
    const auto unregisterFn =
        PowerMgr_ProcAddress<PowerSession_UnregisterFn>(module, "WTSUnRegisterSessionNotification");
    if (registerFn == nullptr || unregisterFn == nullptr) return;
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
