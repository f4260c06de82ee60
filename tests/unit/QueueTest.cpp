// SPDX-License-Identifier: MIT
// Queues (OSPM_QueueOpen/Next/WaitHandle/Close), on the host layer and on
// the real Win32: what reaches which queue, the wait handle, time-outs, a
// full queue, closing while threads wait, the hold of a suspend and of a
// session's end for the consumer, and the library thread's lifetime.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <OSPowerMgrC.h>
#include <OSPowerMgrC.hpp>

#include "Deadline.h"
#include "EventThreadWays.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"
#include "SubscriptionTestSupport.h"

using namespace PowerTest;

namespace {

const WPARAM kSuspend = 4;  // PBT_APMSUSPEND
const WPARAM kResume = 18;  // PBT_APMRESUMEAUTOMATIC
const unsigned int kResumeBit = OSPM_EVENT_BIT(OSPM_EVENT_RESUME);
const unsigned int kSourceBit = OSPM_EVENT_BIT(OSPM_EVENT_POWER_SOURCE);
// A session not the process's, as a service is told of every session's changes.
const DWORD kOtherSession = 0x7E58;

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void OSPM_CALL Hear(unsigned int kind, unsigned long value, void*) {
    RecordOnThread("a:" + EventName(kind) + "=" + std::to_string(value));
}

std::string Text(const OSPM_Event& e) { return EventName(e.kind) + "=" + std::to_string(e.value); }

// Everything the queue holds now, as text.
Texts Drain(OSPM_Queue* queue) {
    Texts taken;
    OSPM_Event e;
    while (OSPM_QueueNext(queue, &e, 0) == 1) taken.push_back(Text(e));
    return taken;
}

// Power-source changes, each one a change from the last (the thread starts
// from the AC the status tells): events that are never held.
class CSourceChanges {
public:
    void Send() {
        SendSettingAcross(LibraryThreadWindows().m_MessageOnly, kAcDcPowerSourceGuid, m_Next);
        m_Next = m_Next == OSPM_POWER_AC ? OSPM_POWER_BATTERY : OSPM_POWER_AC;
    }

private:
    DWORD m_Next = OSPM_POWER_BATTERY;
};

void CloseInTime(OSPM_Queue* queue) {
    CDeadline deadline("a queue's close returned", std::chrono::seconds(20));
    OSPM_QueueClose(queue);
}

// A message sent to a library thread's window on a thread of its own, so
// that the test can take the event while the library thread is held; how
// long the send took.
class CSendOnThread {
public:
    explicit CSendOnThread(std::function<void()> send)
        : m_Start(Clock::now()), m_Thread([this, send] {
              send();
              m_Took.store(MillisecondsSince(m_Start));
          }) {}
    ~CSendOnThread() {
        if (m_Thread.joinable()) Join();
    }
    long long Join() {
        CDeadline deadline("a message sent to the library thread was answered");
        m_Thread.join();
        return m_Took.load();
    }

private:
    Clock::time_point m_Start;
    std::atomic<long long> m_Took{-1};
    std::thread m_Thread;
};

class QueueTest : public HeardOnThreadsTest {
protected:
    void TearDown() override {
        EXPECT_TRUE(WaitFor([] { return LibraryThreadWindows().m_Thread == 0; }))
            << "the library thread outlived its last queue";
        HeardOnThreadsTest::TearDown();
    }
};

TEST_F(QueueTest, RefusesNoKindAnUnknownBitAndNullArguments) {
    const unsigned int refused[] = {0u, OSPM_ON_LIBRARY_THREAD, OSPM_EVENT_BIT(10) | kResumeBit,
                                    OSPM_EVENT_BIT(0) | kResumeBit, 0x40000000u};
    for (unsigned int events : refused) {
        SCOPED_TRACE(events);
        SetLastError(0);
        EXPECT_EQ(OSPM_QueueOpen(events), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(LibraryThreadWindows().m_Thread, 0u) << "a refused queue started the thread";
    }
    OSPM_Event e;
    SetLastError(0);
    EXPECT_EQ(OSPM_QueueNext(nullptr, &e, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(OSPM_QueueWaitHandle(nullptr), nullptr);
    OSPM_QueueClose(nullptr);

    OSPM_Queue* queue = OSPM_QueueOpen(kResumeBit | OSPM_ON_LIBRARY_THREAD);  // the flag is allowed
    ASSERT_NE(queue, nullptr);
    SetLastError(0);
    EXPECT_EQ(OSPM_QueueNext(queue, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CloseInTime(queue);
}

// One row per kind, in an order the end-session rules allow: each reaches
// the queue of its kind and the queue of every kind, and no other.
TEST_F(QueueTest, EachKindReachesTheQueuesThatAskedForItAndNoOther) {
    struct SKindRow {
        unsigned int m_Kind;
        std::function<void(const SLibraryWindows&)> m_Send;
        std::string m_Heard;
    };
    const std::string session = std::to_string(OwnSession());
    const LPARAM sessionId = static_cast<LPARAM>(OwnSession());
    const std::vector<SKindRow> rows = {
        {OSPM_EVENT_SUSPEND, [](const SLibraryWindows& w) { SendAcross(w.m_TopLevel, WM_POWERBROADCAST, kSuspend, 0); },
         "suspend=4"},
        {OSPM_EVENT_RESUME, [](const SLibraryWindows& w) { SendAcross(w.m_TopLevel, WM_POWERBROADCAST, kResume, 0); },
         "resume=18"},
        {OSPM_EVENT_POWER_SOURCE,
         [](const SLibraryWindows& w) { SendSettingAcross(w.m_MessageOnly, kAcDcPowerSourceGuid, OSPM_POWER_BATTERY); },
         "source=1"},
        {OSPM_EVENT_BATTERY,
         [](const SLibraryWindows& w) { SendSettingAcross(w.m_MessageOnly, kBatteryPercentageGuid, 42); },
         "battery=42"},
        {OSPM_EVENT_DISPLAY,
         [](const SLibraryWindows& w) {
             SendSettingAcross(w.m_MessageOnly, kConsoleDisplayStateGuid, OSPM_DISPLAY_OFF);
         },
         "display=0"},
        {OSPM_EVENT_SESSION_LOCK,
         [sessionId](const SLibraryWindows& w) {
             SendAcross(w.m_MessageOnly, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, sessionId);
         },
         "lock=" + session},
        {OSPM_EVENT_SESSION_UNLOCK,
         [sessionId](const SLibraryWindows& w) {
             SendAcross(w.m_MessageOnly, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, sessionId);
         },
         "unlock=" + session},
        {OSPM_EVENT_SESSION_ENDING,
         [](const SLibraryWindows& w) { SendAcross(w.m_TopLevel, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF); },
         "ending=2147483648"},
        {OSPM_EVENT_SESSION_END,
         [](const SLibraryWindows& w) { SendAcross(w.m_TopLevel, WM_ENDSESSION, TRUE, 0); }, "end=1"},
    };
    std::vector<OSPM_Queue*> perKind;
    for (const SKindRow& row : rows) {
        perKind.push_back(OSPM_QueueOpen(OSPM_EVENT_BIT(row.m_Kind)));
        ASSERT_NE(perKind.back(), nullptr);
    }
    OSPM_Queue* every = OSPM_QueueOpen(OSPM_EVENTS_ALL);
    ASSERT_NE(every, nullptr);
    const SLibraryWindows windows = LibraryThreadWindows();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].m_Heard);
        CSendOnThread sender([&] { rows[i].m_Send(windows); });
        OSPM_Event e;
        ASSERT_EQ(OSPM_QueueNext(perKind[i], &e, 5000), 1);
        EXPECT_EQ(Text(e), rows[i].m_Heard);
        EXPECT_EQ(e.lost, 0u);
        EXPECT_EQ(e.reserved, 0u);
        ASSERT_EQ(OSPM_QueueNext(every, &e, 5000), 1);
        EXPECT_EQ(Text(e), rows[i].m_Heard);
        // The next calls release a hold; the sender comes back.
        EXPECT_EQ(Drain(perKind[i]), Texts{});
        EXPECT_EQ(Drain(every), Texts{});
        EXPECT_LT(sender.Join(), 1500) << "the library thread stayed held after both queues were done";
        for (size_t j = 0; j < rows.size(); ++j) {
            EXPECT_EQ(Drain(perKind[j]), Texts{}) << "the queue of " << rows[j].m_Heard << " heard it";
        }
    }
    for (OSPM_Queue* queue : perKind) CloseInTime(queue);
    CloseInTime(every);
}

// A library-thread callback and two queues of the same kind: each hears
// the event once, the time is that of the hearing.
TEST_F(QueueTest, TwoQueuesAndACallbackEachHearAnEventOnce) {
    OSPM_Subscription* subscription = OSPM_Subscribe(kSourceBit | OSPM_ON_LIBRARY_THREAD, &Hear, nullptr);
    ASSERT_NE(subscription, nullptr);
    OSPM_Queue* first = OSPM_QueueOpen(kSourceBit);
    OSPM_Queue* second = OSPM_QueueOpen(kSourceBit | kResumeBit);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    CSourceChanges changes;
    const ULONGLONG before = GetTickCount64();
    changes.Send();
    const ULONGLONG after = GetTickCount64();
    for (OSPM_Queue* queue : {first, second}) {
        OSPM_Event e;
        ASSERT_EQ(OSPM_QueueNext(queue, &e, 0), 1) << "queued before the send returned";
        EXPECT_EQ(Text(e), "source=1");
        EXPECT_GE(e.time, before);
        EXPECT_LE(e.time, after);
        EXPECT_EQ(Drain(queue), Texts{});
    }
    EXPECT_EQ(TakeTexts(), Texts{"a:source=1"});
    CloseInTime(first);
    EXPECT_NE(LibraryThreadWindows().m_Thread, 0u) << "the thread went while a queue and a subscription stayed";
    CloseInTime(second);
    EXPECT_NE(LibraryThreadWindows().m_Thread, 0u) << "the thread went while a subscription stayed";
    WithdrawInTime(subscription);
}

// Signalled while an event waits, reset when the queue is empty; gone with
// the queue.
TEST_F(QueueTest, TheWaitHandleIsSignalledWhileAnEventWaits) {
    OSPM_Queue* queue = OSPM_QueueOpen(kSourceBit);
    ASSERT_NE(queue, nullptr);
    CSourceChanges changes;
    HANDLE handle = static_cast<HANDLE>(OSPM_QueueWaitHandle(queue));
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(OSPM_QueueWaitHandle(queue), handle) << "one handle for the queue's life";
    struct SState {
        const char* m_After;
        int m_Sends;
        int m_Takes;
        DWORD m_Wait;
    };
    const SState states[] = {
        {"opened", 0, 0, WAIT_TIMEOUT},
        {"one event", 1, 0, WAIT_OBJECT_0},
        {"a second event", 1, 0, WAIT_OBJECT_0},
        {"one of two taken", 0, 1, WAIT_OBJECT_0},
        {"both taken", 0, 1, WAIT_TIMEOUT},
        {"another", 1, 0, WAIT_OBJECT_0},
        {"taken", 0, 1, WAIT_TIMEOUT},
    };
    for (const SState& state : states) {
        SCOPED_TRACE(state.m_After);
        for (int i = 0; i < state.m_Sends; ++i) changes.Send();
        OSPM_Event e;
        for (int i = 0; i < state.m_Takes; ++i) ASSERT_EQ(OSPM_QueueNext(queue, &e, 0), 1);
        EXPECT_EQ(WaitForSingleObject(handle, 0), state.m_Wait);
        // Waiting does not take: a manual-reset event, and still signalled.
        EXPECT_EQ(WaitForMultipleObjects(1, &handle, FALSE, 0), state.m_Wait);
    }
    // A wait that an event ends.
    CSendOnThread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        changes.Send();
    });
    EXPECT_EQ(WaitForSingleObject(handle, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    sender.Join();
    CloseInTime(queue);
}

TEST_F(QueueTest, TimeOuts) {
    OSPM_Queue* queue = OSPM_QueueOpen(kSourceBit);
    ASSERT_NE(queue, nullptr);
    struct STimeOut {
        unsigned int m_Ms;
        long long m_AtLeast;
        long long m_Below;
    };
    const STimeOut rows[] = {{0, 0, 50}, {1, 0, 500}, {60, 55, 1000}, {250, 245, 1500}};
    for (const STimeOut& row : rows) {
        SCOPED_TRACE(row.m_Ms);
        OSPM_Event e;
        SetLastError(0);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(OSPM_QueueNext(queue, &e, row.m_Ms), 0);
        const long long took = MillisecondsSince(start);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_GE(took, row.m_AtLeast);
        EXPECT_LT(took, row.m_Below);
    }
    // An event within the time-out ends the wait with it.
    CSendOnThread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CSourceChanges().Send();
    });
    OSPM_Event e;
    EXPECT_EQ(OSPM_QueueNext(queue, &e, 10000), 1);
    EXPECT_EQ(Text(e), "source=1");
    sender.Join();
    CloseInTime(queue);
}

// The first OSPM_QUEUE_CAPACITY events kept in order, the newest dropped and
// counted in the next event kept.
TEST_F(QueueTest, AFullQueueDropsTheNewestAndCountsThem) {
    OSPM_Queue* queue = OSPM_QueueOpen(kSourceBit);
    ASSERT_NE(queue, nullptr);
    const HWND window = LibraryThreadWindows().m_MessageOnly;
    const unsigned int dropped = 3;
    // Each a change: battery, AC, battery, ... from the AC the status tells.
    for (unsigned int i = 0; i < OSPM_QUEUE_CAPACITY + dropped; ++i) {
        SendSettingAcross(window, kAcDcPowerSourceGuid, i % 2 == 0 ? OSPM_POWER_BATTERY : OSPM_POWER_AC);
    }
    OSPM_Event e;
    for (unsigned int i = 0; i < OSPM_QUEUE_CAPACITY; ++i) {
        ASSERT_EQ(OSPM_QueueNext(queue, &e, 0), 1) << i;
        ASSERT_EQ(e.value, i % 2 == 0 ? OSPM_POWER_BATTERY : OSPM_POWER_AC) << i;
        ASSERT_EQ(e.lost, 0u) << i;
    }
    EXPECT_EQ(OSPM_QueueNext(queue, &e, 0), 0) << "a dropped event was kept";
    // The last dropped was battery (an odd count): AC changes it again.
    SendSettingAcross(window, kAcDcPowerSourceGuid, OSPM_POWER_AC);
    ASSERT_EQ(OSPM_QueueNext(queue, &e, 0), 1);
    EXPECT_EQ(e.value, static_cast<unsigned int>(OSPM_POWER_AC));
    EXPECT_EQ(e.lost, dropped);
    SendSettingAcross(window, kAcDcPowerSourceGuid, OSPM_POWER_BATTERY);
    ASSERT_EQ(OSPM_QueueNext(queue, &e, 0), 1);
    EXPECT_EQ(e.lost, 0u) << "the count was given twice";
    CloseInTime(queue);
}

// Threads waiting for ever on a queue return 0 when another thread closes
// it; the close itself returns at once.
TEST_F(QueueTest, CloseFromAnotherThreadEndsWaitsForEver) {
    for (int waiters : {1, 3}) {
        SCOPED_TRACE(waiters);
        OSPM_Queue* queue = OSPM_QueueOpen(kResumeBit);
        ASSERT_NE(queue, nullptr);
        std::atomic<int> inside{0};
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < waiters; ++i) {
            threads.emplace_back([&] {
                OSPM_Event e;
                ++inside;
                const int got = OSPM_QueueNext(queue, &e, OSPM_WAIT_FOREVER);
                answered += got == 0 ? 1 : 100;
            });
        }
        ASSERT_TRUE(WaitFor([&] { return inside.load() == waiters; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(answered.load(), 0) << "a wait for ever returned before the close";
        const Clock::time_point start = Clock::now();
        CloseInTime(queue);
        EXPECT_LT(MillisecondsSince(start), 2000);
        {
            CDeadline deadline("the threads waiting on a closed queue returned");
            for (std::thread& t : threads) t.join();
        }
        EXPECT_EQ(answered.load(), waiters) << "each waiter returns 0";
    }
}

// Several threads waiting on one queue: each event goes to one of them.
TEST_F(QueueTest, EachEventGoesToOneOfTheThreadsWaiting) {
    OSPM_Queue* queue = OSPM_QueueOpen(OSPM_EVENT_BIT(OSPM_EVENT_BATTERY));
    ASSERT_NE(queue, nullptr);
    const unsigned int kWaiters = 3;
    std::atomic<unsigned int> inside{0};
    std::mutex takenLock;
    std::vector<unsigned int> taken;  // the events' values, each distinct
    std::vector<std::thread> threads;
    for (unsigned int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&] {
            ++inside;
            OSPM_Event e;
            // One each, so that all of them take part.
            if (OSPM_QueueNext(queue, &e, OSPM_WAIT_FOREVER) == 1) {
                std::lock_guard<std::mutex> lock(takenLock);
                taken.push_back(e.value);
            }
        });
    }
    ASSERT_TRUE(WaitFor([&] { return inside.load() == kWaiters; }));
    for (unsigned int i = 0; i < kWaiters; ++i) {
        SendSettingAcross(LibraryThreadWindows().m_MessageOnly, kBatteryPercentageGuid, 10 + i);
    }
    {
        CDeadline deadline("each waiter took one event");
        for (std::thread& t : threads) t.join();
    }
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<unsigned int>{10, 11, 12})) << "an event was lost or given twice";
    OSPM_Event e;
    EXPECT_EQ(OSPM_QueueNext(queue, &e, 0), 0) << "an event was left over";
    CloseInTime(queue);
}

// A suspend and a session's end hold the library thread for the queues
// that were given them, until each consumer is done (or closed), at most
// for the system's own limit; nothing else is held.
TEST_F(QueueTest, TheHold) {
    enum EConsumer { kTakesAndCallsAgain, kTakesAndCloses, kNeverComes, kTakesOnly, kNoQueue };
    struct SHoldRow {
        const char* m_Name;
        unsigned int m_Kind;
        UINT m_Message;
        WPARAM m_WParam;
        EConsumer m_Consumer;
        long long m_AtLeast;  // ms the send takes
        long long m_Below;
    };
    const int kBusy = 300;  // the consumer's work between taking and coming back
    const SHoldRow rows[] = {
        {"suspend, released by the next call", OSPM_EVENT_SUSPEND, WM_POWERBROADCAST, kSuspend,
         kTakesAndCallsAgain, kBusy - 20, 1800},
        {"suspend, released by the close", OSPM_EVENT_SUSPEND, WM_POWERBROADCAST, kSuspend, kTakesAndCloses,
         kBusy - 20, 1800},
        {"suspend, a consumer that never comes", OSPM_EVENT_SUSPEND, WM_POWERBROADCAST, kSuspend, kNeverComes,
         1950, 3500},
        {"suspend, taken but never called again", OSPM_EVENT_SUSPEND, WM_POWERBROADCAST, kSuspend, kTakesOnly,
         1950, 3500},
        {"end, released by the next call", OSPM_EVENT_SESSION_END, WM_ENDSESSION, TRUE, kTakesAndCallsAgain,
         kBusy - 20, 1800},
        {"end, a consumer that never comes", OSPM_EVENT_SESSION_END, WM_ENDSESSION, TRUE, kNeverComes, 3950, 5500},
        {"resume, never held", OSPM_EVENT_RESUME, WM_POWERBROADCAST, kResume, kNeverComes, 0, 1000},
        {"a cancelled end, never held", OSPM_EVENT_SESSION_END, WM_ENDSESSION, FALSE, kNeverComes, 0, 1000},
        {"suspend without a queue for it", OSPM_EVENT_SUSPEND, WM_POWERBROADCAST, kSuspend, kNoQueue, 0, 1000},
    };
    for (const SHoldRow& row : rows) {
        SCOPED_TRACE(row.m_Name);
        // A subscription keeps the thread; a queue of another kind is never held.
        OSPM_Queue* other = OSPM_QueueOpen(kSourceBit);
        ASSERT_NE(other, nullptr);
        OSPM_Queue* queue = nullptr;
        if (row.m_Consumer != kNoQueue) {
            queue = OSPM_QueueOpen(OSPM_EVENT_BIT(row.m_Kind));
            ASSERT_NE(queue, nullptr);
        }
        const HWND top = LibraryThreadWindows().m_TopLevel;
        // What comes before: the query of the attempt, the suspend of the resume.
        if (row.m_Kind == OSPM_EVENT_SESSION_END) SendAcross(top, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
        if (row.m_Kind == OSPM_EVENT_RESUME) SendAcross(top, WM_POWERBROADCAST, kSuspend, 0);
        CSendOnThread sender([&] { SendAcross(top, row.m_Message, row.m_WParam, 0); });
        OSPM_Event e;
        bool closed = false;
        switch (row.m_Consumer) {
            case kTakesAndCallsAgain:
            case kTakesAndCloses:
            case kTakesOnly:
                ASSERT_EQ(OSPM_QueueNext(queue, &e, 5000), 1);
                EXPECT_EQ(e.kind, row.m_Kind);
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusy));
                if (row.m_Consumer == kTakesAndCallsAgain) {
                    EXPECT_EQ(OSPM_QueueNext(queue, &e, 0), 0);
                }
                if (row.m_Consumer == kTakesAndCloses) {
                    CloseInTime(queue);
                    closed = true;
                }
                break;
            case kNeverComes:
            case kNoQueue:
                break;
        }
        const long long took = sender.Join();
        EXPECT_GE(took, row.m_AtLeast);
        EXPECT_LT(took, row.m_Below);
        if (!closed && queue != nullptr) CloseInTime(queue);
        CloseInTime(other);
        ASSERT_TRUE(WaitFor([] { return LibraryThreadWindows().m_Thread == 0; }));
    }
}

// The thread starts with the first queue and ends with the last, also
// when a close comes from a thread waiting on it meanwhile.
TEST_F(QueueTest, TheLibraryThreadEndsWithTheLastQueue) {
    EXPECT_EQ(LibraryThreadWindows().m_Thread, 0u);
    OSPM_Queue* first = OSPM_QueueOpen(kResumeBit);
    ASSERT_NE(first, nullptr);
    const DWORD thread = LibraryThreadWindows().m_Thread;
    EXPECT_NE(thread, 0u);
    OSPM_Queue* second = OSPM_QueueOpen(kSourceBit);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(LibraryThreadWindows().m_Thread, thread) << "a second queue started another thread";
    CloseInTime(first);
    EXPECT_EQ(LibraryThreadWindows().m_Thread, thread);
    HANDLE handle = OpenThreadToWait(thread);
    CloseInTime(second);
    EXPECT_EQ(LibraryThreadWindows().m_Thread, 0u) << "the last close returned before the thread ended";
    if (handle != nullptr) {
        EXPECT_TRUE(HasEnded(handle));
        CloseThreadHandle(handle);
    }
    // And again.
    OSPM_Queue* again = OSPM_QueueOpen(kSourceBit);
    ASSERT_NE(again, nullptr);
    CSourceChanges().Send();
    EXPECT_EQ(Drain(again), Texts{"source=1"});
    CloseInTime(again);
}

// A service's forwarded controls reach a queue as they reach a library-thread
// subscription: a suspend (held until taken and called again), another
// session's lock, and the shutdown's ending and end; the control never
// waits for the consumer.
TEST_F(QueueTest, AServicesForwardedControlsReachAQueue) {
    OSPM_Queue* queue = OSPM_QueueOpen(OSPM_EVENTS_ALL);
    ASSERT_NE(queue, nullptr);
    CSendOnThread controls([] {
        EXPECT_EQ(OSPM_ServiceControl(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, nullptr), 1);
        WTSSESSION_NOTIFICATION notification = {sizeof(WTSSESSION_NOTIFICATION), kOtherSession};
        EXPECT_EQ(OSPM_ServiceControl(SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, &notification), 1);
        EXPECT_EQ(OSPM_ServiceControl(SERVICE_CONTROL_PRESHUTDOWN, 0, nullptr), 1);
    });
    Texts heard;
    OSPM_Event e;
    while (heard.size() < 4 && OSPM_QueueNext(queue, &e, 5000) == 1) heard.push_back(Text(e));
    EXPECT_EQ(heard, (Texts{"suspend=4", "lock=" + std::to_string(kOtherSession), "ending=0", "end=1"}));
    EXPECT_EQ(OSPM_QueueNext(queue, &e, 0), 0);  // done with the end
    EXPECT_LT(controls.Join(), 3000) << "the shutdown control waited for more than the consumer";
    CloseInTime(queue);
}

// Events a program plays to itself reach its queues by the same rules as the
// system's: a suspend once per transition (and held for the taker), a resume
// after it, a setting only when it changes.
TEST_F(QueueTest, PlayedEventsReachTheQueuesByTheSystemsRules) {
    OSPM_Queue* queue = OSPM_QueueOpen(OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | kResumeBit | kSourceBit);
    ASSERT_NE(queue, nullptr);
    OSPM_Event e;
    ASSERT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SUSPEND, kSuspend), 1);
    ASSERT_EQ(OSPM_QueueNext(queue, &e, 5000), 1);
    EXPECT_EQ(Text(e), "suspend=4");
    ASSERT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SUSPEND, kSuspend), 1);  // asleep already: dropped
    ASSERT_EQ(OSPM_SimulateEvent(OSPM_EVENT_RESUME, kResume), 1);
    ASSERT_EQ(OSPM_QueueNext(queue, &e, 5000), 1);
    EXPECT_EQ(Text(e), "resume=18");
    ASSERT_EQ(OSPM_SimulateEvent(OSPM_EVENT_POWER_SOURCE, OSPM_POWER_BATTERY), 1);
    ASSERT_EQ(OSPM_SimulateEvent(OSPM_EVENT_POWER_SOURCE, OSPM_POWER_BATTERY), 1);  // a repeat
    ASSERT_EQ(OSPM_SimulateEvent(OSPM_EVENT_POWER_SOURCE, OSPM_POWER_AC), 1);
    Texts heard;
    while (heard.size() < 2 && OSPM_QueueNext(queue, &e, 5000) == 1) heard.push_back(Text(e));
    EXPECT_EQ(heard, (Texts{"source=1", "source=0"}));
    EXPECT_EQ(OSPM_QueueNext(queue, &e, 200), 0) << "a dropped event reached the queue";
    CloseInTime(queue);
}

// The C++ owner: moves, and gives the events as the C calls do.
TEST_F(QueueTest, TheCppOwner) {
    ospm::Queue queue(kSourceBit);
    ASSERT_TRUE(queue);
    ASSERT_NE(queue.waitHandle(), nullptr);
    ospm::Queue moved(std::move(queue));
    EXPECT_FALSE(queue);
    ASSERT_TRUE(moved);
    CSourceChanges().Send();
    OSPM_Event e;
    EXPECT_TRUE(moved.next(e, 0));
    EXPECT_EQ(Text(e), "source=1");
#if __cplusplus >= 201703L
    EXPECT_FALSE(moved.next(0).has_value());
#endif
    moved.close();
    EXPECT_FALSE(moved);
}

}  // namespace
