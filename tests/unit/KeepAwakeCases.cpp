// SPDX-License-Identifier: MIT
// Keep-awake requests against the platform's record: which calls each begin
// and end makes, on the power-request path and on the fallback, across
// threads, and what is ignored. Runs on the host layer and, through the hook
// shim, on Win32.
#include <cstdint>
#include <memory>
#include <thread>

#include <OSPowerMgrC.hpp>

#include "Deadline.h"
#include "KeepAwakeTestSupport.h"
#include "TestDoubles.h"

using namespace KeepAwakeTest;
using PowerTest::CDeadline;
using Texts = std::vector<std::string>;

namespace {

// The two ways a request is held, for tests that must hold on either.
struct SWay {
    const char* m_Name;
    bool m_Fallback;
};
const SWay kBothWays[] = {{"power request", false}, {"fallback", true}};

class KeepAwakeTest : public KeepAwakeFixture {};

TEST_F(KeepAwakeTest, EachBeginMakesItsPowerRequestAndItsEndUndoesIt) {
    struct SCase {
        const char* m_Name;
        unsigned int m_What;
        const wchar_t* m_Reason;
        Texts m_Begin;  // empty: refused without a platform call
        Texts m_End;
    };
    const SCase cases[] = {
        {"the system", OSPM_KEEP_SYSTEM, L"Backing up",
         {"create Backing up", "set system"},
         {"clear system", "close"}},
        {"the display", OSPM_KEEP_DISPLAY, L"Presenting",
         {"create Presenting", "set system", "set display"},
         {"clear display", "clear system", "close"}},
        {"both bits: the display", OSPM_KEEP_SYSTEM | OSPM_KEEP_DISPLAY, L"Rendering",
         {"create Rendering", "set system", "set display"},
         {"clear display", "clear system", "close"}},
        {"no bit", 0, L"Nothing", {}, {}},
        {"an unknown bit", 4, L"Unknown", {}, {}},
        {"a known and an unknown bit", OSPM_KEEP_SYSTEM | 8, L"Unknown", {}, {}},
        {"a null reason", OSPM_KEEP_SYSTEM, nullptr, {}, {}},
        {"an empty reason", OSPM_KEEP_DISPLAY, L"", {}, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ResetPlatform();
        // The caller's copy goes at once: the library must not need it later.
        std::unique_ptr<std::wstring> reason(c.m_Reason ? new std::wstring(c.m_Reason) : nullptr);
        OSPM_KeepAwake* request = OSPM_KeepAwakeBegin(c.m_What, reason ? reason->c_str() : nullptr);
        reason.reset();
        EXPECT_EQ(TakeCalls(), c.m_Begin);
        if (c.m_Begin.empty()) {
            EXPECT_EQ(request, nullptr);
            continue;
        }
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(OpenRequests(), 1u);
        EXPECT_EQ(HeldState(), 0u) << "no execution state on the power-request path";
        OSPM_KeepAwakeEnd(request);
        EXPECT_EQ(TakeCalls(), c.m_End);
        EXPECT_EQ(OpenRequests(), 0u);
    }
}

TEST_F(KeepAwakeTest, WithoutPowerRequestsTheKeeperThreadHoldsTheExecutionState) {
    struct SCase {
        const char* m_Name;
        void (*m_Arrange)();
        unsigned int m_What;
        Texts m_Begin;
        EXECUTION_STATE m_Held;
    };
    const SCase cases[] = {
        {"calls missing, the system", HideRequests, OSPM_KEEP_SYSTEM,
         {"state system"}, ES_SYSTEM_REQUIRED},
        {"calls missing, the display", HideRequests, OSPM_KEEP_DISPLAY,
         {"state system+display"}, ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED},
        {"create refused as under Wine, the system", FailCreations, OSPM_KEEP_SYSTEM,
         {"create failed Working", "state system"}, ES_SYSTEM_REQUIRED},
        {"create refused as under Wine, the display", FailCreations, OSPM_KEEP_DISPLAY,
         {"create failed Working", "state system+display"},
         ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED},
        {"the display type refused after the system's", [] { FailSet(1); }, OSPM_KEEP_DISPLAY,
         {"create Working", "set system", "set failed display", "clear system", "close",
          "state system+display"},
         ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED},
        {"the system type refused", [] { FailSet(0); }, OSPM_KEEP_SYSTEM,
         {"create Working", "set failed system", "close", "state system"}, ES_SYSTEM_REQUIRED},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ResetPlatform();
        c.m_Arrange();
        OSPM_KeepAwake* request = OSPM_KeepAwakeBegin(c.m_What, L"Working");
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(TakeCalls(), c.m_Begin);
        const std::vector<DWORD> holders = StateThreads();
        ASSERT_EQ(holders.size(), 1u);
        EXPECT_NE(holders[0], GetCurrentThreadId()) << "held by a thread of the library's own";
        EXPECT_EQ(HeldState(), c.m_Held);
        EXPECT_EQ(OpenRequests(), 0u);
        OSPM_KeepAwakeEnd(request);
        EXPECT_EQ(TakeCalls(), Texts{"state none"});
        EXPECT_EQ(StateThreads(), holders) << "restored by the thread that held it";
        EXPECT_EQ(HeldState(), 0u);
        EXPECT_EQ(KeeperThreads(), 0u) << "the keeper has ended when the last end returns";
    }
}

TEST_F(KeepAwakeTest, RefusedEveryWayGivesNullAndLeavesNothing) {
    struct SCase {
        const char* m_Name;
        void (*m_Arrange)();
        Texts m_Calls;
    };
    const SCase cases[] = {
        {"calls missing, state refused", [] { HideRequests(); FailStates(1); },
         {"state failed system", "state none"}},
        {"create refused, state refused", [] { FailCreations(); FailStates(1); },
         {"create failed Working", "state failed system", "state none"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ResetPlatform();
        c.m_Arrange();
        {
            const CDeadline bound("the refused begin returned, leaving the lock free");
            EXPECT_EQ(OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Working"), nullptr);
        }
        EXPECT_EQ(TakeCalls(), c.m_Calls);
        EXPECT_EQ(HeldState(), 0u);
        EXPECT_EQ(KeeperThreads(), 0u);
    }
}

TEST_F(KeepAwakeTest, OutOfMemoryGivesNullWithoutAPlatformCall) {
    TestDoubles::FailAllocations(0, 1);
    OSPM_KeepAwake* request = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Working");
    TestDoubles::FailAllocations(0, 0);
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(TakeCalls(), Texts{});
}

TEST_F(KeepAwakeTest, EndingOneOfTwoOverlappingRequestsLeavesTheOtherHeld) {
    // Power requests: each end touches its own request only.
    OSPM_KeepAwake* system = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Download");
    OSPM_KeepAwake* display = OSPM_KeepAwakeBegin(OSPM_KEEP_DISPLAY, L"Slides");
    ASSERT_NE(system, nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_NE(system, display);
    TakeCalls();
    OSPM_KeepAwakeEnd(system);
    EXPECT_EQ(TakeCalls(), (Texts{"clear system", "close"}));
    EXPECT_EQ(OpenRequests(), 1u);
    OSPM_KeepAwakeEnd(display);
    EXPECT_EQ(TakeCalls(), (Texts{"clear display #2", "clear system #2", "close #2"}));

    // The fallback: the keeper holds the union of what remains.
    struct SCase {
        const char* m_Name;
        bool m_DisplayFirst;
        Texts m_AfterFirstEnd;
        EXECUTION_STATE m_HeldAfterFirstEnd;
    };
    const SCase cases[] = {
        {"the display ends first", true, {"state system"}, ES_SYSTEM_REQUIRED},
        {"the system ends first", false, {"state system+display"},
         ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ResetPlatform();
        HideRequests();
        OSPM_KeepAwake* a = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Download");
        OSPM_KeepAwake* b = OSPM_KeepAwakeBegin(OSPM_KEEP_DISPLAY, L"Slides");
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(TakeCalls(), (Texts{"state system", "state system+display"}));
        const std::vector<DWORD> keeper = StateThreads();
        EXPECT_EQ(keeper[0], keeper[1]) << "one keeper holds both";
        OSPM_KeepAwakeEnd(c.m_DisplayFirst ? b : a);
        EXPECT_EQ(TakeCalls(), c.m_AfterFirstEnd);
        EXPECT_EQ(HeldState(), c.m_HeldAfterFirstEnd);
        EXPECT_EQ(KeeperThreads(), 1u);
        OSPM_KeepAwakeEnd(c.m_DisplayFirst ? a : b);
        EXPECT_EQ(TakeCalls(), Texts{"state none"});
        EXPECT_EQ(HeldState(), 0u);
    }
}

TEST_F(KeepAwakeTest, ARequestBegunOnAThreadThatEndsIsHeldUntilAnotherThreadEndsIt) {
    for (const SWay& c : kBothWays) {
        SCOPED_TRACE(c.m_Name);
        ResetPlatform();
        if (c.m_Fallback) HideRequests();
        OSPM_KeepAwake* request = nullptr;
        std::thread([&] { request = OSPM_KeepAwakeBegin(OSPM_KEEP_DISPLAY, L"Export"); }).join();
        ASSERT_NE(request, nullptr);
        if (c.m_Fallback) {
            EXPECT_EQ(HeldState(), ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED)
                << "still held after the beginning thread has gone";
        } else {
            EXPECT_EQ(OpenRequests(), 1u);
        }
        OSPM_KeepAwakeEnd(request);
        EXPECT_EQ(HeldState(), 0u);
        EXPECT_EQ(OpenRequests(), 0u);
        EXPECT_EQ(KeeperThreads(), 0u);
    }
}

TEST_F(KeepAwakeTest, RequestsBeginAndEndOnSeveralThreadsAtOnce) {
    HideRequests();
    const int kThreads = 6;
    const int kRounds = 20;
    std::vector<OSPM_KeepAwake*> begun(kThreads * kRounds, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                begun[t * kRounds + r] =
                    OSPM_KeepAwakeBegin(r % 2 == 0 ? OSPM_KEEP_SYSTEM : OSPM_KEEP_DISPLAY, L"Work");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    EXPECT_EQ(HeldState(), ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    for (OSPM_KeepAwake* request : begun) ASSERT_NE(request, nullptr);
    // Each thread ends what another began.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const int from = (t + 1) % kThreads;
            for (int r = 0; r < kRounds; ++r) OSPM_KeepAwakeEnd(begun[from * kRounds + r]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(HeldState(), 0u);
    EXPECT_EQ(KeeperThreads(), 0u);
}

TEST_F(KeepAwakeTest, NullForeignAndRepeatedEndsAreIgnored) {
    for (const SWay& c : kBothWays) {
        SCOPED_TRACE(c.m_Name);
        ResetPlatform();
        if (c.m_Fallback) HideRequests();
        OSPM_KeepAwake* kept = OSPM_KeepAwakeBegin(OSPM_KEEP_SYSTEM, L"Kept");
        OSPM_KeepAwake* ended = OSPM_KeepAwakeBegin(OSPM_KEEP_DISPLAY, L"Ended");
        ASSERT_NE(kept, nullptr);
        ASSERT_NE(ended, nullptr);
        OSPM_KeepAwakeEnd(ended);
        // A newer request, which may well reuse the ended one's memory.
        OSPM_KeepAwake* newer = OSPM_KeepAwakeBegin(OSPM_KEEP_DISPLAY, L"Newer");
        ASSERT_NE(newer, nullptr);
        TakeCalls();
        const EXECUTION_STATE held = HeldState();
        const size_t open = OpenRequests();

        int local = 0;
        std::unique_ptr<long> heap(new long(0));
        OSPM_KeepAwake* const foreign[] = {
            nullptr,
            ended,                                              // ended already
            reinterpret_cast<OSPM_KeepAwake*>(&local),          // the caller's own object
            reinterpret_cast<OSPM_KeepAwake*>(heap.get()),      // a heap block
            reinterpret_cast<OSPM_KeepAwake*>(std::uintptr_t{1}),  // not an address at all
        };
        {
            const CDeadline bound("the ends of ended and foreign requests returned");
            for (OSPM_KeepAwake* request : foreign) OSPM_KeepAwakeEnd(request);
        }
        EXPECT_EQ(TakeCalls(), Texts{}) << "nothing was released";
        EXPECT_EQ(HeldState(), held);
        EXPECT_EQ(OpenRequests(), open);

        {
            const CDeadline bound("the last ends, and a repeated one, returned");
            OSPM_KeepAwakeEnd(newer);
            OSPM_KeepAwakeEnd(kept);
            OSPM_KeepAwakeEnd(kept);
        }
        EXPECT_EQ(HeldState(), 0u);
        EXPECT_EQ(OpenRequests(), 0u);
    }
}

TEST_F(KeepAwakeTest, TheOwnerEndsItsRequestAndMovesIt) {
    {
        ospm::KeepAwake none(0, L"Nothing");
        EXPECT_FALSE(none);
        ospm::KeepAwake owner(OSPM_KEEP_SYSTEM, L"Owned");
        EXPECT_TRUE(owner);
        ospm::KeepAwake moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_TRUE(moved);
        EXPECT_EQ(OpenRequests(), 1u);
        ospm::KeepAwake other(OSPM_KEEP_DISPLAY, L"Other");
        other = std::move(moved);  // ends what `other` held
        EXPECT_EQ(OpenRequests(), 1u);
        TakeCalls();
    }
    EXPECT_EQ(TakeCalls(), (Texts{"clear system", "close"})) << "the destructor ended it";
    EXPECT_EQ(OpenRequests(), 0u);
}

}  // namespace
