// SPDX-License-Identifier: MIT
// Subscriptions made and withdrawn on several threads while the hooked
// thread delivers events; the sanitizer legs watch for races and for a
// callback that runs after its withdrawal returned (its context is freed
// and poisoned at once).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <OSPowerMgrC.h>

#include "Deadline.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"

using namespace PowerTest;

namespace {

const std::uint32_t kAlive = 0x600DF00Du;
const std::uint32_t kDead = 0xDEADBEEFu;
std::atomic<int> g_LateCalls{0};
std::atomic<long> g_Calls{0};

struct SContext {
    std::atomic<std::uint32_t> m_State{kAlive};
};

void OSPM_CALL Count(unsigned int, unsigned long, void* context) {
    if (static_cast<SContext*>(context)->m_State.load() != kAlive) ++g_LateCalls;
    ++g_Calls;
}

// On the hooked thread, a callback that subscribes and withdraws at once.
void OSPM_CALL Churn(unsigned int, unsigned long, void* context) {
    OSPM_Unsubscribe(OSPM_Subscribe(OSPM_EVENT_BIT(OSPM_EVENT_RESUME), &Count, context));
}

TEST(SubscriptionStressTest, SubscriptionsOnManyThreadsWhileEventsAreDelivered) {
    ResetNotifyPlatform();
    SContext keeper;
    OSPM_Subscription* hook = OSPM_Subscribe(OSPM_EVENTS_ALL, &Churn, &keeper);
    ASSERT_NE(hook, nullptr);
    const HWND mine = LibraryWindowOn(GetCurrentThreadId());
    std::atomic<bool> stop{false};
    std::atomic<long> cycles{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&stop, &cycles, w] {
            std::mt19937 random(static_cast<unsigned>(w) * 7919u + 1u);
            while (!stop.load()) {
                auto* context = new SContext;
                const unsigned int events = (random() % OSPM_EVENTS_ALL) & OSPM_EVENTS_ALL;
                OSPM_Subscription* sub = OSPM_Subscribe(events | OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND),
                                                        &Count, context);
                if (random() % 2 == 0) std::this_thread::yield();
                OSPM_Unsubscribe(sub);
                context->m_State.store(kDead);
                delete context;
                ++cycles;
            }
        });
    }
    struct {
        GUID m_Setting;
        DWORD m_Length;
        DWORD m_Value;
    } battery = {{0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}}, 4, 0};
    // However slowly the workers start, events keep coming until they have
    // come and gone many times and some of them have heard one.
    const CDeadline bound("the workers came and went 2000 times and a subscriber heard an event",
                          std::chrono::seconds(120));
    for (int i = 0; i < 20000 || cycles.load() < 2000 || g_Calls.load() == 0; ++i) {
        SendPower(i % 2 == 0 ? 4 : 18);
        battery.m_Value = static_cast<DWORD>(i % 100);
        SendToWindow(mine, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&battery));
        SendToWindow(mine, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK + (i % 2), 1);
    }
    stop = true;
    for (std::thread& worker : workers) worker.join();
    OSPM_Unsubscribe(hook);
    EXPECT_EQ(g_LateCalls.load(), 0) << "a callback ran after its withdrawal had returned";
    EXPECT_GT(g_Calls.load(), 0);
    EXPECT_EQ(HookCount(), 0u);
    ResetNotifyPlatform();
}

TEST(SubscriptionStressTest, FirstAndLastSubscriptionsOnManyThreadsAtOnce) {
    // Nobody keeps the hook: it comes and goes with the subscriptions, on
    // whichever thread makes the first one, while others come and go.
    ResetNotifyPlatform();
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w) {
        workers.emplace_back([w] {
            std::mt19937 random(static_cast<unsigned>(w) * 104729u + 3u);
            SContext context;
            for (int i = 0; i < 3000; ++i) {
                const unsigned int events = OSPM_EVENT_BIT(1u + random() % 9u);
                OSPM_Subscription* sub = OSPM_Subscribe(events, &Count, &context);
                EXPECT_NE(sub, nullptr);
                OSPM_Unsubscribe(sub);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    // The last withdrawal may have left a hooked thread that has ended since.
    SContext last;
    OSPM_Unsubscribe(OSPM_Subscribe(OSPM_EVENTS_ALL, &Count, &last));
    EXPECT_EQ(HookCount(), 0u);
    EXPECT_EQ(g_LateCalls.load(), 0);
    ResetNotifyPlatform();
}

}  // namespace
