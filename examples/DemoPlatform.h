/* SPDX-License-Identifier: MIT */
// What the demo needs of the platform: a thread that hears the system's
// power events, and a way to play a sleep and resume cycle.
#ifndef DEMOPLATFORM_H
#define DEMOPLATFORM_H

#include <OSPowerMgrPlatform.h>

// Gives the calling thread a (hidden) top-level window, or with false only
// a message queue; false on failure.
bool DemoPlatform_PrepareThread(bool topLevelWindow);
// Sends WM_POWERBROADCAST with this code to the demo's own windows only, as
// the system's events would reach them: its hidden top-level window, or
// without one the thread's registered (message-only) windows. Never to
// other programs' windows: they would take it for a real suspend.
void DemoPlatform_Broadcast(WPARAM eventCode);
// Sends to the library's own (message-only) window, as the system sends
// the notifications it is registered for.
void DemoPlatform_SendToLibraryWindow(UINT message, WPARAM wParam, LPARAM lParam);
// This process's session, as the session notifications name it.
DWORD DemoPlatform_SessionId();
// Plays `cycles` sleep and resume cycles, and with `everyKind` (the C
// interface's subscription: played with OSPM_SimulateEvent) a change of each
// other kind too, from another thread while this thread handles messages,
// then returns.
void DemoPlatform_PlayCycles(int cycles, bool everyKind);
// After a played event: the thread that hears it takes it. On the host the
// player is the demo's thread, which handles its messages now; on Windows
// its loop runs meanwhile, and this does nothing.
void DemoPlatform_TakeMessages();
// Handles messages until the user stops the program (Ctrl+C).
void DemoPlatform_RunUntilStopped();
// Local time as "HH:MM:SS.mmm".
const char* DemoPlatform_Now();

#endif
