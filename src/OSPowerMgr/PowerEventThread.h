/* SPDX-License-Identifier: MIT */
// What a thread that hears events for the subscriptions keeps: its window
// and the registrations made for it, the kinds in use there, its own awake
// flag, the events waiting for delivery, the windows of the session-ending
// attempt under way and the process's session. There are two such threads,
// the hooked thread and the library's own, and one instance for each; the
// code that fills and reads an instance is the same for both.
#ifndef POWEREVENTTHREAD_H
#define POWEREVENTTHREAD_H

#include <atomic>

#include "OSPowerMgrC.h"
#include "OSPowerMgrPlatform.h"

// One watched power setting (power source, battery, display).
struct SPowerSettingWatch {
    std::atomic<HPOWERNOTIFY> m_Handle{nullptr};
    // The setting whose notifications give this kind; null while it is not
    // watched. Set before the registration call: the system may send the
    // current value before that call has returned.
    std::atomic<const GUID*> m_Expected{nullptr};
    // The last value known: seeded before m_Expected is set, then read and
    // written by the instance's thread alone.
    std::atomic<unsigned long> m_Last{0};
};

struct SPowerQueuedEvent {
    unsigned int m_Kind;
    unsigned long m_Value;
    bool m_NewAttempt;  // an ending that begins a new attempt
};

// The windows asked WM_QUERYENDSESSION in the attempt under way; only the
// instance's thread reads and writes them.
struct SPowerEndSessionAttempt {
    static const unsigned int kWindows = 16;
    HWND m_Windows[kWindows] = {};
    unsigned int m_Count = 0;
    bool m_EndSeen = false;  // a WM_ENDSESSION since the last query
};

const unsigned int kPowerThread_QueueCapacity = 32;
const unsigned int kPowerThread_SettingCount = 3;  // indexed by kind - OSPM_EVENT_POWER_SOURCE

struct SPowerEventThread {
    // `ownLoop`: the thread runs a message loop of the library's, which
    // sees what is posted; otherwise a WH_GETMESSAGE hook has to.
    explicit constexpr SPowerEventThread(bool ownLoop) noexcept : m_OwnLoop(ownLoop) {}
    SPowerEventThread(const SPowerEventThread&) = delete;
    SPowerEventThread& operator=(const SPowerEventThread&) = delete;

    const bool m_OwnLoop;

    // The message-only window the registrations are made for, and its
    // suspend/resume registration.
    std::atomic<HWND> m_Window{nullptr};
    std::atomic<HPOWERNOTIFY> m_PowerNotify{nullptr};

    // Subscriptions per kind, changed with the install guard held.
    int m_KindCount[OSPM_EVENT_SESSION_END + 1] = {};
    int m_Subscribers = 0;
    HWND m_SourcesWindow = nullptr;  // the window the kinds' registrations were made for
    // Read on the instance's thread without the guard.
    std::atomic<unsigned int> m_Wanted{0};  // kinds with at least one subscription
    std::atomic<bool> m_Any{false};
    // The subscriptions' own awake flag: awake when the first one is made.
    std::atomic<bool> m_Awake{true};

    SPowerSettingWatch m_Settings[kPowerThread_SettingCount];

    // The session-notification registration and the module it was made with.
    std::atomic<HMODULE> m_WtsApi{nullptr};
    std::atomic<HWND> m_SessionWindow{nullptr};
    // The process's session, read when the session registration is made.
    std::atomic<bool> m_SessionKnown{false};
    std::atomic<unsigned long> m_SessionId{0};
    // While the thread reads a control a service forwarded: a service is
    // told of every session's changes, and runs in a session of its own,
    // so the session changes it forwards are all heard. Only the
    // instance's thread touches it.
    bool m_Forwarded = false;
    // Suspend and resume transitions heard so far: a control forwarded
    // before the latest of them is older than it, and is not heard.
    std::atomic<unsigned long> m_Transitions{0};
    // Without a loop of ours: the WH_GETMESSAGE hook for posted session
    // changes, present while a lock or unlock subscription wants it
    // (m_PostedWanted) and the thread has installed it.
    std::atomic<HHOOK> m_PostedHook{nullptr};
    std::atomic<bool> m_PostedWanted{false};
    // The same hook reads the events the thread posts itself
    // (PowerSimulate.h): wanted from the first of them until the thread's
    // window goes.
    std::atomic<bool> m_PostedForSimulation{false};

    SPowerEndSessionAttempt m_Attempt;

    // Events waiting for delivery; only the instance's thread touches them.
    SPowerQueuedEvent m_Queue[kPowerThread_QueueCapacity] = {};
    unsigned int m_QueueHead = 0;
    unsigned int m_QueueCount = 0;
    unsigned long m_DeliveringOn = 0;  // the thread holding the delivery claim
};

// The thread of the first registration or subscription (the hook's), and
// the library's own thread.
SPowerEventThread& PowerThread_Hooked() noexcept;
SPowerEventThread& PowerThread_Library() noexcept;

#endif
