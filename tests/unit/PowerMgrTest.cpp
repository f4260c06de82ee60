// SPDX-License-Identifier: MIT
// The power manager: singleton life, the callback list, broadcasts, traces
// and failures of the outside components.
#include <new>
#include <stdexcept>

#include "PowerTestSupport.h"

using namespace PowerTest;
using TestDoubles::STraceLine;
using TestDoubles::TakeTraces;
using TestDoubles::TakeTraceTexts;
using Texts = std::vector<std::string>;

namespace {

const char kFailed[] = "CPowerMgr::CPowerMgr failed";
const char kOnDestroyBegin[] = "CPowerMgr::~PowerMgr_OnDestroy begin";
const char kOnDestroyEnd[] = "CPowerMgr::~PowerMgr_OnDestroy end";
const char kDtorBegin[] = "CPowerMgr::~CPowerMgr() begin";
const char kDtorEnd[] = "CPowerMgr::~CPowerMgr() end";

class ManagerTest : public PowerMgrTest {
protected:
    CPowerMgr* Manager() { return CPowerMgr::PowerMgr_GetInstance(); }
    void Broadcast(_OS_POWERMMGR_STATUS_TYPE status = OS_POWERMMGR_STATUS_HIBERNATION,
                   unsigned int code = 4) {
        Manager()->BroadcastPowerMgrMsg(status, code);
    }
    void Destroy() { CPowerMgr::m_PowerMgr->PowerMgr_OnDestroy(); }
};

TEST_F(ManagerTest, CreationAndDestructionTraceInOrderAtLevelFour) {
    CPowerMgr* first = Manager();
    EXPECT_EQ(first, Manager());
    EXPECT_EQ(first, CPowerMgr::m_PowerMgr);
    first->PowerMgr_OnDestroy();
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    const std::vector<STraceLine> expected = {{4, "OSPowerMgr", kFinishedTrace},
                                              {4, "OSPowerMgr", kOnDestroyBegin},
                                              {4, "OSPowerMgr", kDtorBegin},
                                              {4, "OSPowerMgr", kDtorEnd},
                                              {4, "OSPowerMgr", kOnDestroyEnd}};
    EXPECT_EQ(TakeTraces(), expected);
    EXPECT_EQ(TestDoubles::MutexesAlive(), 0);
}

TEST_F(ManagerTest, OnDestroyWithoutManagerOnlyTraces) {
    CPowerMgr stray;  // not the singleton
    TakeTraces();
    stray.PowerMgr_OnDestroy();
    EXPECT_EQ(TakeTraceTexts(), (Texts{kOnDestroyBegin, kOnDestroyEnd}));
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
}

TEST_F(ManagerTest, NewManagerAfterDestructionStartsEmpty) {
    ASSERT_TRUE(Manager()->PowerMgr_RegisterForSystemPower(Callback<'A'>));
    Destroy();
    EXPECT_TRUE(TakeHeard().empty()) << "destruction must not call callbacks";
    Broadcast();
    EXPECT_TRUE(TakeHeard().empty());
    Destroy();
}

TEST_F(ManagerTest, ListKeepsRegistrationOrderWithoutDuplicates) {
    CPowerMgr* mgr = Manager();
    EXPECT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>));
    EXPECT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'B'>));
    EXPECT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>));
    EXPECT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'C'>));
    mgr->PowerMgr_UNRegisterForSystemPower(Callback<'B'>);
    mgr->PowerMgr_UNRegisterForSystemPower(Callback<'D'>);  // never registered
    Broadcast(OS_POWERMMGR_STATUS_WAKEUP, 18);
    EXPECT_EQ(TakeHeard(), (Texts{"A:W18", "C:W18"}));
    EXPECT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'B'>));
    Broadcast(OS_POWERMMGR_STATUS_HIBERNATION, 0);
    EXPECT_EQ(TakeHeard(), (Texts{"A:H0", "C:H0", "B:H0"}));
    EXPECT_EQ(TakeTraceTexts(), Texts{kFinishedTrace}) << "broadcasts and list changes trace nothing";
    Destroy();
}

TEST_F(ManagerTest, BroadcastPassesStatusAndCodeUnchanged) {
    CPowerMgr* mgr = Manager();
    mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>);
    mgr->PowerMgr_RegisterForSystemPower(Callback<'B'>);
    // No filtering of its own: any status and code are handed on as given.
    Broadcast(OS_POWERMMGR_STATUS_WAKEUP, 0xFFFFFFFFu);
    EXPECT_EQ(TakeHeard(), (Texts{"A:W4294967295", "B:W4294967295"}));
    Destroy();
}

TEST_F(ManagerTest, NullCallbackIsNeverStoredNorCalled) {
    CPowerMgr* mgr = Manager();
    EXPECT_FALSE(mgr->PowerMgr_RegisterForSystemPower(nullptr));
    EXPECT_EQ(HookCount(), 0u) << "a refused registration installs nothing";
    mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>);
    mgr->PowerMgr_UNRegisterForSystemPower(nullptr);
    Broadcast();
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    Destroy();
}

TEST_F(ManagerTest, RegistrationRefusedWhenHookCannotBeInstalled) {
    CPowerMgr* mgr = Manager();
    TakeTraces();
    FailHookInstalls(1);
    EXPECT_FALSE(mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>));
    EXPECT_TRUE(TakeTraces().empty());
    Broadcast();
    EXPECT_TRUE(TakeHeard().empty()) << "the refused callback must not be stored";
    EXPECT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>)) << "the next one tries again";
    Broadcast();
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    Destroy();
}

TEST_F(ManagerTest, FailingMutexInitIsTracedAndManagerStaysUsable) {
    TestDoubles::ThrowInMutexInit(true);
    CPowerMgr* mgr = Manager();
    ASSERT_NE(mgr, nullptr);
    EXPECT_EQ(TakeTraces(), (std::vector<STraceLine>{{2, "OSPowerMgr", kFailed}}));
    EXPECT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>));
    Broadcast();
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    Destroy();
}

TEST_F(ManagerTest, FailingTraceServiceIsContained) {
    // The constructor's trace fails: reported as a construction failure.
    TestDoubles::ThrowOnTrace(kFinishedTrace);
    CPowerMgr* mgr = Manager();
    EXPECT_EQ(TakeTraces(), (std::vector<STraceLine>{{2, "OSPowerMgr", kFailed}}));
    // Every trace fails: nothing reaches the caller, destruction completes.
    TestDoubles::ThrowOnTrace("");
    EXPECT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>));
    EXPECT_NO_THROW(Destroy());
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_EQ(TestDoubles::MutexesAlive(), 0);
}

TEST_F(ManagerTest, FailingCreationLeavesNoSingleton) {
    TestDoubles::ThrowInMutexConstructor(true);
    EXPECT_THROW(Manager(), std::runtime_error);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    TestDoubles::ThrowInMutexConstructor(false);

    TestDoubles::FailAllocations(0, 1);
    EXPECT_THROW(Manager(), std::bad_alloc);
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_TRUE(TakeTraces().empty());
}

TEST_F(ManagerTest, OutOfMemoryWhileListGrowsLeavesListAndLockIntact) {
    CPowerMgr* mgr = Manager();
    ASSERT_TRUE(mgr->PowerMgr_RegisterForSystemPower(Callback<'A'>));
    TestDoubles::FailAllocations(0, 1);
    EXPECT_THROW(mgr->PowerMgr_RegisterForSystemPower(Callback<'B'>), std::bad_alloc);
    EXPECT_EQ(TestDoubles::MutexLocksHeld(), 0);
    Broadcast();
    EXPECT_EQ(TakeHeard(), Texts{"A:H4"});
    Destroy();
}

TEST_F(ManagerTest, DeletingTheSingletonDirectlyClearsIt) {
    delete Manager();
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
    EXPECT_NE(Manager(), nullptr);
    Destroy();
}

}  // namespace
