// Forced into the library's sources in the Windows test build only: routes
// the library's three hook calls through counting wrappers around the real
// user32 functions, so that tests can see which hooks the library holds and
// make an installation fail. Test code itself keeps the real functions.
#ifndef HOOKSHIM_H
#define HOOKSHIM_H

#include <windows.h>

HHOOK WINAPI HookShim_SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD thread);
LRESULT WINAPI HookShim_CallNextHookEx(HHOOK hook, int nCode, WPARAM wParam, LPARAM lParam);
BOOL WINAPI HookShim_UnhookWindowsHookEx(HHOOK hook);

#define SetWindowsHookExW HookShim_SetWindowsHookExW
#define CallNextHookEx HookShim_CallNextHookEx
#define UnhookWindowsHookEx HookShim_UnhookWindowsHookEx

#endif
