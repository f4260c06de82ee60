/* SPDX-License-Identifier: MIT */
// The C interface's subscriptions: who listens to which kinds of event, and
// the delivery of events to them on the hooked thread.
#ifndef POWERSUBSCRIPTIONS_H
#define POWERSUBSCRIPTIONS_H

#include "OSPowerMgrC.h"
#include "PowerEventThread.h"

// A new, not yet published subscription that hears its events on `thread`;
// null when memory runs out.
OSPM_Subscription* PowerSubs_Create(SPowerEventThread& thread, unsigned int events,
                                    OSPM_EventCallback callback, void* context) noexcept;
// Makes it hear the events posted from now on.
void PowerSubs_Publish(OSPM_Subscription* subscription) noexcept;

// Takes a published subscription out; false (and nothing done) for anything
// else. On a thread other than the one running its callback, waits until
// the callback has returned. `events` receives its mask, `thread` the
// instance it heard its events on.
bool PowerSubs_Withdraw(OSPM_Subscription* subscription, unsigned int& events,
                        SPowerEventThread*& thread) noexcept;
// Frees a withdrawn subscription, or, when its own callback is running on
// this thread, leaves that to the delivery once the callback returns.
void PowerSubs_Release(OSPM_Subscription* subscription) noexcept;

// On `thread`: queues one event for its subscriptions. A transition seen
// while the thread is still delivering an earlier one waits for it, in order.
// An ending that begins a new attempt (PowerEndSession.h) is heard by every
// subscription of the thread again.
void PowerSubs_Post(SPowerEventThread& thread, unsigned int kind, unsigned long value,
                    bool newAttempt = false) noexcept;
// On `thread`, around the handling of one message: claims the delivery,
// false when an outer frame of this thread holds it (that frame delivers
// what is posted meanwhile, after its own events).
bool PowerSubs_BeginDelivery(SPowerEventThread& thread) noexcept;
// Delivers everything queued, in order, and gives the claim up.
void PowerSubs_EndDelivery(SPowerEventThread& thread) noexcept;
// On `thread`: hands one event to every subscription of that thread that
// wants its kind, in one pass, oldest first, with no lock held while a
// callback runs; PowerSubs_EndDelivery calls it for each event queued, and
// whoever else hears a thread's events joins there. A subscription made
// meanwhile hears the next event; one withdrawn meanwhile is passed by.
void PowerSubs_DeliverOne(SPowerEventThread& thread, const SPowerQueuedEvent& event) noexcept;
// A new thread for `thread` starts with nothing queued.
void PowerSubs_ResetQueue(SPowerEventThread& thread) noexcept;

// At a dynamic unload: every subscription is forgotten and freed.
void PowerSubs_DropAll() noexcept;

#endif
