// SPDX-License-Identifier: MIT
// The demo on Windows: a hidden top-level window, so that the system's
// WM_POWERBROADCAST reaches this thread, or none (the library's own
// registered window hears the events), and a message loop.
#include <cstdio>
#include <thread>

#include "DemoPlatform.h"

void DemoPlatform_PlayHere(int cycles, bool everyKind);

namespace {

DWORD s_MainThread = 0;
bool s_TopLevelWindow = true;
HWND s_DemoWindow = nullptr;

LRESULT CALLBACK DemoWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_POWERBROADCAST) return TRUE;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

BOOL WINAPI OnConsoleControl(DWORD) {
    PostThreadMessageW(s_MainThread, WM_QUIT, 0, 0);
    return TRUE;
}

void RunMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

bool DemoPlatform_PrepareThread(bool topLevelWindow) {
    s_MainThread = GetCurrentThreadId();
    s_TopLevelWindow = topLevelWindow;
    if (!topLevelWindow) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
        return true;
    }
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DemoWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OSPowerMgrDemo";
    if (RegisterClassW(&windowClass) == 0) return false;
    // Never shown: top-level windows receive the broadcast all the same.
    s_DemoWindow = CreateWindowExW(0, windowClass.lpszClassName, L"OSPowerMgr demo",
                                   WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200, 100,
                                   nullptr, nullptr, windowClass.hInstance, nullptr);
    return s_DemoWindow != nullptr;
}

void DemoPlatform_Broadcast(WPARAM eventCode) {
    DWORD_PTR result = 0;
    if (s_TopLevelWindow) {
        // Our window alone, as the system's broadcast reaches it: HWND_BROADCAST
        // would tell every program on the desktop that the system suspends.
        SendMessageTimeoutW(s_DemoWindow, WM_POWERBROADCAST, eventCode, 0, SMTO_NORMAL, 5000,
                            &result);
        return;
    }
    // Where the system sends to registered windows only (modern standby).
    DemoPlatform_SendToLibraryWindow(WM_POWERBROADCAST, eventCode, 0);
}

void DemoPlatform_SendToLibraryWindow(UINT message, WPARAM wParam, LPARAM lParam) {
    // The main thread's message-only windows: the library's is among them.
    DWORD_PTR result = 0;
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
        if (GetWindowThreadProcessId(window, nullptr) != s_MainThread) continue;
        SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 5000, &result);
    }
}

DWORD DemoPlatform_SessionId() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

void DemoPlatform_PlayCycles(int cycles, bool everyKind) {
    // The system broadcasts from elsewhere while the window thread pumps.
    std::thread player([cycles, everyKind] {
        DemoPlatform_PlayHere(cycles, everyKind);
        PostThreadMessageW(s_MainThread, WM_QUIT, 0, 0);
    });
    RunMessageLoop();
    player.join();
}

void DemoPlatform_TakeMessages() {}

void DemoPlatform_RunUntilStopped() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    RunMessageLoop();
}

const char* DemoPlatform_Now() {
    thread_local char s_Text[16];  // one per thread: the library thread prints too
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::snprintf(s_Text, sizeof s_Text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute,
                  now.wSecond, now.wMilliseconds);
    return s_Text;
}
