// SPDX-License-Identifier: MIT
#include "WindowThread.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

BOOL CALLBACK CollectOwnTopLevel(HWND window, LPARAM list) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

const UINT kRunWork = WM_APP + 1;

LRESULT CALLBACK WindowThreadProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunWork) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    if (message == WM_POWERBROADCAST) return TRUE;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

const wchar_t* WindowThreadClass() {
    static const wchar_t* const s_Name = [] {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = WindowThreadProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"OSPowerMgrWindowThread";
        RegisterClassW(&windowClass);
        return windowClass.lpszClassName;
    }();
    return s_Name;
}

CWindowThread::CWindowThread() {
    m_Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const wchar_t* windowClass = WindowThreadClass();
    m_Thread = std::thread([this, windowClass] {
        m_ThreadId = GetCurrentThreadId();
        m_TopLevel = CreateWindowExW(0, windowClass, L"top", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        m_MessageOnly = CreateWindowExW(0, windowClass, L"msg", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
        SetEvent(m_Ready);
        Main();
    });
    WaitForSingleObject(m_Ready, INFINITE);
}

CWindowThread::~CWindowThread() {
    PostThreadMessageW(m_ThreadId, WM_QUIT, 0, 0);
    m_Thread.join();
    CloseHandle(m_Ready);
}

void CWindowThread::Main() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyWindow(m_MessageOnly);
    DestroyWindow(m_TopLevel);
}

void CWindowThread::Run(const std::function<void()>& work) {
    SendMessageW(m_MessageOnly, kRunWork, 0, reinterpret_cast<LPARAM>(&work));
}

// Not HWND_BROADCAST itself: other test programs running meanwhile would
// hear it, and under load one of them that answers late makes the send time
// out while this process's windows still have the message queued, heard
// after the test has looked. The system's broadcast reaches every top-level
// window (child windows and message-only ones not); those of this process
// are what a test can see, and each is waited for until it has answered.
void BroadcastPower(WPARAM eventCode) {
    std::vector<HWND> windows;
    EnumWindows(CollectOwnTopLevel, reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows) {
        if ((GetWindowLongW(window, GWL_STYLE) & (WS_POPUP | WS_CHILD)) == WS_CHILD) continue;
        DWORD_PTR result = 0;
        const DWORD kAnswerLimitMs = 60000;  // a hang, not a slow machine
        if (SendMessageTimeoutW(window, WM_POWERBROADCAST, eventCode, 0, SMTO_NORMAL, kAnswerLimitMs,
                                &result) == 0 &&
            IsWindow(window)) {
            ADD_FAILURE() << "a window of thread " << GetWindowThreadProcessId(window, nullptr)
                          << " did not answer the power broadcast " << eventCode << " within "
                          << kAnswerLimitMs << " ms";
        }
    }
}
