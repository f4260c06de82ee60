// SPDX-License-Identifier: MIT
// The test platform seam on the host Win32 layer.
#include "PowerTestSupport.h"

namespace PowerTest {

HWND TestWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5000)); }

LRESULT SendMessageTo(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam) {
    return HostWin32_SendMessage(thread == 0 ? GetCurrentThreadId() : thread, TestWindow(),
                                 message, wParam, lParam);
}

std::vector<HOOKPROC> HooksOf(DWORD thread) {
    std::vector<HOOKPROC> hooks(HostWin32_HooksOf(thread, nullptr, 0));
    hooks.resize(HostWin32_HooksOf(thread, hooks.data(), hooks.size()));
    return hooks;
}

size_t HookCount() { return HostWin32_HookCount(); }

void FailHookInstalls(int count) { HostWin32_FailHookInstalls(count); }

void FailWindowCreations(int count) { HostWin32_FailWindowCreations(count); }

int DispatchSentMessages() { return HostWin32_DispatchSentMessages(); }

size_t StrayPlatformCalls() {
    return HostWin32_StrayWindowCalls() + HostWin32_StrayWithdrawals() + HostWin32_StrayUnhooks();
}

}  // namespace PowerTest
