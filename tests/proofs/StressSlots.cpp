// SPDX-License-Identifier: MIT
#include "StressSlots.h"

#include <array>
#include <mutex>
#include <thread>
#include <utility>

#include <OSPowerMgrPlatform.h>

namespace StressSlots {
namespace {

struct SSlotState {
    std::atomic<unsigned> m_Generation{0};  // the lifetime its registration belongs to
    std::atomic<bool> m_Withdrawn{true};
    std::vector<unsigned> m_Heard;  // transition numbers, appended on the hooked thread
};

SSlotState s_Slots[kSlots];
std::atomic<unsigned> s_Live{0};
std::atomic<unsigned> s_Transitions{0};  // written by the anchor, on the hooked thread
std::atomic<unsigned> s_PumpEvery{0};
std::atomic<long> s_Violations{0};
std::atomic<long> s_Calls{0};
std::mutex s_FirstMutex;
std::string s_First;

_OS_POWERMMGR_STATUS_TYPE StatusOf(unsigned transition) {
    return transition % 2 == 1 ? OS_POWERMMGR_STATUS_HIBERNATION : OS_POWERMMGR_STATUS_WAKEUP;
}

bool CodeFits(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    return status == OS_POWERMMGR_STATUS_HIBERNATION ? code == 0 || code == 4
                                                     : code == 6 || code == 7 || code == 18;
}

std::string Heard(const char* who, unsigned transition, _OS_POWERMMGR_STATUS_TYPE status,
                  unsigned long code) {
    return std::string(who) + " heard transition " + std::to_string(transition) + " as " +
           (status == OS_POWERMMGR_STATUS_HIBERNATION ? "hibernation " : "wake-up ") +
           std::to_string(code);
}

void OnSlot(int index, _OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    ++s_Calls;
    SSlotState& slot = s_Slots[index];
    const std::string who = "slot " + std::to_string(index);
    if (slot.m_Withdrawn.load()) Violation(who + " was called after its unregistration returned");
    const unsigned live = s_Live.load();
    if (live == 0 || slot.m_Generation.load() != live) {
        Violation(who + " was called outside the lifetime of its registration");
    }
    const unsigned transition = s_Transitions.load();
    if (transition == 0 || status != StatusOf(transition) || !CodeFits(status, code)) {
        Violation(Heard(who.c_str(), transition, status, code));
    }
    if (!slot.m_Heard.empty() && slot.m_Heard.back() >= transition) {
        Violation(who + " heard transition " + std::to_string(transition) + " twice");
    }
    slot.m_Heard.push_back(transition);
}

template <int N>
void Slot(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    OnSlot(N, status, code);
}

template <int... N>
constexpr std::array<OS_POWERMMGR_CALLBACK, sizeof...(N)> MakeSlots(std::integer_sequence<int, N...>) {
    return {Slot<N>...};
}

constexpr auto kCallbacks = MakeSlots(std::make_integer_sequence<int, kSlots>());

}  // namespace

void Anchor(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    ++s_Calls;
    const unsigned transition = s_Transitions.load() + 1;
    if (s_Live.load() == 0) Violation("the anchor was called outside a lifetime");
    if (status != StatusOf(transition) || !CodeFits(status, code)) {
        Violation(Heard("the anchor", transition, status, code));
    }
    s_Transitions.store(transition);
    // Now and then the hooked thread handles what the senders send while the
    // broadcast runs: power broadcasts among them pile up behind this one,
    // more of them than the manager holds back.
    const unsigned pump = s_PumpEvery.load();
    if (pump != 0 && transition % pump == 0) {
        int handled = 0;
        for (int round = 0; round < 200 && handled < 40; ++round) {
            handled += HostWin32_DispatchSentMessages();
            std::this_thread::yield();
        }
    }
}

void SetPumpEvery(unsigned pumpEvery) { s_PumpEvery = pumpEvery; }

void BeginLifetime(unsigned generation) {
    s_Transitions = 0;
    s_Live = generation;
}

void EndLifetime() { s_Live = 0; }

unsigned Transitions() { return s_Transitions.load(); }

OS_POWERMMGR_CALLBACK SlotCallback(int slot) { return kCallbacks[static_cast<size_t>(slot)]; }

void Stranger(_OS_POWERMMGR_STATUS_TYPE, unsigned long) {
    ++s_Calls;
    Violation("a callback that was never registered was called");
}

void COwnedSlot::BeforeRegister(unsigned generation) {
    SSlotState& slot = s_Slots[m_Slot];
    slot.m_Heard.clear();
    slot.m_Generation = generation;
    slot.m_Withdrawn = false;
    m_Generation = generation;
    m_After = Transitions();
}

void COwnedSlot::AfterRegister(unsigned transitionsAfter) {
    m_From = transitionsAfter;
    m_Registered = true;
}

void COwnedSlot::BeforeUnregister() { m_Required = Transitions(); }

void COwnedSlot::AfterUnregister() {
    s_Slots[m_Slot].m_Withdrawn = true;
    Check(m_Required, Transitions(), "until its unregistration");
}

void COwnedSlot::Dropped(unsigned finalTransitions) {
    s_Slots[m_Slot].m_Withdrawn = true;
    Check(finalTransitions, finalTransitions, "until its manager's teardown");
}

// Heard: every transition after m_From (counted once the registration had
// returned) up to `required` (counted before the unregistration began),
// nothing up to m_After (counted before the registration began: a broadcast
// then under way holds the lock the registration waits for) and nothing
// after `allowed` (counted once the unregistration had returned).
void COwnedSlot::Check(unsigned required, unsigned allowed, const char* how) {
    m_Registered = false;
    const std::vector<unsigned>& heard = s_Slots[m_Slot].m_Heard;
    unsigned inWindow = 0;
    bool outside = false;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (heard[i] <= m_After || heard[i] > allowed || (i > 0 && heard[i] <= heard[i - 1])) {
            outside = true;
        }
        if (heard[i] > m_From && heard[i] <= required) ++inWindow;
    }
    const unsigned expected = required > m_From ? required - m_From : 0;
    if (outside || inWindow != expected) {
        std::string list;
        for (unsigned transition : heard) list += " " + std::to_string(transition);
        Violation("slot " + std::to_string(m_Slot) + " registered between transitions " +
                  std::to_string(m_After) + " and " + std::to_string(m_From) + " and kept " +
                  how + " (transition " +
                  std::to_string(required) + ", at most " + std::to_string(allowed) +
                  ") heard:" + list);
    }
}

long Violations() { return s_Violations.load(); }

std::string FirstViolation() {
    std::lock_guard<std::mutex> lock(s_FirstMutex);
    return s_First;
}

void Violation(const std::string& what) {
    if (s_Violations.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> lock(s_FirstMutex);
        s_First = what;
    }
}

long CallbackCalls() { return s_Calls.load(); }

}  // namespace StressSlots
