#include "PowerSessionNotify.h"

#include <atomic>

namespace {

typedef BOOL(WINAPI* PowerSession_RegisterFn)(HWND window, DWORD flags);
typedef BOOL(WINAPI* PowerSession_UnregisterFn)(HWND window);

// NOTIFY_FOR_THIS_SESSION of <wtsapi32.h>, whose calls are looked up at run time.
const DWORD kPowerSession_ThisSession = 0;

std::atomic<HMODULE> s_WtsApi{nullptr};
std::atomic<PowerSession_UnregisterFn> s_Unregister{nullptr};
std::atomic<HWND> s_Registered{nullptr};

template <typename Function>
Function PowerSession_Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void PowerSession_Start(HWND window) noexcept {
    if (window == nullptr || s_Registered.load() != nullptr) return;
    HMODULE module = s_WtsApi.load();
    if (module == nullptr) {
        module = LoadLibraryW(L"wtsapi32.dll");
        if (module == nullptr) return;
        s_WtsApi.store(module);
    }
    const auto registerFn =
        PowerSession_Resolve<PowerSession_RegisterFn>(module, "WTSRegisterSessionNotification");
    const auto unregisterFn =
        PowerSession_Resolve<PowerSession_UnregisterFn>(module, "WTSUnRegisterSessionNotification");
    if (registerFn == nullptr || unregisterFn == nullptr) return;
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
