// SPDX-License-Identifier: MIT
#include "HookShimControl.h"
#include "HookShimProc.h"
#include "HookShimNotify.h"
#include "HookShimKeepAwake.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// A live hook and its thread; the hook dies when the thread ends.
struct SLiveHook {
    HHOOK m_Hook;
    DWORD m_Thread;
    HANDLE m_ThreadHandle;
    int m_Kind;
};

// A window the library created; given up once the library destroyed it or
// posted it WM_CLOSE.
struct SShimWindow {
    HWND m_Window;
    DWORD m_Thread;
    bool m_GivenUp;
};

struct SShimRegistration {
    SPowerRegistration m_Seen;
    HPOWERNOTIFY m_Real;
};

typedef HPOWERNOTIFY(WINAPI* RegisterFn)(HANDLE, DWORD);
typedef BOOL(WINAPI* UnregisterFn)(HPOWERNOTIFY);

std::mutex g_Mutex;
std::vector<SLiveHook> g_Live;
int g_FailInstalls = 0;
int g_FailWindowCreations = 0;
int g_FailedUnhooks = 0;
std::atomic<long> g_PassedOn{0};
std::atomic<LRESULT> g_LastResult{0};
std::vector<HWND> g_Windows;
std::vector<SShimWindow> g_WindowStates;  // oldest first; a handle may come back
int g_StrayWindowCalls = 0;
bool g_DenyOpenThread = false;
int g_FailDuplicateHandles = 0;
std::vector<SShimRegistration> g_Registrations;
int g_StrayWithdrawals = 0;
bool g_HideSuspendResume = false;
RegisterFn g_RealRegister = nullptr;
UnregisterFn g_RealUnregister = nullptr;
UINT_PTR g_NextHandle = 0x5100;

// With g_Mutex held: forget the hooks whose threads have ended.
void PruneEndedThreads() {
    auto ended = [](const SLiveHook& live) {
        if (WaitForSingleObject(live.m_ThreadHandle, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(live.m_ThreadHandle);
        return true;
    };
    g_Live.erase(std::remove_if(g_Live.begin(), g_Live.end(), ended), g_Live.end());
}

// With g_Mutex held: counts a window call naming no live window of the
// library's, and gives the window up when the call ends its life.
void CheckWindowCall(HWND window, bool endsIt) {
    auto it = std::find_if(g_WindowStates.rbegin(), g_WindowStates.rend(),
                           [&](const SShimWindow& known) { return known.m_Window == window; });
    const bool live = it != g_WindowStates.rend() && !it->m_GivenUp && IsWindow(window) &&
                      GetWindowThreadProcessId(window, nullptr) == it->m_Thread;
    if (!live) {
        ++g_StrayWindowCalls;
        return;
    }
    if (endsIt) it->m_GivenUp = true;
}

HPOWERNOTIFY WINAPI RecordingRegister(HANDLE recipient, DWORD flags) {
    const HPOWERNOTIFY real = g_RealRegister(recipient, flags);
    if (real == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(g_Mutex);
    SShimRegistration registration;
    registration.m_Seen = {static_cast<HWND>(recipient), flags,
                           reinterpret_cast<HPOWERNOTIFY>(g_NextHandle++), false};
    registration.m_Real = real;
    g_Registrations.push_back(registration);
    return registration.m_Seen.m_Handle;
}

BOOL WINAPI RecordingUnregister(HPOWERNOTIFY handle) {
    HPOWERNOTIFY real = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        for (SShimRegistration& registration : g_Registrations) {
            if (registration.m_Seen.m_Handle == handle && !registration.m_Seen.m_Withdrawn) {
                registration.m_Seen.m_Withdrawn = true;
                real = registration.m_Real;
                break;
            }
        }
        if (real == nullptr) {
            ++g_StrayWithdrawals;
            return FALSE;
        }
    }
    return g_RealUnregister(real);
}

}  // namespace

HHOOK WINAPI HookShim_SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD thread) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailInstalls > 0) {
        --g_FailInstalls;
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HHOOK hook = SetWindowsHookExW(idHook, proc, module, thread);
    if (hook != nullptr) {
        g_Live.push_back({hook, thread, OpenThread(SYNCHRONIZE, FALSE, thread), idHook});
    }
    return hook;
}

HWND WINAPI HookShim_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName,
                                     DWORD style, int x, int y, int width, int height, HWND parent,
                                     HMENU menu, HINSTANCE instance, LPVOID param) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_FailWindowCreations > 0) {
            --g_FailWindowCreations;
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return nullptr;
        }
    }
    const HWND window = CreateWindowExW(exStyle, className, windowName, style, x, y, width, height,
                                        parent, menu, instance, param);
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (window != nullptr) {
        g_Windows.push_back(window);
        g_WindowStates.push_back({window, GetCurrentThreadId(), false});
    }
    return window;
}

BOOL WINAPI HookShim_DestroyWindow(HWND window) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        CheckWindowCall(window, true);
    }
    return DestroyWindow(window);
}

BOOL WINAPI HookShim_PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        CheckWindowCall(window, message == WM_CLOSE);
    }
    return PostMessageW(window, message, wParam, lParam);
}

HANDLE WINAPI HookShim_OpenThread(DWORD access, BOOL inherit, DWORD thread) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_DenyOpenThread) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    return OpenThread(access, inherit, thread);
}

BOOL WINAPI HookShim_DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                                     LPHANDLE target, DWORD access, BOOL inherit, DWORD options) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        if (g_FailDuplicateHandles > 0) {
            --g_FailDuplicateHandles;
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return DuplicateHandle(sourceProcess, source, targetProcess, target, access, inherit, options);
}

FARPROC WINAPI HookShim_GetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC real = GetProcAddress(module, name);
    FARPROC keepAwake = nullptr;
    if (HookShim_KeepAwakeLookup(name, real, &keepAwake)) return keepAwake;
    bool handled = false;
    bool hideAll = false;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        hideAll = g_HideSuspendResume;
    }
    const FARPROC notify = HookShimNotify_Wrap(name, real, hideAll, handled);
    if (handled) return notify;
    const bool isRegister = std::strcmp(name, "RegisterSuspendResumeNotification") == 0;
    const bool isUnregister = std::strcmp(name, "UnregisterSuspendResumeNotification") == 0;
    if (real == nullptr || (!isRegister && !isUnregister)) return real;
    if (HookShimNotify_SuspendResumeHidden()) return nullptr;
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_HideSuspendResume) return nullptr;
    if (isRegister) {
        g_RealRegister = FromFarProc<RegisterFn>(real);
        return ToFarProc(&RecordingRegister);
    }
    g_RealUnregister = FromFarProc<UnregisterFn>(real);
    return ToFarProc(&RecordingUnregister);
}

LRESULT WINAPI HookShim_CallNextHookEx(HHOOK hook, int nCode, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallNextHookEx(hook, nCode, wParam, lParam);
    ++g_PassedOn;
    g_LastResult = result;
    return result;
}

BOOL WINAPI HookShim_UnhookWindowsHookEx(HHOOK hook) {
    const BOOL removed = UnhookWindowsHookEx(hook);
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!removed) ++g_FailedUnhooks;
    auto it = std::find_if(g_Live.begin(), g_Live.end(),
                           [&](const SLiveHook& live) { return live.m_Hook == hook; });
    if (it != g_Live.end()) {
        CloseHandle(it->m_ThreadHandle);
        g_Live.erase(it);
    }
    return removed;
}

size_t HookShim_LiveHooks() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    PruneEndedThreads();
    return g_Live.size();
}

size_t HookShim_LiveHooksOn(DWORD thread, int kind) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    PruneEndedThreads();
    return static_cast<size_t>(std::count_if(g_Live.begin(), g_Live.end(),
                                             [&](const SLiveHook& live) {
                                                 return live.m_Thread == thread &&
                                                        live.m_Kind == kind;
                                             }));
}

void HookShim_FailWindowCreations(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailWindowCreations = count < 0 ? 0 : count;
}

void HookShim_FailInstalls(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailInstalls = count < 0 ? 0 : count;
}

long HookShim_PassedOn() { return g_PassedOn; }

LRESULT HookShim_LastPassedOnResult() { return g_LastResult; }

int HookShim_FailedUnhooks() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_FailedUnhooks;
}

std::vector<HWND> HookShim_CreatedWindows() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Windows;
}

std::vector<SPowerRegistration> HookShim_PowerRegistrations() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    std::vector<SPowerRegistration> seen;
    for (const SShimRegistration& registration : g_Registrations) seen.push_back(registration.m_Seen);
    return seen;
}

int HookShim_StrayWindowCalls() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_StrayWindowCalls;
}

void HookShim_DenyOpenThread(bool deny) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_DenyOpenThread = deny;
}

void HookShim_FailDuplicateHandles(int count) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailDuplicateHandles = count < 0 ? 0 : count;
}

int HookShim_StrayWithdrawals() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_StrayWithdrawals;
}

void HookShim_HideSuspendResume(bool hide) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_HideSuspendResume = hide;
}
