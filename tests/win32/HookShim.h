/* SPDX-License-Identifier: MIT */
// Forced into the library's sources in the Windows test build only: routes
// the library's hook calls, its window creation, its power status and its
// run-time lookup of the notification calls through recording wrappers around
// the real functions, so that tests can see which hooks, windows and
// notification registrations the library holds and which window calls name
// none of its windows, make an installation or a thread handle fail and hide
// the notification calls; likewise its keep-awake calls (HookShimKeepAwake.h).
// Test code itself keeps the real functions.
#ifndef HOOKSHIM_H
#define HOOKSHIM_H

#include <windows.h>

HHOOK WINAPI HookShim_SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD thread);
LRESULT WINAPI HookShim_CallNextHookEx(HHOOK hook, int nCode, WPARAM wParam, LPARAM lParam);
BOOL WINAPI HookShim_UnhookWindowsHookEx(HHOOK hook);
HWND WINAPI HookShim_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName,
                                     DWORD style, int x, int y, int width, int height, HWND parent,
                                     HMENU menu, HINSTANCE instance, LPVOID param);
FARPROC WINAPI HookShim_GetProcAddress(HMODULE module, LPCSTR name);
BOOL WINAPI HookShim_GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status);
BOOL WINAPI HookShim_DestroyWindow(HWND window);
BOOL WINAPI HookShim_PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HANDLE WINAPI HookShim_OpenThread(DWORD access, BOOL inherit, DWORD thread);
BOOL WINAPI HookShim_DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                                     LPHANDLE target, DWORD access, BOOL inherit, DWORD options);
EXECUTION_STATE WINAPI HookShim_SetThreadExecutionState(EXECUTION_STATE flags);
BOOL WINAPI HookShim_CloseHandle(HANDLE handle);
HMODULE WINAPI HookShim_LoadLibraryW(LPCWSTR name);
HMODULE WINAPI HookShim_LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);

#define SetWindowsHookExW HookShim_SetWindowsHookExW
#define CallNextHookEx HookShim_CallNextHookEx
#define UnhookWindowsHookEx HookShim_UnhookWindowsHookEx
#define CreateWindowExW HookShim_CreateWindowExW
#define GetProcAddress HookShim_GetProcAddress
#define GetSystemPowerStatus HookShim_GetSystemPowerStatus
#define DestroyWindow HookShim_DestroyWindow
#define PostMessageW HookShim_PostMessageW
#define OpenThread HookShim_OpenThread
#define DuplicateHandle HookShim_DuplicateHandle
#define SetThreadExecutionState HookShim_SetThreadExecutionState
#define CloseHandle HookShim_CloseHandle
#define LoadLibraryW HookShim_LoadLibraryW
#define LoadLibraryExW HookShim_LoadLibraryExW

#endif
