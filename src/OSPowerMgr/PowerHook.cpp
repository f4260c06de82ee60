// SPDX-License-Identifier: MIT
// The power-broadcast hook: installation, the hook procedure, the
// translation of power events into notifications, and removal.
#include <atomic>

#include "PowerDecision.h"
#include "PowerMgrCompiler.h"
#include "PowerMgrInternals.h"
#include "PowerNotifyWindow.h"
#include "PowerEventSources.h"
#include "PowerEndSession.h"
#include "PowerLastError.h"
#include "PowerLock.h"
#include "PowerSubscriptions.h"
#include "PowerWait.h"

namespace {

// Module-wide hook state; constant-initialised, so loading runs no code.
std::atomic<HHOOK> s_Hook{nullptr};
std::atomic<bool> s_HookInstalled{false};
std::atomic<unsigned long> s_HookThread{0};  // the thread the hook is bound to
// That thread, to tell whether it has ended (its hook dies with it).
std::atomic<HANDLE> s_HookThreadHandle{nullptr};
// The hook's manager was retired from inside a callback and has not been
// destroyed yet; a registration in the meantime adopts the hook.
std::atomic<bool> s_HookOrphaned{false};
// Serialises installation and removal between registrations and
// subscriptions on several threads. It blocks: an installation loads
// modules and creates a window, which may take a while.
CPowerLock s_Installing;
// The message-number bits worth a closer look (PowerEventSources.h).
std::atomic<unsigned int> s_WatchedBits{kPowerSources_BroadcastBits};
// Power broadcasts being translated by the hook procedure right now.
std::atomic<int> s_HookUsers{0};

class CInstallGuard {
public:
    CInstallGuard() { s_Installing.Lock(); }
    ~CInstallGuard() { s_Installing.Unlock(); }
    CInstallGuard(const CInstallGuard&) = delete;
    CInstallGuard& operator=(const CInstallGuard&) = delete;
};

// The manager's part of the power path: the singleton, if any, translates
// the event. Never creates a manager: after a teardown there is none to
// notify.
void PowerMgr_HookPowerBroadcast(const CWPSTRUCT& record) noexcept {
    s_HookUsers.fetch_add(1, std::memory_order_seq_cst);
    // A call already under way on a thread the hook has left is ignored.
    if (GetCurrentThreadId() == s_HookThread.load(std::memory_order_seq_cst)) {
        CPowerMgr* mgr = PowerMgr_LoadSingleton();
        if (mgr != nullptr) CPowerMgrInternals::Translate(*mgr, record.wParam);
    }
    s_HookUsers.fetch_sub(1, std::memory_order_seq_cst);
    PowerWait_Changed();  // for PowerHook_WaitForOtherUsers
}

// A message that may be watched: the manager hears a power broadcast first,
// then the subscriptions hear what the message gives them. Out of line, so
// that the hook procedure's ordinary path needs no stack frame; it hands
// the message on exactly as that path does.
OSPM_NOINLINE LRESULT PowerMgr_HookWatched(int nCode, WPARAM wParam, LPARAM lParam) noexcept {
    // Another hook code, from a hook above: handed on untouched.
    if (nCode != HC_ACTION) {
        return CallNextHookEx(s_Hook.load(std::memory_order_relaxed), nCode, wParam, lParam);
    }
    const CWPSTRUCT& record = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    SPowerEventThread& hooked = PowerThread_Hooked();
    const bool subscribed = PowerSources_Any(hooked) &&
                            GetCurrentThreadId() == s_HookThread.load(std::memory_order_seq_cst);
    // The outermost frame delivers, after the manager's callbacks: a
    // transition they let in reaches the manager's callbacks first as well,
    // and the subscriptions hear both afterwards, in order.
    const bool delivers = subscribed && PowerSubs_BeginDelivery(hooked);
    if (subscribed) PowerSources_OnMessage(hooked, record);
    if (record.message == WM_POWERBROADCAST) PowerMgr_HookPowerBroadcast(record);
    if (delivers) PowerSubs_EndDelivery(hooked);
    return CallNextHookEx(s_Hook.load(std::memory_order_relaxed), nCode, wParam, lParam);
}

// Runs for every message sent to a window of the hooked thread. For anything
// that is not watched: two tests and the hand-over, nothing else.
LRESULT CALLBACK PowerMgr_HookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    if (PowerMgr_MayBeWatched(lParam, s_WatchedBits.load(std::memory_order_relaxed))) {
        return PowerMgr_HookWatched(nCode, wParam, lParam);
    }
    return CallNextHookEx(s_Hook.load(std::memory_order_relaxed), nCode, wParam, lParam);
}

}  // namespace

void PowerHook_OnPostedMessage(const CWPSTRUCT& record) noexcept {
    SPowerEventThread& hooked = PowerThread_Hooked();
    if (!PowerSources_Any(hooked) ||
        GetCurrentThreadId() != s_HookThread.load(std::memory_order_seq_cst)) {
        return;
    }
    const bool delivers = PowerSubs_BeginDelivery(hooked);
    PowerSources_OnMessage(hooked, record);
    if (delivers) PowerSubs_EndDelivery(hooked);
}

namespace {

bool PowerHook_HasEnded(HANDLE thread) noexcept {
    return thread != nullptr && WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

// A handle of the calling thread. Duplicating one's own pseudo handle is not
// access-checked, where OpenThread is (and fails on a thread that
// impersonates a client). Without a handle the thread is taken to be alive.
HANDLE PowerHook_HandleOfThisThread() noexcept {
    HANDLE thread = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, GetCurrentThread(), process, &thread, SYNCHRONIZE, FALSE, 0)) {
        return nullptr;
    }
    return thread;
}

// With the install guard held (or at a dynamic unload): takes the hook,
// its window and the window's registrations away.
void PowerHook_RemoveLocked(bool retired, bool atUnload = false) noexcept {
    if (retired && !s_HookOrphaned.load()) return;  // adopted by a newer manager, or none
    const HHOOK hook = s_Hook.exchange(nullptr);
    if (hook == nullptr) return;
    const HANDLE thread = s_HookThreadHandle.exchange(nullptr);
    const bool ended = PowerHook_HasEnded(thread);
    // A dead thread's hook is gone already, and its handle may name
    // another hook by now.
    if (!ended) UnhookWindowsHookEx(hook);
    PowerSources_Detach(PowerThread_Hooked(), !ended, atUnload);
    // Under the loader lock the window is never destroyed directly: that
    // would send messages and run other modules' hooks there.
    PowerNotify_Detach(PowerThread_Hooked(),
                       !atUnload && GetCurrentThreadId() == s_HookThread.load(), ended);
    if (thread != nullptr) CloseHandle(thread);
    s_HookThread.store(0);
    s_HookOrphaned.store(false);
    s_HookInstalled.store(false, std::memory_order_release);
}

// With the install guard held: the hook is installed on a live thread,
// already or now; `reason` (if any) says why not.
bool PowerHook_EnsureInstalled(SPowerReason* reason = nullptr) noexcept {
    if (s_HookInstalled.load(std::memory_order_acquire)) {
        if (!PowerHook_HasEnded(s_HookThreadHandle.load())) {
            s_HookOrphaned.store(false);
            return true;
        }
        // The hooked thread has ended, and its hook with it: nobody would
        // hear a transition again. Start afresh on this thread.
        PowerHook_RemoveLocked(false);
    }
    const unsigned long self = GetCurrentThreadId();
    const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, PowerMgr_HookProc, nullptr, self);
    if (hook == nullptr) PowerReason_Failed(reason, "SetWindowsHookExW");
    s_Hook.store(hook);
    if (hook == nullptr) return false;
    s_HookThread.store(self);
    s_HookThreadHandle.store(PowerHook_HandleOfThisThread());
    s_HookOrphaned.store(false);
    PowerSubs_ResetQueue(PowerThread_Hooked());
    PowerEndSession_Reset(PowerThread_Hooked());
    s_HookInstalled.store(true, std::memory_order_release);
    PowerNotify_Attach(PowerThread_Hooked());
    return true;
}

void PowerHook_PublishWatchedBits() noexcept {
    s_WatchedBits.store(PowerSources_WatchedBits(PowerThread_Hooked()));
}

}  // namespace

bool CPowerMgr::RegisterPowerStateForSystem() {
    CInstallGuard guard;
    return PowerHook_EnsureInstalled();
}

bool PowerHook_AddSubscriber(unsigned int events, SPowerReason* reason) noexcept {
    CInstallGuard guard;
    if (!PowerHook_EnsureInstalled(reason)) return false;
    PowerSources_Add(PowerThread_Hooked(), events);
    PowerHook_PublishWatchedBits();
    return true;
}

void PowerHook_RemoveSubscriber(unsigned int events) noexcept {
    CInstallGuard guard;
    PowerSources_Remove(PowerThread_Hooked(), events,
                        !PowerHook_HasEnded(s_HookThreadHandle.load()));
    PowerHook_PublishWatchedBits();
    // The last of both kinds of client takes the hook with it.
    if (!PowerSources_Any(PowerThread_Hooked()) && PowerMgr_LoadSingleton() == nullptr) {
        PowerHook_RemoveLocked(false);
    }
}

LRESULT CALLBACK CPowerMgr::callWndProc(int nCode, unsigned int wParam, long lParam) {
    const LPARAM record = static_cast<LPARAM>(lParam);
    if (PowerMgr_IsPowerBroadcast(nCode, record)) {
        CPowerMgrInternals::Translate(*this, reinterpret_cast<const CWPSTRUCT*>(record)->wParam);
    }
    return CallNextHookEx(s_Hook.load(std::memory_order_relaxed), nCode, wParam, record);
}

void PowerHook_Locked(void (*step)(void* context), void* context) noexcept {
    CInstallGuard guard;
    step(context);
}

void PowerHook_Remove(bool retired) noexcept {
    CInstallGuard guard;
    // Subscriptions keep the hook when the manager goes.
    if (PowerSources_Any(PowerThread_Hooked())) {
        s_HookOrphaned.store(false);
        return;
    }
    PowerHook_RemoveLocked(retired);
}

void PowerHook_RemoveAtUnload() noexcept {
    PowerHook_RemoveLocked(false, true);
    PowerSources_Forget(PowerThread_Hooked());
    PowerSubs_DropAll();
    PowerHook_PublishWatchedBits();
}

void PowerHook_Orphan() noexcept {
    if (s_HookInstalled.load()) s_HookOrphaned.store(true);
}

void PowerHook_WaitForOtherUsers() noexcept {
    // Only the hooked thread runs the power path; on that thread the users
    // are the caller's own frames, which must not be waited for.
    if (GetCurrentThreadId() == s_HookThread.load()) return;
    // The users run the manager's callbacks, which may last: sleep, not spin.
    PowerWait_Until([](const void*) { return s_HookUsers.load(std::memory_order_seq_cst) == 0; },
                    nullptr);
}

// ---- translation -----------------------------------------------------------

void CPowerMgrInternals::Translate(CPowerMgr& mgr, WPARAM eventCode) noexcept {
    EnterFrame(mgr);
    const SPowerDecision decision = PowerMgr_DecidePowerEvent(eventCode, mgr.m_Awake);
    if (decision.m_Notify) {
        // The flag moves before the callbacks run, so that a power broadcast
        // reaching this thread while they run is judged against the new state.
        mgr.m_Awake = decision.m_Awake;
        const unsigned int code = static_cast<unsigned int>(eventCode);
        const unsigned long self = GetCurrentThreadId();
        if (mgr.m_Notifier.load(std::memory_order_relaxed) == self) {
            Queue(mgr, decision.m_Status, code);  // the outer translation delivers it
        } else {
            mgr.m_Notifier.store(self, std::memory_order_relaxed);
            Notify(mgr, decision.m_Status, code);
            CPowerMgr::SPendingTransition next;
            while (!IsRetired(mgr) && TakeQueued(mgr, next)) Notify(mgr, next.m_Status, next.m_Code);
            mgr.m_Notifier.store(0, std::memory_order_relaxed);
        }
    }
    LeaveFrame(mgr);  // may destroy mgr
}

void CPowerMgrInternals::Notify(CPowerMgr& mgr, _OS_POWERMMGR_STATUS_TYPE status,
                                unsigned int code) noexcept {
    try {
        mgr.BroadcastPowerMgrMsg(status, code);
    } catch (...) {
        // A callback threw. The others have been called; the transition
        // stands, and no exception may unwind into the platform's dispatch.
    }
    PowerMgr_Trace(4, PowerMgr_TransitionTrace(status));
}

void CPowerMgrInternals::Queue(CPowerMgr& mgr, _OS_POWERMMGR_STATUS_TYPE status,
                               unsigned int code) noexcept {
    if (mgr.m_PendingCount == CPowerMgr::kPendingCapacity) {
        // Queued transitions alternate, so the last two cancel out; dropping
        // them keeps the order, the final state and this latest event code.
        mgr.m_PendingCount -= 2;
    }
    mgr.m_Pending[mgr.m_PendingCount++] = {status, code};
}

bool CPowerMgrInternals::TakeQueued(CPowerMgr& mgr, CPowerMgr::SPendingTransition& next) noexcept {
    if (mgr.m_PendingCount == 0) return false;
    next = mgr.m_Pending[0];
    for (unsigned int i = 1; i < mgr.m_PendingCount; ++i) mgr.m_Pending[i - 1] = mgr.m_Pending[i];
    --mgr.m_PendingCount;
    return true;
}
