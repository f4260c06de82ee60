// SPDX-License-Identifier: MIT
#include "PowerSessionPosted.h"

#include "PowerMgrInternals.h"

namespace {

// Only the hooked thread has the hook: the library's thread has a loop of its own.
LRESULT CALLBACK PowerSessionPosted_Hook(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HC_ACTION && wParam == PM_REMOVE && lParam != 0) {
        const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
        if (msg.message == WM_WTSSESSION_CHANGE) {
            const CWPSTRUCT record = {msg.lParam, msg.wParam, msg.message, msg.hwnd};
            PowerHook_OnPostedMessage(record);
        }
    }
    return CallNextHookEx(PowerThread_Hooked().m_PostedHook.load(std::memory_order_relaxed), nCode,
                          wParam, lParam);
}

// On the instance's thread. A removal on another thread may run meanwhile:
// the check after the hook is stored makes sure that one of the two takes it.
void PowerSessionPosted_InstallHere(SPowerEventThread& thread) noexcept {
    if (thread.m_OwnLoop) return;
    if (!thread.m_PostedWanted.load() || thread.m_PostedHook.load() != nullptr) return;
    const HHOOK hook =
        SetWindowsHookExW(WH_GETMESSAGE, PowerSessionPosted_Hook, nullptr, GetCurrentThreadId());
    if (hook == nullptr) return;  // sent session changes are still heard
    HHOOK none = nullptr;
    if (!thread.m_PostedHook.compare_exchange_strong(none, hook)) {
        UnhookWindowsHookEx(hook);
        return;
    }
    if (!thread.m_PostedWanted.load()) {
        const HHOOK mine = thread.m_PostedHook.exchange(nullptr);
        if (mine != nullptr) UnhookWindowsHookEx(mine);
    }
}

}  // namespace

void PowerSessionPosted_Start(SPowerEventThread& thread, HWND window) noexcept {
    if (window == nullptr || thread.m_OwnLoop) return;
    thread.m_PostedWanted.store(true);
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        PowerSessionPosted_InstallHere(thread);
    } else {
        // Handled as a sent message when the hooked thread next takes
        // messages, before anything posted meanwhile; nothing waits for it.
        SendNotifyMessageW(window, kPowerSessionPosted_Request, 0, 0);
    }
}

void PowerSessionPosted_Stop(SPowerEventThread& thread, bool threadAlive) noexcept {
    thread.m_PostedWanted.store(false);
    const HHOOK hook = thread.m_PostedHook.exchange(nullptr);
    if (hook != nullptr && threadAlive) UnhookWindowsHookEx(hook);
}

void PowerSessionPosted_OnRequest(SPowerEventThread& thread) noexcept {
    PowerSessionPosted_InstallHere(thread);
}
