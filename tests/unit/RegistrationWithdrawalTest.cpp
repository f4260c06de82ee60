// SPDX-License-Identifier: MIT
// Withdrawals of the library's registrations: after the hooked thread has ended, nothing is withdrawn for
// its window, whose handle may name another window by now; the session
// registration stays while an unlock-only subscription does.
#include <thread>

#include "SessionTestSupport.h"

using namespace PowerTest;

namespace {

const unsigned int kLock = OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK);
const unsigned int kUnlock = OSPM_EVENT_BIT(OSPM_EVENT_SESSION_UNLOCK);
const unsigned int kBattery = OSPM_EVENT_BIT(OSPM_EVENT_BATTERY);

TEST_F(SessionTest, AfterTheHookedThreadEndedTheLastWithdrawalNamesNothingOfItsWindow) {
    SSubscriber x{'x', nullptr};
    OSPM_Subscription* fromEnded = nullptr;
    HWND endedWindow = nullptr;
    std::thread([&] {
        fromEnded = SubscribeTo(kLock | kBattery, x);
        endedWindow = LibraryWindowOn(GetCurrentThreadId());
    }).join();  // ends without withdrawing: its hook and window go with it
    ASSERT_NE(fromEnded, nullptr);
    ASSERT_NE(endedWindow, nullptr);
    ASSERT_EQ(SessionRegistrations().size(), 1u);
    ASSERT_EQ(SettingRegistrations().size(), 1u);
    const int strayBefore = StrayNotifyWithdrawals();
    OSPM_Unsubscribe(fromEnded);  // from this thread, the last subscription
    EXPECT_EQ(StrayNotifyWithdrawals(), strayBefore)
        << "a withdrawal named the ended thread's window or its registration";
    EXPECT_FALSE(SessionRegistrations()[0].m_Withdrawn) << "WTSUnRegisterSessionNotification was called";
    EXPECT_FALSE(SettingRegistrations()[0].m_Withdrawn) << "UnregisterPowerSettingNotification was called";
    EXPECT_EQ(HookCount(), 0u);
}

TEST_F(SessionTest, TheSessionRegistrationStaysWhileAnUnlockOnlySubscriptionDoes) {
    const DWORD self = GetCurrentThreadId();
    const DWORD session = OwnSession();
    SSubscriber a{'a', nullptr};
    SSubscriber b{'b', nullptr};
    OSPM_Subscription* locks = SubscribeTo(kLock, a);
    OSPM_Subscription* unlocks = SubscribeTo(kUnlock, b);
    ASSERT_NE(locks, nullptr);
    ASSERT_NE(unlocks, nullptr);
    const HWND mine = LibraryWindowOn(self);
    ASSERT_NE(mine, nullptr);
    OSPM_Unsubscribe(locks);
    EXPECT_EQ(LiveSessionRegistrations(), 1u) << "withdrawn with the lock subscription";
    EXPECT_EQ(GetMessageHooksOn(self), 1u);
    SendToWindow(mine, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, static_cast<LPARAM>(session));
    SendToWindow(mine, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, static_cast<LPARAM>(session));
    EXPECT_EQ(TakeHeard(), (Texts{"b:unlock=" + std::to_string(session)}));
    OSPM_Unsubscribe(unlocks);
    EXPECT_EQ(LiveSessionRegistrations(), 0u);
    ASSERT_EQ(SessionRegistrations().size(), 1u);
    EXPECT_TRUE(SessionRegistrations()[0].m_Withdrawn) << "withdrawn, and with its window";
    EXPECT_EQ(SessionRegistrations()[0].m_Window, mine);
    EXPECT_EQ(GetMessageHooksOn(self), 0u);
}

}  // namespace
