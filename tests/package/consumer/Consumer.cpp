// SPDX-License-Identifier: MIT
// Registers a callback, delivers a sleep and a resume to a window of this
// thread and checks that each was heard once; then withdraws. Exits 0 on
// success, 1 with a message otherwise.
#include <cstdio>

#include <OSPowerMgr.h>
#include <OSPowerMgrPlatform.h>

namespace {

int s_Sleeps = 0;
int s_Wakeups = 0;

void OnPower(_OS_POWERMMGR_STATUS_TYPE status, unsigned long) {
    if (status == OS_POWERMMGR_STATUS_HIBERNATION) {
        ++s_Sleeps;
    } else {
        ++s_Wakeups;
    }
}

#if defined(_WIN32)
// A message-only window: messages sent to it run this thread's hooks.
HWND CreateConsumerWindow() {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OSPowerMgrConsumer";
    if (RegisterClassW(&windowClass) == 0) return nullptr;
    return CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, windowClass.hInstance, nullptr);
}

void SendPower(HWND window, WPARAM eventCode) {
    SendMessageW(window, WM_POWERBROADCAST, eventCode, 0);
}
#else
// The host layer needs no window object: a thread and a handle value do.
HWND CreateConsumerWindow() { return reinterpret_cast<HWND>(1); }

void SendPower(HWND window, WPARAM eventCode) {
    HostWin32_SendMessage(GetCurrentThreadId(), window, WM_POWERBROADCAST, eventCode, 0);
}
#endif

bool Expect(bool condition, const char* what) {
    if (!condition) std::fprintf(stderr, "consumer: %s\n", what);
    return condition;
}

}  // namespace

int main() {
    const HWND window = CreateConsumerWindow();
    if (!Expect(window != nullptr, "no window")) return 1;
    if (!Expect(COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(OnPower), "register failed")) {
        return 1;
    }
    SendPower(window, 4);   // PBT_APMSUSPEND
    SendPower(window, 18);  // PBT_APMRESUMEAUTOMATIC
    COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(OnPower);
    SendPower(window, 4);  // after the withdrawal: nobody hears it

    bool ok = Expect(s_Sleeps == 1, "the sleep was not heard exactly once");
    ok = Expect(s_Wakeups == 1, "the resume was not heard exactly once") && ok;
    if (ok) std::printf("consumer: heard one sleep and one resume\n");
    return ok ? 0 : 1;
}
