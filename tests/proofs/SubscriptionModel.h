/* SPDX-License-Identifier: MIT */
// A reference model of the C interface's subscriptions (OSPowerMgrC.h) as
// its clients see them: which subscriptions exist, with their masks,
// callbacks, order and thread (the hooked one, or the library's own for
// OSPM_ON_LIBRARY_THREAD); what each message sent to a window of a thread
// makes them hear; which registrations the library holds with the system
// for each thread; whether the hook and the library's window exist, and
// whether the library's thread runs. It is written from the README's and
// the header's documented behaviour alone and shares no code with the
// library.
//
// Subscriptions are numbered 0, 1, ... in the order they were made. What is
// heard and registered is logged in order, as it happens.
#ifndef SUBSCRIPTIONMODEL_H
#define SUBSCRIPTIONMODEL_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "SubscriptionOps.h"

class CSubscriptionModel {
public:
    // The kinds, as the header numbers them.
    static constexpr unsigned int kSuspend = 1;
    static constexpr unsigned int kResume = 2;
    static constexpr unsigned int kPowerSource = 3;
    static constexpr unsigned int kBattery = 4;
    static constexpr unsigned int kDisplay = 5;
    static constexpr unsigned int kLock = 6;
    static constexpr unsigned int kUnlock = 7;
    static constexpr unsigned int kEnding = 8;
    static constexpr unsigned int kEnd = 9;
    static constexpr unsigned int kAllKinds = 0x3FE;
    static constexpr unsigned int kOnLibraryThread = 0x80000000u;
    // The two threads events are heard on.
    static constexpr int kHooked = 0;
    static constexpr int kLibrary = 1;
    // Registrations are named by the first kind they serve: the session
    // registration serves lock and unlock.
    static constexpr unsigned int kSessionRegistration = kLock;
    // Events that wait while callbacks run; more are dropped, the newest
    // first.
    static constexpr std::size_t kWaitingLimit = 32;

    // Subscribed: what OSPM_Subscribe answered (m_Sub, -1 for NULL).
    // Opened: what OSPM_QueueOpen answered (m_Sub, -1 for NULL); Taken: an
    // event OSPM_QueueNext gave from queue m_Sub, with its m_Lost.
    enum class ESeen : std::uint8_t { Subscribed, Heard, Registered, Withdrawn, Opened, Taken };
    struct SSeen {
        ESeen m_What = ESeen::Heard;
        int m_Sub = -1;          // Subscribed, Heard: the subscription
        int m_Callback = -1;     // Heard: its callback
        unsigned int m_Kind = 0; // the event's kind, or the registration's
        std::uint64_t m_Value = 0;  // Heard: the event's value; the display's registration: 1 for the monitor's
        int m_Thread = kHooked;     // Heard, Registered, Withdrawn: the thread (kHooked, kLibrary; 2: another)
        std::uint32_t m_Lost = 0;   // Taken: the events dropped just before it
        bool operator==(const SSeen& other) const {
            return m_What == other.m_What && m_Sub == other.m_Sub &&
                   m_Callback == other.m_Callback && m_Kind == other.m_Kind &&
                   m_Value == other.m_Value && m_Thread == other.m_Thread && m_Lost == other.m_Lost;
        }
    };
    static std::string Describe(const SSeen& seen);

    CSubscriptionModel() = default;
    virtual ~CSubscriptionModel() = default;
    CSubscriptionModel(const CSubscriptionModel&) = delete;
    CSubscriptionModel& operator=(const CSubscriptionModel&) = delete;

    // OSPM_Subscribe: the new subscription's number, -1 for NULL.
    int Subscribe(unsigned int mask, int callback, const SSubsAction& action);
    // OSPM_Unsubscribe of a live subscription.
    void Unsubscribe(int sub);
    // Queues: they hear the library thread's events as its subscriptions
    // do, and keep them (OSPM_QUEUE_CAPACITY at most, the newest dropped and
    // counted in the next one kept) until taken. They share the numbering
    // of subscriptions. OSPM_QueueOpen: the new queue's number, -1 for NULL.
    int QueueOpen(unsigned int mask);
    // Up to `count` events taken from a live queue (0: all it holds).
    void QueueTake(int queue, int count);
    // OSPM_QueueClose of a live queue: what it held goes with it.
    void QueueClose(int queue);
    // Live queues in their order, and whether one holds an event.
    std::vector<int> LiveQueues() const;
    bool QueueHoldsEvents(int queue) const;
    // A message sent to a window of the hooked thread.
    void Send(const SSubsMessage& message) { SendOn(kHooked, message); }
    // A message sent to a window of the library's thread (Library: its
    // message-only window, else its top-level one), or posted there and
    // taken by its own loop.
    void SendToLibraryThread(const SSubsMessage& message) { SendOn(kLibrary, message); }
    void PostToLibraryThread(const SSubsMessage& message);
    // A message posted to a window of the hooked thread, taken by its
    // message loop (after `peeks` looks with PM_NOREMOVE).
    void PostToLoop(const SSubsMessage& message, int peeks);
    // The next `count` hook installations fail (0 clears).
    void FailInstalls(int count) { m_FailInstalls = count < 0 ? 0 : count; }
    // Whether the system refuses registrations of the console's display state.
    void RefuseConsoleDisplay(bool refuse) { m_RefuseConsole = refuse; }
    // What GetSystemPowerStatus answers from now on: ACLineStatus and
    // BatteryLifePercent.
    // `fails`: GetSystemPowerStatus fails instead.
    void SetPowerStatus(std::uint8_t line, std::uint8_t percent, bool fails) {
        m_Line = line;
        m_Percent = percent;
        m_StatusFails = fails;
    }
    // What ProcessIdToSessionId answers for this process from now on.
    void SetProcessSession(std::uint32_t session) { m_ProcessSession = session; }
    void FailSessionLookups(bool fail) { m_SessionLookupFails = fail; }
    // Whether user32 lacks RegisterSuspendResumeNotification (before
    // Windows 8).
    void HideSuspendResume(bool hide) { m_NoSuspendResume = hide; }

    bool Hooked() const { return m_Threads[kHooked].m_Running; }
    // Whether the library's thread runs, with its windows.
    bool LibraryThreadRuns() const { return m_Threads[kLibrary].m_Running; }
    // Whether the hook that hears posted session changes is installed.
    bool PostedHooked() const { return m_PostedHook; }
    // Hooks, each with its window, installed so far; library threads started.
    int Lifetimes() const { return m_Threads[kHooked].m_Lifetimes; }
    int LibraryThreadLifetimes() const { return m_Threads[kLibrary].m_Lifetimes; }
    // Suspend/resume registrations made so far, and how many are live.
    int SuspendResumeMade() const { return m_SuspendResumeMade; }
    int SuspendResumeLive() const;
    // Events dropped at the waiting-events limit so far.
    long Dropped() const { return m_Dropped; }
    // Live subscriptions, in their order; those of one thread.
    std::vector<int> Live() const;
    std::vector<int> LiveOn(int thread) const;
    // Registrations held, the hooked thread's first, each in kind order (the
    // session's as kLock): m_Kind, m_Value and m_Thread as in the log.
    std::vector<SSeen> Registered() const;
    // What was heard and registered since the last call, in order.
    std::vector<SSeen> TakeSeen();

protected:
    // The rules most likely to change, one function each.

    // Whether a session-ending query starts a new attempt, given whether an
    // end was seen since the last query and whether this window was
    // queried already in the attempt under way.
    virtual bool QueryStartsAttempt(bool endSinceLastQuery, bool windowQueriedInAttempt) const;
    // Whether the subscribers learn of an attempt's beginning when the event
    // of the query that began it is delivered (false: when the query comes,
    // whatever becomes of its event).
    virtual bool AttemptBeginsAtDelivery() const;
    // Whether a lock or unlock of `session` is heard, given the process's
    // session as read at the session registration (`known` false: it
    // could not be read).
    virtual bool HearsSession(std::uint32_t session, bool known, std::uint32_t own) const;
    // Whether a posted message is taken as heard, given how the thread's
    // message loop looked at it (PM_REMOVE or not).
    virtual bool HearsPosted(bool removed) const;
    // What a setting's value is compared with right after its registration.
    struct SBaseline {
        bool m_Known = false;  // false: the first value is heard whatever it is
        std::uint32_t m_Value = 0;
    };
    virtual SBaseline SettingBaseline(unsigned int kind) const;
    // The system's power status in OSPM_GetPowerStatus's terms; false when
    // the system cannot tell.
    bool StatusKnown() const { return !m_StatusFails; }
    std::uint32_t StatusSource() const;
    std::uint32_t StatusPercent() const;
    // The payload value of a setting change; false when it carries none.
    virtual bool SettingValue(const std::vector<std::uint8_t>& data, std::uint32_t& value) const;
    // Whether a first subscription of `kind` (lock or unlock) on the hooked
    // thread brings the hook that hears posted session changes.
    virtual bool BringsPostedHook(unsigned int kind) const;

private:
    struct SSub {
        int m_Id;
        int m_Thread;
        unsigned int m_Mask;
        int m_Callback;
        SSubsAction m_Action;
        bool m_Acted;
        long m_EndingAttempt;  // the attempt (or round) whose ending it heard
        long m_EndAttempt;     // the attempt (or round) whose end it heard
        bool m_Queue = false;  // a queue: it keeps what it hears
    };
    struct SQueue {
        int m_Id;
        std::deque<SSeen> m_Events;  // as they will be taken
        std::uint32_t m_Lost = 0;
    };
    struct SEvent {
        unsigned int m_Kind;
        std::uint64_t m_Value;
        long m_Attempt;  // ending and end: the session-ending attempt they belong to
        bool m_Starts;   // an ending that began its attempt
    };
    struct SSetting {
        int m_Users = 0;
        bool m_Known = false;
        std::uint32_t m_Last = 0;
        bool m_Monitor = false;  // the display registered as the monitor's power
    };
    // What each thread that hears events keeps of its own.
    struct SThread {
        bool m_Running = false;  // the hooked thread: hooked; the library's: started
        int m_Lifetimes = 0;
        bool m_SuspendResumeHeld = false;
        bool m_Awake = true;
        SSetting m_Settings[3];  // power source, battery, display
        int m_SessionUsers = 0;
        bool m_OwnSessionKnown = false;  // read at the session registration
        std::uint32_t m_OwnSession = 0;
        // The session-ending attempts of the thread.
        long m_Attempt = 0;
        long m_EndingRound = 0;  // where attempts begin at delivery
        long m_EndRound = 0;
        bool m_EndSinceLastQuery = true;
        std::vector<ESubsTarget> m_AttemptWindows;
        // Delivery: one at a time; what arrives meanwhile waits.
        bool m_Delivering = false;
        std::deque<SEvent> m_Waiting;
    };

    bool Wants(int thread, unsigned int kinds) const;
    int Count(int thread) const;
    // A subscription or queue that passed its checks, on a started thread.
    int Add(int thread, unsigned int mask, int callback, const SSubsAction& action, bool queue);
    SQueue* FindQueue(int queue);
    SSub* Find(int sub);
    bool Start(int thread);
    void SendOn(int thread, const SSubsMessage& message);
    void Post(SThread& thread, unsigned int kind, std::uint64_t value, long attempt = 0, bool starts = false);
    void OnPowerBroadcast(int thread, const SSubsMessage& message);
    void OnSessionChange(int thread, const SSubsMessage& message);
    void OnSettingChange(int thread, const SSubsMessage& message);
    void DeliverWaiting(int thread);
    void Deliver(int thread, const SEvent& event);
    std::vector<int> Due(int thread, const SEvent& event);
    void Act(int sub, const SSubsAction& action);
    void End(int thread);

    std::vector<SSub> m_Subs;  // subscriptions and queues
    std::vector<SQueue> m_Queues;
    int m_NextId = 0;
    SThread m_Threads[2];
    int m_FailInstalls = 0;
    bool m_RefuseConsole = false;
    std::uint8_t m_Line = 1;       // the host's at start: on mains,
    std::uint8_t m_Percent = 255;  // no battery
    bool m_StatusFails = false;
    bool m_NoSuspendResume = false;
    int m_SuspendResumeMade = 0;
    std::uint32_t m_ProcessSession = 1;  // the host's at start
    bool m_SessionLookupFails = false;
    // The hooked thread's hook for posted session changes, with the users
    // of lock and of unlock there.
    int m_SessionKindUsers[2] = {0, 0};
    bool m_PostedHook = false;
    long m_Dropped = 0;
    std::vector<SSeen> m_Seen;
};

#endif
