/* SPDX-License-Identifier: MIT */
// Plays subscription and queue operations against the C interface and the
// reference model side by side, from the calling thread, through the host Win32
// layer: the library's hook is the real one, a test hook below it answers
// every message. Subscriptions with OSPM_ON_LIBRARY_THREAD hear theirs on
// the library's own thread, whose messages are sent across (the call
// returns once that thread has handled them) or posted and followed until
// its loop has taken them. What the callbacks hear and on which thread,
// what OSPM_Subscribe answers and which registrations are made and
// withdrawn for which thread are logged as they happen, on both sides, and
// compared after every operation, with the hook, the library's windows,
// the library thread's windows and hook, and the registrations held.
#ifndef SUBSCRIPTIONRUNNER_H
#define SUBSCRIPTIONRUNNER_H

#include <memory>
#include <string>
#include <vector>

#include <OSPowerMgrC.h>
#include <OSPowerMgrPlatform.h>

#include "SubscriptionModel.h"
#include "SubscriptionOps.h"
#include "SubscriptionPlatformLog.h"

// What a run has compared, for the report.
struct SSubsCounts {
    long m_Operations = 0;     // operations of runs that agreed throughout
    long m_Heard = 0;          // callback calls heard as the model said
    long m_Registrations = 0;  // registrations and withdrawals as the model said
    long m_Lifetimes = 0;      // hooks installed
    long m_Dropped = 0;        // events dropped at the waiting-events limit
    long m_LibraryOps = 0;     // operations that subscribed, withdrew or sent on the library thread
    long m_LibraryHeard = 0;   // callback calls heard on the library thread
    long m_LibraryThreads = 0; // library threads started
    long m_QueueOps = 0;       // queue operations
    long m_Taken = 0;          // events taken from queues as the model said
};

class CSubscriptionRunner {
public:
    // The library must have no subscription and the model must be fresh.
    explicit CSubscriptionRunner(CSubscriptionModel& model);
    // Withdraws what the library still holds for this run.
    ~CSubscriptionRunner();
    CSubscriptionRunner(const CSubscriptionRunner&) = delete;
    CSubscriptionRunner& operator=(const CSubscriptionRunner&) = delete;

    // Applies one operation to both; "" when they agree afterwards, else
    // what differed.
    std::string Apply(const SSubsOp& op);
    // Withdraws every live subscription on both sides, then proves the
    // library holds nothing; "" when so.
    std::string Finish();

    const SSubsCounts& Counts() const { return m_Counts; }

    struct SSubscriber;

private:
    int LibrarySubscribe(unsigned int mask, int callback, const SSubsAction& action);
    void LibraryUnsubscribe(int id);
    void LibrarySend(const SSubsMessage& message);
    void LibraryPost(const SSubsMessage& message, int peeks);
    // The library thread's windows, sent to from this thread or from a
    // callback there.
    void LibrarySendToLibraryThread(const SSubsMessage& message);
    void LibraryPostToLibraryThread(const SSubsMessage& message);
    void AwaitLibraryThreadEnd();
    // Queues, on this thread or on one of its own (`elsewhere`).
    void LibraryQueueOpen(unsigned int mask);
    void LibraryQueueTake(std::size_t index, int count, bool elsewhere);
    void LibraryQueueClose(std::size_t index, bool elsewhere);
    void LibraryQueueWaitClose(std::size_t index, int waiters, bool elsewhere);
    std::string CompareQueues(const std::string& step);
    bool LibraryThreadLive() const;
    HWND WindowOf(ESubsTarget target) const;
    std::vector<HWND> LibraryWindows() const;
    HWND LibraryWindow() const;
    void ModelApply(const SSubsOp& op);
    void LogPlatform();
    std::string Compare(const std::string& step);

public:
    // Called by the callbacks.
    void Heard(SSubscriber& subscriber, int callback, unsigned int kind, unsigned long value);

private:
    CSubscriptionModel& m_Model;
    const DWORD m_Self;  // the hooked thread
    CSubsPlatformLog m_Platform;
    HHOOK m_Lower = nullptr;
    HWND m_AppWindows[2] = {nullptr, nullptr};  // the thread's top-level windows: Other, Second
    std::vector<std::unique_ptr<SSubscriber>> m_Subscribers;  // every one tried in this run
    std::vector<SSubscriber*> m_Live;                           // in subscription order
    struct SQueueHandle {
        int m_Id;
        OSPM_Queue* m_Handle;
    };
    std::vector<SQueueHandle> m_Queues;  // live, in the order they opened
    int m_NextId = 0;
    std::vector<CSubscriptionModel::SSeen> m_Seen;
    std::string m_Trouble;
    long m_Sends = 0;
    SSubsCounts m_Counts;
};

// From idle: plays every operation, then Finish. Gives the first
// disagreement ("operation N (...): ...") or "" when there was none; adds
// what was compared to `counts` when given.
std::string ReplaySubsOps(const std::vector<SSubsOp>& ops, CSubscriptionModel& model,
                          SSubsCounts* counts = nullptr);

// A pause (in milliseconds, 0 for none) between a message posted across to
// the library thread and the WM_NULL posted after it: what a loaded machine
// may do to the runner, made certain for a test.
void SetSubsPostAcrossPause(int milliseconds);

#endif
