// The subscription tests' platform seam on the host layer.
#include <algorithm>
#include <cstdint>

#include "SubscriptionPlatform.h"

namespace PowerTest {

std::vector<SSettingRecord> SettingRegistrations() {
    std::vector<HOSTWIN32_SETTING_REGISTRATION> all(HostWin32_SettingRegistrations(nullptr, 0));
    all.resize(HostWin32_SettingRegistrations(all.data(), all.size()));
    std::vector<SSettingRecord> records;
    for (const auto& r : all) records.push_back({r.window, r.setting, r.handle, r.withdrawn != FALSE, r.flags});
    return records;
}

std::vector<SSessionRecord> SessionRegistrations() {
    std::vector<HOSTWIN32_SESSION_REGISTRATION> all(HostWin32_SessionRegistrations(nullptr, 0));
    all.resize(HostWin32_SessionRegistrations(all.data(), all.size()));
    std::vector<SSessionRecord> records;
    for (const auto& r : all) records.push_back({r.window, r.flags, r.withdrawn != FALSE});
    return records;
}

int StrayNotifyWithdrawals() { return HostWin32_StrayNotifyWithdrawals(); }

HWND LibraryWindowOn(DWORD thread) {
    HWND window = nullptr;
    return HostWin32_WindowsOf(thread, &window, 1) == 1 ? window : nullptr;
}

SLibraryWindows LibraryThreadWindows() {
    SLibraryWindows found = {FindWindowExW(HWND_MESSAGE, nullptr, nullptr, L"OSPowerMgr"),
                             FindWindowExW(nullptr, nullptr, nullptr, L"OSPowerMgr"), 0};
    const HWND either = found.m_TopLevel != nullptr ? found.m_TopLevel : found.m_MessageOnly;
    if (either != nullptr) found.m_Thread = GetWindowThreadProcessId(either, nullptr);
    return found;
}

LRESULT SendAcross(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(window, message, wParam, lParam);
}

void PostAcross(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    PostMessageW(window, message, wParam, lParam);
}

HANDLE OpenThreadToWait(DWORD thread) { return OpenThread(SYNCHRONIZE, FALSE, thread); }

bool HasEnded(HANDLE thread) {
    return thread == nullptr || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

void CloseThreadHandle(HANDLE thread) {
    if (thread != nullptr) CloseHandle(thread);
}

HWND OtherTestWindow() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5001)); }

LRESULT SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return HostWin32_SendMessage(GetCurrentThreadId(), window, message, wParam, lParam);
}

void HandlePostedMessages() {
    HostWin32_PostQuit(GetCurrentThreadId());
    HostWin32_RunMessageLoop();
}

void HidePowerSettingCalls(bool hide) { HostWin32_HidePowerSettingNotification(hide ? TRUE : FALSE); }

void HideSuspendResumeOnly(bool hide) { HostWin32_HideSuspendResumeOnly(hide ? TRUE : FALSE); }

void RefusePowerSetting(const GUID* setting) { HostWin32_RefusePowerSetting(setting); }

void SetPowerStatus(const SYSTEM_POWER_STATUS* status) { HostWin32_SetSystemPowerStatus(status); }

void ResetNotifyPlatform() { HostWin32_ResetNotify(); }

}  // namespace PowerTest
