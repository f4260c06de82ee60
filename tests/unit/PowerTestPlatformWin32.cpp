// SPDX-License-Identifier: MIT
// The test platform seam on the real Win32: every test thread gets a
// message-only window, messages are sent to it with SendMessageW, and the
// hook shim reports the hooks the library holds.
#include <map>
#include <mutex>

#include "HookShimControl.h"
#include "PowerTestSupport.h"
#include "WindowThread.h"

namespace PowerTest {
namespace {

std::mutex g_Mutex;
std::map<DWORD, HWND> g_Windows;

// The window goes with its thread.
struct SThreadWindow {
    HWND m_Window = nullptr;
    ~SThreadWindow() {
        if (m_Window == nullptr) return;
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Windows.erase(GetCurrentThreadId());
        DestroyWindow(m_Window);
    }
};
thread_local SThreadWindow t_Window;

}  // namespace

HWND TestWindow() {
    if (t_Window.m_Window == nullptr) {
        t_Window.m_Window = CreateWindowExW(0, WindowThreadClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                            nullptr, GetModuleHandleW(nullptr), nullptr);
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Windows[GetCurrentThreadId()] = t_Window.m_Window;
    }
    return t_Window.m_Window;
}

LRESULT SendMessageTo(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND target = nullptr;
    if (thread == 0 || thread == GetCurrentThreadId()) {
        target = TestWindow();
    } else {
        std::lock_guard<std::mutex> lock(g_Mutex);
        auto it = g_Windows.find(thread);
        if (it != g_Windows.end()) target = it->second;
    }
    return target == nullptr ? 0 : SendMessageW(target, message, wParam, lParam);
}

std::vector<HOOKPROC> HooksOf(DWORD thread) {
    return std::vector<HOOKPROC>(HookShim_LiveHooksOn(thread), nullptr);
}

size_t HookCount() { return HookShim_LiveHooks(); }

void FailHookInstalls(int count) { HookShim_FailInstalls(count); }

void FailWindowCreations(int count) { HookShim_FailWindowCreations(count); }

int DispatchSentMessages() {
    // Peeking lets the system deliver the messages sent to this thread.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    return 0;
}

size_t StrayPlatformCalls() {
    return static_cast<size_t>(HookShim_StrayWindowCalls() + HookShim_StrayWithdrawals() +
                               HookShim_FailedUnhooks());
}

}  // namespace PowerTest
