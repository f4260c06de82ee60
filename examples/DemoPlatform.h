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
// Plays `cycles` sleep and resume cycles from another thread while this
// thread handles messages, then returns.
void DemoPlatform_PlayCycles(int cycles);
// Handles messages until the user stops the program (Ctrl+C).
void DemoPlatform_RunUntilStopped();
// Local time as "HH:MM:SS.mmm".
const char* DemoPlatform_Now();

#endif
