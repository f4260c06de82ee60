// SPDX-License-Identifier: MIT
// Queues on the host layer, where its parts can be made to fail: an open
// that fails at any step answers NULL with the thread's last error and
// leaves nothing behind, and the next one tries again.
#include <gtest/gtest.h>

#include <functional>

#include <OSPowerMgrC.h>

#include "EventThreadWays.h"
#include "PowerTestSupport.h"
#include "SubscriptionPlatform.h"

using namespace PowerTest;

namespace {

const unsigned int kSleepWake = OSPM_EVENT_BIT(OSPM_EVENT_SUSPEND) | OSPM_EVENT_BIT(OSPM_EVENT_RESUME);

class QueueHostTest : public PowerMgrTest {};

TEST_F(QueueHostTest, AnOpenThatFailsAtAnyStepAnswersNullAndLeavesNothing) {
    struct SCase {
        const char* m_Name;
        std::function<void()> m_Fail;
        bool m_KnownError;  // the last error is this one
        DWORD m_Error;
    };
    const SCase cases[] = {
        {"no event object", [] { HostWin32_FailEventCreations(1); }, true, ERROR_NOT_ENOUGH_MEMORY},
        {"no thread", [] { HostWin32_FailThreadCreations(1); }, false, 0},
        {"no top-level window", [] { HostWin32_FailWindowCreations(1); }, false, 0},
        {"no hook", [] { HostWin32_FailHookInstalls(1); }, false, 0},
    };
    const size_t eventsBefore = HostWin32_OpenEvents();
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        c.m_Fail();
        SetLastError(0);
        EXPECT_EQ(OSPM_QueueOpen(kSleepWake), nullptr);
        if (c.m_KnownError) {
            EXPECT_EQ(GetLastError(), c.m_Error);
        } else {
            EXPECT_NE(GetLastError(), 0u) << "a refusal without a last error";
        }
        EXPECT_EQ(HostWin32_OpenEvents(), eventsBefore) << "the queue's event object was left";
        EXPECT_EQ(HostWin32_RunningCreatedThreads(), 0u) << "the thread was left running";
        EXPECT_EQ(LibraryThreadWindows().m_TopLevel, nullptr) << "a window was left";
        OSPM_Queue* next = OSPM_QueueOpen(kSleepWake);
        EXPECT_NE(next, nullptr) << "the next open tries again";
        EXPECT_EQ(HostWin32_OpenEvents(), eventsBefore + 1);
        OSPM_QueueClose(next);
        EXPECT_EQ(HostWin32_OpenEvents(), eventsBefore);
        EXPECT_EQ(HostWin32_RunningCreatedThreads(), 0u) << "the thread outlived its last queue";
    }
}

}  // namespace
