/* SPDX-License-Identifier: MIT */
// Inside the shim: what HookShim_GetProcAddress hands on to
// HookShimNotify.cpp.
#ifndef HOOKSHIMNOTIFY_H
#define HOOKSHIMNOTIFY_H

#include <windows.h>

// For the power-setting and session-notification names: sets `handled` and
// gives the recording wrapper, or null where the call is hidden (`hideAll`:
// user32's notification calls are all hidden). Other names: `handled` false.
FARPROC HookShimNotify_Wrap(LPCSTR name, FARPROC real, bool hideAll, bool& handled);
// Whether the suspend/resume calls alone are hidden.
bool HookShimNotify_SuspendResumeHidden();

#endif
