/* SPDX-License-Identifier: MIT */
// What tests see of the library's hook calls in the Windows test build.
#ifndef HOOKSHIMCONTROL_H
#define HOOKSHIMCONTROL_H

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// Hooks the library installed and has not removed, and the thread of each.
size_t HookShim_LiveHooks();
size_t HookShim_LiveHooksOn(DWORD thread, int kind = WH_CALLWNDPROC);
// The next `count` installations fail, as SetWindowsHookExW does, with
// ERROR_ACCESS_DENIED; the next `count` window creations, with
// ERROR_NOT_ENOUGH_QUOTA (as when the desktop's window quota is used up).
void HookShim_FailInstalls(int count);
void HookShim_FailWindowCreations(int count);
// Messages the library's hook procedure passed on so far.
long HookShim_PassedOn();
// What the last CallNextHookEx made by the library gave back.
LRESULT HookShim_LastPassedOnResult();
// UnhookWindowsHookEx calls made by the library that the platform refused.
int HookShim_FailedUnhooks();

// Windows the library created, oldest first (they may be gone since).
std::vector<HWND> HookShim_CreatedWindows();
// DestroyWindow and PostMessageW calls made by the library that named no
// live window of its own: one it never created, one it destroyed or posted
// WM_CLOSE to already, or one gone with its thread (on Windows the handle
// may name somebody else's window by then).
int HookShim_StrayWindowCalls();

// OpenThread refuses the library, as the system does where the access check
// fails (a thread that impersonates a client, say).
void HookShim_DenyOpenThread(bool deny);
// The library's next `count` DuplicateHandle calls fail.
void HookShim_FailDuplicateHandles(int count);

// RegisterSuspendResumeNotification as the library called it. Each call gets
// a handle of its own (Wine answers one fixed handle), so that tests can see
// which registration a withdrawal names.
struct SPowerRegistration {
    HWND m_Window;
    DWORD m_Flags;
    HPOWERNOTIFY m_Handle;  // what the library was given
    bool m_Withdrawn;
};
std::vector<SPowerRegistration> HookShim_PowerRegistrations();
// UnregisterSuspendResumeNotification calls naming no live registration.
int HookShim_StrayWithdrawals();
// The library finds none of user32's notification calls (suspend/resume and
// power settings), as before Windows Vista.
void HookShim_HideSuspendResume(bool hide);
// Power-setting and session-notification registrations as the library made
// them, oldest first; handles are the shim's own (Wine answers one fixed one).
struct SSettingRegistration {
    HWND m_Window;
    GUID m_Setting;
    DWORD m_Flags;
    HPOWERNOTIFY m_Handle;
    bool m_Withdrawn;
};
struct SSessionRegistration {
    HWND m_Window;
    DWORD m_Flags;
    bool m_Withdrawn;
};
std::vector<SSettingRegistration> HookShim_SettingRegistrations();
std::vector<SSessionRegistration> HookShim_SessionRegistrations();
// Withdrawals of either kind naming no live registration (also one whose
// window has gone with its thread: the handle may name another by now).
int HookShim_StrayNotifyWithdrawals();
// The library finds no power-setting calls; finds them but not the
// suspend/resume calls; is refused `setting` (null: nothing refused).
void HookShim_HidePowerSettings(bool hide);
void HookShim_HideSuspendResumeOnly(bool hide);
void HookShim_RefusePowerSetting(const GUID* setting);
// Runs `action` inside each power-setting registration the system accepted,
// before the library gets its handle (null: nothing).
typedef void (*HookShim_SettingAction)(HWND window, const GUID& setting, void* context);
void HookShim_DuringSettingRegistration(HookShim_SettingAction action, void* context);
// What the library's GetSystemPowerStatus answers: `status`; with
// `fails`, FALSE (ERROR_NOT_READY); after HookShim_RealPowerStatus, the
// system's answer.
void HookShim_SetPowerStatus(const SYSTEM_POWER_STATUS& status, bool fails);
void HookShim_RealPowerStatus();
// The library's LoadLibraryW and LoadLibraryExW calls, oldest first; and a
// LoadLibraryExW that refuses LOAD_LIBRARY_SEARCH_SYSTEM32 (error 87), as
// systems without KB2533623 do.
struct SShimLibraryLoad {
    std::wstring m_Name;
    DWORD m_Flags;
    bool m_Extended;
    bool m_Loaded;
};
std::vector<SShimLibraryLoad> HookShim_LibraryLoads();
void HookShim_RefuseSystem32Search(bool refuse);
// ... or fails with that flag with `error` (0: it does not).
void HookShim_FailSystem32Search(DWORD error);
// The next `count` session registrations fail with RPC_S_INVALID_BINDING,
// as early at logon (0 clears).
void HookShim_FailSessionRegistrations(int count);
// Forgets the registrations and loads above and restores this section's
// settings.
void HookShim_ResetNotify();

// The recording lookup itself, for a DLL built without the shim: patch its
// import of GetProcAddress to this, and its registrations show above.
FARPROC WINAPI HookShim_GetProcAddress(HMODULE module, LPCSTR name);

#endif
