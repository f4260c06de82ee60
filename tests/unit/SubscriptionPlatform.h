/* SPDX-License-Identifier: MIT */
// What the subscription tests see of the platform: the library's window and
// its registrations, the power status the system reports, and calls that can
// be taken away. On the host layer here, through the hook shim on Win32.
#ifndef SUBSCRIPTIONPLATFORM_H
#define SUBSCRIPTIONPLATFORM_H

#include <string>
#include <vector>

#include <OSPowerMgrPlatform.h>

namespace PowerTest {

struct SSettingRecord {
    HWND m_Window;
    GUID m_Setting;
    HPOWERNOTIFY m_Handle;  // what the library was given
    bool m_Withdrawn;
    DWORD m_Flags;  // DEVICE_NOTIFY_WINDOW_HANDLE or _SERVICE_HANDLE
};
struct SSessionRecord {
    HWND m_Window;
    DWORD m_Flags;
    bool m_Withdrawn;
};

// Every registration the library made so far, oldest first.
std::vector<SSettingRecord> SettingRegistrations();
std::vector<SSessionRecord> SessionRegistrations();
// Power-setting withdrawals naming no live registration, and session
// withdrawals naming no registered window.
int StrayNotifyWithdrawals();

// The library's window on `thread`, null when it has none.
HWND LibraryWindowOn(DWORD thread);
// A second window of the calling thread, beside TestWindow().
HWND OtherTestWindow();
// Sends to `window`, which belongs to the calling thread.
LRESULT SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The library thread's two windows (null when there are none): the
// message-only one its registrations are made for, and the hidden
// top-level one; and the thread that owns them.
struct SLibraryWindows {
    HWND m_MessageOnly;
    HWND m_TopLevel;
    DWORD m_Thread;
};
SLibraryWindows LibraryThreadWindows();
// Sends to a window of another thread, waiting until that thread has
// handled it; posts to it.
LRESULT SendAcross(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostAcross(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A handle of `thread` to wait on (null when it has ended and is gone),
// whether it is signalled, and its closing.
HANDLE OpenThreadToWait(DWORD thread);
bool HasEnded(HANDLE thread);
void CloseThreadHandle(HANDLE thread);

// Handles what was posted to the calling thread (a WM_CLOSE, say).
void HandlePostedMessages();

// The library finds the power-setting calls but no suspend/resume calls
// (Vista and 7); a setting that registration refuses (null: none).
void HideSuspendResumeOnly(bool hide);
// The library finds none of the notification calls (before Vista): it
// makes no message-only window for the hooked thread.
void HideNotificationCalls(bool hide);
void RefusePowerSetting(const GUID* setting);
// Runs `action` inside each accepted power-setting registration, on the
// registering thread, before the library has its handle: as a system that
// sends the current value at once (null: nothing).
typedef void (*SettingAction)(HWND window, const GUID& setting, void* context);
void DuringSettingRegistration(SettingAction action, void* context);
// What GetSystemPowerStatus answers as the library calls it; null: it fails.
void SetPowerStatus(const SYSTEM_POWER_STATUS* status);
// Back to the real platform, registrations forgotten.
void ResetNotifyPlatform();

// ---- posted session changes, sessions, the loader ----
// The WH_GETMESSAGE hooks the library holds on `thread`.
size_t GetMessageHooksOn(DWORD thread);
// Every LoadLibraryW and LoadLibraryExW call the library made since the
// last ResetNotifyPlatform, oldest first.
struct SLibraryLoad {
    std::wstring m_Name;
    DWORD m_Flags;
    bool m_Extended;  // LoadLibraryExW
    bool m_Loaded;
};
std::vector<SLibraryLoad> LibraryLoads();
// LoadLibraryExW refuses LOAD_LIBRARY_SEARCH_SYSTEM32 for the library, as
// systems without KB2533623 do; or fails with that flag with `error`, as
// for any other reason (0: it does not).
void RefuseSystem32Search(bool refuse);
void FailSystem32Search(DWORD error);
// The next `count` session registrations fail as early at logon, before the
// Remote Desktop services run (RPC_S_INVALID_BINDING).
void FailSessionRegistrations(int count);
// The calling process's session, as the system gives it.
DWORD OwnSession();

}  // namespace PowerTest

#endif
