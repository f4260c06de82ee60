/* SPDX-License-Identifier: MIT */
// What the parts of the host layer ask of each other. Not exported.
#ifndef HOSTWIN32INTERNAL_H
#define HOSTWIN32INTERNAL_H

#include "HostWin32.h"

// HostWin32.cpp hands these the handles and the module it does not know:
// each answers true when the handle or module is its own, with the result.
bool HostWin32Power_GetModuleHandle(LPCWSTR name, HMODULE* module);
bool HostWin32Power_GetProcAddress(HMODULE module, LPCSTR name, FARPROC* proc);
bool HostWin32Power_CloseHandle(HANDLE handle, BOOL* result);
bool HostWin32Sync_CloseHandle(HANDLE handle, BOOL* result);
bool HostWin32Sync_WaitForSingleObject(HANDLE handle, DWORD milliseconds, DWORD* result);
bool HostWin32Event_CloseHandle(HANDLE handle, BOOL* result);
bool HostWin32Event_WaitForSingleObject(HANDLE handle, DWORD milliseconds, DWORD* result);

// HostWin32Notify.cpp's part of GetProcAddress.
// user32's power-setting calls; NULL for any other name or while hidden.
FARPROC HostWin32Notify_User32Proc(const char* name);
// Whether the suspend/resume calls alone are hidden.
bool HostWin32Notify_SuspendResumeHidden();
// A window has gone (destroyed, or with its thread): the session and
// power-setting registrations made for it go with it, and a withdrawal
// naming them later names nothing live.
void HostWin32Notify_WindowGone(HWND window);
// A proc of a module LoadLibraryW gave; NULL for anything else.
FARPROC HostWin32Notify_ModuleProc(HMODULE module, const char* name);

// HostWin32Module.cpp's part of FreeLibrary: true when `module` is the
// library's own, with the result.
bool HostWin32Module_FreeLibrary(HMODULE module, BOOL* result);
// What FreeLibraryAndExitThread throws to end a thread CreateThread started;
// CreateThread's frame catches it.
struct SHostWin32ThreadExit {
    DWORD m_Code;
};

template <typename Function>
FARPROC HostWin32_AsFarProc(Function function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

#endif
