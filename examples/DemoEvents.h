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
// Sends one sleep and wake-up (suspend, resume) to this process's library
// thread's hidden top-level window, as the system's broadcast reaches it.
void DemoEvents_PlayToLibraryThread();
// Waits on the console (Enter, or the end of its input) with no message loop.
void DemoEvents_WaitOnConsole();

#endif
