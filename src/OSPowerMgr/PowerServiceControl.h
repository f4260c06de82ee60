/* SPDX-License-Identifier: MIT */
// A service's controls, forwarded by its HandlerEx: copied into a queue on
// the calling thread, which returns at once, and turned back on the
// library's thread into the window messages they stand for, read there by
// the same code as the messages its windows receive.
#ifndef POWERSERVICECONTROL_H
#define POWERSERVICECONTROL_H

#include "OSPowerMgrPlatform.h"

// Any thread: queues what `control` with `eventType` and `eventData` tells
// and wakes the library's thread; false (nothing queued) for a control or
// event type that tells nothing. The first shutdown control while the
// thread runs gives the ending and the end after what was queued before.
// Returns at once, whatever the control: a HandlerEx must, and the system
// waits for it before it sends other services their controls.
bool PowerService_Forward(unsigned long control, unsigned long eventType,
                          const void* eventData) noexcept;

// On the library's thread: its loop opens the queue once its windows exist
// (the thread is woken with kPowerService_WakeMessage, a thread message:
// no window of it can be closed under it), hands every message it takes to
// PowerService_OnLoopMessage, and closes the queue before its windows go
// (what is queued then is dropped, and a waiting shutdown control returns).
const UINT kPowerService_WakeMessage = WM_APP + 0x0F5;
void PowerService_OpenQueue() noexcept;
void PowerService_OnLoopMessage(const MSG& message) noexcept;
void PowerService_CloseQueue() noexcept;

#endif
