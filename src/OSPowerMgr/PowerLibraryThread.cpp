// SPDX-License-Identifier: MIT
#include "PowerLibraryThread.h"

#include <atomic>

#include "OSPowerMgrPlatform.h"
#include "PowerEndSession.h"
#include "PowerEventSources.h"
#include "PowerEventThread.h"
#include "PowerLastError.h"
#include "PowerNotifyWindow.h"
#include "PowerServiceControl.h"
#include "PowerSpinLock.h"
#include "PowerSubscriptions.h"

namespace {

// The title of the thread's two windows, which tells them apart from the
// windows the system keeps on a thread of its own.
const wchar_t kPowerLib_WindowName[] = L"OSPowerMgr";

enum EPowerLibState {
    kPowerLib_Idle,     // no thread
    kPowerLib_Running,  // the thread runs its loop
    kPowerLib_Ending,   // its last subscription went; it ends when it next looks
    kPowerLib_Closing   // it takes its windows away and ends; it takes no lock any more
};

// Serialises starts, ends and the instance's counts. Held while waiting for
// the thread to start or, once it is closing, to end: the thread takes it
// only while it runs its loop.
CPowerSpinLock s_Guard;
std::atomic<int> s_State{kPowerLib_Idle};
HANDLE s_Thread = nullptr;  // the thread's handle while it runs or ends
std::atomic<unsigned long> s_ThreadId{0};
std::atomic<HWND> s_TopWindow{nullptr};
std::atomic<HHOOK> s_Hook{nullptr};

// The start's answer, written by the new thread; one start at a time, with
// s_Guard held. Module-wide rather than in the starter's frame, so that the
// thread's signal never touches memory the starter has given up.
SRWLOCK s_StartLock = SRWLOCK_INIT;
CONDITION_VARIABLE s_StartDone = CONDITION_VARIABLE_INIT;
int s_StartAnswer = 0;  // 0 not yet, 1 started, -1 failed
SPowerReason s_StartReason;  // with -1: the call that refused on the thread

class CPowerLibGuard {
public:
    CPowerLibGuard() { s_Guard.Lock(); }
    ~CPowerLibGuard() { s_Guard.Unlock(); }
    CPowerLibGuard(const CPowerLibGuard&) = delete;
    CPowerLibGuard& operator=(const CPowerLibGuard&) = delete;
};

bool PowerLibThread_IsOwnWindow(HWND window) {
    return window != nullptr && (window == PowerThread_Library().m_Window.load() ||
                                 window == s_TopWindow.load());
}

// On the library thread: one message for one of its windows, sent or
// posted or standing for a service's control (`forwarded`), read by the
// same code as on the hooked thread.
void PowerLibThread_Hear(const CWPSTRUCT& record, bool forwarded = false) noexcept {
    if (!PowerLibThread_IsOwnWindow(record.hwnd)) return;
    SPowerEventThread& thread = PowerThread_Library();
    const bool delivers = PowerSubs_BeginDelivery(thread);
    // Only around the reading: a callback that handles messages meanwhile
    // hears its windows' messages as such.
    thread.m_Forwarded = forwarded;
    PowerSources_OnMessage(thread, record);
    thread.m_Forwarded = false;
    if (delivers) PowerSubs_EndDelivery(thread);
}

// Sent messages: the windows are of a system class, so their window
// procedure is not ours; this hook is, and it lives as long as the thread.
LRESULT CALLBACK PowerLibThread_HookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HC_ACTION && lParam != 0) {
        PowerLibThread_Hear(*reinterpret_cast<const CWPSTRUCT*>(lParam));
    }
    return CallNextHookEx(s_Hook.load(std::memory_order_relaxed), nCode, wParam, lParam);
}

void PowerLibThread_Answer(int answer) {
    AcquireSRWLockExclusive(&s_StartLock);
    s_StartAnswer = answer;
    WakeAllConditionVariable(&s_StartDone);
    ReleaseSRWLockExclusive(&s_StartLock);
}

// On the library thread: the hook and the two windows; false when one of
// them cannot be made (what was made is taken away by the close).
bool PowerLibThread_Open() noexcept {
    s_ThreadId.store(GetCurrentThreadId());
    PowerSubs_ResetQueue(PowerThread_Library());
    PowerEndSession_Reset(PowerThread_Library());
    // Hidden and never shown: WS_POPUP without WS_VISIBLE, no taskbar button.
    const HWND top = CreateWindowExW(0, L"STATIC", kPowerLib_WindowName, WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, nullptr, nullptr);
    if (top == nullptr) PowerReason_Failed(&s_StartReason, "CreateWindowExW");
    s_TopWindow.store(top);
    if (top == nullptr) return false;
    const HHOOK hook =
        SetWindowsHookExW(WH_CALLWNDPROC, PowerLibThread_HookProc, nullptr, GetCurrentThreadId());
    if (hook == nullptr) PowerReason_Failed(&s_StartReason, "SetWindowsHookExW");
    s_Hook.store(hook);
    if (hook == nullptr) return false;
    if (!PowerNotify_Attach(PowerThread_Library(), kPowerLib_WindowName, &s_StartReason)) {
        return false;
    }
    PowerService_OpenQueue(top);
    return true;
}

// On the library thread, once nothing subscribes to it: its registrations,
// hook and windows go. Takes no lock.
void PowerLibThread_Close() noexcept {
    SPowerEventThread& thread = PowerThread_Library();
    PowerService_CloseQueue();
    const HHOOK hook = s_Hook.exchange(nullptr);
    if (hook != nullptr) UnhookWindowsHookEx(hook);
    PowerSources_Detach(thread, true, false);
    PowerNotify_Detach(thread, true, false);
    const HWND top = s_TopWindow.exchange(nullptr);
    if (top != nullptr) DestroyWindow(top);
    PowerSubs_ResetQueue(thread);
}

// Whether the loop goes on: an end asked for becomes the close, decided
// with the guard held so that a subscription made meanwhile keeps the
// thread instead.
bool PowerLibThread_KeepsRunning() noexcept {
    if (s_State.load() != kPowerLib_Ending) return true;
    CPowerLibGuard guard;
    if (s_State.load() != kPowerLib_Ending) return true;
    s_State.store(kPowerLib_Closing);
    return false;
}

// Not noexcept: on the host the exit of the thread unwinds its frame.
DWORD WINAPI PowerLibThread_Main(LPVOID module) {
    const bool opened = PowerLibThread_Open();
    PowerLibThread_Answer(opened ? 1 : -1);
    if (opened) {
        MSG message;
        while (PowerLibThread_KeepsRunning() && GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Posted messages never pass a WH_CALLWNDPROC hook.
            const CWPSTRUCT record = {message.lParam, message.wParam, message.message,
                                      message.hwnd};
            PowerLibThread_Hear(record);
            PowerService_OnLoopMessage(message);
            DispatchMessageW(&message);
        }
    }
    PowerLibThread_Close();
    // The module's code runs no more once the reference is given up.
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
    return 0;
}

// With s_Guard held: the closing thread has ended; nothing of it is left.
void PowerLibThread_Reap() noexcept {
    if (s_Thread != nullptr) {
        WaitForSingleObject(s_Thread, INFINITE);
        CloseHandle(s_Thread);
        s_Thread = nullptr;
    }
    s_ThreadId.store(0);
    s_State.store(kPowerLib_Idle);
}

// With s_Guard held: the thread runs, already or now; `reason` (if any)
// says why not.
bool PowerLibThread_EnsureRunning(SPowerReason* reason) noexcept {
    const int state = s_State.load();
    if (state == kPowerLib_Running) return true;
    if (state == kPowerLib_Ending) {
        // Its windows are still there: it stays.
        s_State.store(kPowerLib_Running);
        return true;
    }
    if (state == kPowerLib_Closing) PowerLibThread_Reap();
    // The thread's own reference on this module, taken here so that the
    // module cannot go between the start and the thread's first step.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&s_StartAnswer), &module)) {
        PowerReason_Failed(reason, "GetModuleHandleExW");
        return false;
    }
    s_StartAnswer = 0;
    s_StartReason = SPowerReason();
    const HANDLE thread = CreateThread(nullptr, 0, PowerLibThread_Main, module, 0, nullptr);
    if (thread == nullptr) {
        PowerReason_Failed(reason, "CreateThread");
        FreeLibrary(module);
        return false;
    }
    AcquireSRWLockExclusive(&s_StartLock);
    while (s_StartAnswer == 0) SleepConditionVariableSRW(&s_StartDone, &s_StartLock, INFINITE, 0);
    const bool started = s_StartAnswer > 0;
    const SPowerReason refused = s_StartReason;
    ReleaseSRWLockExclusive(&s_StartLock);
    s_Thread = thread;
    if (!started) {
        PowerReason_FailedWith(reason, refused.m_Call, refused.m_Code);
        PowerLibThread_Reap();  // it has closed what it made and ends
        return false;
    }
    s_State.store(kPowerLib_Running);
    return true;
}

// Wakes the loop so that it looks at the state.
void PowerLibThread_Wake() noexcept {
    const HWND top = s_TopWindow.load();
    if (top != nullptr) PostMessageW(top, WM_NULL, 0, 0);
}

}  // namespace

bool PowerLibThread_AddSubscriber(unsigned int events, SPowerReason* reason) noexcept {
    CPowerLibGuard guard;
    if (!PowerLibThread_EnsureRunning(reason)) return false;
    PowerSources_Add(PowerThread_Library(), events);
    return true;
}

void PowerLibThread_RemoveSubscriber(unsigned int events) noexcept {
    {
        CPowerLibGuard guard;
        SPowerEventThread& thread = PowerThread_Library();
        PowerSources_Remove(thread, events, true);  // its thread runs until the last goes
        if (PowerSources_Any(thread)) return;
        s_State.store(kPowerLib_Ending);
        PowerLibThread_Wake();
        // From inside a callback on the thread: it ends after the callback.
        if (GetCurrentThreadId() == s_ThreadId.load()) return;
    }
    // The guard is let go meanwhile: the thread may still be inside a
    // callback that subscribes again, and then it stays.
    while (s_State.load() == kPowerLib_Ending) PowerMgr_Yield();
    CPowerLibGuard guard;
    if (s_State.load() == kPowerLib_Closing) PowerLibThread_Reap();
}

void PowerLibThread_Locked(void (*step)(void* context), void* context) noexcept {
    CPowerLibGuard guard;
    step(context);
}

HWND PowerLibThread_LoopWindow() noexcept {
    return s_State.load() == kPowerLib_Running ? s_TopWindow.load() : nullptr;
}

void PowerLibThread_HearAsSent(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    const CWPSTRUCT record = {lParam, wParam, message, PowerThread_Library().m_Window.load()};
    PowerLibThread_Hear(record, true);
}
