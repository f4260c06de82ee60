// SPDX-License-Identifier: MIT
#include "PowerLibraryThread.h"

#include <atomic>

#include "OSPowerMgrPlatform.h"
#include "PowerEndSession.h"
#include "PowerEventSources.h"
#include "PowerEventThread.h"
#include "PowerLastError.h"
#include "PowerNotifyWindow.h"
#include "PowerServiceAttach.h"
#include "PowerServiceControl.h"
#include "PowerTestSeam.h"
#include "PowerSubscriptions.h"

namespace {

// The title of the thread's two windows, which tells them apart from the
// windows the system keeps on a thread of its own.
const wchar_t kPowerLib_WindowName[] = L"OSPowerMgr";
// Their class, registered by the thread while it lives.
const wchar_t kPowerLib_ClassName[] = L"OSPowerMgrLibraryThread";

enum EPowerLibState {
    kPowerLib_Idle,      // no thread
    kPowerLib_Starting,  // a thread is being started: the starter waits for its answer
    kPowerLib_Running,   // the thread runs its loop
    kPowerLib_Ending,    // its last subscription went; it ends when it next looks
    kPowerLib_Closing,   // it takes its windows away and ends, or its loop has ended
                         // while subscriptions remained; it takes no lock any more
    kPowerLib_Reaping    // one caller waits for the closed thread to end
};

// Serialises starts, ends and the instance's counts: the guard is s_Lock,
// held only for short steps. A start is a passage: the starter waits for
// the new thread's answer with s_Lock let go, and whoever takes the guard
// meanwhile waits for the start to end (the new thread makes its
// registrations from the counts). A reaping waits for the closed thread to
// end with s_Lock let go too; only a new start waits for it. Every wait
// blocks on s_Changed, which is woken whenever the state or the start's
// answer moves. The thread takes the guard only while it runs its loop.
SRWLOCK s_Lock = SRWLOCK_INIT;
CONDITION_VARIABLE s_Changed = CONDITION_VARIABLE_INIT;
std::atomic<int> s_State{kPowerLib_Idle};
HANDLE s_Thread = nullptr;  // the thread's handle while it runs or ends
std::atomic<unsigned long> s_ThreadId{0};
std::atomic<HWND> s_TopWindow{nullptr};
std::atomic<HHOOK> s_Hook{nullptr};
// The start's answer, written by the new thread with s_Lock held.
// Module-wide rather than in the starter's frame, so that the thread's
// signal never touches memory the starter has given up.
int s_StartAnswer = 0;  // 0 not yet, 1 started, -1 failed
SPowerReason s_StartReason;  // with -1: the call that refused on the thread

// With s_Lock held.
void PowerLibThread_WaitForChange() noexcept {
    SleepConditionVariableSRW(&s_Changed, &s_Lock, INFINITE, 0);
}
void PowerLibThread_SetState(int state) noexcept {
    s_State.store(state);
    WakeAllConditionVariable(&s_Changed);
}
bool PowerLibThread_InPassage() noexcept { return s_State.load() == kPowerLib_Starting; }

class CPowerLibGuard {
public:
    CPowerLibGuard() {
        AcquireSRWLockExclusive(&s_Lock);
        while (PowerLibThread_InPassage()) PowerLibThread_WaitForChange();
    }
    ~CPowerLibGuard() { ReleaseSRWLockExclusive(&s_Lock); }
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
    AcquireSRWLockExclusive(&s_Lock);
    s_StartAnswer = answer;
    WakeAllConditionVariable(&s_Changed);
    ReleaseSRWLockExclusive(&s_Lock);
}

// The windows' procedure. Other code's WM_CLOSE (posted to every top-level
// window by HWND_BROADCAST and by tools that end programs, or sent) must not
// take them: they go with the thread. The thread's reference on the module
// keeps this code there for as long as a window of the class exists.
LRESULT CALLBACK PowerLibThread_WindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

// On the library thread: the class, the hook and the two windows; false
// when one of them cannot be made (what was made is taken away by the close).
bool PowerLibThread_Open(HMODULE module) {
    PowerSeam_At(kPowerSeam_LibraryOpening);
    s_ThreadId.store(GetCurrentThreadId());
    PowerSubs_ResetQueue(PowerThread_Library());
    PowerEndSession_Reset(PowerThread_Library());
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &PowerLibThread_WindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kPowerLib_ClassName;
    // Still there when a thread before this one could not unregister it.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        PowerReason_Failed(&s_StartReason, "RegisterClassExW");
        return false;
    }
    // Hidden and never shown: WS_POPUP without WS_VISIBLE, no taskbar button.
    const HWND top = CreateWindowExW(0, kPowerLib_ClassName, kPowerLib_WindowName, WS_POPUP, 0, 0,
                                     0, 0, nullptr, nullptr, module, nullptr);
    if (top == nullptr) PowerReason_Failed(&s_StartReason, "CreateWindowExW");
    s_TopWindow.store(top);
    if (top == nullptr) return false;
    const HHOOK hook =
        SetWindowsHookExW(WH_CALLWNDPROC, PowerLibThread_HookProc, nullptr, GetCurrentThreadId());
    if (hook == nullptr) PowerReason_Failed(&s_StartReason, "SetWindowsHookExW");
    s_Hook.store(hook);
    if (hook == nullptr) return false;
    if (!PowerNotify_Attach(PowerThread_Library(), kPowerLib_WindowName, kPowerLib_ClassName,
                            module, &s_StartReason)) {
        return false;
    }
    PowerService_OpenQueue();
    return true;
}

// On the library thread, once nothing subscribes to it: its registrations,
// hook, windows and their class go, before the thread gives its module
// reference up. Takes no lock.
void PowerLibThread_Close(HMODULE module) noexcept {
    SPowerEventThread& thread = PowerThread_Library();
    PowerService_CloseQueue();
    const HHOOK hook = s_Hook.exchange(nullptr);
    if (hook != nullptr) UnhookWindowsHookEx(hook);
    PowerSources_Detach(thread, true, false);
    PowerNotify_Detach(thread, true, false);
    const HWND top = s_TopWindow.exchange(nullptr);
    if (top != nullptr) DestroyWindow(top);
    UnregisterClassW(kPowerLib_ClassName, module);
    PowerSubs_ResetQueue(thread);
}

// Whether the loop goes on: an end asked for becomes the close, decided
// with the guard held so that a subscription made meanwhile keeps the
// thread instead.
bool PowerLibThread_KeepsRunning() noexcept {
    if (s_State.load() != kPowerLib_Ending) return true;
    CPowerLibGuard guard;
    if (s_State.load() != kPowerLib_Ending) return true;
    PowerSeam_At(kPowerSeam_LibraryDeciding);
    PowerService_EndAttachment();
    PowerLibThread_SetState(kPowerLib_Closing);
    return false;
}

// The loop has ended while subscriptions remain (GetMessageW failed): the
// thread is gone as if it had closed, so that the next subscription starts
// a new one and the last withdrawal does not wait for it.
void PowerLibThread_Lost() noexcept {
    CPowerLibGuard guard;
    PowerLibThread_SetState(kPowerLib_Closing);
}

// Not noexcept: on the host the exit of the thread unwinds its frame.
DWORD WINAPI PowerLibThread_Main(LPVOID module) {
    const HMODULE self = static_cast<HMODULE>(module);
    const bool opened = PowerLibThread_Open(self);
    PowerLibThread_Answer(opened ? 1 : -1);
    if (opened) {
        MSG message;
        for (;;) {
            PowerSeam_At(kPowerSeam_LibraryLoop);
            if (!PowerLibThread_KeepsRunning()) break;
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            // A WM_QUIT (a callback's PostQuitMessage, written for a GUI
            // thread) does not end this thread: its subscriptions do.
            if (got == 0) continue;
            if (got < 0) {
                PowerLibThread_Lost();
                break;
            }
            // Posted messages never pass a WH_CALLWNDPROC hook.
            const CWPSTRUCT record = {message.lParam, message.wParam, message.message,
                                      message.hwnd};
            PowerLibThread_Hear(record);
            PowerService_OnLoopMessage(message);
            DispatchMessageW(&message);
        }
    }
    PowerLibThread_Close(self);
    PowerSeam_At(kPowerSeam_LibraryClosed);
    // The module's code runs no more once the reference is given up.
    FreeLibraryAndExitThread(self, 0);
    return 0;
}

// With the guard held, the thread closing (or ended): waits until it has
// ended, s_Lock let go meanwhile; then nothing of it is left.
void PowerLibThread_Reap() noexcept {
    const HANDLE thread = s_Thread;
    s_Thread = nullptr;
    PowerLibThread_SetState(kPowerLib_Reaping);
    ReleaseSRWLockExclusive(&s_Lock);
    if (thread != nullptr) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    AcquireSRWLockExclusive(&s_Lock);
    s_ThreadId.store(0);
    PowerLibThread_SetState(kPowerLib_Idle);
}

// With the guard held: the thread runs, already or now; `reason` (if any)
// says why not.
bool PowerLibThread_EnsureRunning(SPowerReason* reason) noexcept {
    for (;;) {
        const int state = s_State.load();
        if (state == kPowerLib_Running) return true;
        if (state == kPowerLib_Ending) {
            // Its windows are still there: it stays.
            PowerLibThread_SetState(kPowerLib_Running);
            return true;
        }
        if (state == kPowerLib_Idle) break;
        if (state == kPowerLib_Closing) {
            PowerLibThread_Reap();
        } else {
            PowerLibThread_WaitForChange();  // another caller's start or reaping
        }
    }
    // The thread's own reference on this module, taken here so that the
    // module cannot go between the start and the thread's first step.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&s_StartAnswer), &module)) {
        PowerReason_Failed(reason, "GetModuleHandleExW");
        return false;
    }
    s_StartAnswer = 0;
    PowerLibThread_SetState(kPowerLib_Starting);
    s_StartReason = SPowerReason();
    const HANDLE thread = CreateThread(nullptr, 0, PowerLibThread_Main, module, 0, nullptr);
    if (thread == nullptr) {
        PowerReason_Failed(reason, "CreateThread");
        FreeLibrary(module);
        PowerLibThread_SetState(kPowerLib_Idle);
        return false;
    }
    // s_Lock is let go while the thread makes its windows; the others wait
    // for the passage to end.
    while (s_StartAnswer == 0) PowerLibThread_WaitForChange();
    s_Thread = thread;
    if (s_StartAnswer < 0) {
        PowerReason_FailedWith(reason, s_StartReason.m_Call, s_StartReason.m_Code);
        PowerLibThread_Reap();  // it has closed what it made and ends
        return false;
    }
    PowerLibThread_SetState(kPowerLib_Running);
    return true;
}

// With the guard held: whether the thread has ended without closing (the
// system ends every thread of a process that exits before its DLLs hear of
// it); nothing may wait for it then.
bool PowerLibThread_HasEnded() noexcept {
    return s_Thread != nullptr && WaitForSingleObject(s_Thread, 0) == WAIT_OBJECT_0;
}

// Wakes the loop so that it looks at the state: a thread message, which no
// window's fate can lose.
void PowerLibThread_Wake() noexcept {
    const unsigned long thread = s_ThreadId.load();
    if (thread != 0) PostThreadMessageW(thread, WM_NULL, 0, 0);
}

}  // namespace

bool PowerLibThread_AddSubscriber(unsigned int events, SPowerReason* reason) noexcept {
    CPowerLibGuard guard;
    if (!PowerLibThread_EnsureRunning(reason)) return false;
    PowerSources_Add(PowerThread_Library(), events);
    return true;
}

void PowerLibThread_RemoveSubscriber(unsigned int events) noexcept {
    CPowerLibGuard guard;
    SPowerEventThread& thread = PowerThread_Library();
    const bool ended = PowerLibThread_HasEnded();
    // Its thread runs until the last goes, unless it ended without closing.
    PowerSources_Remove(thread, events, !ended);
    if (PowerSources_Any(thread)) return;
    if (ended || s_State.load() == kPowerLib_Closing) {
        PowerLibThread_Reap();  // it has ended, or is closing of itself
        return;
    }
    PowerLibThread_SetState(kPowerLib_Ending);
    PowerLibThread_Wake();
    // From inside a callback on the thread: it ends after the callback.
    if (GetCurrentThreadId() == s_ThreadId.load()) return;
    // s_Lock is let go meanwhile: the thread may still be inside a callback
    // that subscribes again, and then it stays; another caller may reap it.
    for (;;) {
        const int state = s_State.load();
        if (state == kPowerLib_Closing) {
            PowerLibThread_Reap();
            return;
        }
        if (state != kPowerLib_Ending && state != kPowerLib_Reaping) return;
        PowerLibThread_WaitForChange();
    }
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
