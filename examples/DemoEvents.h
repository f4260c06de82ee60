/* SPDX-License-Identifier: MIT */
// The demo's --events mode: a subscription to every kind of event through
// the C interface, printing each as it arrives.
#ifndef DEMOEVENTS_H
#define DEMOEVENTS_H

#include <OSPowerMgrC.h>

// Prints the power status, then subscribes (`libraryThread`: with
// OSPM_ON_LIBRARY_THREAD, heard on the library's own thread); null when
// that fails.
OSPM_Subscription* DemoEvents_Subscribe(bool libraryThread = false);
// Plays `cycles` sleep and resume cycles and a change of every other kind
// to the subscription with OSPM_SimulateEvent, as the system would send
// them (each cycle's second suspend and resume are repeats, dropped; the
// first value of each setting is the one it has now).
void DemoEvents_Play(int cycles);
// Plays one sleep and wake-up (suspend, resume) to the library thread's
// subscription, and waits until it has heard both.
void DemoEvents_PlayToLibraryThread();
// Waits on the console (Enter, or the end of its input) with no message loop.
void DemoEvents_WaitOnConsole();

#endif
