// SPDX-License-Identifier: MIT
// The library thread on the host layer, where each step of its start can be
// made to fail: nothing is left behind, and its reference on the module
// lasts exactly as long as the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <OSPowerMgrC.h>

#include "EventThreadWays.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"
#include "SubscriptionTestSupport.h"
#include "TestDoubles.h"

using namespace PowerTest;

namespace {

const unsigned int kSleepWakeOwn = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) |
                                   OSPM_EVENT_BIT(OSPM_EVENT_RESUME) | OSPM_ON_LIBRARY_THREAD;

void OSPM_CALL Ignore(unsigned int, unsigned long, void*) {}
void OSPM_CALL Count(unsigned int, unsigned long, void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

class LibraryThreadHostTest : public PowerMgrTest {};

// Each refusal also names its call and carries the code that call left.
TEST_F(LibraryThreadHostTest, AStartThatFailsAtAnyStepAnswersNullAndLeavesNothing) {
    struct SCase {
        const char* m_Name;
        std::function<void()> m_Fail;
        DWORD m_Code;
        const char* m_Call;
    };
    const SCase cases[] = {
        {"no module reference", [] { HostWin32_FailModuleReferences(1); }, ERROR_MOD_NOT_FOUND,
         "GetModuleHandleExW"},
        {"no thread", [] { HostWin32_FailThreadCreations(1); }, ERROR_MAX_THRDS_REACHED,
         "CreateThread"},
        {"no top-level window", [] { HostWin32_FailWindowCreations(1); }, ERROR_NOT_ENOUGH_QUOTA,
         "CreateWindowExW"},
        {"no hook", [] { HostWin32_FailHookInstalls(1); }, ERROR_ACCESS_DENIED, "SetWindowsHookExW"},
        {"no suspend/resume registration", [] { HostWin32_FailPowerRegistrations(1); },
         ERROR_INVALID_HANDLE, "RegisterSuspendResumeNotification"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        c.m_Fail();
        TestDoubles::TakeTraces();
        SetLastError(0);
        EXPECT_EQ(OSPM_Subscribe(kSleepWakeOwn, &Ignore, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), c.m_Code);
        EXPECT_EQ(TestDoubles::TakeTraceTexts(),
                  std::vector<std::string>{std::string("OSPM_Subscribe: ") + c.m_Call + " failed"});
        EXPECT_EQ(HostWin32_RunningCreatedThreads(), 0u) << "the thread was left running";
        EXPECT_EQ(HostWin32_ModuleReferences(), 0) << "the module reference was left";
        EXPECT_EQ(LibraryThreadWindows().m_TopLevel, nullptr) << "a window was left";
        EXPECT_EQ(LibraryThreadWindows().m_MessageOnly, nullptr) << "a window was left";
        EXPECT_EQ(HookCount(), 0u) << "the hook was left";
        OSPM_Subscription* next = OSPM_Subscribe(kSleepWakeOwn, &Ignore, nullptr);
        EXPECT_NE(next, nullptr) << "the next subscription tries again";
        WithdrawInTime(next);
    }
}

TEST_F(LibraryThreadHostTest, TheThreadHoldsOneReferenceOnTheModuleWhileItLives) {
    OSPM_Subscription* first = OSPM_Subscribe(kSleepWakeOwn, &Ignore, nullptr);
    OSPM_Subscription* second = OSPM_Subscribe(kSleepWakeOwn, &Ignore, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(HostWin32_ModuleReferences(), 1);
    EXPECT_EQ(HostWin32_RunningCreatedThreads(), 1u);
    EXPECT_EQ(HostWin32_RegisteredClasses(), 1u) << "the windows' class is not the thread's own";
    WithdrawInTime(first);
    EXPECT_EQ(HostWin32_ModuleReferences(), 1) << "the reference went before the last subscription";
    WithdrawInTime(second);
    EXPECT_EQ(HostWin32_ModuleReferences(), 0) << "the thread ended without giving its reference up";
    EXPECT_EQ(HostWin32_RunningCreatedThreads(), 0u);
    EXPECT_EQ(HostWin32_RegisteredClasses(), 0u) << "the windows' class outlived the thread";
}

// The loop ends anyway (its GetMessageW fails) while a subscription
// remains: the library knows the thread is gone. The next subscription
// starts a new one, which both hear; the last withdrawal does not wait.
TEST_F(LibraryThreadHostTest, AThreadWhoseLoopEndedIsReplacedAndNotWaitedFor) {
    std::atomic<int> heard{0};
    OSPM_Subscription* first = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard);
    ASSERT_NE(first, nullptr);
    const SLibraryWindows windows = LibraryThreadWindows();
    const HANDLE thread = OpenThreadToWait(windows.m_Thread);
    ASSERT_NE(thread, nullptr);
    HostWin32_FailGetMessages(1);
    PostAcross(windows.m_TopLevel, WM_NULL, 0, 0);  // the loop asks again, and fails
    ASSERT_TRUE(WaitFor([&] { return HasEnded(thread); })) << "the loop did not end";
    CloseThreadHandle(thread);

    OSPM_Subscription* second = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard);
    ASSERT_NE(second, nullptr) << "no new thread after the loop ended";
    const SLibraryWindows again = LibraryThreadWindows();
    ASSERT_NE(again.m_TopLevel, nullptr);
    EXPECT_NE(again.m_Thread, windows.m_Thread);
    SendAcross(again.m_TopLevel, WM_POWERBROADCAST, 4, 0);
    EXPECT_EQ(heard.load(), 2) << "the subscriptions did not both hear the new thread";
    WithdrawInTime(second);
    WithdrawInTime(first);
    EXPECT_EQ(HostWin32_RunningCreatedThreads(), 0u);
    EXPECT_EQ(HostWin32_ModuleReferences(), 0);

    // Lost with its last subscription still there: that withdrawal returns.
    OSPM_Subscription* alone = OSPM_Subscribe(kSleepWakeOwn, &Count, &heard);
    ASSERT_NE(alone, nullptr);
    const HANDLE lone = OpenThreadToWait(LibraryThreadWindows().m_Thread);
    HostWin32_FailGetMessages(1);
    PostAcross(LibraryThreadWindows().m_TopLevel, WM_NULL, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return HasEnded(lone); })) << "the loop did not end";
    CloseThreadHandle(lone);
    WithdrawInTime(alone);
    EXPECT_EQ(HostWin32_RunningCreatedThreads(), 0u);
}

}  // namespace
