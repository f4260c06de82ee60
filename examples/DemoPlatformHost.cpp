// SPDX-License-Identifier: MIT
// The demo on the host layer: its thread is its own window's thread.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "DemoPlatform.h"

void DemoPlatform_PlayHere(int cycles, bool everyKind);

bool DemoPlatform_PrepareThread(bool) { return true; }

void DemoPlatform_Broadcast(WPARAM eventCode) {
    HostWin32_SendMessage(GetCurrentThreadId(), nullptr, WM_POWERBROADCAST, eventCode, 0);
}

void DemoPlatform_SendToLibraryWindow(UINT message, WPARAM wParam, LPARAM lParam) {
    // The thread's only window is the library's.
    HWND window = nullptr;
    if (HostWin32_WindowsOf(GetCurrentThreadId(), &window, 1) == 0) return;
    HostWin32_SendMessage(GetCurrentThreadId(), window, message, wParam, lParam);
}

// The host layer has one session.
DWORD DemoPlatform_SessionId() { return 1; }

void DemoPlatform_PlayCycles(int cycles, bool everyKind) { DemoPlatform_PlayHere(cycles, everyKind); }

void DemoPlatform_TakeMessages() {
    HostWin32_PostQuit(GetCurrentThreadId());
    HostWin32_RunMessageLoop();
}

void DemoPlatform_RunUntilStopped() {}

const char* DemoPlatform_Now() {
    thread_local char s_Text[16];  // one per thread: the library thread prints too
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    std::snprintf(s_Text, sizeof s_Text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return s_Text;
}
