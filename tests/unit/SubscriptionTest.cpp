// SPDX-License-Identifier: MIT
// The C interface's subscriptions, on the host layer and on the real Win32:
// which message gives which event, to whom, how often; the registrations the
// library makes for them; how they share the hook with the manager's
// callbacks; withdrawal from callbacks and from other threads.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <OSPowerMgrC.h>
#include <OSPowerMgrC.hpp>

#include "Deadline.h"
#include "PowerTestSupport.h"
#include "SessionTestSupport.h"
#include "SubscriptionPlatform.h"
#include "SubscriptionTestSupport.h"

using namespace PowerTest;

namespace {

const unsigned int kSleepWake = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME);

// The live setting registrations for `setting`.
std::vector<SSettingRecord> LiveFor(const GUID& setting) {
    std::vector<SSettingRecord> found;
    for (const SSettingRecord& r : SettingRegistrations()) {
        if (!r.m_Withdrawn && IsWindow(r.m_Window) && SameGuid(r.m_Setting, setting)) {
            found.push_back(r);
        }
    }
    return found;
}

class SubscriptionTest : public NoRegistrationLeftTest {};

TEST_F(SubscriptionTest, RefusesWhatNamesNoEventAndIgnoresANullWithdrawal) {
    SSubscriber a{'a', nullptr};
    struct SCase {
        const char* m_Name;
        unsigned int m_Events;
        OSPM_EventCallback m_Callback;
    };
    const SCase cases[] = {
        {"no callback", OSPM_EVENTS_ALL, nullptr},
        {"no event", 0u, &HearEvent},
        {"bit 0, below the first kind", OSPM_EVENT_BIT(0) | kSleepWake, &HearEvent},
        {"bit 10, past the last kind", OSPM_EVENT_BIT(10) | kSleepWake, &HearEvent},
        {"the library-thread flag alone", OSPM_ON_LIBRARY_THREAD, &HearEvent},
        {"bit 30, unknown", OSPM_EVENT_BIT(30) | kSleepWake, &HearEvent},
        {"the flag with bit 10", OSPM_ON_LIBRARY_THREAD | OSPM_EVENT_BIT(10) | kSleepWake, &HearEvent},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        EXPECT_EQ(OSPM_Subscribe(c.m_Events, c.m_Callback, &a), nullptr);
        EXPECT_EQ(HookCount(), 0u) << "a refused subscription installs nothing";
    }
    for (int skip = 0; skip < 2; ++skip) {
        SCOPED_TRACE("out of memory at allocation " + std::to_string(skip + 1));
        TestDoubles::FailAllocations(skip, 1);
        EXPECT_EQ(OSPM_Subscribe(OSPM_EVENTS_ALL, &HearEvent, &a), nullptr);
        TestDoubles::FailAllocations(0, 0);
        EXPECT_EQ(HookCount(), 0u);
        EXPECT_EQ(TestDoubles::TakeTraceTexts(), std::vector<std::string>{"OSPM_Subscribe: out of memory"});
    }
    {
        SCOPED_TRACE("the hook cannot be installed");
        FailHookInstalls(1);
        EXPECT_EQ(OSPM_Subscribe(OSPM_EVENTS_ALL, &HearEvent, &a), nullptr);
        EXPECT_EQ(HookCount(), 0u);
        EXPECT_EQ(TestDoubles::TakeTraceTexts(),
                  std::vector<std::string>{"OSPM_Subscribe: SetWindowsHookExW failed"});
        OSPM_Subscription* next = OSPM_Subscribe(kSleepWake, &HearEvent, &a);
        EXPECT_NE(next, nullptr) << "the next subscription tries again";
        SendPower(4);
        EXPECT_EQ(TakeHeard(), Texts{"a:suspend=4"}) << "the refused one left nothing behind";
        OSPM_Unsubscribe(next);
    }
    OSPM_Unsubscribe(nullptr);
    EXPECT_TRUE(SettingRegistrations().empty());
    EXPECT_TRUE(TestDoubles::TakeTraceTexts().empty())
        << "subscriptions trace nothing but a refusal of the system's";
}

TEST_F(SubscriptionTest, SubscriptionHooksThisThreadAndHearsEachTransitionOnce) {
    SSubscriber s{'s', nullptr};
    OSPM_Subscription* sub = SubscribeTo(kSleepWake, s);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(HooksOf(GetCurrentThreadId()).size(), 1u);
    EXPECT_NE(LibraryWindowOn(GetCurrentThreadId()), nullptr);
    for (WPARAM code : {18u, 0u, 4u, 4u, 7u, 18u, 4u, 2u, 7u}) SendPower(code);
    EXPECT_EQ(TakeHeard(), (Texts{"s:suspend=0", "s:resume=7", "s:suspend=4", "s:resume=7"}));
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr) << "a subscription makes no manager";
    OSPM_Unsubscribe(sub);
    EXPECT_EQ(HookCount(), 0u);
    EXPECT_EQ(LibraryWindowOn(GetCurrentThreadId()), nullptr);
    SendPower(4);
    EXPECT_TRUE(TakeHeard().empty());
    EXPECT_TRUE(TestDoubles::TakeTraceTexts().empty()) << "subscriptions trace nothing";
}

TEST_F(SubscriptionTest, EachMessageReachesTheSubscriptionsThatAskForItsKindOnce) {
    SSubscriber a{'a', nullptr};
    SSubscriber b{'b', nullptr};
    OSPM_Subscription* all = SubscribeTo(OSPM_EVENTS_ALL, a);
    OSPM_Subscription* locks = SubscribeTo(OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK), b);
    ASSERT_NE(all, nullptr);
    ASSERT_NE(locks, nullptr);
    const HWND mine = LibraryWindowOn(GetCurrentThreadId());
    ASSERT_NE(mine, nullptr);
    const HWND app = TestWindow();
    const HWND other = OtherTestWindow();
    const LPARAM kLogoff = static_cast<LPARAM>(static_cast<DWORD>(ENDSESSION_LOGOFF));
    // Session changes count for the process's own session only.
    DWORD ownSession = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &ownSession));
    const LPARAM session = static_cast<LPARAM>(ownSession);
    const std::string sessionText = std::to_string(ownSession);

    struct SCase {
        const char* m_Name;
        std::function<void()> m_Send;
        Texts m_Heard;
    };
    const SCase cases[] = {
        {"the source as it is on registration", [&] { SendSettingTo(mine, kAcDcPowerSourceGuid, 0); }, {}},
        {"to battery", [&] { SendSettingTo(mine, kAcDcPowerSourceGuid, 1); }, {"a:source=1"}},
        {"battery again", [&] { SendSettingTo(mine, kAcDcPowerSourceGuid, 1); }, {}},
        {"to mains, at an application's window", [&] { SendSettingTo(app, kAcDcPowerSourceGuid, 0); }, {}},
        {"to a UPS", [&] { SendSettingTo(mine, kAcDcPowerSourceGuid, 2); }, {"a:source=2"}},
        {"the battery, which the power status did not tell at registration",
         [&] { SendSettingTo(mine, kBatteryPercentageGuid, 80); }, {"a:battery=80"}},
        {"the battery unchanged", [&] { SendSettingTo(mine, kBatteryPercentageGuid, 80); }, {}},
        {"battery falls", [&] { SendSettingTo(mine, kBatteryPercentageGuid, 79); }, {"a:battery=79"}},
        {"the display on registration", [&] { SendSettingTo(mine, kConsoleDisplayStateGuid, 1); }, {}},
        {"display dims", [&] { SendSettingTo(mine, kConsoleDisplayStateGuid, 2); }, {"a:display=2"}},
        {"display off", [&] { SendSettingTo(mine, kConsoleDisplayStateGuid, 0); }, {"a:display=0"}},
        {"a setting nobody asked for",
         [&] { SendSettingTo(mine, kMonitorPowerOnGuid, 1); SendSettingTo(mine, kMonitorPowerOnGuid, 0); }, {}},
        {"lock", [&] { SendToWindow(mine, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, session); },
         {"a:lock=" + sessionText, "b:lock=" + sessionText}},
        {"lock at an application's window registered too",
         [&] { SendToWindow(app, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, session); }, {}},
        {"unlock", [&] { SendToWindow(mine, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, session); },
         {"a:unlock=" + sessionText}},
        {"another session change (a console connect)",
         [&] { SendToWindow(mine, WM_WTSSESSION_CHANGE, 0x1, session); }, {}},
        {"an ending asked at two windows",
         [&] {
             SendToWindow(app, WM_QUERYENDSESSION, 0, kLogoff);
             SendToWindow(other, WM_QUERYENDSESSION, 0, kLogoff);
         },
         {"a:ending=" + std::to_string(static_cast<unsigned long>(ENDSESSION_LOGOFF))}},
        {"the session ends, at both windows",
         [&] {
             SendToWindow(app, WM_ENDSESSION, TRUE, kLogoff);
             SendToWindow(other, WM_ENDSESSION, TRUE, kLogoff);
         },
         {"a:end=1"}},
        {"a second attempt, cancelled",
         [&] {
             SendToWindow(other, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
             SendToWindow(app, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
             SendToWindow(app, WM_ENDSESSION, FALSE, 0);
             SendToWindow(other, WM_ENDSESSION, FALSE, 0);
         },
         {"a:ending=1", "a:end=0"}},
        {"a suspend at an application's window", [&] { SendToWindow(app, WM_POWERBROADCAST, 4, 0); },
         {"a:suspend=4"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        c.m_Send();
        EXPECT_EQ(TakeHeard(), c.m_Heard);
    }
    OSPM_Unsubscribe(locks);
    OSPM_Unsubscribe(all);
}

TEST_F(SubscriptionTest, RegistrationsComeWithTheFirstSubscriptionOfAKindAndGoWithTheLast) {
    {
        SCOPED_TRACE("a client of the C++ interface alone");
        ASSERT_TRUE(Register(Callback<'A'>));
        SendPower(4);
        Unregister(Callback<'A'>);
        EXPECT_TRUE(SettingRegistrations().empty());
        EXPECT_TRUE(SessionRegistrations().empty());
        TakeHeard();
    }
    SSubscriber a{'a', nullptr};
    OSPM_Subscription* battery = SubscribeTo(OSPM_EVENT_BIT(OSPM_EVENT_BATTERY), a);
    const HWND mine = LibraryWindowOn(GetCurrentThreadId());
    ASSERT_EQ(LiveFor(kBatteryPercentageGuid).size(), 1u);
    EXPECT_EQ(LiveFor(kBatteryPercentageGuid)[0].m_Window, mine);
    EXPECT_EQ(LiveSettingRegistrations(), 1u);
    EXPECT_TRUE(SessionRegistrations().empty()) << "wtsapi32 is not asked for before it is needed";

    OSPM_Subscription* more = SubscribeTo(
        OSPM_EVENT_BIT(OSPM_EVENT_BATTERY) | OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY) |
            OSPM_EVENT_BIT(OSPM_EVENT_SESSION_UNLOCK),
        a);
    EXPECT_EQ(LiveFor(kBatteryPercentageGuid).size(), 1u) << "one registration per kind";
    ASSERT_EQ(LiveFor(kConsoleDisplayStateGuid).size(), 1u);
    ASSERT_EQ(LiveSessionRegistrations(), 1u);
    EXPECT_EQ(SessionRegistrations()[0].m_Window, mine);
    EXPECT_EQ(SessionRegistrations()[0].m_Flags, 0u) << "this session's changes";
    const HPOWERNOTIFY batteryHandle = LiveFor(kBatteryPercentageGuid)[0].m_Handle;
    const HPOWERNOTIFY displayHandle = LiveFor(kConsoleDisplayStateGuid)[0].m_Handle;
    EXPECT_NE(batteryHandle, displayHandle);

    OSPM_Unsubscribe(battery);
    EXPECT_EQ(LiveSettingRegistrations(), 2u) << "the other subscription still wants both";
    OSPM_Unsubscribe(more);
    EXPECT_EQ(LiveSettingRegistrations(), 0u);
    EXPECT_EQ(LiveSessionRegistrations(), 0u);
    for (const SSettingRecord& r : SettingRegistrations()) {
        EXPECT_TRUE(r.m_Withdrawn) << "each is withdrawn with its own handle";
    }
    ASSERT_EQ(SessionRegistrations().size(), 1u);
    EXPECT_TRUE(SessionRegistrations()[0].m_Withdrawn) << "withdrawn before the window went";
    EXPECT_EQ(HookCount(), 0u);
}

TEST_F(SubscriptionTest, DisplayFallsBackToTheMonitorWhereTheConsoleStateIsRefused) {
    RefusePowerSetting(&kConsoleDisplayStateGuid);
    SSubscriber a{'a', nullptr};
    OSPM_Subscription* sub = SubscribeTo(OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY), a);
    const HWND mine = LibraryWindowOn(GetCurrentThreadId());
    ASSERT_EQ(LiveFor(kMonitorPowerOnGuid).size(), 1u);
    EXPECT_TRUE(LiveFor(kConsoleDisplayStateGuid).empty());
    SendSettingTo(mine, kMonitorPowerOnGuid, 1);
    SendSettingTo(mine, kMonitorPowerOnGuid, 0);
    SendSettingTo(mine, kConsoleDisplayStateGuid, 1);
    EXPECT_EQ(TakeHeard(), Texts{"a:display=0"});
    OSPM_Unsubscribe(sub);
}

SYSTEM_POWER_STATUS Status(BYTE line, BYTE percent, BYTE flag) {
    SYSTEM_POWER_STATUS status;
    std::memset(&status, 0, sizeof status);
    status.ACLineStatus = line;
    status.BatteryLifePercent = percent;
    reinterpret_cast<BYTE*>(&status)[3] = flag;  // SystemStatusFlag, Reserved1 in older headers
    return status;
}

TEST_F(SubscriptionTest, BeforeWindows8TheWindowIsMadeForThePowerSettings) {
    HideSuspendResumeOnly(true);
    const SYSTEM_POWER_STATUS half = Status(0, 50, 0);
    SetPowerStatus(&half);  // the value known at the subscription
    SSubscriber a{'a', nullptr};
    OSPM_Subscription* sub = SubscribeTo(OSPM_EVENT_BIT(OSPM_EVENT_BATTERY), a);
    const HWND mine = LibraryWindowOn(GetCurrentThreadId());
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(LiveFor(kBatteryPercentageGuid).size(), 1u);
    EXPECT_EQ(LiveFor(kBatteryPercentageGuid)[0].m_Window, mine);
    SendSettingTo(mine, kBatteryPercentageGuid, 50);
    SendSettingTo(mine, kBatteryPercentageGuid, 49);
    EXPECT_EQ(TakeHeard(), Texts{"a:battery=49"});
    OSPM_Unsubscribe(sub);
    EXPECT_EQ(LibraryWindowOn(GetCurrentThreadId()), nullptr);
}

TEST_F(SubscriptionTest, TransitionReachesTheCallbacksThenTheSubscriptionsAndEachHasItsOwnFlag) {
    SSubscriber s{'s', nullptr};
    ASSERT_TRUE(Register(Callback<'A'>));
    SendPower(4);  // the manager is asleep from here on; the subscription starts awake
    TakeHeard();
    OSPM_Subscription* sub = SubscribeTo(kSleepWake, s);
    SendPower(4);
    EXPECT_EQ(TakeHeard(), Texts{"s:suspend=4"});
    SendPower(18);
    SendPower(0);
    EXPECT_EQ(TakeHeard(), (Texts{"A:W18", "s:resume=18", "A:H0", "s:suspend=0"}));

    {
        SCOPED_TRACE("the hook outlives the last registration while a subscription remains");
        Unregister(Callback<'A'>);
        EXPECT_EQ(HooksOf(GetCurrentThreadId()).size(), 1u);
        SendPower(7);
        EXPECT_EQ(TakeHeard(), Texts{"s:resume=7"});
    }
    {
        SCOPED_TRACE("and the other way round");
        ASSERT_TRUE(Register(Callback<'B'>));
        OSPM_Unsubscribe(sub);
        EXPECT_EQ(HooksOf(GetCurrentThreadId()).size(), 1u);
        SendPower(4);
        EXPECT_EQ(TakeHeard(), Texts{"B:H4"});
        Unregister(Callback<'B'>);
        EXPECT_EQ(HookCount(), 0u);
    }
}

TEST_F(SubscriptionTest, TransitionLetInByACallbackReachesEveryoneAfterTheOneUnderWay) {
    SSubscriber s{'s', nullptr};
    ASSERT_TRUE(Register(Callback<'A'>));
    OSPM_Subscription* sub = SubscribeTo(kSleepWake, s);
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE status, unsigned long) {
        if (status == OS_POWERMMGR_STATUS_HIBERNATION) SendPower(18);
    });
    SendPower(4);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "A:W18", "s:suspend=4", "s:resume=18"}));
    SetAction('A', nullptr);
    s.m_Action = [](unsigned int kind) {
        if (kind == OSPM_EVENT_SUSPEND) SendPower(7);
    };
    SendPower(0);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H0", "s:suspend=0", "A:W7", "s:resume=7"}));
    OSPM_Unsubscribe(sub);
    Unregister(Callback<'A'>);
}

TEST_F(SubscriptionTest, WithdrawalFromACallbackTakesEffectAtOnce) {
    SSubscriber first{'f', nullptr};
    SSubscriber second{'g', nullptr};
    SSubscriber later{'l', nullptr};
    OSPM_Subscription* f = SubscribeTo(kSleepWake, first);
    OSPM_Subscription* g = SubscribeTo(kSleepWake, second);
    OSPM_Subscription* added = nullptr;
    // f subscribes `later` and withdraws g and itself, on its first call.
    first.m_Action = [&](unsigned int) {
        added = SubscribeTo(kSleepWake, later);
        OSPM_Unsubscribe(g);
        OSPM_Unsubscribe(f);
    };
    SendPower(4);
    EXPECT_EQ(TakeHeard(), Texts{"f:suspend=4"}) << "g was withdrawn before its turn, later came after";
    SendPower(18);
    EXPECT_EQ(TakeHeard(), Texts{"l:resume=18"});
    {
        SCOPED_TRACE("the last subscription withdrawn from its own callback takes the hook");
        later.m_Action = [&](unsigned int) { OSPM_Unsubscribe(added); };
        SendPower(4);
        EXPECT_EQ(TakeHeard(), Texts{"l:suspend=4"});
        EXPECT_EQ(HookCount(), 0u);
        SendPower(18);
        EXPECT_TRUE(TakeHeard().empty());
    }
}

TEST_F(SubscriptionTest, WithdrawalFromAnotherThreadReturnsOnlyOnceTheCallbackHasReturned) {
    auto listener = std::make_unique<SSubscriber>(SSubscriber{'s', nullptr});
    OSPM_Subscription* sub = SubscribeTo(kSleepWake, *listener);
    std::atomic<bool> withdrawing{false};
    std::atomic<bool> returned{false};
    bool returnedBeforeWithdrawal = false;
    std::thread other;
    listener->m_Action = [&](unsigned int) {
        other = std::thread([&] {
            withdrawing = true;
            OSPM_Unsubscribe(sub);
            returnedBeforeWithdrawal = returned.load();
            listener.reset();  // the context may go at once
        });
        while (!withdrawing) std::this_thread::yield();
        // Give the withdrawal time to get under way before this returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        returned = true;
    };
    SendPower(4);
    other.join();
    HandlePostedMessages();  // the window, closed from the other thread, goes
    EXPECT_EQ(LibraryWindowOn(GetCurrentThreadId()), nullptr);
    EXPECT_TRUE(returnedBeforeWithdrawal) << "the withdrawal returned while the callback ran";
    EXPECT_EQ(TakeHeard(), Texts{"s:suspend=4"});
    SendPower(18);
    EXPECT_TRUE(TakeHeard().empty());
    EXPECT_EQ(HookCount(), 0u);
}

TEST_F(SubscriptionTest, AfterTheHookedThreadEndedASubscriptionHooksThisThreadAndRenewsTheRegistrations) {
    SSubscriber x{'x', nullptr};
    SSubscriber m{'m', nullptr};
    OSPM_Subscription* fromEnded = nullptr;
    HWND endedWindow = nullptr;
    std::thread([&] {
        fromEnded = SubscribeTo(OSPM_EVENTS_ALL, x);
        endedWindow = LibraryWindowOn(GetCurrentThreadId());
    }).join();  // ends without withdrawing: its hook and window go with it
    ASSERT_NE(fromEnded, nullptr);
    ASSERT_EQ(HookCount(), 0u);
    const SYSTEM_POWER_STATUS known = Status(1, 70, 0);
    SetPowerStatus(&known);  // the value known when the registrations are renewed
    OSPM_Subscription* here = SubscribeTo(kSleepWake, m);
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(HooksOf(GetCurrentThreadId()).size(), 1u);
    const HWND mine = LibraryWindowOn(GetCurrentThreadId());
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(LiveFor(kBatteryPercentageGuid).size(), 1u);
    EXPECT_EQ(LiveFor(kBatteryPercentageGuid)[0].m_Window, mine) << "renewed for the new window";
    ASSERT_EQ(LiveSessionRegistrations(), 1u);
    ASSERT_EQ(SessionRegistrations().size(), 2u);
    EXPECT_FALSE(SessionRegistrations()[0].m_Withdrawn) << "the dead window's handle is not used";
    EXPECT_EQ(SessionRegistrations()[1].m_Window, mine);
    SendPower(4);
    SendSettingTo(mine, kBatteryPercentageGuid, 70);
    SendSettingTo(mine, kBatteryPercentageGuid, 60);
    EXPECT_EQ(TakeHeard(), (Texts{"x:suspend=4", "m:suspend=4", "x:battery=60"}));
    OSPM_Unsubscribe(fromEnded);
    OSPM_Unsubscribe(here);
    EXPECT_NE(endedWindow, nullptr);
}

// A callback ends its thread's time as the hooked thread (its withdrawal is
// the thread's last) while an event it caused waits behind it; meanwhile a
// subscription on another thread hooks that one afresh. The new hooked
// thread starts with nothing waiting: its subscription hears the next event
// once, and nothing of the old thread's.
TEST_F(SubscriptionTest, ANewHookedThreadStartsWithNothingOfTheOldOnesWaitingEvents) {
    std::atomic<int> step{0};
    OSPM_Subscription* old = nullptr;
    SSubscriber a{'a', nullptr};
    SSubscriber m{'m', nullptr};
    a.m_Action = [&](unsigned int kind) {
        if (kind != OSPM_EVENT_SUSPEND) return;
        SendPower(18);  // waits: a delivery is under way on this thread
        OSPM_Unsubscribe(old);  // the thread's last: the hook goes
        step = 1;
        const CDeadline bound("the other thread heard its event");
        while (step.load() != 2) std::this_thread::yield();
    };
    std::thread hooked([&] {
        TestWindow();
        old = SubscribeTo(kSleepWake, a);
        SendPower(4);
    });
    {
        const CDeadline bound("the callback withdrew its subscription");
        while (step.load() != 1) std::this_thread::yield();
    }
    OSPM_Subscription* mine = SubscribeTo(kSleepWake, m);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(HooksOf(GetCurrentThreadId()).size(), 1u);
    SendPower(4);
    EXPECT_EQ(TakeHeard(), (Texts{"a:suspend=4", "m:suspend=4"}));
    step = 2;
    hooked.join();
    EXPECT_TRUE(TakeHeard().empty()) << "the old thread's waiting resume was heard after all";
    SendPower(18);
    EXPECT_EQ(TakeHeard(), Texts{"m:resume=18"});
    OSPM_Unsubscribe(mine);
}

TEST_F(SubscriptionTest, PowerStatusTranslatesTheSystemsAnswer) {
    struct SCase {
        const char* m_Name;
        SYSTEM_POWER_STATUS m_System;
        OSPM_PowerStatus m_Expected;
    };
    const SCase cases[] = {
        {"mains, full", Status(1, 100, 0), {OSPM_POWER_AC, 100, 0}},
        {"battery, saver on", Status(0, 42, 1), {OSPM_POWER_BATTERY, 42, 1}},
        {"unknown line, no battery", Status(255, 255, 0), {OSPM_POWER_UNKNOWN, OSPM_BATTERY_UNKNOWN, 0}},
        {"mains, a percentage out of range", Status(1, 101, 0), {OSPM_POWER_AC, OSPM_BATTERY_UNKNOWN, 0}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        SetPowerStatus(&c.m_System);
        OSPM_PowerStatus status = {7, 7, 7};
        ASSERT_EQ(OSPM_GetPowerStatus(&status), 1);
        EXPECT_EQ(status.source, c.m_Expected.source);
        EXPECT_EQ(status.batteryPercent, c.m_Expected.batteryPercent);
        EXPECT_EQ(status.batterySaver, c.m_Expected.batterySaver);
    }
    EXPECT_EQ(OSPM_GetPowerStatus(nullptr), 0);
    SetPowerStatus(nullptr);
    OSPM_PowerStatus untouched = {7, 7, 7};
    EXPECT_EQ(OSPM_GetPowerStatus(&untouched), 0);
    EXPECT_EQ(untouched.source, 7u);
    EXPECT_EQ(untouched.batteryPercent, 7u);
    ospm::GetPowerStatus(untouched);
    EXPECT_EQ(untouched.source, 7u);
}

TEST_F(SubscriptionTest, CxxOwnerRoutesToItsCallableAndWithdrawsOnDestruction) {
    std::vector<std::string> heard;
    {
        ospm::Subscription refused(0u, [](unsigned int, unsigned long) {});
        EXPECT_FALSE(refused);
        ospm::Subscription owner(kSleepWake, [&heard](unsigned int kind, unsigned long value) {
            heard.push_back(EventName(kind) + "=" + std::to_string(value));
        });
        ASSERT_TRUE(owner);
        ospm::Subscription moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_TRUE(moved);
        SendPower(4);
        EXPECT_EQ(heard, Texts{"suspend=4"});
    }
    EXPECT_EQ(HookCount(), 0u);
    SendPower(18);
    EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
