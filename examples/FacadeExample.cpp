// SPDX-License-Identifier: MIT
// The original C++ interface: a plain callback told of sleep and wake, for
// clients built with the same compiler as the DLL.
#include <windows.h>

#include <cstdio>

#include <OSPowerMgr.h>

namespace {

void OnPower(_OS_POWERMMGR_STATUS_TYPE status, unsigned long eventCode) {
    if (status == OS_POWERMMGR_STATUS_HIBERNATION) {
        std::printf("going to sleep (event code %lu): saving the work\n", eventCode);
    } else {
        std::printf("woke up (event code %lu): reconnecting\n", eventCode);
    }
    std::fflush(stdout);
}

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
    windowClass.lpszClassName = L"OSPowerMgrFacadeExample";
    if (RegisterClassW(&windowClass) == 0) return 1;
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Facade example",
                                        WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200,
                                        100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) return 1;

    // On the GUI thread, once its windows exist:
    COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OnPower);
    std::printf("waiting for the system to sleep and resume; Ctrl+C stops\n");
    std::fflush(stdout);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // ... and before that thread ends, or the DLL is unloaded:
    COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OnPower);
    return 0;
}
