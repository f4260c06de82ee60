/* SPDX-License-Identifier: MIT */
// The hooked thread's notification window. On systems with modern standby
// (Windows 8 and later) the system sends its suspend and resume events only
// to windows registered with RegisterSuspendResumeNotification, and a thread
// without a top-level window hears no broadcast at all. A message-only
// window of ours, registered that way, makes those events pass the thread's
// hook like any other power broadcast.
#ifndef POWERNOTIFYWINDOW_H
#define POWERNOTIFYWINDOW_H

#include "OSPowerMgrPlatform.h"
#include "PowerEventThread.h"

struct SPowerReason;

// Creates `thread`'s window on the calling thread (the one `thread` stands
// for) and registers it for suspend and resume, and for what the
// subscriptions use. Without any call that the window serves, or when a step
// fails, nothing is left behind and the hook works as before; the answer is
// false when a step failed, and `reason` (if any) says which. `name` is the
// window's title (null for none); `className` and `instance` its class (by
// default the system's STATIC).
bool PowerNotify_Attach(SPowerEventThread& thread, LPCWSTR name = nullptr,
                        LPCWSTR className = L"STATIC", HINSTANCE instance = nullptr,
                        SPowerReason* reason = nullptr) noexcept;

// Withdraws the registration and takes the window away: destroyed at once
// when `destroyHere` (on its own thread, outside DllMain); otherwise closed
// by a posted WM_CLOSE once its thread handles messages. After the thread
// has ended the window is gone already, and its handle is not touched again.
void PowerNotify_Detach(SPowerEventThread& thread, bool destroyHere, bool threadEnded) noexcept;

#endif
