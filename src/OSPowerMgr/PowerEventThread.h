// What a thread that hears events for the subscriptions keeps: its window
// and the registrations made for it, the kinds in use there, its own awake
// flag and the events waiting for delivery. There are two such threads, the
// hooked thread and the library's own, and one instance for each; the code
// that fills and reads an instance is the same for both.
#ifndef POWEREVENTTHREAD_H
#define POWEREVENTTHREAD_H

#include <atomic>

#include "OSPowerMgrC.h"
#include "OSPowerMgrPlatform.h"

// One watched power setting (power source, battery, display).
struct SPowerSettingWatch {
    std::atomic<HPOWERNOTIFY> m_Handle{nullptr};
    std::atomic<bool> m_Fallback{false};  // from the power-status broadcast
    std::atomic<bool> m_Monitor{false};   // registered for the monitor's power
    // The last value seen; only the instance's thread reads and writes them
    // once watching has started.
    std::atomic<bool> m_Known{false};
    std::atomic<unsigned long> m_Last{0};
};

struct SPowerQueuedEvent {
    unsigned int m_Kind;
    unsigned long m_Value;
};

const unsigned int kPowerThread_QueueCapacity = 32;
const unsigned int kPowerThread_SettingCount = 3;  // indexed by kind - OSPM_EVENT_POWER_SOURCE

struct SPowerEventThread {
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
