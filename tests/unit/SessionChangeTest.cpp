// SPDX-License-Identifier: MIT
// Session lock and unlock: the change is heard
// whether the system sends it or posts it (a WH_GETMESSAGE hook on the hooked
// thread, there only while a lock or unlock subscription is, installed by
// the hooked thread itself), each once; and only for the process's own
// session. On the host layer here, on the real Win32 through the hook shim.
#include <atomic>
#include <thread>

#include "EventThreadWays.h"
#include "SessionTestSupport.h"

using namespace PowerTest;

namespace {

const unsigned int kLockBits =
    OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK) | OSPM_EVENT_BIT(OSPM_EVENT_SESSION_UNLOCK);
const unsigned int kSleepWake = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME);

HWND MakeOtherWindow() {
    return CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

std::string Heard(char who, const char* kind, DWORD session) {
    return std::string(1, who) + ":" + kind + "=" + std::to_string(session);
}

TEST_F(SessionTest, PostedAndSentSessionChangesAreEachHeardOnce) {
    const DWORD self = GetCurrentThreadId();
    const DWORD session = OwnSession();
    SSubscriber a{'a', nullptr};
    OSPM_Subscription* sub = SubscribeTo(kLockBits, a);
    ASSERT_NE(sub, nullptr);
    const HWND mine = LibraryWindowOn(self);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetMessageHooksOn(self), 1u) << "a WH_GETMESSAGE hook comes with the subscription";

    SendToWindow(mine, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, static_cast<LPARAM>(session));
    EXPECT_EQ(TakeHeard(), (Texts{Heard('a', "lock", session)})) << "sent";

    ASSERT_TRUE(PostMessageW(mine, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, static_cast<LPARAM>(session)));
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, mine, WM_WTSSESSION_CHANGE, WM_WTSSESSION_CHANGE, PM_NOREMOVE));
    EXPECT_TRUE(TakeHeard().empty()) << "a look with PM_NOREMOVE is not a take";
    HandlePostedMessages();
    EXPECT_EQ(TakeHeard(), (Texts{Heard('a', "unlock", session)})) << "posted, heard once";

    const HWND other = MakeOtherWindow();
    ASSERT_NE(other, nullptr);
    PostMessageW(other, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, static_cast<LPARAM>(session));
    HandlePostedMessages();
    EXPECT_TRUE(TakeHeard().empty()) << "posted to another window of the thread";
    DestroyWindow(other);

    OSPM_Unsubscribe(sub);
    EXPECT_EQ(GetMessageHooksOn(self), 0u) << "the hook goes with the last lock subscription";
    EXPECT_EQ(HookCount(), 0u);
}

TEST_F(SessionTest, WithoutALockOrUnlockSubscriptionNoGetMessageHookIsInstalled) {
    const DWORD self = GetCurrentThreadId();
    SSubscriber a{'a', nullptr};
    SSubscriber b{'b', nullptr};
    OSPM_Subscription* sleeps = SubscribeTo(kSleepWake, a);
    ASSERT_NE(sleeps, nullptr);
    EXPECT_EQ(GetMessageHooksOn(self), 0u);
    OSPM_Subscription* unlocks = SubscribeTo(OSPM_EVENT_BIT(OSPM_EVENT_SESSION_UNLOCK), b);
    ASSERT_NE(unlocks, nullptr);
    EXPECT_EQ(GetMessageHooksOn(self), 1u) << "an unlock-only subscription wants it too";
    OSPM_Unsubscribe(unlocks);
    EXPECT_EQ(GetMessageHooksOn(self), 0u);
    OSPM_Unsubscribe(sleeps);
}

// The hooked thread runs a message loop; the lock subscription is made on
// a worker that ends at once: the hook must be the hooked thread's own (a
// hook goes with the thread that installed it).
TEST_F(SessionTest, ASubscriptionFromAWorkerThatEndsLeavesThePostedChangesHeard) {
    std::atomic<DWORD> hooked{0};
    SSubscriber h{'h', nullptr};
    std::thread loop([&] {
        OSPM_Subscription* own = SubscribeTo(kSleepWake, h);
        hooked = GetCurrentThreadId();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        OSPM_Unsubscribe(own);
    });
    ASSERT_TRUE(WaitFor([&] { return hooked.load() != 0; }));
    const HWND mine = LibraryWindowOn(hooked);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetMessageHooksOn(hooked), 0u);

    std::atomic<int> heard{0};
    SSubscriber a{'a', [&](unsigned int) { ++heard; }};
    OSPM_Subscription* sub = nullptr;
    std::thread([&] { sub = SubscribeTo(kLockBits, a); }).join();
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(WaitFor([&] { return GetMessageHooksOn(hooked) == 1u; }))
        << "the hooked thread did not install its WH_GETMESSAGE hook";
    const DWORD session = OwnSession();
    ASSERT_TRUE(PostMessageW(mine, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, static_cast<LPARAM>(session)));
    EXPECT_TRUE(WaitFor([&] { return heard.load() > 0; }))
        << "the posted lock was not heard on the hooked thread";
    EXPECT_EQ(TakeHeard(), (Texts{Heard('a', "lock", session)}));

    OSPM_Unsubscribe(sub);
    EXPECT_EQ(GetMessageHooksOn(hooked), 0u) << "removed from this thread";
    PostThreadMessageW(hooked, WM_QUIT, 0, 0);
    loop.join();
    EXPECT_EQ(HookCount(), 0u);
}

// Both event threads: the library thread hears the posted ones in its own
// loop, with no WH_GETMESSAGE hook. A posted own-session unlock after each
// case shows that the thread has taken the case's message.
TEST_F(SessionTest, OnlyTheProcessesOwnSessionIsHeard) {
    const DWORD own = OwnSession();
    const DWORD another = own + 1;
    struct SCase {
        const char* m_Name;
        WPARAM m_Change;
        DWORD m_Session;
        Texts m_Heard;
    };
    const SCase cases[] = {
        {"lock, own session", WTS_SESSION_LOCK, own, {Heard('a', "lock", own)}},
        {"lock, another session", WTS_SESSION_LOCK, another, {}},
        {"unlock, own session", WTS_SESSION_UNLOCK, own, {Heard('a', "unlock", own)}},
        {"unlock, another session", WTS_SESSION_UNLOCK, another, {}},
    };
    for (const SEventWay& way : EventWays()) {
        SCOPED_TRACE(way.m_Name);
        std::atomic<size_t> heard{0};
        SSubscriber a{'a', [&](unsigned int) { ++heard; }};
        OSPM_Subscription* sub = SubscribeTo(kLockBits | way.m_Flag, a);
        ASSERT_NE(sub, nullptr);
        const HWND mine = way.m_Registered();
        ASSERT_NE(mine, nullptr);
        if (way.m_Flag != 0) {
            EXPECT_EQ(GetMessageHooksOn(LibraryThreadWindows().m_Thread), 0u)
                << "the library thread's loop needs no WH_GETMESSAGE hook";
        }
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.m_Name);
            heard = 0;
            way.m_Send(mine, WM_WTSSESSION_CHANGE, c.m_Change, static_cast<LPARAM>(c.m_Session));
            EXPECT_EQ(TakeHeard(), c.m_Heard) << "sent";
            heard = 0;
            way.m_Post(mine, WM_WTSSESSION_CHANGE, c.m_Change, static_cast<LPARAM>(c.m_Session));
            way.m_Post(mine, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, static_cast<LPARAM>(own));
            Texts expected = c.m_Heard;
            expected.push_back(Heard('a', "unlock", own));
            EXPECT_TRUE(WaitFor([&] { return heard.load() >= expected.size(); }))
                << "the posted own-session unlock after the case was not heard";
            EXPECT_EQ(TakeHeard(), expected) << "posted";
        }
        WithdrawInTime(sub);
        EXPECT_EQ(HookCount(), 0u);
    }
}

#if !defined(_WIN32)
// The session is read once, at the registration; where it cannot be read,
// every session's change is heard (as before).
TEST_F(SessionTest, TheSessionIsReadAtTheRegistrationAndAnUnknownOneFiltersNothing) {
    const DWORD self = GetCurrentThreadId();
    HostWin32_SetSessionId(3);
    SSubscriber a{'a', nullptr};
    OSPM_Subscription* sub = SubscribeTo(kLockBits, a);
    ASSERT_NE(sub, nullptr);
    HostWin32_SetSessionId(4);
    SendToWindow(LibraryWindowOn(self), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 3);
    SendToWindow(LibraryWindowOn(self), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 4);
    EXPECT_EQ(TakeHeard(), (Texts{"a:lock=3"}));
    OSPM_Unsubscribe(sub);

    HostWin32_FailSessionIdLookups(TRUE);
    sub = SubscribeTo(kLockBits, a);
    ASSERT_NE(sub, nullptr);
    SendToWindow(LibraryWindowOn(self), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 9);
    EXPECT_EQ(TakeHeard(), (Texts{"a:lock=9"}));
    OSPM_Unsubscribe(sub);
}
#endif

}  // namespace
