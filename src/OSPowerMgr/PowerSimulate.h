/* SPDX-License-Identifier: MIT */
// Events an application plays to itself (OSPM_SimulateEvent). Each event
// travels as a private message, carrying only its kind and value, to each
// event thread whose subscriptions hear its kind; there it is read as the
// system's message it stands for, by the same code, so the awake flag, the
// setting baselines and the end-session attempts apply as to the system's.
//
// How it gets there, never waiting for the delivery:
// - the library's thread: posted to its hidden top-level window; its own
//   loop reads what is posted (a window it always has);
// - the hooked thread, from another thread: sent without waiting
//   (SendNotifyMessageW) to the library's message-only window there, which
//   the WH_CALLWNDPROC hook sees when the thread next takes messages;
// - the hooked thread, from itself: a send would be handled before the call
//   returns, so it is posted to that window, and a WH_GETMESSAGE hook
//   (PowerSessionPosted.h) reads it as the thread's loop takes it; the hook
//   stays until the hooked thread's last subscription goes.
// Without that message-only window (a system without any of the
// notification calls), the hooked thread cannot be reached: the call is
// refused (ERROR_NOT_SUPPORTED). Nothing is ever broadcast, and a window
// is used only after it is checked to be this process's own.
#ifndef POWERSIMULATE_H
#define POWERSIMULATE_H

#include "OSPowerMgrPlatform.h"
#include "PowerEventThread.h"

// The private message: wParam the kind, lParam the value. Its number
// shares the broadcast bit that the hook procedure always watches.
const UINT kPowerSimulate_Message = WM_APP + 0x201;

// On `thread`: a simulated event arrived for one of its windows; reads it as
// the system's message it stands for.
void PowerSimulate_OnMessage(SPowerEventThread& thread, const CWPSTRUCT& record) noexcept;

#endif
