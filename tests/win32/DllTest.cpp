// SPDX-License-Identifier: MIT
// The deployed DLLs (OSPowerMgr, Trace, Common) used by a client program:
// trace lines as the trace service writes them, and callbacks of this
// program throwing through the library's frames.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include <OSPowerMgr.h>
#include <PowerMgr.h>

#include "WindowThread.h"

namespace {

std::atomic<int> s_Heard{0};
std::string s_Log;

void Recording(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    ++s_Heard;
    s_Log += (status == OS_POWERMMGR_STATUS_HIBERNATION ? "H" : "W") + std::to_string(code) + " ";
}
void Throwing(_OS_POWERMMGR_STATUS_TYPE, unsigned long) { throw std::runtime_error("client"); }

TEST(DeployedDll, TracesAndNotificationsAsAClientSeesThem) {
    CWindowThread gui;
    s_Log.clear();
    testing::internal::CaptureStderr();
    gui.Run([] { EXPECT_TRUE(COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(Recording)); });
    BroadcastPower(4);
    BroadcastPower(7);
    gui.Run([] { COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(Recording); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[OSPowerMgr] L4 CPowerMgr::CPowerMgr finished\n"
              "[OSPowerMgr] L4 CPowerMgr::callWndProc: send hibernation message\n"
              "[OSPowerMgr] L4 CPowerMgr::callWndProc: send warkup message\n"
              "[OSPowerMgr] L4 CPowerMgr::~PowerMgr_OnDestroy begin\n"
              "[OSPowerMgr] L4 CPowerMgr::~CPowerMgr() begin\n"
              "[OSPowerMgr] L4 CPowerMgr::~CPowerMgr() end\n"
              "[OSPowerMgr] L4 CPowerMgr::~PowerMgr_OnDestroy end\n");
    EXPECT_EQ(s_Log, "H4 W7 ");
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
}

TEST(DeployedDll, CallbackThrowingIntoTheLibraryIsContained) {
    CWindowThread gui;
    s_Heard = 0;
    gui.Run([] {
        COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(Throwing);
        COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(Recording);
    });
    BroadcastPower(4);  // the process survives the throw inside the dispatch
    EXPECT_EQ(s_Heard, 1) << "the callback after the throwing one still ran";
    // A direct broadcast hands the exception to its caller, across the DLLs.
    EXPECT_THROW(CPowerMgr::m_PowerMgr->BroadcastPowerMgrMsg(OS_POWERMMGR_STATUS_WAKEUP, 18),
                 std::runtime_error);
    EXPECT_EQ(s_Heard, 2);
    gui.Run([] {
        COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(Throwing);
        COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(Recording);
    });
    EXPECT_EQ(CPowerMgr::m_PowerMgr, nullptr);
}

}  // namespace
