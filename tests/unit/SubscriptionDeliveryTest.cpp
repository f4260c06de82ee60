// SPDX-License-Identifier: MIT
// Who hears an event, and what a delivery survives: masks, a callable that
// throws, a flood of events from inside a callback, memory running out
// while a subscription is made.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <OSPowerMgrC.h>
#include <OSPowerMgrC.hpp>

#include "SubscriptionTestSupport.h"

using namespace PowerTest;

namespace {

const char kOnly = 'o';
const char kAllBut = 'x';
const char kNext = 'n';
const unsigned int kSleepWake = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME);
const WPARAM kSuspend = 4;  // PBT_APMSUSPEND
const WPARAM kResume = 18;  // PBT_APMRESUMEAUTOMATIC

void* NameOf(const char& name) { return const_cast<char*>(&name); }

class SubscriptionDeliveryTest : public SubscriptionFixture {
protected:
    void SetUp() override {
        SubscriptionFixture::SetUp();
        // Mains, battery unknown: what the settings below are compared with.
        const SYSTEM_POWER_STATUS mains = PowerStatusOf(1, 255);
        SetPowerStatus(&mains);
    }
};

TEST_F(SubscriptionDeliveryTest, AnEventReachesTheMasksWithItsKindAndNoOther) {
    const LPARAM kLogoff = static_cast<LPARAM>(static_cast<DWORD>(ENDSESSION_LOGOFF));
    const LPARAM session = static_cast<LPARAM>(PowerTest::OwnSession());
    auto library = [] { return LibraryWindowOn(GetCurrentThreadId()); };
    struct SCase {
        unsigned int m_Kind;
        std::function<void()> m_Before;  // what the event needs first
        std::function<void()> m_Send;
        unsigned long m_Value;
    };
    const SCase cases[] = {
        {OSPM_EVENT_SUSPEND, nullptr, [] { SendPower(kSuspend); }, kSuspend},
        {OSPM_EVENT_RESUME, [] { SendPower(kSuspend); },
         [] { SendPower(kResume); }, kResume},
        {OSPM_EVENT_POWER_SOURCE, nullptr,
         [&] { SendSettingTo(library(), kAcDcPowerSourceGuid, OSPM_POWER_BATTERY); }, OSPM_POWER_BATTERY},
        {OSPM_EVENT_BATTERY, nullptr, [&] { SendSettingTo(library(), kBatteryPercentageGuid, 50); }, 50},
        {OSPM_EVENT_DISPLAY, nullptr,
         [&] { SendSettingTo(library(), kConsoleDisplayStateGuid, OSPM_DISPLAY_OFF); }, OSPM_DISPLAY_OFF},
        {OSPM_EVENT_SESSION_LOCK, nullptr,
         [&] { SendToWindow(library(), WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, session); },
         static_cast<unsigned long>(session)},
        {OSPM_EVENT_SESSION_UNLOCK, nullptr,
         [&] { SendToWindow(library(), WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, session); },
         static_cast<unsigned long>(session)},
        {OSPM_EVENT_SESSION_ENDING, nullptr,
         [&] { SendToWindow(TestWindow(), WM_QUERYENDSESSION, 0, kLogoff); },
         static_cast<unsigned long>(ENDSESSION_LOGOFF)},
        {OSPM_EVENT_SESSION_END, [&] { SendToWindow(TestWindow(), WM_QUERYENDSESSION, 0, kLogoff); },
         [&] { SendToWindow(TestWindow(), WM_ENDSESSION, TRUE, kLogoff); }, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(EventName(c.m_Kind));
        const unsigned int bit = OSPM_EVENT_BIT(c.m_Kind);
        OSPM_Subscription* allBut = OSPM_Subscribe(OSPM_EVENTS_ALL & ~bit, &RecordEvent, NameOf(kAllBut));
        OSPM_Subscription* only = OSPM_Subscribe(bit, &RecordEvent, NameOf(kOnly));
        ASSERT_NE(allBut, nullptr);
        ASSERT_NE(only, nullptr);
        if (c.m_Before) c.m_Before();
        TakeHeard();
        c.m_Send();
        EXPECT_EQ(TakeHeard(), Texts{"o:" + EventName(c.m_Kind) + "=" + std::to_string(c.m_Value)});
        OSPM_Unsubscribe(only);
        OSPM_Unsubscribe(allBut);
    }
}

// A hook installed before the library's, so below it in the chain: it
// counts the power broadcasts handed on to it.
struct SLowerHook {
    static int s_PowerBroadcasts;
    static LRESULT CALLBACK Proc(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HC_ACTION && reinterpret_cast<const CWPSTRUCT*>(lParam)->message == WM_POWERBROADCAST) {
            ++s_PowerBroadcasts;
        }
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }
    SLowerHook() : m_Hook(SetWindowsHookExW(WH_CALLWNDPROC, &Proc, nullptr, GetCurrentThreadId())) {
        s_PowerBroadcasts = 0;
    }
    ~SLowerHook() { UnhookWindowsHookEx(m_Hook); }
    SLowerHook(const SLowerHook&) = delete;
    SLowerHook& operator=(const SLowerHook&) = delete;
    HHOOK m_Hook;
};
int SLowerHook::s_PowerBroadcasts = 0;

// A plain callback of the C interface that throws: the library itself
// must drop what it throws.
void OSPM_CALL ThrowInt(unsigned int kind, unsigned long, void*) {
    RecordText("t:" + EventName(kind));
    throw 42;
}

TEST_F(SubscriptionDeliveryTest, ACallableThatThrowsStopsNeitherTheNextSubscriberNorTheMessage) {
    struct SCase {
        const char* m_Name;
        bool m_Owner;  // through ospm::Subscription; else a plain callback
        std::function<void()> m_Throw;
    };
    const SCase cases[] = {
        {"ospm::Subscription, a standard exception", true,
         [] { throw std::runtime_error("from the callable"); }},
        {"ospm::Subscription, anything else", true, [] { throw 42; }},
        {"a plain callback", false, nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        SLowerHook lower;
        ASSERT_NE(lower.m_Hook, nullptr);
        {
            ospm::Subscription owner;
            OSPM_Subscription* plain = nullptr;
            if (c.m_Owner) {
                owner = ospm::Subscription(kSleepWake, [&c](unsigned int kind, unsigned long) {
                    RecordText("t:" + EventName(kind));
                    c.m_Throw();
                });
                ASSERT_TRUE(owner);
            } else {
                plain = OSPM_Subscribe(kSleepWake, &ThrowInt, nullptr);
                ASSERT_NE(plain, nullptr);
            }
            OSPM_Subscription* next = OSPM_Subscribe(kSleepWake, &RecordEvent, NameOf(kNext));
            ASSERT_NE(next, nullptr);
            SendPower(kSuspend);
            EXPECT_EQ(TakeHeard(), (Texts{"t:suspend", "n:suspend=4"}));
            EXPECT_EQ(SLowerHook::s_PowerBroadcasts, 1) << "the message was not passed on";
            SendPower(kResume);
            EXPECT_EQ(TakeHeard(), (Texts{"t:resume", "n:resume=18"})) << "the next delivery stalled";
            EXPECT_EQ(SLowerHook::s_PowerBroadcasts, 2) << "the message was not passed on";
            OSPM_Unsubscribe(next);
            OSPM_Unsubscribe(plain);
        }
    }
}

// On the suspend, sends a flood of battery values 1, 2, ... from inside the
// callback: they wait until the callback has returned.
const DWORD kFlood = 40;
const unsigned int kQueued = 32;  // what the library keeps waiting

void OSPM_CALL Flood(unsigned int kind, unsigned long value, void* context) {
    RecordEvent(kind, value, context);
    if (kind != OSPM_EVENT_SUSPEND) return;
    const HWND window = LibraryWindowOn(GetCurrentThreadId());
    for (DWORD percent = 1; percent <= kFlood; ++percent) {
        SendSettingTo(window, kBatteryPercentageGuid, percent);
    }
}

TEST_F(SubscriptionDeliveryTest, AFloodFromInsideACallbackKeepsTheOldestInOrder) {
    const char name = 'f';
    OSPM_Subscription* sub = OSPM_Subscribe(
        OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_BATTERY), &Flood, NameOf(name));
    ASSERT_NE(sub, nullptr);
    SendPower(kSuspend);
    Texts expected = {"f:suspend=4"};
    for (unsigned int percent = 1; percent <= kQueued; ++percent) {
        expected.push_back("f:battery=" + std::to_string(percent));
    }
    EXPECT_EQ(TakeHeard(), expected);
    OSPM_Unsubscribe(sub);
}

TEST_F(SubscriptionDeliveryTest, OutOfMemoryAtAnyAllocationRefusesCleanlyUntilTheSubscriptionSucceeds) {
    // A callback keeps the hook, so that only the subscription allocates.
    ASSERT_TRUE(Register(Callback<'A'>));
    const char others = 'k';
    struct SCase {
        const char* m_Name;
        int m_Others;
    };
    // Four subscriptions fill the registry's storage exactly, however it grows.
    const SCase cases[] = {{"an empty registry", 0}, {"a full registry", 4}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::vector<OSPM_Subscription*> kept;
        for (int i = 0; i < c.m_Others; ++i) {
            kept.push_back(OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_SESSION_END), &RecordEvent,
                                          NameOf(others)));
            ASSERT_NE(kept.back(), nullptr);
        }
        OSPM_Subscription* sub = nullptr;
        int failed = 0;
        for (int skip = 0; sub == nullptr; ++skip) {
            ASSERT_LT(skip, 32) << "the subscription never succeeded";
            TestDoubles::FailAllocations(skip, 1);
            sub = OSPM_Subscribe(kSleepWake, &RecordEvent, NameOf(kNext));
            TestDoubles::FailAllocations(0, 0);
            if (sub == nullptr) ++failed;
        }
        EXPECT_GT(failed, 0) << "no allocation was made to fail";
        SendPower(kSuspend);
        SendPower(kResume);
        EXPECT_EQ(TakeHeard(), (Texts{"A:H4", "n:suspend=4", "A:W18", "n:resume=18"}))
            << "a refused subscription was heard, or the one made was not";
        OSPM_Unsubscribe(sub);
        for (OSPM_Subscription* k : kept) OSPM_Unsubscribe(k);
    }
    Unregister(Callback<'A'>);
}

}  // namespace
