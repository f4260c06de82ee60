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

#endif
