// SPDX-License-Identifier: MIT
#include "PowerSessionPosted.h"

#include "PowerLastError.h"
#include "PowerMgrInternals.h"
#include "PowerSimulate.h"

namespace {

// Only the hooked thread has the hook: the library's thread has a loop of its own.
LRESULT CALLBACK PowerSessionPosted_Hook(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HC_ACTION && wParam == PM_REMOVE && lParam != 0) {
        const MSG& msg = *reinterpret_cast<const MSG*>(lParam);
        if (msg.message == WM_WTSSESSION_CHANGE || msg.message == kPowerSimulate_Message) {
            const CWPSTRUCT record = {msg.lParam, msg.wParam, msg.message, msg.hwnd};
            PowerHook_OnPostedMessage(record);
        }
    }
    return CallNextHookEx(PowerThread_Hooked().m_PostedHook.load(std::memory_order_relaxed), nCode,
                          wParam, lParam);
}

bool PowerSessionPosted_Wanted(const SPowerEventThread& thread) noexcept {
    return thread.m_PostedWanted.load() || thread.m_PostedForSimulation.load();
}

// On the instance's thread. A removal on another thread may run meanwhile:
// the check after the hook is stored makes sure that one of the two takes it.
// False when the hook could not be made.
bool PowerSessionPosted_InstallHere(SPowerEventThread& thread, SPowerReason* reason = nullptr) noexcept {
    if (thread.m_OwnLoop) return true;
    if (!PowerSessionPosted_Wanted(thread) || thread.m_PostedHook.load() != nullptr) return true;
    const HHOOK hook =
        SetWindowsHookExW(WH_GETMESSAGE, PowerSessionPosted_Hook, nullptr, GetCurrentThreadId());
    if (hook == nullptr) {
        PowerReason_Failed(reason, "SetWindowsHookExW");
        return false;  // sent session changes are still heard
    }
    HHOOK none = nullptr;
    if (!thread.m_PostedHook.compare_exchange_strong(none, hook)) {
        UnhookWindowsHookEx(hook);
        return true;
    }
    if (!PowerSessionPosted_Wanted(thread)) {
        const HHOOK mine = thread.m_PostedHook.exchange(nullptr);
        if (mine != nullptr) UnhookWindowsHookEx(mine);
    }
    return true;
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

void PowerSessionPosted_Stop(SPowerEventThread& thread, bool threadAlive,
                             bool simulationToo) noexcept {
    thread.m_PostedWanted.store(false);
    if (simulationToo) thread.m_PostedForSimulation.store(false);
    if (thread.m_PostedForSimulation.load()) return;
    const HHOOK hook = thread.m_PostedHook.exchange(nullptr);
    if (hook != nullptr && threadAlive) UnhookWindowsHookEx(hook);
}

bool PowerSessionPosted_KeepForSimulation(SPowerEventThread& thread, SPowerReason* reason) noexcept {
    thread.m_PostedForSimulation.store(true);
    if (PowerSessionPosted_InstallHere(thread, reason)) return true;
    thread.m_PostedForSimulation.store(false);
    return false;
}

void PowerSessionPosted_OnRequest(SPowerEventThread& thread) noexcept {
    PowerSessionPosted_InstallHere(thread);
}
