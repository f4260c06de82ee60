/* SPDX-License-Identifier: MIT */
// What the tests of session changes, session endings and the library's
// registrations share: a recording subscriber and a fixture that insists
// every test leaves no registration behind and makes no stray withdrawal.
#ifndef SESSIONTESTSUPPORT_H
#define SESSIONTESTSUPPORT_H

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <OSPowerMgrC.h>

#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"

namespace PowerTest {

using Texts = std::vector<std::string>;

inline std::string EventName(unsigned int kind) {
    static const char* const names[] = {"?",       "suspend", "resume", "source", "battery",
                                        "display", "lock",    "unlock", "ending", "end"};
    return kind < 10 ? names[kind] : "?";
}

// A subscriber: its name is what the record shows ("a:lock=1").
struct SSubscriber {
    char m_Name;
    std::function<void(unsigned int kind)> m_Action;
};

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

// Waits (a few seconds at most) until `done` holds; false when it never did.
inline bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SessionTest : public PowerMgrTest {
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

}  // namespace PowerTest

#endif
