// SPDX-License-Identifier: MIT
// The hooked thread and the facade's thread working at once, and the cost
// of the hook path for the messages that do not concern it.
#include <atomic>
#include <thread>

#include "PowerTestSupport.h"

using namespace PowerTest;
using Texts = std::vector<std::string>;

namespace {

std::atomic<bool> s_Withdrawn{false};
std::atomic<int> s_CalledAfterWithdrawal{0};

// What the layers see on their way down to the hook below ours.
struct SCounters {
    long m_Allocations;
    long m_Locks;
    size_t m_Traces;
};
SCounters Now() {
    return {TestDoubles::Allocations(), TestDoubles::MutexLockCalls(),
            TestDoubles::TakeTraces().size()};
}
SCounters s_Above;
SCounters s_Below;

LRESULT CALLBACK LowerHook(int, WPARAM, LPARAM) {
    s_Below = Now();
    return 0;
}
LRESULT CALLBACK UpperHook(int nCode, WPARAM wParam, LPARAM lParam) {
    s_Above = Now();
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

using ThreadsTest = PowerMgrTest;

TEST_F(ThreadsTest, TeardownOnAnotherThreadWhileTheHookedThreadHandlesMessages) {
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) {
        if (s_Withdrawn) ++s_CalledAfterWithdrawal;
    });
    for (int cycle = 0; cycle < 40; ++cycle) {
        SCOPED_TRACE(cycle);
        s_Withdrawn = false;
        std::atomic<DWORD> hookedId{0};
        std::atomic<bool> stop{false};
        std::thread hooked([&] {
            EXPECT_TRUE(COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(Callback<'A'>));
            hookedId = GetCurrentThreadId();
            HostWin32_RunMessageLoop();
        });
        while (hookedId == 0) std::this_thread::yield();
        std::thread sender([&] {
            static const WPARAM kCodes[] = {4, 18, 0, 7, 4, 6};
            for (unsigned i = 0; !stop; ++i) {
                SendPower(kCodes[i % 6], hookedId);
                SendMessageTo(hookedId, WM_NULL, 0, 0);
            }
        });
        std::this_thread::yield();
        COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(Callback<'A'>);
        s_Withdrawn = true;
        EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
        EXPECT_EQ(HostWin32_HookCount(), 0u);
        for (int i = 0; i < 20; ++i) SendPower(4, hookedId);  // after teardown
        EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr) << "the hook path created a manager";
        stop = true;
        sender.join();
        HostWin32_PostQuit(hookedId);
        hooked.join();
        const Texts heard = TakeHeard();
        for (size_t i = 1; i < heard.size(); ++i) {
            ASSERT_NE(heard[i][2], heard[i - 1][2]) << "a transition was heard twice";
        }
    }
    EXPECT_EQ(s_CalledAfterWithdrawal, 0);
}

TEST_F(ThreadsTest, RegistrationsFromOtherThreadsWaitForTheBroadcast) {
    CPowerMgr* mgr = CPowerMgr::PowerMgr_GetInstance();
    mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>);
    static std::atomic<bool> s_InCallback;
    static std::atomic<bool> s_Release;
    s_InCallback = false;
    s_Release = false;
    SetAction('A', [](_OS_POWERMMGR_STATUS_TYPE, unsigned long) {
        s_InCallback = true;
        while (!s_Release) std::this_thread::yield();
    });
    std::atomic<bool> added{false};
    std::thread walker([&] { mgr->BroadcastPowerMgrMsg(OS_POWERMMGR_STATUS_HIBERNATION, 4); });
    while (!s_InCallback) std::this_thread::yield();
    std::thread registrar([&] {
        mgr->PowerMgr_RegisterForSystemPower(Callback<'B'>);
        added = true;
    });
    for (int i = 0; i < 1000 && !added; ++i) std::this_thread::yield();
    EXPECT_FALSE(added) << "the registration did not wait for the broadcast";
    s_Release = true;
    walker.join();
    registrar.join();
    EXPECT_TRUE(added);
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    SetAction('A', nullptr);
    mgr->PowerMgr_OnDestroy();
}

TEST_F(ThreadsTest, OrdinaryMessagesCostNoLockNoAllocationNoTrace) {
    HHOOK lower = SetWindowsHookExW(WH_CALLWNDPROC, LowerHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(lower, nullptr);
    ASSERT_TRUE(COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(Callback<'A'>));
    HHOOK upper = SetWindowsHookExW(WH_CALLWNDPROC, UpperHook, nullptr, GetCurrentThreadId());
    ASSERT_NE(upper, nullptr);
    struct SCase {
        const char* m_Name;
        UINT m_Message;
        WPARAM m_Code;
    };
    const SCase cases[] = {{"ordinary message", WM_NULL, 0},
                           {"other message with a power code", 0x0112, 4},
                           {"resume while awake", WM_POWERBROADCAST, 18},
                           {"unknown power event", WM_POWERBROADCAST, 10}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        SendMessageTo(0, c.m_Message, c.m_Code, 0);
        EXPECT_EQ(s_Below.m_Allocations, s_Above.m_Allocations);
        EXPECT_EQ(s_Below.m_Locks, s_Above.m_Locks);
        EXPECT_EQ(s_Below.m_Traces, 0u);
    }
    EXPECT_TRUE(TakeHeard().empty());
    // The same measurement does see a notification's lock.
    SendMessageTo(0, WM_POWERBROADCAST, 4, 0);
    EXPECT_GT(s_Below.m_Locks, s_Above.m_Locks);
    UnhookWindowsHookEx(upper);
    COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(Callback<'A'>);
    EXPECT_EQ(HooksOf(GetCurrentThreadId()), std::vector<HOOKPROC>{LowerHook});
    UnhookWindowsHookEx(lower);
}

}  // namespace
