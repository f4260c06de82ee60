/* SPDX-License-Identifier: MIT */
// Session changes that come posted. The documentation of
// WM_WTSSESSION_CHANGE does not say whether it is sent or posted, and a
// WH_CALLWNDPROC hook sees sent messages only. The library's own thread
// sees the posted ones in its message loop; on the hooked thread a
// WH_GETMESSAGE hook sees them as the thread's message loop takes them
// (PM_REMOVE only, so that a look with PM_NOREMOVE does not count twice).
// The hook exists only while a lock or unlock subscription does, so that the
// message path of other programs stays as it is. A hook belongs to the
// thread that installed it, so only the hooked thread installs it: a
// subscription made on another thread asks it to with a private message
// sent (without waiting) to the library's window, which the WH_CALLWNDPROC
// hook sees.
#ifndef POWERSESSIONPOSTED_H
#define POWERSESSIONPOSTED_H

#include "OSPowerMgrPlatform.h"
#include "PowerEventThread.h"

struct SPowerReason;

// The private request: its number shares the broadcast bit that the hook
// procedure always watches, so that asking costs the ordinary path nothing.
const UINT kPowerSessionPosted_Request = WM_APP + 0x200;

// With the install guard held: posted session changes are wanted for
// `window`, of `thread`; installs the hook here on that thread, or asks that
// thread to (nothing for a thread with a loop of ours).
void PowerSessionPosted_Start(SPowerEventThread& thread, HWND window) noexcept;
// With the install guard held: not wanted any more for session changes;
// the hook goes (left alone when its thread has ended: it went with it),
// unless simulated events still want it and `simulationToo` is false.
void PowerSessionPosted_Stop(SPowerEventThread& thread, bool threadAlive,
                             bool simulationToo) noexcept;
// With the install guard held, on `thread`'s own thread: the hook reads the
// simulated events posted there from now on; false when it cannot be made
// (`reason` says why).
bool PowerSessionPosted_KeepForSimulation(SPowerEventThread& thread, SPowerReason* reason) noexcept;
// On `thread`: the request arrived; installs the hook if it is still
// wanted and not installed yet.
void PowerSessionPosted_OnRequest(SPowerEventThread& thread) noexcept;

#endif
