/* SPDX-License-Identifier: MIT */
// What the library's tests share: callbacks that record what they hear,
// a way to deliver power broadcasts to this thread's window, and a fixture
// that insists every test leaves no manager, hook or held lock behind.
#ifndef POWERTESTSUPPORT_H
#define POWERTESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <OSPowerMgr.h>
#include <PowerMgr.h>

#include "TestDoubles.h"

namespace PowerTest {

// What the library traces, word for word.
inline constexpr char kFinishedTrace[] = "CPowerMgr::CPowerMgr finished";
inline constexpr char kSleepTrace[] = "CPowerMgr::callWndProc: send hibernation message";
inline constexpr char kWakeTrace[] = "CPowerMgr::callWndProc: send warkup message";
// The lines of a teardown, in order.
std::vector<std::string> TeardownTraces();

// The client's two calls.
inline bool Register(OS_POWERMMGR_CALLBACK callback) {
    return COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(callback);
}
inline void Unregister(OS_POWERMMGR_CALLBACK callback) {
    COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(callback);
}

// "A:H4" = callback A heard OS_POWERMMGR_STATUS_HIBERNATION with code 4,
// "B:W18" = callback B heard OS_POWERMMGR_STATUS_WAKEUP with code 18.
std::vector<std::string> TakeHeard();
// The thread each notification so far ran on, in order; clears.
std::vector<DWORD> TakeHeardThreads();
void Record(char who, _OS_POWERMMGR_STATUS_TYPE status, unsigned long code);
// Adds an entry of another kind of listener to the same record.
void RecordText(const std::string& text);

using Action = std::function<void(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code)>;
// Something callback `who` does after recording, while the broadcast runs.
void SetAction(char who, Action action);
void RunAction(char who, _OS_POWERMMGR_STATUS_TYPE status, unsigned long code);

template <char Who>
void Callback(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    Record(Who, status, code);
    RunAction(Who, status, code);
}

// Sends WM_POWERBROADCAST with this event code to a window of `thread`
// (default: the calling thread), as the system does.
LRESULT SendPower(WPARAM code, DWORD thread = 0);

// ---- platform seam: the host layer here, the real Win32 under Windows ----
// A window of the calling thread, as seen in the hooked records.
HWND TestWindow();
LRESULT SendMessageTo(DWORD thread, UINT message, WPARAM wParam, LPARAM lParam);
// The hooks now installed on `thread`, newest first.
std::vector<HOOKPROC> HooksOf(DWORD thread);
// Window hooks installed now (on Windows: those the library installed).
size_t HookCount();
// The next `count` hook installations fail (0 clears), with
// ERROR_ACCESS_DENIED; the next `count` window creations of the library's,
// with ERROR_NOT_ENOUGH_QUOTA.
void FailHookInstalls(int count);
void FailWindowCreations(int count);
// Handles the messages other threads are sending to this thread right now.
int DispatchSentMessages();
// Window calls (DestroyWindow, PostMessageW) that named no live window, and
// withdrawals that named no live suspend/resume registration, so far: a
// stale handle may name somebody else's window or registration by then.
size_t StrayPlatformCalls();

class PowerMgrTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    int m_SelfLocksAtStart = 0;
    size_t m_StrayAtStart = 0;
};

}  // namespace PowerTest

#endif
