// SPDX-License-Identifier: MIT
// Quick start in C++: every kind of event, printed as it comes, through the
// header-only owner of a subscription. A hidden top-level window lets the
// system's broadcasts reach this thread; the callable runs in its message loop.
#include <windows.h>

#include <cstdio>

#include <OSPowerMgrC.hpp>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OSPowerMgrQuickStartCpp";
    if (RegisterClassW(&windowClass) == 0) return 1;
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Quick start",
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200,
                                        100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) return 1;

    ospm::Subscription subscription(OSPM_EVENTS_ALL, [](unsigned int kind, unsigned long value) {
        std::printf("event %u (value %lu)\n", kind, value);
        std::fflush(stdout);
    });
    if (!subscription) return 1;
    std::printf("waiting for events; Ctrl+C stops\n");
    std::fflush(stdout);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}  // the subscription is withdrawn here
