// SPDX-License-Identifier: MIT
// What other code does to the library thread, on the host layer and on the
// real Win32: a callback written for a GUI thread that posts WM_QUIT, a
// WM_CLOSE that reaches the thread's windows (HWND_BROADCAST, tools that end
// programs), the last withdrawal from inside a callback. The thread and its
// windows stay for as long as anything subscribes, and end with the last.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <OSPowerMgrC.h>

#include "Deadline.h"
#include "EventThreadWays.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"
#include "SubscriptionTestSupport.h"

using namespace PowerTest;

namespace {

const unsigned int kOwn = OSPM_ON_LIBRARY_THREAD;
const unsigned int kListened = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME) |
                               OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK);
const WPARAM kSuspend = 4;
const WPARAM kResume = 18;

// Everything posted to the library thread before it has been handled once
// a lock of the process's session, posted after it, is heard.
bool PostedFenceHeard(char name) {
    const SLibraryWindows windows = LibraryThreadWindows();
    if (windows.m_MessageOnly == nullptr) return false;
    const std::string fence = std::string(1, name) + ":lock=" + std::to_string(OwnSession());
    PostAcross(windows.m_MessageOnly, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK,
               static_cast<LPARAM>(OwnSession()));
    const bool heard = WaitFor([&] {
        const Texts so = HeardSoFar();
        return !so.empty() && so.back() == fence;
    });
    TakeTexts();
    return heard;
}

class LibraryThreadIntrusionTest : public LibraryThreadFixture {};

// Each intrusion in turn, against one subscription: its windows stay, it
// hears the next pair, its withdrawal returns once the thread has ended,
// and a later subscription gets a thread that works.
TEST_F(LibraryThreadIntrusionTest, TheThreadOutlastsWhatOtherCodeDoesToItWhileSubscribed) {
    enum EIntrusion { kQuitFromACallback, kClosePosted, kCloseSent };
    struct SCase {
        const char* m_Name;
        EIntrusion m_Intrusion;
        bool m_TopLevel;  // the WM_CLOSE goes to the top-level window, else the message-only one
    };
    const SCase cases[] = {
        {"a callback posts WM_QUIT on the suspend", kQuitFromACallback, true},
        {"WM_CLOSE posted to the top-level window", kClosePosted, true},
        {"WM_CLOSE sent to the top-level window", kCloseSent, true},
        {"WM_CLOSE posted to the message-only window", kClosePosted, false},
        {"WM_CLOSE sent to the message-only window", kCloseSent, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        bool quitPosted = false;
        SSubscriber a{'a', [&](unsigned int kind) {
                          if (c.m_Intrusion != kQuitFromACallback || quitPosted) return;
                          if (kind != OSPM_EVENT_SUSPEND) return;
                          quitPosted = true;
                          PostQuitMessage(0);
                      }};
        OSPM_Subscription* subscription = OSPM_Subscribe(kListened | kOwn, &HearOnThread, &a);
        ASSERT_NE(subscription, nullptr);
        const SLibraryWindows windows = LibraryThreadWindows();
        const HANDLE thread = OpenThreadToWait(windows.m_Thread);
        ASSERT_NE(thread, nullptr);
        SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
        EXPECT_EQ(TakeTexts(), Texts{"a:suspend=4"});
        const HWND target = c.m_TopLevel ? windows.m_TopLevel : windows.m_MessageOnly;
        if (c.m_Intrusion == kClosePosted) PostAcross(target, WM_CLOSE, 0, 0);
        if (c.m_Intrusion == kCloseSent) SendAcross(target, WM_CLOSE, 0, 0);
        // The WM_QUIT is taken once nothing else is posted: before the fence.
        EXPECT_TRUE(PostedFenceHeard('a')) << "the thread stopped hearing what is posted to it";
        EXPECT_TRUE(IsWindow(windows.m_TopLevel)) << "the top-level window went";
        EXPECT_TRUE(IsWindow(windows.m_MessageOnly)) << "the message-only window went";
        EXPECT_FALSE(HasEnded(thread)) << "the thread ended while subscribed";
        SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, kResume, 0);
        SendAcross(windows.m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
        EXPECT_EQ(TakeTexts(), (Texts{"a:resume=18", "a:suspend=4"})) << "the next pair was not heard";
        WithdrawInTime(subscription);
        EXPECT_TRUE(HasEnded(thread)) << "the withdrawal returned before the thread ended";
        EXPECT_FALSE(IsWindow(windows.m_TopLevel)) << "the top-level window outlived the thread";
        CloseThreadHandle(thread);

        SSubscriber later{'l', nullptr};
        OSPM_Subscription* next = OSPM_Subscribe(kListened | kOwn, &HearOnThread, &later);
        ASSERT_NE(next, nullptr) << "no thread for a subscription afterwards";
        SendAcross(LibraryThreadWindows().m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
        EXPECT_EQ(TakeTexts(), Texts{"l:suspend=4"});
        WithdrawInTime(next);
        TakeThreads();
    }
}

// The last withdrawal from inside its own callback on the library thread
// returns at once: the thread ends after that callback, and nothing waits
// for the thread from on it. Bounded here, not by ctest's timeout.
TEST_F(LibraryThreadIntrusionTest, TheLastWithdrawalFromItsOwnCallbackReturnsAtOnce) {
    OSPM_Subscription* subscription = nullptr;
    std::atomic<bool> returned{false};
    std::atomic<bool> entered{false};
    SSubscriber a{'a', [&](unsigned int kind) {
                      if (kind != OSPM_EVENT_SUSPEND) return;
                      entered.store(true);
                      OSPM_Unsubscribe(subscription);
                      returned.store(true);
                  }};
    subscription = OSPM_Subscribe(kListened | kOwn, &HearOnThread, &a);
    ASSERT_NE(subscription, nullptr);
    const SLibraryWindows windows = LibraryThreadWindows();
    const HANDLE thread = OpenThreadToWait(windows.m_Thread);
    ASSERT_NE(thread, nullptr);
    // Posted, so that this thread does not wait for the callback.
    PostAcross(windows.m_TopLevel, WM_POWERBROADCAST, kSuspend, 0);
    ASSERT_TRUE(WaitFor([&] { return entered.load(); })) << "the callback was not called";
    EXPECT_TRUE(WaitFor([&] { return returned.load(); }, 3))
        << "the withdrawal inside the callback waited for its own thread";
    EXPECT_TRUE(WaitFor([&] { return HasEnded(thread); })) << "the thread did not end after the callback";
    CloseThreadHandle(thread);
    TakeTexts();
    TakeThreads();
}

}  // namespace
