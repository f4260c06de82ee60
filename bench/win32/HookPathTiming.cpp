// SPDX-License-Identifier: MIT
// Timing of the message path on the real platform (run under Wine in CI):
// SendMessageW to a window of this thread, with our hook installed by a
// registration against the same thread with only a bare hook. The two sides
// alternate, round by round, in one run.
//   ospm_hook_timing [messages per round] [rounds]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <OSPowerMgr.h>

namespace {

LRESULT CALLBACK BareHook(int nCode, WPARAM wParam, LPARAM lParam) {
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

void OnPower(_OS_POWERMMGR_STATUS_TYPE, unsigned long) {}

HWND CreateTimingWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OSPowerMgrHookTiming";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, windowClass.lpszClassName, L"timing", WS_OVERLAPPEDWINDOW, 0, 0,
                           100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
}

// Nanoseconds for `count` ordinary messages sent to `window`.
double SendOrdinary(HWND window, int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) SendMessageW(window, WM_USER, 0, 0);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (messages <= 0 || rounds <= 0) return 2;
    HWND window = CreateTimingWindow();
    if (window == nullptr) return 1;

    double ours = 0;
    double bare = 0;
    for (int round = 0; round < rounds; ++round) {
        if (!COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OnPower)) return 1;
        ours += SendOrdinary(window, messages);
        COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OnPower);

        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, BareHook, nullptr, GetCurrentThreadId());
        if (hook == nullptr) return 1;
        bare += SendOrdinary(window, messages);
        UnhookWindowsHookEx(hook);
    }
    DestroyWindow(window);
    const double total = static_cast<double>(messages) * rounds;
    std::printf("ordinary message, SendMessageW: ours %.1f ns, bare hook %.1f ns, ratio %.3f\n",
                ours / total, bare / total, ours / bare);
    return 0;
}
