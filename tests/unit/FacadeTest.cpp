// SPDX-License-Identifier: MIT
// The client facade: counting register and unregister calls, and the
// manager's life that follows from the count.
#include <stdexcept>

#include "PowerTestSupport.h"

using namespace PowerTest;
using TestDoubles::TakeTraceTexts;
using Texts = std::vector<std::string>;

namespace {

// Who hears a sleep broadcast now, without moving any manager's state.
Texts Listeners() {
    if (CPowerMgr::m_PowerMgr == nullptr) return {};
    CPowerMgr::m_PowerMgr->BroadcastPowerMgrMsg(OS_POWERMMGR_STATUS_HIBERNATION, 4);
    return TakeHeard();
}

using FacadeTest = PowerMgrTest;

TEST_F(FacadeTest, NullCallbacksDoNothingAtAll) {
    EXPECT_FALSE(Register(nullptr));
    Unregister(nullptr);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_TRUE(TakeTraceTexts().empty());
    // The count did not move: one pair creates and destroys.
    Register(Callback<'A'>);
    Unregister(Callback<'A'>);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
}

TEST_F(FacadeTest, RegisterThenUnregisterCreatesAndTearsDown) {
    COSPowerMgr instance;  // the class can be instantiated, though nobody needs to
    EXPECT_TRUE(Register(Callback<'A'>));
    EXPECT_EQ(TakeTraceTexts(), Texts{kFinishedTrace});
    EXPECT_EQ(HookCount(), 1u);
    Unregister(Callback<'A'>);
    EXPECT_EQ(TakeTraceTexts(), TeardownTraces());
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_EQ(HookCount(), 0u);
    EXPECT_TRUE(TakeHeard().empty());
}

TEST_F(FacadeTest, CountFollowsCallsNotCallbacks) {
    EXPECT_TRUE(Register(Callback<'A'>));
    EXPECT_TRUE(Register(Callback<'A'>));
    Unregister(Callback<'A'>);
    EXPECT_NE(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_EQ(HookCount(), 1u);
    EXPECT_TRUE(Listeners().empty()) << "the manager held A once";
    Unregister(Callback<'A'>);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
}

TEST_F(FacadeTest, NegativeCountEndsOnlyWhenAnUnregisterLandsOnZero) {
    Unregister(Callback<'A'>);  // -1: creates a manager, installs no hook
    EXPECT_NE(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_EQ(TakeTraceTexts(), Texts{kFinishedTrace});
    EXPECT_EQ(HookCount(), 0u);
    EXPECT_TRUE(Register(Callback<'A'>));  // 0: nothing ends
    EXPECT_EQ(Listeners(), Texts{"A:H4"});
    Unregister(Callback<'A'>);  // -1
    EXPECT_NE(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_TRUE(Listeners().empty());
    Register(Callback<'B'>);  // 0
    Register(Callback<'B'>);  // 1
    EXPECT_NE(CPowerMgr::m_PowerMgr, nullptr);
    Unregister(Callback<'B'>);  // 0: teardown
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_EQ(TakeTraceTexts(), TeardownTraces());
}

TEST_F(FacadeTest, RefusedRegistrationStillCounts) {
    FailHookInstalls(1);
    EXPECT_FALSE(Register(Callback<'A'>));
    EXPECT_NE(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_TRUE(Listeners().empty());
    Unregister(Callback<'A'>);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
}

TEST_F(FacadeTest, UnregisteringAnUnknownCallbackStillTearsDown) {
    Register(Callback<'A'>);
    Unregister(Callback<'B'>);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_TRUE(TakeHeard().empty()) << "A is dropped without being called";
}

TEST_F(FacadeTest, RegistrationAfterTeardownStartsAfresh) {
    Register(Callback<'A'>);
    SendPower(4);
    Unregister(Callback<'A'>);
    TakeTraceTexts();
    TakeHeard();
    EXPECT_TRUE(Register(Callback<'A'>));
    EXPECT_EQ(TakeTraceTexts(), Texts{kFinishedTrace});
    EXPECT_EQ(HookCount(), 1u);
    SendPower(18);  // fresh manager: awake
    SendPower(4);
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    Unregister(Callback<'A'>);
}

TEST_F(FacadeTest, FailedCreationReachesClientAndCountsNothing) {
    TestDoubles::ThrowInMutexConstructor(true);
    EXPECT_THROW(Register(Callback<'A'>), std::runtime_error);
    EXPECT_THROW(Unregister(Callback<'A'>), std::runtime_error);
    TestDoubles::ThrowInMutexConstructor(false);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    Register(Callback<'A'>);
    Unregister(Callback<'A'>);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr) << "the count must have stayed at zero";
}

TEST_F(FacadeTest, SingletonDestroyedBehindTheFacadeIsNeverUsedAgain) {
    struct SCase {
        const char* m_Name;
        void (*m_Destroy)();
    };
    const SCase cases[] = {
        {"OnDestroy", [] { CPowerMgr::m_PowerMgr->PowerMgr_OnDestroy(); }},
        {"delete", [] { delete CPowerMgr::m_PowerMgr; }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        ASSERT_TRUE(Register(Callback<'A'>));
        c.m_Destroy();
        ASSERT_EQ(CPowerMgr::m_PowerMgr, nullptr);
        EXPECT_TRUE(Register(Callback<'B'>));  // a fresh manager, a fresh hook
        EXPECT_EQ(HookCount(), 1u);
        SendPower(4);
        EXPECT_EQ(TakeHeard(), Texts{"B:H4"});
        Unregister(Callback<'A'>);
        EXPECT_NE(CPowerMgr::m_PowerMgr, nullptr);
        Unregister(Callback<'B'>);  // the client's calls balance: teardown
        EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
        EXPECT_EQ(HookCount(), 0u);
    }
}

}  // namespace
