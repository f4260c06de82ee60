// SPDX-License-Identifier: MIT
// A client that exits with its registration left in place. The calls that
// would undo a registration (taking the hook out, withdrawing the
// suspend/resume registration, destroying or closing the window) are routed
// through recorders that write their names to the report file; so are the
// client's own steps. At process exit the DLL must make none of those calls:
// the process is going, with its hooks and windows.
//
//   ospm_exit_with_registration REPORT-FILE
//
// Exit code 0 once it has registered and heard a suspend; 2 when it could
// not set itself up.
#include <windows.h>

#include <cstring>

#include <OSPowerMgr.h>

#include "ImportPatch.h"

namespace {

HANDLE s_Report = INVALID_HANDLE_VALUE;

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
using UnregisterFn = BOOL(WINAPI*)(HPOWERNOTIFY);

UnhookFn s_Unhook = nullptr;
DestroyFn s_Destroy = nullptr;
PostFn s_Post = nullptr;
LookupFn s_Lookup = nullptr;
UnregisterFn s_Unregister = nullptr;

BOOL WINAPI RecordingUnhook(HHOOK hook) {
    Report("UnhookWindowsHookEx\n");
    return s_Unhook(hook);
}

BOOL WINAPI RecordingDestroy(HWND window) {
    Report("DestroyWindow\n");
    return s_Destroy(window);
}

BOOL WINAPI RecordingPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Report("PostMessageW\n");
    return s_Post(window, message, wParam, lParam);
}

BOOL WINAPI RecordingUnregister(HPOWERNOTIFY handle) {
    Report("UnregisterSuspendResumeNotification\n");
    return s_Unregister(handle);
}

FARPROC WINAPI RecordingLookup(HMODULE module, LPCSTR name) {
    const FARPROC real = s_Lookup(module, name);
    if (real == nullptr || std::strcmp(name, "UnregisterSuspendResumeNotification") != 0) return real;
    s_Unregister = FunctionCast<UnregisterFn>(real);
    return FunctionCast<FARPROC>(&RecordingUnregister);
}

void OnPower(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    Report(status == OS_POWERMMGR_STATUS_HIBERNATION && code == 4 ? "heard 4\n" : "heard other\n");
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
    if (argc != 2) return 2;
    s_Report = CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s_Report == INVALID_HANDLE_VALUE) return 2;
    const HMODULE dll = GetModuleHandleW(L"OSPowerMgr.dll");
    if (dll == nullptr || !Route(dll, "user32.dll", "UnhookWindowsHookEx", &RecordingUnhook, s_Unhook) ||
        !Route(dll, "user32.dll", "DestroyWindow", &RecordingDestroy, s_Destroy) ||
        !Route(dll, "user32.dll", "PostMessageW", &RecordingPost, s_Post) ||
        !Route(dll, "kernel32.dll", "GetProcAddress", &RecordingLookup, s_Lookup)) {
        Report("cannot route the DLL's calls\n");
        return 2;
    }
    const HWND window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        nullptr, nullptr);
    if (window == nullptr || !COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OnPower)) {
        Report("cannot register\n");
        return 2;
    }
    SendMessageW(window, WM_POWERBROADCAST, 4, 0);
    Report("exiting\n");
    return 0;  // the registration is never withdrawn
}
