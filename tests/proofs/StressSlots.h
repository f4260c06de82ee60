/* SPDX-License-Identifier: MIT */
// Callbacks for the concurrency stress and the bookkeeping that proves what
// they heard. Every manager lifetime numbers its transitions 1, 2, 3, ...:
// the anchor callback, registered first, counts them as it hears them, so
// odd numbers are sleeps and even ones wake-ups. Every other callback lives
// in a slot owned by exactly one thread, which registers and unregisters it
// and, when a registration ends, checks that the callback heard each
// transition of that window exactly once, in turn, and nothing after the
// unregistration returned.
#ifndef STRESSSLOTS_H
#define STRESSSLOTS_H

#include <atomic>
#include <string>
#include <vector>

#include <OSPowerMgrTypes.h>

namespace StressSlots {

constexpr int kSlots = 32;

// The anchor: first in every manager's list. Every `pumpEvery`-th
// transition (0: never) it lets the hooked thread handle a few dozen sent
// messages before it returns.
void Anchor(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code);
void SetPumpEvery(unsigned pumpEvery);

// A new manager lifetime begins (before its first registration) or ends
// (after its teardown has returned; generation 0 = none).
void BeginLifetime(unsigned generation);
void EndLifetime();
// Transitions the anchor has heard in the live lifetime.
unsigned Transitions();

OS_POWERMMGR_CALLBACK SlotCallback(int slot);
// Never registered: for unregistrations that remove nothing.
void Stranger(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code);

// The owning thread's view of one slot.
class COwnedSlot {
public:
    explicit COwnedSlot(int slot) : m_Slot(slot) {}
    bool Registered() const { return m_Registered; }
    unsigned Generation() const { return m_Generation; }
    // BeforeRegister, the registration, then AfterRegister with the
    // transitions counted after it returned.
    void BeforeRegister(unsigned generation);
    void AfterRegister(unsigned transitionsAfter);
    // BeforeUnregister, the unregistration, then AfterUnregister.
    void BeforeUnregister();
    void AfterUnregister();
    // The registration was dropped by the teardown of its lifetime, which
    // saw `finalTransitions` in all.
    void Dropped(unsigned finalTransitions);

private:
    void Check(unsigned required, unsigned allowed, const char* how);
    int m_Slot;
    bool m_Registered = false;
    unsigned m_Generation = 0;
    unsigned m_After = 0;  // transitions before the registration began
    unsigned m_From = 0;   // transitions once it had returned
    unsigned m_Required = 0;  // transitions before the unregistration began
};

// Failures found so far, from any thread, and the first one's description.
long Violations();
std::string FirstViolation();
void Violation(const std::string& what);
long CallbackCalls();

}  // namespace StressSlots

#endif
