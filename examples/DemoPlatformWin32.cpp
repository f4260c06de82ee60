// The demo on Windows: a hidden top-level window, so that the system's
// WM_POWERBROADCAST reaches this thread, and a message loop.
#include <cstdio>
#include <thread>

#include "DemoPlatform.h"

void DemoPlatform_PlayCyclesHere(int cycles);

namespace {

DWORD s_MainThread = 0;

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

bool DemoPlatform_CreateWindow() {
    s_MainThread = GetCurrentThreadId();
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DemoWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OSPowerMgrDemo";
    if (RegisterClassW(&windowClass) == 0) return false;
    // Never shown: top-level windows receive the broadcast all the same.
    return CreateWindowExW(0, windowClass.lpszClassName, L"OSPowerMgr demo", WS_OVERLAPPEDWINDOW,
                           CW_USEDEFAULT, CW_USEDEFAULT, 200, 100, nullptr, nullptr,
                           windowClass.hInstance, nullptr) != nullptr;
}

void DemoPlatform_Broadcast(WPARAM eventCode) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, eventCode, 0, SMTO_NORMAL, 5000,
                        &result);
}

void DemoPlatform_PlayCycles(int cycles) {
    // The system broadcasts from elsewhere while the window thread pumps.
    std::thread player([cycles] {
        DemoPlatform_PlayCyclesHere(cycles);
        PostThreadMessageW(s_MainThread, WM_QUIT, 0, 0);
    });
    RunMessageLoop();
    player.join();
}

void DemoPlatform_RunUntilStopped() {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    RunMessageLoop();
}

const char* DemoPlatform_Now() {
    static char s_Text[16];
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::snprintf(s_Text, sizeof s_Text, "%02u:%02u:%02u.%03u", now.wHour, now.wMinute,
                  now.wSecond, now.wMilliseconds);
    return s_Text;
}
