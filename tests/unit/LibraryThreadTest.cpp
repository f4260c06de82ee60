// SPDX-License-Identifier: MIT
// Subscriptions with OSPM_ON_LIBRARY_THREAD, on the host layer and on the
// real Win32: the thread of the library's own and its two windows, what
// reaches them, the registrations made for them, both ways at once, and how
// the thread comes and goes.
#include <atomic>
#include <chrono>
#include <cstring>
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

const unsigned int kSleepWake = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME);
const unsigned int kOwn = OSPM_ON_LIBRARY_THREAD;
// The power event codes (kSuspend, kResume), which the
// host layer does not name.
const WPARAM kSuspend = 4;
const WPARAM kResume = 18;

// Runs `body` on a thread of its own that never handles a message.
template <typename Body>
void OnSilentThread(Body body) {
    CDeadline deadline("the work on a thread that handles no messages came to an end");
    std::thread worker(body);
    worker.join();
}

size_t LiveRegistrationsOn(HWND window) {
    size_t live = 0;
    for (const SSettingRecord& r : SettingRegistrations()) {
        live += !r.m_Withdrawn && r.m_Window == window ? 1 : 0;
    }
    return live;
}

class LibraryThreadTest : public LibraryThreadFixture {
protected:
    void TearDown() override {
        for (const SSettingRecord& r : SettingRegistrations()) {
            EXPECT_TRUE(r.m_Withdrawn) << "a power-setting registration was left";
        }
        LibraryThreadFixture::TearDown();
    }
};

TEST_F(LibraryThreadTest, RefusesTheFlagWithoutAKindAndWithAnUnknownBit) {
    SSubscriber a{'a', nullptr};
    const unsigned int refused[] = {kOwn, kOwn | OSPM_EVENT_BIT(10) | kSleepWake,
                                    kOwn | OSPM_EVENT_BIT(0) | kSleepWake};
    for (unsigned int events : refused) {
        SCOPED_TRACE(events);
        EXPECT_EQ(OSPM_Subscribe(events, &HearOnThread, &a), nullptr);
        EXPECT_EQ(LibraryThreadWindows().m_Thread, 0u) << "a refused subscription started a thread";
    }
    EXPECT_EQ(OSPM_Subscribe(kOwn | kSleepWake, nullptr, &a), nullptr) << "no callback";
}

// A subscriber that never handles a message hears every kind, sent or
// posted, once per change, on the library's thread.
TEST_F(LibraryThreadTest, EveryKindReachesASubscriberWhoseThreadHandlesNoMessages) {
    SSubscriber a{'a', nullptr};
    OSPM_Subscription* subscription = nullptr;
    DWORD subscriber = 0;
    OnSilentThread([&] {
        subscriber = GetCurrentThreadId();
        subscription = OSPM_Subscribe(OSPM_EVENTS_ALL | kOwn, &HearOnThread, &a);
    });
    ASSERT_NE(subscription, nullptr);
    const SLibraryWindows own = LibraryThreadWindows();
    ASSERT_NE(own.m_TopLevel, nullptr) << "no hidden top-level window when the subscription returned";
    ASSERT_NE(own.m_MessageOnly, nullptr) << "no message-only window when the subscription returned";
    EXPECT_NE(own.m_Thread, subscriber);
    EXPECT_NE(own.m_Thread, GetCurrentThreadId());

    // As the system sends them: broadcasts to top-level windows, the
    // registrations' messages to the message-only window.
    SendAcross(own.m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
    SendAcross(own.m_MessageOnly, WM_POWERBROADCAST, kSuspend, 0);
    SendAcross(own.m_TopLevel, WM_POWERBROADCAST, kResume, 0);
    SendSettingAcross(own.m_MessageOnly, kAcDcPowerSourceGuid, OSPM_POWER_AC);  // the known value
    SendSettingAcross(own.m_MessageOnly, kAcDcPowerSourceGuid, OSPM_POWER_BATTERY);
    SendSettingAcross(own.m_MessageOnly, kAcDcPowerSourceGuid, OSPM_POWER_BATTERY);
    SendSettingAcross(own.m_TopLevel, kAcDcPowerSourceGuid, OSPM_POWER_AC);  // not registered there
    const LPARAM session = static_cast<LPARAM>(OwnSession());
    SendAcross(own.m_MessageOnly, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, session);
    PostAcross(own.m_MessageOnly, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, session);
    ASSERT_TRUE(WaitFor([] { return HeardSoFar().size() >= 5; })) << "the posted unlock was not heard";
    // One attempt reaches both windows; the outcome comes from wParam.
    SendAcross(own.m_TopLevel, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    SendAcross(own.m_MessageOnly, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
    SendAcross(own.m_TopLevel, WM_ENDSESSION, TRUE, 0);
    SendAcross(own.m_MessageOnly, WM_ENDSESSION, TRUE, 0);
    const std::string sessionText = std::to_string(OwnSession());
    EXPECT_EQ(TakeTexts(), (Texts{"a:suspend=4", "a:resume=18", "a:source=1", "a:lock=" + sessionText,
                                  "a:unlock=" + sessionText, "a:ending=2147483648", "a:end=1"}));
    for (DWORD thread : TakeThreads()) EXPECT_EQ(thread, own.m_Thread) << "heard on another thread";
    WithdrawInTime(subscription);
}

// Each kind in use on the library thread is registered for its window with
// its first subscription and withdrawn, with its own handle, with its last;
// a subscription without the flag registers nothing there.
TEST_F(LibraryThreadTest, RegistrationsPerKindOnTheLibraryWindowWithTheirOwnHandles) {
    SSubscriber a{'a', nullptr};
    SSubscriber b{'b', nullptr};
    OSPM_Subscription* hooked = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_BATTERY), &HearOnThread, &a);
    ASSERT_NE(hooked, nullptr);
    EXPECT_EQ(LibraryThreadWindows().m_Thread, 0u) << "a subscription without the flag started the thread";
    OSPM_Subscription* battery = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_BATTERY) | kOwn, &HearOnThread, &a);
    OSPM_Subscription* display = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY) | kOwn, &HearOnThread, &b);
    ASSERT_NE(battery, nullptr);
    ASSERT_NE(display, nullptr);
    const SLibraryWindows own = LibraryThreadWindows();
    ASSERT_EQ(LiveRegistrationsOn(own.m_MessageOnly), 2u);
    EXPECT_EQ(LiveRegistrationsOn(own.m_TopLevel), 0u);

    WithdrawInTime(battery);
    HPOWERNOTIFY batteryHandle = nullptr;
    for (const SSettingRecord& r : SettingRegistrations()) {
        if (r.m_Window != own.m_MessageOnly) continue;
        if (SameGuid(r.m_Setting, kBatteryPercentageGuid)) {
            EXPECT_TRUE(r.m_Withdrawn) << "the battery registration stayed after its last subscription";
            batteryHandle = r.m_Handle;
        } else if (SameGuid(r.m_Setting, kConsoleDisplayStateGuid)) {
            EXPECT_FALSE(r.m_Withdrawn) << "the display registration went with the battery's";
            EXPECT_NE(r.m_Handle, batteryHandle);
        }
    }
    EXPECT_EQ(StrayNotifyWithdrawals(), 0) << "a withdrawal named another registration";
    SendSettingAcross(own.m_MessageOnly, kBatteryPercentageGuid, 80);
    SendSettingAcross(own.m_MessageOnly, kBatteryPercentageGuid, 70);
    SendSettingAcross(own.m_MessageOnly, kConsoleDisplayStateGuid, OSPM_DISPLAY_ON);
    SendSettingAcross(own.m_MessageOnly, kConsoleDisplayStateGuid, OSPM_DISPLAY_OFF);
    EXPECT_EQ(TakeTexts(), Texts{"b:display=0"});
    WithdrawInTime(display);
    EXPECT_EQ(LiveRegistrationsOn(own.m_MessageOnly), 0u);
    WithdrawInTime(hooked);
}

// A subscription of each way to the same kinds: each hears each event once,
// on its own thread, and the manager's callbacks as before.
TEST_F(LibraryThreadTest, BothWaysAtOnceEachHearEachEventOnceOnTheirOwnThread) {
    SSubscriber hookedListener{'h', nullptr};
    SSubscriber ownListener{'o', nullptr};
    ASSERT_TRUE(Register(&Callback<'A'>));
    OSPM_Subscription* hooked = OSPM_Subscribe(kSleepWake, &HearOnThread, &hookedListener);
    OSPM_Subscription* own = OSPM_Subscribe(kSleepWake | kOwn, &HearOnThread, &ownListener);
    ASSERT_NE(hooked, nullptr);
    ASSERT_NE(own, nullptr);
    const SLibraryWindows windows = LibraryThreadWindows();
    const WPARAM codes[] = {kSuspend, kResume};
    for (WPARAM code : codes) {
        // A broadcast reaches both threads' top-level windows.
        SendPower(code);
        SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, code, 0);
    }
    EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "A:W18"}));
    EXPECT_EQ(TakeTexts(), (Texts{"h:suspend=4", "o:suspend=4", "h:resume=18", "o:resume=18"}));
    const std::vector<DWORD> threads = TakeThreads();
    ASSERT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads[0], GetCurrentThreadId());
    EXPECT_EQ(threads[1], windows.m_Thread);
    WithdrawInTime(own);
    WithdrawInTime(hooked);
    Unregister(&Callback<'A'>);
}

// How the thread ends, case by case, and that a subscription afterwards
// gets a thread again.
TEST_F(LibraryThreadTest, TheThreadEndsWithItsLastSubscriptionWhereverThatGoes) {
    enum EEnd { kFromAnotherThread, kFromItsOwnCallback, kFromItsCallbackSubscribingAgain };
    struct SCase {
        const char* m_Name;
        EEnd m_End;
    };
    const SCase cases[] = {
        {"the last withdrawal from another thread", kFromAnotherThread},
        {"the last withdrawal from inside its callback", kFromItsOwnCallback},
        {"withdrawn inside its callback, which subscribes again", kFromItsCallbackSubscribingAgain},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        OSPM_Subscription* subscription = nullptr;
        OSPM_Subscription* again = nullptr;
        SSubscriber next{'n', nullptr};
        SSubscriber a{'a', [&](unsigned int) {
                        OSPM_Unsubscribe(subscription);
                        if (c.m_End == kFromItsCallbackSubscribingAgain) {
                            again = OSPM_Subscribe(kSleepWake | kOwn, &HearOnThread, &next);
                        }
                    }};
        if (c.m_End == kFromAnotherThread) a.m_Action = nullptr;
        subscription = OSPM_Subscribe(kSleepWake | kOwn, &HearOnThread, &a);
        ASSERT_NE(subscription, nullptr);
        const SLibraryWindows windows = LibraryThreadWindows();
        const HANDLE thread = OpenThreadToWait(windows.m_Thread);
        ASSERT_NE(thread, nullptr);
        SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
        EXPECT_EQ(TakeTexts(), Texts{"a:suspend=4"});
        if (c.m_End == kFromAnotherThread) {
            {
                CDeadline deadline("the last withdrawal from another thread returned");
                OSPM_Unsubscribe(subscription);
            }
            EXPECT_TRUE(HasEnded(thread)) << "the withdrawal returned before the thread ended";
        } else if (c.m_End == kFromItsOwnCallback) {
            EXPECT_TRUE(WaitFor([&] { return HasEnded(thread); }))
                << "the thread did not end after the callback that withdrew its last subscription";
        } else {
            ASSERT_NE(again, nullptr);
            // A first subscription starts awake again, as on the hooked thread.
            SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
            EXPECT_EQ(TakeTexts(), Texts{"n:suspend=4"}) << "the thread did not stay for the new one";
            EXPECT_FALSE(HasEnded(thread));
            {
                CDeadline deadline("the withdrawal of the new subscription returned");
                OSPM_Unsubscribe(again);
            }
            EXPECT_TRUE(HasEnded(thread)) << "the withdrawal returned before the thread ended";
        }
        EXPECT_FALSE(IsWindow(windows.m_TopLevel)) << "the top-level window outlived the thread";
        EXPECT_FALSE(IsWindow(windows.m_MessageOnly)) << "the message-only window outlived the thread";
        CloseThreadHandle(thread);
        TakeThreads();
    }
    SSubscriber later{'l', nullptr};
    OSPM_Subscription* subscription = OSPM_Subscribe(kSleepWake | kOwn, &HearOnThread, &later);
    ASSERT_NE(subscription, nullptr) << "no thread for a subscription after the last one ended";
    SendAcross(LibraryThreadWindows().m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
    EXPECT_EQ(TakeTexts(), Texts{"l:suspend=4"});
    WithdrawInTime(subscription);
}

TEST_F(LibraryThreadTest, CxxOwnerPassesTheFlagThrough) {
    std::vector<DWORD> threads;
    std::mutex mutex;
    {
        CDeadline deadline("the owner's end returned once the library thread ended",
                           std::chrono::seconds(20));
        ospm::Subscription owner(kSleepWake | kOwn, [&](unsigned int, unsigned long) {
            std::lock_guard<std::mutex> lock(mutex);
            threads.push_back(GetCurrentThreadId());
        });
        ASSERT_TRUE(owner);
        const SLibraryWindows windows = LibraryThreadWindows();
        SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
        ASSERT_EQ(threads.size(), 1u);
        EXPECT_EQ(threads[0], windows.m_Thread);
    }
    EXPECT_EQ(LibraryThreadWindows().m_Thread, 0u) << "the owner's end did not end the thread";
}

}  // namespace
