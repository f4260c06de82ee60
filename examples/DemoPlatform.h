// What the demo needs of the platform: a thread whose windows receive the
// system's power broadcasts, and a way to play a sleep and resume cycle.
#ifndef DEMOPLATFORM_H
#define DEMOPLATFORM_H

#include <OSPowerMgrPlatform.h>

// Gives the calling thread a (hidden) top-level window; false on failure.
bool DemoPlatform_CreateWindow();
// Sends WM_POWERBROADCAST with this code as the system does.
void DemoPlatform_Broadcast(WPARAM eventCode);
// Plays `cycles` sleep and resume cycles from another thread while this
// thread handles messages, then returns.
void DemoPlatform_PlayCycles(int cycles);
// Handles messages until the user stops the program (Ctrl+C).
void DemoPlatform_RunUntilStopped();
// Local time as "HH:MM:SS.mmm".
const char* DemoPlatform_Now();

#endif
