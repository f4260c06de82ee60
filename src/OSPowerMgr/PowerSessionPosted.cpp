#include "PowerSessionPosted.h"

#include "PowerMgrInternals.h"
#include "PowerThreadExtras.h"

namespace {

LRESULT CALLBACK PowerSessionPosted_Hook(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HC_ACTION && wParam == PM_REMOVE && lParam != 0) {
        const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
        if (msg.message == WM_WTSSESSION_CHANGE) {
            const CWPSTRUCT record = {msg.lParam, msg.wParam, msg.message, msg.hwnd};
            PowerHook_OnPostedMessage(record);
        }
    }
    return CallNextHookEx(PowerThread_Extras().m_PostedHook.load(std::memory_order_relaxed), nCode,
                          wParam, lParam);
}

// On the hooked thread. A removal on another thread may run meanwhile: the
// check after the hook is stored makes sure that one of the two takes it.
void PowerSessionPosted_InstallHere() noexcept {
    SPowerThreadExtras& extras = PowerThread_Extras();
    if (!extras.m_PostedWanted.load() || extras.m_PostedHook.load() != nullptr) return;
    const HHOOK hook =
        SetWindowsHookExW(WH_GETMESSAGE, PowerSessionPosted_Hook, nullptr, GetCurrentThreadId());
    if (hook == nullptr) return;  // sent session changes are still heard
    HHOOK none = nullptr;
    if (!extras.m_PostedHook.compare_exchange_strong(none, hook)) {
        UnhookWindowsHookEx(hook);
        return;
    }
    if (!extras.m_PostedWanted.load()) {
        const HHOOK mine = extras.m_PostedHook.exchange(nullptr);
        if (mine != nullptr) UnhookWindowsHookEx(mine);
    }
}

}  // namespace

void PowerSessionPosted_Start(HWND window) noexcept {
    if (window == nullptr) return;
    PowerThread_Extras().m_PostedWanted.store(true);
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        PowerSessionPosted_InstallHere();
    } else {
        // Handled as a sent message when the hooked thread next takes
        // messages, before anything posted meanwhile; nothing waits for it.
        SendNotifyMessageW(window, kPowerSessionPosted_Request, 0, 0);
    }
}

void PowerSessionPosted_Stop(bool threadAlive) noexcept {
    SPowerThreadExtras& extras = PowerThread_Extras();
    extras.m_PostedWanted.store(false);
    const HHOOK hook = extras.m_PostedHook.exchange(nullptr);
    if (hook != nullptr && threadAlive) UnhookWindowsHookEx(hook);
}

void PowerSessionPosted_OnRequest() noexcept { PowerSessionPosted_InstallHere(); }
