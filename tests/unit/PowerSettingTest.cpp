// SPDX-License-Identifier: MIT
// Power source, battery and display: which setting the library registers
// for, what it compares the values with, and which registration goes with
// the last subscriber of a kind.
#include <vector>

#include <OSPowerMgrC.h>

#include "EventThreadWays.h"
#include "SubscriptionTestSupport.h"

using namespace PowerTest;

namespace {

const char kA = 'a';
const char kB = 'b';

// Sends one value of `m_Setting` to the registering window from inside the
// registration call, as a system does that reports the current value at
// once, to a hooked thread that handles it before the call has returned.
struct SDuringRegistration {
    const GUID* m_Setting;
    DWORD m_Value;
    bool m_Sent;
    MessageSender m_Send;
};

void SendDuringRegistration(HWND window, const GUID& setting, void* context) {
    SDuringRegistration& during = *static_cast<SDuringRegistration*>(context);
    if (!SameGuid(setting, *during.m_Setting)) return;
    during.m_Sent = true;
    SendSettingBy(during.m_Send, window, setting, during.m_Value);
}

class PowerSettingTest : public SubscriptionFixture {};

TEST_F(PowerSettingTest, EveryValueIsComparedWithTheLastOneKnownSeededFromTheSystem) {
    const SYSTEM_POWER_STATUS mains = PowerStatusOf(1, 255);
    const SYSTEM_POWER_STATUS battery = PowerStatusOf(0, 255);
    const SYSTEM_POWER_STATUS charged64 = PowerStatusOf(1, 64);
    enum EInitial { kNone, kAfterRegistration, kDuringRegistration };
    struct SCase {
        const char* m_Name;
        const SYSTEM_POWER_STATUS* m_Status;  // null: the system cannot tell
        unsigned int m_Kind;
        const GUID* m_Setting;
        EInitial m_Initial;
        DWORD m_InitialValue;
        std::vector<DWORD> m_Later;
        Texts m_Heard;
    };
    const SCase cases[] = {
        {"source: the initial notification repeats the status", &mains, OSPM_EVENT_POWER_SOURCE,
         &kAcDcPowerSourceGuid, kAfterRegistration, 0, {1}, {"a:source=1"}},
        {"source: no initial notification, the first change is heard", &mains,
         OSPM_EVENT_POWER_SOURCE, &kAcDcPowerSourceGuid, kNone, 0, {1}, {"a:source=1"}},
        {"source: the initial notification differs from the status", &battery,
         OSPM_EVENT_POWER_SOURCE, &kAcDcPowerSourceGuid, kAfterRegistration, 0, {0},
         {"a:source=0"}},
        {"source: a change arrives before the registration's handle is stored", &mains,
         OSPM_EVENT_POWER_SOURCE, &kAcDcPowerSourceGuid, kDuringRegistration, 1, {},
         {"a:source=1"}},
        {"source: a repeat arrives before the registration's handle is stored", &mains,
         OSPM_EVENT_POWER_SOURCE, &kAcDcPowerSourceGuid, kDuringRegistration, 0, {1},
         {"a:source=1"}},
        {"battery: the initial notification repeats the status", &charged64, OSPM_EVENT_BATTERY,
         &kBatteryPercentageGuid, kAfterRegistration, 64, {63}, {"a:battery=63"}},
        {"battery: the system told no status, so the first value is news", nullptr,
         OSPM_EVENT_BATTERY, &kBatteryPercentageGuid, kAfterRegistration, 64, {64},
         {"a:battery=64"}},
        {"display: on, as taken at the start", &mains, OSPM_EVENT_DISPLAY,
         &kConsoleDisplayStateGuid, kAfterRegistration, OSPM_DISPLAY_ON, {OSPM_DISPLAY_OFF},
         {"a:display=0"}},
        {"display: off already", &mains, OSPM_EVENT_DISPLAY, &kConsoleDisplayStateGuid,
         kDuringRegistration, OSPM_DISPLAY_OFF, {}, {"a:display=0"}},
    };
    // On the library thread a value sent during the registration crosses
    // from the subscribing thread to the library's, which is waiting for
    // messages meanwhile.
    for (const SEventWay& way : EventWays()) {
        SCOPED_TRACE(way.m_Name);
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.m_Name);
            SetPowerStatus(c.m_Status);
            SDuringRegistration during = {c.m_Setting, c.m_InitialValue, false, way.m_Send};
            if (c.m_Initial == kDuringRegistration) {
                DuringSettingRegistration(&SendDuringRegistration, &during);
            }
            OSPM_Subscription* sub = OSPM_Subscribe(OSPM_EVENT_BIT(c.m_Kind) | way.m_Flag,
                                                    &RecordEvent, const_cast<char*>(&kA));
            DuringSettingRegistration(nullptr, nullptr);
            ASSERT_NE(sub, nullptr);
            ASSERT_EQ(during.m_Sent, c.m_Initial == kDuringRegistration)
                << "the registration was not made for the expected setting";
            const HWND window = way.m_Registered();
            ASSERT_NE(window, nullptr);
            if (c.m_Initial == kAfterRegistration) {
                SendSettingBy(way.m_Send, window, *c.m_Setting, c.m_InitialValue);
            }
            for (DWORD value : c.m_Later) SendSettingBy(way.m_Send, window, *c.m_Setting, value);
            EXPECT_EQ(TakeHeard(), c.m_Heard);
            WithdrawInTime(sub);
        }
    }
}

TEST_F(PowerSettingTest, DisplayIsWatchedThroughTheSettingTheSystemHas) {
    struct SCase {
        const char* m_Name;
        bool m_BeforeWindows8;  // user32 lacks RegisterSuspendResumeNotification
        bool m_ConsoleRefused;
        const GUID* m_Registered;
        const GUID* m_NotRegistered;
    };
    const SCase cases[] = {
        {"Windows 8 on: the console display state", false, false, &kConsoleDisplayStateGuid,
         &kMonitorPowerOnGuid},
        {"Windows 8 on, the console display state refused: the monitor", false, true,
         &kMonitorPowerOnGuid, &kConsoleDisplayStateGuid},
        {"before Windows 8: the monitor, without asking for the console state", true, false,
         &kMonitorPowerOnGuid, &kConsoleDisplayStateGuid},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ResetNotifyPlatform();
        HideSuspendResumeOnly(c.m_BeforeWindows8);
        if (c.m_ConsoleRefused) RefusePowerSetting(&kConsoleDisplayStateGuid);
        OSPM_Subscription* sub = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY), &RecordEvent,
                                                const_cast<char*>(&kA));
        ASSERT_NE(sub, nullptr);
        const HWND window = LibraryWindowOn(GetCurrentThreadId());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(RegistrationsFor(*c.m_Registered).size(), 1u);
        EXPECT_TRUE(RegistrationsFor(*c.m_NotRegistered).empty());
        SendSettingTo(window, *c.m_NotRegistered, OSPM_DISPLAY_DIMMED);
        SendSettingTo(window, *c.m_Registered, OSPM_DISPLAY_OFF);
        EXPECT_EQ(TakeHeard(), Texts{"a:display=0"});
        OSPM_Unsubscribe(sub);
    }
}

TEST_F(PowerSettingTest, LastSubscriberOfAKindWithdrawsThatKindsRegistrationAlone) {
    OSPM_Subscription* a = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_BATTERY), &RecordEvent,
                                          const_cast<char*>(&kA));
    OSPM_Subscription* b = OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_DISPLAY), &RecordEvent,
                                          const_cast<char*>(&kB));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const HWND window = LibraryWindowOn(GetCurrentThreadId());
    ASSERT_EQ(RegistrationsFor(kBatteryPercentageGuid).size(), 1u);
    ASSERT_EQ(RegistrationsFor(kConsoleDisplayStateGuid).size(), 1u);
    const int strayBefore = StrayNotifyWithdrawals();

    OSPM_Unsubscribe(a);
    EXPECT_TRUE(RegistrationsFor(kBatteryPercentageGuid)[0].m_Withdrawn)
        << "the battery's registration stayed with its last subscriber gone";
    EXPECT_FALSE(RegistrationsFor(kConsoleDisplayStateGuid)[0].m_Withdrawn)
        << "the display's registration went with the battery's subscriber";
    EXPECT_EQ(StrayNotifyWithdrawals(), strayBefore) << "a withdrawal named no live registration";
    SendSettingTo(window, kBatteryPercentageGuid, 50);
    SendSettingTo(window, kConsoleDisplayStateGuid, OSPM_DISPLAY_OFF);
    EXPECT_EQ(TakeHeard(), Texts{"b:display=0"});
    OSPM_Unsubscribe(b);
}

}  // namespace
