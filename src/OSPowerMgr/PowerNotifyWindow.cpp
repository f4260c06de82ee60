// SPDX-License-Identifier: MIT
#include "PowerNotifyWindow.h"

#include <atomic>

#include "OSPowerMgrPlatform.h"
#include "PowerEventSources.h"
#include "PowerLastError.h"
#include "PowerProcAddress.h"
#include "PowerSettingNotify.h"

namespace {

// Resolved at run time: user32 has them from Windows 8 on, and the DLL must
// still load where it does not.
typedef HPOWERNOTIFY(WINAPI* PowerNotify_RegisterFn)(HANDLE recipient, DWORD flags);
typedef BOOL(WINAPI* PowerNotify_UnregisterFn)(HPOWERNOTIFY handle);

std::atomic<PowerNotify_UnregisterFn> s_Unregister{nullptr};

}  // namespace

bool PowerNotify_Attach(SPowerEventThread& thread, LPCWSTR name, LPCWSTR className,
                        HINSTANCE instance, SPowerReason* reason) noexcept {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return true;
    const auto registerFn =
        PowerMgr_ProcAddress<PowerNotify_RegisterFn>(user32, "RegisterSuspendResumeNotification");
    const auto unregisterFn = PowerMgr_ProcAddress<PowerNotify_UnregisterFn>(
        user32, "UnregisterSuspendResumeNotification");
    const bool suspendResume = registerFn != nullptr && unregisterFn != nullptr;
    // Before Windows 8 the window still serves the power-setting
    // notifications of the subscriptions (Windows Vista on).
    if (!suspendResume && !PowerSetting_CallsExist()) return true;
    // On the hooked thread a system class: its window procedure is user32's,
    // or comctl32's when a version 6 activation context maps STATIC there;
    // either way not in this module, so nothing of it stays reachable once
    // the DLL is unloaded. The library thread, which holds a reference on
    // the module, gives a class of its own.
    const HWND window = CreateWindowExW(0, className, name, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        instance, nullptr);
    if (window == nullptr) {
        PowerReason_Failed(reason, "CreateWindowExW");
        return false;
    }
    if (suspendResume) {
        const HPOWERNOTIFY notify = registerFn(window, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (notify == nullptr) {
            PowerReason_Failed(reason, "RegisterSuspendResumeNotification");
            DestroyWindow(window);
            return false;
        }
        s_Unregister.store(unregisterFn);
        thread.m_PowerNotify.store(notify);
    }
    thread.m_Window.store(window);
    PowerSources_Attach(thread, window);
    return true;
}

void PowerNotify_Detach(SPowerEventThread& thread, bool destroyHere, bool threadEnded) noexcept {
    const HPOWERNOTIFY notify = thread.m_PowerNotify.exchange(nullptr);
    const HWND window = thread.m_Window.exchange(nullptr);
    if (notify != nullptr) s_Unregister.load()(notify);
    if (window == nullptr || threadEnded) return;
    if (destroyHere) {
        DestroyWindow(window);
    } else {
        // Only the owner thread may destroy a window, and not from DllMain;
        // the system class destroys itself on WM_CLOSE, and nothing here
        // waits for that.
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
}
