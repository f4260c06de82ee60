// What tests see of the library's hook calls in the Windows test build.
#ifndef HOOKSHIMCONTROL_H
#define HOOKSHIMCONTROL_H

#include <windows.h>

#include <cstddef>

// Hooks the library installed and has not removed, and the thread of each.
size_t HookShim_LiveHooks();
size_t HookShim_LiveHooksOn(DWORD thread);
// The next `count` installations fail, as SetWindowsHookExW does.
void HookShim_FailInstalls(int count);
// Messages the library's hook procedure passed on so far.
long HookShim_PassedOn();
// What the last CallNextHookEx made by the library gave back.
LRESULT HookShim_LastPassedOnResult();
// UnhookWindowsHookEx calls made by the library that the platform refused.
int HookShim_FailedUnhooks();

#endif
