// SPDX-License-Identifier: MIT
// The subscription tests' platform seam on the host layer.
#include <algorithm>
#include <cstdint>

#include "SubscriptionPlatform.h"

#include "Deadline.h"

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
    // The other thread may be stuck (a callback of its own waiting on this
    // one, say): bounded, and named.
    CDeadline deadline("the thread of a window handled a message sent to it");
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

void HideSuspendResumeOnly(bool hide) { HostWin32_HideSuspendResumeOnly(hide ? TRUE : FALSE); }

void HideNotificationCalls(bool hide) { HostWin32_HideSuspendResumeNotification(hide ? TRUE : FALSE); }

void RefusePowerSetting(const GUID* setting) { HostWin32_RefusePowerSetting(setting); }

namespace {
struct SHostAction {
    SettingAction m_Action = nullptr;
    void* m_Context = nullptr;
};
SHostAction s_HostAction;

void RunHostAction(HWND window, const GUID* setting, void*) {
    s_HostAction.m_Action(window, *setting, s_HostAction.m_Context);
}
}  // namespace

void DuringSettingRegistration(SettingAction action, void* context) {
    s_HostAction = {action, context};
    HostWin32_DuringPowerSettingRegistration(action != nullptr ? &RunHostAction : nullptr, nullptr);
}

void SetPowerStatus(const SYSTEM_POWER_STATUS* status) { HostWin32_SetSystemPowerStatus(status); }

void ResetNotifyPlatform() { HostWin32_ResetNotify(); }

size_t GetMessageHooksOn(DWORD thread) { return HostWin32_GetMessageHooksOf(thread, nullptr, 0); }

std::vector<SLibraryLoad> LibraryLoads() {
    std::vector<HOSTWIN32_LIBRARY_LOAD> all(HostWin32_LibraryLoads(nullptr, 0));
    all.resize(HostWin32_LibraryLoads(all.data(), all.size()));
    std::vector<SLibraryLoad> loads;
    for (const auto& r : all) loads.push_back({r.name, r.flags, r.extended != FALSE, r.loaded != FALSE});
    return loads;
}

void RefuseSystem32Search(bool refuse) { HostWin32_RefuseSystem32Search(refuse ? TRUE : FALSE); }
void FailSystem32Search(DWORD error) { HostWin32_FailSystem32Search(error); }
void FailSessionRegistrations(int count) { HostWin32_FailSessionRegistrations(count); }

DWORD OwnSession() {
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
}

}  // namespace PowerTest
