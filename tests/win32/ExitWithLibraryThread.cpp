// SPDX-License-Identifier: MIT
// A client that ends its process while a library-thread subscription
// remains. It first makes sure the subscription hears (a suspend sent to
// the library thread's window), then ends the process one of three ways.
// From then on the report file is written only by what must not run: the
// callback, and the DLL's calls that would undo the thread (taking its hook
// out, waking or destroying its windows, withdrawing registrations, ending
// the thread with FreeLibraryAndExitThread), routed through recorders.
//
//   ospm_exit_with_library_thread REPORT-FILE HOW
//
// HOW: `return` (from main, exit code 7), `exit-process` (ExitProcess(9)
// on the main thread), `exit-in-callback` (ExitProcess(11) from the
// callback, on the library thread). Exit code 2 when it could not set itself
// up or the subscription heard nothing.
#include <windows.h>

#include <atomic>
#include <cstring>

#include <OSPowerMgrC.h>

#include "ImportPatch.h"

namespace {

HANDLE s_Report = INVALID_HANDLE_VALUE;
std::atomic<bool> s_Exiting{false};
std::atomic<bool> s_ExitInCallback{false};
std::atomic<int> s_Heard{0};

void Report(const char* line) {
    DWORD written = 0;
    WriteFile(s_Report, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
}

template <typename To, typename From>
To FunctionCast(From function) {
    return reinterpret_cast<To>(reinterpret_cast<void*>(function));
}

using UnhookFn = BOOL(WINAPI*)(HHOOK);
using DestroyFn = BOOL(WINAPI*)(HWND);
using PostFn = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
using LookupFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using ExitThreadFn = void(WINAPI*)(HMODULE, DWORD);
using WithdrawFn = BOOL(WINAPI*)(void*);

UnhookFn s_Unhook = nullptr;
DestroyFn s_Destroy = nullptr;
PostFn s_Post = nullptr;
LookupFn s_Lookup = nullptr;
ExitThreadFn s_ExitThread = nullptr;
WithdrawFn s_WithdrawSuspendResume = nullptr;
WithdrawFn s_WithdrawSetting = nullptr;
WithdrawFn s_WithdrawSession = nullptr;

BOOL WINAPI RecordingUnhook(HHOOK hook) {
    Report("UnhookWindowsHookEx\n");
    return s_Unhook(hook);
}

BOOL WINAPI RecordingDestroy(HWND window) {
    Report("DestroyWindow\n");
    return s_Destroy(window);
}

BOOL WINAPI RecordingPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (s_Exiting.load()) Report("PostMessageW\n");
    return s_Post(window, message, wParam, lParam);
}

void WINAPI RecordingExitThread(HMODULE module, DWORD code) {
    Report("FreeLibraryAndExitThread\n");
    s_ExitThread(module, code);
}

BOOL WINAPI RecordingWithdrawSuspendResume(void* handle) {
    Report("UnregisterSuspendResumeNotification\n");
    return s_WithdrawSuspendResume(handle);
}

BOOL WINAPI RecordingWithdrawSetting(void* handle) {
    Report("UnregisterPowerSettingNotification\n");
    return s_WithdrawSetting(handle);
}

BOOL WINAPI RecordingWithdrawSession(void* window) {
    Report("WTSUnRegisterSessionNotification\n");
    return s_WithdrawSession(window);
}

// The withdrawals the DLL looks up at run time: handed their recorders.
FARPROC WINAPI RecordingLookup(HMODULE module, LPCSTR name) {
    const FARPROC real = s_Lookup(module, name);
    if (real == nullptr || reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF) return real;
    struct SRecorded {
        const char* m_Name;
        WithdrawFn* m_Real;
        WithdrawFn m_Recorder;
    };
    const SRecorded recorded[] = {
        {"UnregisterSuspendResumeNotification", &s_WithdrawSuspendResume, &RecordingWithdrawSuspendResume},
        {"UnregisterPowerSettingNotification", &s_WithdrawSetting, &RecordingWithdrawSetting},
        {"WTSUnRegisterSessionNotification", &s_WithdrawSession, &RecordingWithdrawSession},
    };
    for (const SRecorded& r : recorded) {
        if (std::strcmp(name, r.m_Name) != 0) continue;
        *r.m_Real = FunctionCast<WithdrawFn>(real);
        return FunctionCast<FARPROC>(r.m_Recorder);
    }
    return real;
}

void OSPM_CALL Hear(unsigned int kind, unsigned long, void*) {
    if (s_Exiting.load()) {
        Report("callback\n");
        return;
    }
    if (kind == OSPM_EVENT_SUSPEND) ++s_Heard;
    if (s_ExitInCallback.load()) {
        s_Exiting.store(true);
        ExitProcess(11);
    }
}

// The library thread's top-level window in this process (other processes
// may have theirs).
HWND OwnLibraryWindow() {
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, nullptr, L"OSPowerMgr")) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId()) return window;
    }
    return nullptr;
}

// Routes the DLL's import of `function` through `recorder`; false when the
// DLL does not import it.
template <typename Function>
bool Route(HMODULE dll, const char* library, const char* function, Function recorder,
           Function& real) {
    real = FunctionCast<Function>(
        ImportPatch_Replace(dll, library, function, FunctionCast<FARPROC>(recorder)));
    return real != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool returns = std::strcmp(argv[2], "return") == 0;
    const bool exitsProcess = std::strcmp(argv[2], "exit-process") == 0;
    s_ExitInCallback.store(std::strcmp(argv[2], "exit-in-callback") == 0);
    if (!returns && !exitsProcess && !s_ExitInCallback.load()) return 2;
    s_Report = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s_Report == INVALID_HANDLE_VALUE) return 2;
    const HMODULE dll = GetModuleHandleW(L"OSPowerMgr.dll");
    if (dll == nullptr || !Route(dll, "user32.dll", "UnhookWindowsHookEx", &RecordingUnhook, s_Unhook) ||
        !Route(dll, "user32.dll", "DestroyWindow", &RecordingDestroy, s_Destroy) ||
        !Route(dll, "user32.dll", "PostMessageW", &RecordingPost, s_Post) ||
        !Route(dll, "kernel32.dll", "GetProcAddress", &RecordingLookup, s_Lookup) ||
        !Route(dll, "kernel32.dll", "FreeLibraryAndExitThread", &RecordingExitThread, s_ExitThread)) {
        return 2;
    }
    // Every kind: each registration of the library thread is in place.
    OSPM_Subscription* subscription = OSPM_Subscribe(OSPM_EVENTS_ALL | OSPM_ON_LIBRARY_THREAD, &Hear, nullptr);
    const HWND window = OwnLibraryWindow();
    if (subscription == nullptr || window == nullptr) return 2;
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_POWERBROADCAST, 4, 0, SMTO_NORMAL, 10000, &answer);
    if (s_Heard.load() != 1) return 2;
    s_Exiting.store(true);
    if (exitsProcess) ExitProcess(9);
    return 7;  // the subscription is never withdrawn
}
