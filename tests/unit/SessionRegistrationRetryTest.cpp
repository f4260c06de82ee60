// SPDX-License-Identifier: MIT
// The session registration refused early at logon (RPC_S_INVALID_BINDING
// until the Remote Desktop services run), on the host layer and on the real
// Win32: the next subscription of the thread tries it again, and then lock
// and unlock are heard; both threads the subscriptions hear on.
#include <atomic>
#include <string>

#include "EventThreadWays.h"
#include "SessionTestSupport.h"

using namespace PowerTest;

namespace {

const unsigned int kLock = OSPM_EVENT_BIT(OSPM_EVENT_SESSION_LOCK);
const unsigned int kSuspend = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND);

TEST_F(SessionTest, ARefusedSessionRegistrationIsTriedAgainWithTheNextSubscription) {
    for (const SEventWay& way : EventWays()) {
        SCOPED_TRACE(way.m_Name);
        FailSessionRegistrations(1);
        std::atomic<size_t> heard{0};
        SSubscriber a{'a', [&](unsigned int) { ++heard; }};
        SSubscriber b{'b', nullptr};
        OSPM_Subscription* lock = SubscribeTo(kLock | way.m_Flag, a);
        ASSERT_NE(lock, nullptr) << "the refusal failed the subscription";
        EXPECT_EQ(LiveSessionRegistrations(), 0u) << "the refusal was not made";
        // Any later subscription of that thread, of whichever kind.
        OSPM_Subscription* next = SubscribeTo(kSuspend | way.m_Flag, b);
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(LiveSessionRegistrations(), 1u) << "the registration was not tried again";
        const HWND registered = way.m_Registered();
        ASSERT_NE(registered, nullptr);
        way.m_Send(registered, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, static_cast<LPARAM>(OwnSession()));
        EXPECT_EQ(TakeHeard(), Texts{"a:lock=" + std::to_string(OwnSession())});
        WithdrawInTime(next);
        WithdrawInTime(lock);
    }
}

}  // namespace
