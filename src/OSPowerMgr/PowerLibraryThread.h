/* SPDX-License-Identifier: MIT */
// The library's own event thread, for subscriptions made with
// OSPM_ON_LIBRARY_THREAD: it hears their kinds whether the subscribing
// thread handles messages or not. It owns a message-only window (the
// recipient of the registrations, as the hooked thread's window is) and a
// hidden top-level window (for what reaches top-level windows only: the
// end-session messages, and the power broadcasts before Windows 8), both of
// a class of its own that ignores WM_CLOSE, watched by a WH_CALLWNDPROC hook
// of its own for what is sent and by its message loop for what is posted.
// It is woken with thread messages, and a WM_QUIT does not end it.
//
// It starts with the first such subscription and ends with the last. While
// it lives it holds a reference on this module (so the windows' procedure
// stays), unregisters the class once its windows are gone, and ends with
// FreeLibraryAndExitThread: a client's FreeLibrary leaves the module loaded
// until then.
#ifndef POWERLIBRARYTHREAD_H
#define POWERLIBRARYTHREAD_H

#include "OSPowerMgrPlatform.h"

struct SPowerReason;

// A subscription to `events` comes: starts the thread when none runs and
// registers for the kinds it has not in use yet. Returns once the thread's
// windows exist and the registrations are made; false (nothing left behind)
// when the thread or its windows cannot be made, and `reason` (if any) says
// which call refused.
bool PowerLibThread_AddSubscriber(unsigned int events, SPowerReason* reason = nullptr) noexcept;
// One goes: withdraws what nobody needs any more. The last one ends the
// thread: from another thread this returns once it has ended (blocked, not
// spinning, and holding no lock others need meanwhile); from inside a
// callback on the thread itself, it ends after that callback returns; a
// thread that has ended already (the system ends a process's threads before
// its DLLs hear of the exit) is not waited for.
void PowerLibThread_RemoveSubscriber(unsigned int events) noexcept;

// With the starts' and ends' guard held: `step`, which may change how the
// kinds in use on the thread are registered.
void PowerLibThread_Locked(void (*step)(void* context), void* context) noexcept;
// With the guard held: the window whose posted messages the thread's loop
// reads (its hidden top-level one); null unless the thread runs its loop.
HWND PowerLibThread_LoopWindow() noexcept;
// On the thread: one message as if sent to its message-only window, standing
// for a service's control; its session changes count for every session.
void PowerLibThread_HearAsSent(UINT message, WPARAM wParam, LPARAM lParam) noexcept;

#endif
