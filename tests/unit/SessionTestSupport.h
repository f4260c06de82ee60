/* SPDX-License-Identifier: MIT */
// What the tests of subscriptions, session changes, session endings and the
// library's registrations share: a recording subscriber and a fixture that
// insists every test leaves no registration behind and makes no stray
// withdrawal.
#ifndef SESSIONTESTSUPPORT_H
#define SESSIONTESTSUPPORT_H

#include <string>

#include <OSPowerMgrC.h>

#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"
#include "SubscriptionTestSupport.h"

namespace PowerTest {

// Records the subscriber's "<name>:<kind>=<value>", then runs its action.
inline void OSPM_CALL HearEvent(unsigned int kind, unsigned long value, void* context) {
    SSubscriber& subscriber = *static_cast<SSubscriber*>(context);
    RecordText(std::string(1, subscriber.m_Name) + ":" + EventName(kind) + "=" + std::to_string(value));
    if (subscriber.m_Action) subscriber.m_Action(kind);
}

inline OSPM_Subscription* SubscribeTo(unsigned int events, SSubscriber& subscriber) {
    return OSPM_Subscribe(events, &HearEvent, &subscriber);
}

// Registrations of windows that went with their thread are not live.
inline size_t LiveSessionRegistrations() {
    size_t live = 0;
    for (const SSessionRecord& r : SessionRegistrations()) {
        live += !r.m_Withdrawn && IsWindow(r.m_Window) ? 1 : 0;
    }
    return live;
}
inline size_t LiveSettingRegistrations() {
    size_t live = 0;
    for (const SSettingRecord& r : SettingRegistrations()) {
        live += !r.m_Withdrawn && IsWindow(r.m_Window) ? 1 : 0;
    }
    return live;
}

// Leaves the platform as it found it, and insists that no setting or
// session registration outlives the test and no withdrawal names nothing
// live.
class NoRegistrationLeftTest : public PowerMgrTest {
protected:
    void SetUp() override {
        PowerMgrTest::SetUp();
        ResetNotifyPlatform();
        m_StrayAtStart = StrayNotifyWithdrawals();
    }
    void TearDown() override {
        EXPECT_EQ(LiveSettingRegistrations(), 0u) << "a power-setting registration was left";
        EXPECT_EQ(LiveSessionRegistrations(), 0u) << "a session registration was left";
        EXPECT_EQ(StrayNotifyWithdrawals(), m_StrayAtStart) << "a withdrawal named nothing live";
        ResetNotifyPlatform();
        PowerMgrTest::TearDown();
    }

private:
    int m_StrayAtStart = 0;
};

class SessionTest : public NoRegistrationLeftTest {};

}  // namespace PowerTest

#endif
