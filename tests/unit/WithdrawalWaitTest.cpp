// SPDX-License-Identifier: MIT
// A withdrawal on another thread while the callback runs: it returns only
// once the callback has returned, and the callback never runs again; and
// withdrawals racing deliveries to thousands of subscriptions, each of
// which hears every event up to its withdrawal once, and none after it.
// On both event threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <OSPowerMgrC.h>

#include "Deadline.h"
#include "EventThreadWays.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"

using namespace PowerTest;

namespace {

const unsigned int kSleepWake =
    OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME);

// Waits, bounded, until `flag` is set.
void AwaitFlag(const std::atomic<bool>& flag, const char* what) {
    CDeadline deadline(what);
    while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A callback held inside until the gate opens.
struct SHeldCallback {
    std::atomic<int> m_Calls{0};
    std::atomic<bool> m_Inside{false};
    std::atomic<bool> m_Gate{false};
    std::atomic<bool> m_Left{false};
};

void OSPM_CALL HoldInside(unsigned int, unsigned long, void* context) {
    SHeldCallback& held = *static_cast<SHeldCallback*>(context);
    ++held.m_Calls;
    held.m_Inside.store(true);
    AwaitFlag(held.m_Gate, "the test opened the callback's gate");
    held.m_Left.store(true);
}

class WithdrawalWaitTest : public PowerMgrTest {
protected:
    void SetUp() override {
        PowerMgrTest::SetUp();
        ResetNotifyPlatform();
    }
    void TearDown() override {
        ResetNotifyPlatform();
        PowerMgrTest::TearDown();
    }
};

void WithdrawWhileTheCallbackIsHeld(const SEventWay& way) {
    SHeldCallback held;
    OSPM_Subscription* subscription = OSPM_Subscribe(kSleepWake | way.m_Flag, &HoldInside, &held);
    ASSERT_NE(subscription, nullptr);
    const HWND window = way.m_Registered();
    std::atomic<bool> returned{false};
    std::atomic<bool> leftWhenReturned{false};
    std::atomic<bool> returnedWhileHeld{false};
    std::thread withdrawer([&] {
        AwaitFlag(held.m_Inside, "the callback began");
        WithdrawInTime(subscription);
        leftWhenReturned.store(held.m_Left.load());
        returned.store(true);
    });
    std::thread opener([&] {
        AwaitFlag(held.m_Inside, "the callback began");
        // Time for the withdrawal to get under way; whenever it does, it
        // may not return while the gate is shut.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        returnedWhileHeld.store(returned.load());
        held.m_Gate.store(true);
    });
    way.m_Send(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    withdrawer.join();
    opener.join();
    EXPECT_FALSE(returnedWhileHeld.load()) << "the withdrawal returned while its callback was held";
    EXPECT_TRUE(leftWhenReturned.load()) << "the withdrawal returned before its callback did";
    // Withdrawn: the next event reaches it no more (on the library thread
    // there is no thread left to send to, the last subscription gone).
    const HWND after = way.m_Registered();
    if (after != nullptr) way.m_Send(after, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_EQ(held.m_Calls.load(), 1);
    // Withdrawn on another thread, the last subscription left the hooked
    // thread's window to close when this thread next handles its messages.
    if (way.m_Flag == 0) HandlePostedMessages();
}

// One subscriber of many: the last event it heard, and whether its
// withdrawal has returned.
struct SCounted {
    std::atomic<long> m_Heard{0};
    std::atomic<bool> m_Withdrawn{false};
};

std::atomic<long> g_Sent{0};        // events sent so far, the one being delivered included
std::atomic<long> g_OutOfOrder{0};  // an event missed or heard twice
std::atomic<long> g_AfterWithdrawal{0};
std::atomic<long> g_Begun{0};  // the event whose delivery has reached the oldest subscriber
std::atomic<const SCounted*> g_Oldest{nullptr};

void OSPM_CALL CountInOrder(unsigned int, unsigned long, void* context) {
    SCounted& counted = *static_cast<SCounted*>(context);
    if (&counted == g_Oldest.load()) g_Begun.store(g_Sent.load());
    if (counted.m_Withdrawn.load()) ++g_AfterWithdrawal;
    const long event = g_Sent.load();
    if (counted.m_Heard.load() + 1 != event) ++g_OutOfOrder;
    counted.m_Heard.store(event);
}

void WithdrawHalfWhileEventsCome(const SEventWay& way) {
    const size_t kSubscribers = 2000;
    g_Sent = 0;
    g_OutOfOrder = 0;
    g_AfterWithdrawal = 0;
    g_Begun = 0;
    std::vector<std::unique_ptr<SCounted>> counted;
    std::vector<OSPM_Subscription*> subscriptions;
    for (size_t i = 0; i < kSubscribers; ++i) {
        counted.push_back(std::make_unique<SCounted>());
        subscriptions.push_back(
            OSPM_Subscribe(kSleepWake | way.m_Flag, &CountInOrder, counted.back().get()));
        ASSERT_NE(subscriptions.back(), nullptr);
    }
    g_Oldest = counted.front().get();
    const HWND window = way.m_Registered();
    // Every other one goes, in a random order, while events come, a few
    // dozen as each delivery has begun (the oldest subscriber, who stays,
    // tells) and runs through the others; the library thread stays too.
    std::vector<size_t> leaving;
    for (size_t i = 1; i < kSubscribers; i += 2) leaving.push_back(i);
    std::shuffle(leaving.begin(), leaving.end(), std::mt19937(20270101u));
    std::atomic<bool> withdrawn{false};
    std::thread withdrawer([&] {
        long seen = 0;
        for (size_t done = 0; done < leaving.size(); ++done) {
            if (done % 50 == 0) {
                while (g_Begun.load() == seen) std::this_thread::yield();
                seen = g_Begun.load();
            }
            OSPM_Unsubscribe(subscriptions[leaving[done]]);
            counted[leaving[done]]->m_Withdrawn.store(true);
        }
        withdrawn.store(true);
    });
    {
        const CDeadline bound("the withdrawals raced the deliveries to the end",
                              std::chrono::seconds(120));
        for (long sent = 0; sent < 20 || !withdrawn.load() || sent % 2 != 0; ++sent) {
            ++g_Sent;
            way.m_Send(window, WM_POWERBROADCAST,
                       sent % 2 == 0 ? PBT_APMSUSPEND : PBT_APMRESUMEAUTOMATIC, 0);
        }
    }
    withdrawer.join();
    EXPECT_EQ(g_OutOfOrder.load(), 0)
        << "a subscriber missed an event before its withdrawal, or heard one twice";
    EXPECT_EQ(g_AfterWithdrawal.load(), 0) << "a callback ran after its withdrawal had returned";
    for (size_t i = 0; i < kSubscribers; i += 2) {
        EXPECT_EQ(counted[i]->m_Heard.load(), g_Sent.load()) << "subscriber " << i << " stayed";
    }
    for (size_t i = 0; i < kSubscribers; i += 2) WithdrawInTime(subscriptions[i]);
}

}  // namespace

TEST_F(WithdrawalWaitTest, AWithdrawalOnAnotherThreadReturnsOnlyAfterTheRunningCallback) {
    for (const SEventWay& way : EventWays()) {
        SCOPED_TRACE(way.m_Name);
        WithdrawWhileTheCallbackIsHeld(way);
    }
}

TEST_F(WithdrawalWaitTest, WithdrawalsRacingDeliveriesToThousandsLoseAndDoubleNothing) {
    for (const SEventWay& way : EventWays()) {
        SCOPED_TRACE(way.m_Name);
        WithdrawHalfWhileEventsCome(way);
    }
}
