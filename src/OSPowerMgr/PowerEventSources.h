/* SPDX-License-Identifier: MIT */
// What the subscriptions ask of the platform, counted per kind of event: the
// registrations of the library's window while any subscription wants them,
// and the reading of the hooked messages that become events.
#ifndef POWEREVENTSOURCES_H
#define POWEREVENTSOURCES_H

#include "OSPowerMgrPlatform.h"
#include "PowerEventThread.h"

// Bits the hook tests a message number against before it looks closer: the
// power broadcast and the session change share the first, the two
// end-session messages the second. A few other numbers share them and take
// the slower path for nothing.
const unsigned int kPowerSources_BroadcastBits = 0x200;
const unsigned int kPowerSources_EndSessionBits = 0x010;

// With the hook's install guard held: a subscription of `thread` to
// `events` comes or goes; registrations start with the first that wants a
// kind and end with the last.
// `windowAlive` false: the window's thread has ended, and nothing is
// withdrawn for its window (its handle may name another window by now).
void PowerSources_Add(SPowerEventThread& thread, unsigned int events) noexcept;
void PowerSources_Remove(SPowerEventThread& thread, unsigned int events, bool windowAlive) noexcept;
// With the install guard held: a new window of `thread` registers for what
// is in use; before the window goes, every registration is withdrawn (the
// counts stay, for a window made later).
void PowerSources_Attach(SPowerEventThread& thread, HWND window) noexcept;
void PowerSources_Detach(SPowerEventThread& thread, bool windowAlive, bool atUnload) noexcept;
// At a dynamic unload, after the detach: nobody subscribes any more.
void PowerSources_Forget(SPowerEventThread& thread) noexcept;

// Whether any subscription of `thread` exists, and the message-number bits
// to watch there.
bool PowerSources_Any(const SPowerEventThread& thread) noexcept;
unsigned int PowerSources_WatchedBits(const SPowerEventThread& thread) noexcept;

// On `thread`: posts the events `record` gives. Only messages sent (or
// posted, PowerSessionPosted.h) to its window count for power settings and
// session changes, and session changes only of the process's session
// (those a service forwards, m_Forwarded: of every session).
void PowerSources_OnMessage(SPowerEventThread& thread, const CWPSTRUCT& record) noexcept;

#endif
