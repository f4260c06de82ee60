// SPDX-License-Identifier: MIT
// The subscription tests' platform seam on the real Win32, through the hook
// shim.
#include "SubscriptionPlatform.h"

#include <string>

#include "Deadline.h"
#include "HookShimControl.h"
#include "WindowThread.h"

namespace PowerTest {
namespace {

// A second window of the calling thread; it goes with the thread.
struct SOtherWindow {
    HWND m_Window = nullptr;
    ~SOtherWindow() {
        if (m_Window != nullptr) DestroyWindow(m_Window);
    }
};
thread_local SOtherWindow t_Other;

}  // namespace

std::vector<SSettingRecord> SettingRegistrations() {
    std::vector<SSettingRecord> records;
    for (const SSettingRegistration& r : HookShim_SettingRegistrations()) {
        records.push_back({r.m_Window, r.m_Setting, r.m_Handle, r.m_Withdrawn, r.m_Flags});
    }
    return records;
}

std::vector<SSessionRecord> SessionRegistrations() {
    std::vector<SSessionRecord> records;
    for (const SSessionRegistration& r : HookShim_SessionRegistrations()) {
        records.push_back({r.m_Window, r.m_Flags, r.m_Withdrawn});
    }
    return records;
}

int StrayNotifyWithdrawals() { return HookShim_StrayNotifyWithdrawals(); }

HWND LibraryWindowOn(DWORD thread) {
    HWND found = nullptr;
    for (HWND window : HookShim_CreatedWindows()) {
        if (IsWindow(window) && GetWindowThreadProcessId(window, nullptr) == thread) found = window;
    }
    return found;
}

SLibraryWindows LibraryThreadWindows() {
    SLibraryWindows found = {nullptr, nullptr, 0};
    for (HWND window : HookShim_CreatedWindows()) {
        wchar_t title[32] = {};
        if (!IsWindow(window) || GetWindowTextW(window, title, 32) == 0) continue;
        if (std::wstring(title) != L"OSPowerMgr") continue;
        const bool popup = (GetWindowLongW(window, GWL_STYLE) & WS_POPUP) != 0;
        (popup ? found.m_TopLevel : found.m_MessageOnly) = window;
        found.m_Thread = GetWindowThreadProcessId(window, nullptr);
    }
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

HWND OtherTestWindow() {
    if (t_Other.m_Window == nullptr) {
        t_Other.m_Window = CreateWindowExW(0, WindowThreadClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                           nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    return t_Other.m_Window;
}

LRESULT SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(window, message, wParam, lParam);
}

void HandlePostedMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

void HideSuspendResumeOnly(bool hide) { HookShim_HideSuspendResumeOnly(hide); }

void HideNotificationCalls(bool hide) { HookShim_HideSuspendResume(hide); }

void RefusePowerSetting(const GUID* setting) { HookShim_RefusePowerSetting(setting); }

void DuringSettingRegistration(SettingAction action, void* context) {
    HookShim_DuringSettingRegistration(action, context);
}

void SetPowerStatus(const SYSTEM_POWER_STATUS* status) {
    SYSTEM_POWER_STATUS none = {};
    HookShim_SetPowerStatus(status != nullptr ? *status : none, status == nullptr);
}

void ResetNotifyPlatform() { HookShim_ResetNotify(); }

size_t GetMessageHooksOn(DWORD thread) { return HookShim_LiveHooksOn(thread, WH_GETMESSAGE); }

std::vector<SLibraryLoad> LibraryLoads() {
    std::vector<SLibraryLoad> loads;
    for (const SShimLibraryLoad& r : HookShim_LibraryLoads()) {
        loads.push_back({r.m_Name, r.m_Flags, r.m_Extended, r.m_Loaded});
    }
    return loads;
}

void RefuseSystem32Search(bool refuse) { HookShim_RefuseSystem32Search(refuse); }
void FailSystem32Search(DWORD error) { HookShim_FailSystem32Search(error); }
void FailSessionRegistrations(int count) { HookShim_FailSessionRegistrations(count); }

DWORD OwnSession() {
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
}

}  // namespace PowerTest
