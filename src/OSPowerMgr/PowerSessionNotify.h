/* SPDX-License-Identifier: MIT */
// Session lock and unlock: the library's window registers with the terminal
// services API (wtsapi32, loaded when first needed) for this session's
// changes.
#ifndef POWERSESSIONNOTIFY_H
#define POWERSESSIONNOTIFY_H

#include "OSPowerMgrPlatform.h"
#include "PowerEventThread.h"

// Registers `window` for `thread` (null: nothing to register), and reads the
// process's session once. With the install guard held.
void PowerSession_Start(SPowerEventThread& thread, HWND window) noexcept;
// Withdraws the registration while the window still exists. At a dynamic
// unload nothing is called into wtsapi32 (its withdrawal may wait on the
// session service, and no library may be freed there): the window's
// registration ends with the window, and wtsapi32 stays loaded.
void PowerSession_Stop(SPowerEventThread& thread, bool windowAlive, bool atUnload) noexcept;
// Whether a session change of `session` concerns this process: its own
// session, or any while the process's session could not be read.
bool PowerSession_IsOwn(const SPowerEventThread& thread, unsigned long session) noexcept;

#endif
