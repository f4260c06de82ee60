// SPDX-License-Identifier: MIT
// Events an application plays to itself (OSPM_SimulateEvent), on the host
// layer and on the real Win32: heard by the rules of the system's own, on
// the thread that hears the kind, never before the call has returned, by
// the subscriptions alone.
#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <OSPowerMgrC.h>
#include <OSPowerMgrC.hpp>

#include "Deadline.h"
#include "EventThreadWays.h"
#include "PowerTestSupport.h"
#include "SessionTestSupport.h"
#include "SubscriptionPlatform.h"
#include "SubscriptionTestSupport.h"

using namespace PowerTest;

namespace {

const unsigned int kLockBit = OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK);
// A lock of this session marks the end of what was played: what was posted
// before it to the same thread has been heard once it is.
const unsigned long kMarkerSession = 4242;
const std::string kMarkerText = ":lock=4242";

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Lets `way`'s thread take what was played to it, up to the marker: this
// thread's loop for the hooked thread, a wait for the library's. Gives what
// was heard but the marker, with the thread of each.
std::pair<Texts, std::vector<DWORD>> TakeUpToMarker(const SEventWay& way) {
    EXPECT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SESSION_LOCK, kMarkerSession), 1);
    if (way.m_Flag == 0) HandlePostedMessages();
    EXPECT_TRUE(WaitFor([] {
        const Texts heard = HeardSoFar();
        return !heard.empty() && EndsWith(heard.back(), kMarkerText);
    })) << "the marker was never heard";
    const Texts heard = TakeTexts();
    const std::vector<DWORD> threads = TakeThreads();
    std::pair<Texts, std::vector<DWORD>> before;
    for (size_t i = 0; i < heard.size(); ++i) {
        if (EndsWith(heard[i], kMarkerText)) continue;
        before.first.push_back(heard[i]);
        before.second.push_back(threads[i]);
    }
    return before;
}

DWORD HearingThread(const SEventWay& way) {
    return way.m_Flag == 0 ? GetCurrentThreadId() : LibraryThreadWindows().m_Thread;
}

class SimulateEventTest : public HeardOnThreadsTest {
protected:
    void TearDown() override {
        HideNotificationCalls(false);
        EXPECT_EQ(GetMessageHooksOn(GetCurrentThreadId()), 0u) << "the posted-message hook was left";
        HeardOnThreadsTest::TearDown();
    }
};

TEST_F(SimulateEventTest, EachKindIsHeardByTheRulesOfTheSystemsOwn) {
    struct SRow {
        unsigned int m_Kind;
        unsigned long m_Value;
        Texts m_Heard;
    };
    const SRow rows[] = {
        {OSPM_EVENT_SUSPEND, PBT_APMSUSPEND, {"a:suspend=4"}},
        {OSPM_EVENT_SUSPEND, PBT_APMQUERYSUSPEND, {}},  // asleep already
        {OSPM_EVENT_RESUME, PBT_APMRESUMESUSPEND, {"a:resume=7"}},
        {OSPM_EVENT_RESUME, PBT_APMRESUMEAUTOMATIC, {}},  // awake already
        {OSPM_EVENT_POWER_SOURCE, OSPM_POWER_AC, {}},     // as on registration
        {OSPM_EVENT_POWER_SOURCE, OSPM_POWER_BATTERY, {"a:source=1"}},
        {OSPM_EVENT_POWER_SOURCE, OSPM_POWER_BATTERY, {}},
        {OSPM_EVENT_BATTERY, 80, {}},  // as on registration
        {OSPM_EVENT_BATTERY, 79, {"a:battery=79"}},
        {OSPM_EVENT_DISPLAY, OSPM_DISPLAY_ON, {}},  // the baseline: on
        {OSPM_EVENT_DISPLAY, OSPM_DISPLAY_DIMMED, {"a:display=2"}},
        {OSPM_EVENT_SESSION_LOCK, 77, {"a:lock=77"}},  // whichever session it names
        {OSPM_EVENT_SESSION_UNLOCK, 77, {"a:unlock=77"}},
        {OSPM_EVENT_SESSION_ENDING, 0x80000000ul, {"a:ending=2147483648"}},
        {OSPM_EVENT_SESSION_ENDING, 0, {"a:ending=0"}},  // each one a new attempt
        {OSPM_EVENT_SESSION_END, 1, {"a:end=1"}},
        {OSPM_EVENT_SESSION_END, 0, {}},  // one outcome per attempt
    };
    const SYSTEM_POWER_STATUS onMains = PowerStatusOf(1, 80);
    for (const SEventWay& way : EventWays()) {
        SCOPED_TRACE(way.m_Name);
        SetPowerStatus(&onMains);
        SSubscriber a{'a', nullptr};
        OSPM_Subscription* all = OSPM_Subscribe(way.m_Flag | OSPM_EVENTS_ALL, &HearOnThread, &a);
        ASSERT_NE(all, nullptr);
        const DWORD hearing = HearingThread(way);
        for (const SRow& row : rows) {
            SCOPED_TRACE(EventName(row.m_Kind) + "=" + std::to_string(row.m_Value));
            ASSERT_EQ(OSPM_SimulateEvent(row.m_Kind, row.m_Value), 1);
            const auto heard = TakeUpToMarker(way);
            EXPECT_EQ(heard.first, row.m_Heard);
            for (DWORD thread : heard.second) EXPECT_EQ(thread, hearing);
        }
        WithdrawInTime(all);
    }
}

// The C++ interface's callbacks hear nothing of it, and keep their own
// awake flag; subscriptions to other kinds hear nothing either.
TEST_F(SimulateEventTest, NeitherTheManagersCallbacksNorOtherKindsHearIt) {
    ASSERT_TRUE(Register(&Callback<'A'>));
    SSubscriber a{'a', nullptr};
    SSubscriber b{'b', nullptr};
    OSPM_Subscription* sleepWake = OSPM_Subscribe(
        OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME) | kLockBit, &HearOnThread, &a);
    OSPM_Subscription* locks =
        OSPM_Subscribe(kLockBit | OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY), &HearOnThread, &b);
    ASSERT_NE(sleepWake, nullptr);
    ASSERT_NE(locks, nullptr);
    ASSERT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND), 1);
    const SEventWay& hooked = EventWays()[0];
    EXPECT_EQ(TakeUpToMarker(hooked).first, Texts{"a:suspend=4"});
    EXPECT_TRUE(TakeHeard().empty()) << "the manager's callback heard a played event";
    // The system's suspend: the manager, awake still, hears it; the
    // subscription, asleep since the played one, does not.
    SendPower(PBT_APMSUSPEND);
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    EXPECT_TRUE(TakeTexts().empty());
    OSPM_Unsubscribe(locks);
    OSPM_Unsubscribe(sleepWake);
    Unregister(&Callback<'A'>);
}

// Played on the hearing thread, from inside a callback there too, it is
// heard once the thread next takes its messages, never during the call.
TEST_F(SimulateEventTest, OnTheHearingThreadItIsHeardOnlyAfterTheCallReturns) {
    for (const SEventWay& way : EventWays()) {
        SCOPED_TRACE(way.m_Name);
        SSubscriber a{'a', nullptr};
        a.m_Action = [](unsigned int kind) {
            if (kind != OSPM_EVENT_SUSPEND) return;
            const int answer = OSPM_SimulateEvent(OSPM_EVENT_RESUME, PBT_APMRESUMEAUTOMATIC);
            RecordOnThread("returned " + std::to_string(answer));
        };
        OSPM_Subscription* sub =
            OSPM_Subscribe(way.m_Flag | OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME),
                           &HearOnThread, &a);
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND), 1);
        if (way.m_Flag == 0) {
            EXPECT_TRUE(HeardSoFar().empty()) << "heard before this thread took its messages";
            EXPECT_EQ(GetMessageHooksOn(GetCurrentThreadId()), 1u)
                << "what this thread posts itself is read by a WH_GETMESSAGE hook";
        }
        EXPECT_TRUE(WaitFor([&] {
            if (way.m_Flag == 0) HandlePostedMessages();
            return HeardSoFar().size() >= 3;
        }));
        EXPECT_EQ(TakeTexts(), (Texts{"a:suspend=4", "returned 1", "a:resume=18"}));
        WithdrawInTime(sub);
    }
}

// From another thread the hooked thread hears it as a sent message: when
// it next handles those, on itself.
TEST_F(SimulateEventTest, FromAnotherThreadTheHookedThreadHearsItWhenItTakesSentMessages) {
    SSubscriber a{'a', nullptr};
    OSPM_Subscription* sub = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY), &HearOnThread, &a);
    ASSERT_NE(sub, nullptr);
    int answer = 0;
    {
        CDeadline deadline("the other thread's call returned without waiting for this one");
        std::thread other([&] { answer = OSPM_SimulateEvent(OSPM_EVENT_DISPLAY, OSPM_DISPLAY_OFF); });
        other.join();
    }
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(HeardSoFar().empty());
    EXPECT_TRUE(WaitFor([] {
        DispatchSentMessages();
        return !HeardSoFar().empty();
    }));
    EXPECT_EQ(TakeTexts(), Texts{"a:display=0"});
    EXPECT_EQ(TakeThreads(), std::vector<DWORD>{GetCurrentThreadId()});
    EXPECT_EQ(GetMessageHooksOn(GetCurrentThreadId()), 0u) << "a sent message needs no other hook";
    OSPM_Unsubscribe(sub);
}

TEST_F(SimulateEventTest, OneCallReachesEveryThreadThatHearsTheKindAndNobodyElse) {
    SSubscriber h{'h', nullptr};
    SSubscriber l{'l', nullptr};
    OSPM_Subscription* hooked = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END), &HearOnThread, &h);
    OSPM_Subscription* own = OSPM_Subscribe(
        OSPM_ON_LIBRARY_THREAD | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END), &HearOnThread, &l);
    ASSERT_NE(hooked, nullptr);
    ASSERT_NE(own, nullptr);
    const DWORD library = LibraryThreadWindows().m_Thread;
    EXPECT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SESSION_END, 1), 1);
    EXPECT_EQ(OSPM_SimulateEvent(OSPM_EVENT_BATTERY, 50), 1) << "a kind nobody hears";
    EXPECT_TRUE(WaitFor([] {
        HandlePostedMessages();
        return HeardSoFar().size() == 2;
    }));
    Texts heard = TakeTexts();
    const std::vector<DWORD> threads = TakeThreads();
    ASSERT_EQ(heard.size(), 2u);
    for (size_t i = 0; i < heard.size(); ++i) {
        SCOPED_TRACE(heard[i]);
        EXPECT_EQ(threads[i], heard[i] == "h:end=1" ? GetCurrentThreadId() : library);
    }
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (Texts{"h:end=1", "l:end=1"}));
    WithdrawInTime(own);
    OSPM_Unsubscribe(hooked);
    EXPECT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SESSION_END, 1), 1) << "nobody to hear it";
    HandlePostedMessages();
    EXPECT_TRUE(TakeTexts().empty());
}

// What keeps it from its way: a refusal with the reason.
TEST_F(SimulateEventTest, WhatCannotReachTheHookedThreadIsRefusedWithTheReason) {
    SSubscriber a{'a', nullptr};
    {
        SCOPED_TRACE("the posted-message hook is refused");
        OSPM_Subscription* sub = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND), &HearOnThread, &a);
        ASSERT_NE(sub, nullptr);
        TestDoubles::TakeTraces();
        FailHookInstalls(1);
        EXPECT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(TestDoubles::TakeTraceTexts(),
                  std::vector<std::string>{"OSPM_SimulateEvent: SetWindowsHookExW failed"});
        HandlePostedMessages();
        EXPECT_TRUE(TakeTexts().empty()) << "nothing was posted";
        EXPECT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND), 1) << "the next call tries again";
        HandlePostedMessages();
        EXPECT_EQ(TakeTexts(), Texts{"a:suspend=4"});
        OSPM_Unsubscribe(sub);
    }
    {
        SCOPED_TRACE("no window on the hooked thread, before Vista");
        HideNotificationCalls(true);
        OSPM_Subscription* sub = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_RESUME), &HearOnThread, &a);
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(LibraryWindowOn(GetCurrentThreadId()), nullptr);
        TestDoubles::TakeTraces();
        EXPECT_EQ(OSPM_SimulateEvent(OSPM_EVENT_SUSPEND, PBT_APMSUSPEND), 1) << "a kind nobody hears there";
        EXPECT_EQ(OSPM_SimulateEvent(OSPM_EVENT_RESUME, PBT_APMRESUMESUSPEND), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        EXPECT_EQ(TestDoubles::TakeTraceTexts(),
                  std::vector<std::string>{"OSPM_SimulateEvent: the hooked thread has no window to reach"});
        OSPM_Unsubscribe(sub);
    }
}

// The C++ owner's call says the same.
TEST_F(SimulateEventTest, TheCxxCallAnswersAsTheCOne) {
    ospm::Subscription sub(OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK),
                           [](unsigned int kind, unsigned long value) {
                               RecordOnThread("c++:" + EventName(kind) + "=" + std::to_string(value));
                           });
    ASSERT_TRUE(sub);
    EXPECT_TRUE(ospm::simulate(OSPM_EVENT_SESSION_LOCK, 5));
    EXPECT_FALSE(ospm::simulate(OSPM_EVENT_SESSION_LOCK + 100, 5));
    HandlePostedMessages();
    EXPECT_EQ(TakeTexts(), Texts{"c++:lock=5"});
}

}  // namespace
