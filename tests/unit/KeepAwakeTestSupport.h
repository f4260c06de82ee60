/* SPDX-License-Identifier: MIT */
// The keep-awake tests' view of the platform: the host layer's record here,
// the hook shim's under Windows (KeepAwakeHostTest.cpp, KeepAwakeTest.cpp).
#ifndef KEEPAWAKETESTSUPPORT_H
#define KEEPAWAKETESTSUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <OSPowerMgrC.h>
#include <OSPowerMgrPlatform.h>

namespace KeepAwakeTest {

// The platform calls since the last take, oldest first, as text:
//   "create <reason>"          PowerCreateRequest with a simple reason string
//   "create failed <reason>"   the same, refused
//   "set system", "set display", "set failed display", "clear system", ...
//   "close"                    CloseHandle of a request
//   "state system", "state system+display", "state none"
//                              SetThreadExecutionState(ES_CONTINUOUS | ...)
// A call on another request than the first one created since the take says
// so ("set system #2"); one naming no request created since, "#?".
std::vector<std::string> TakeCalls();
// The threads that made the SetThreadExecutionState calls among the last
// TakeCalls(), in order.
std::vector<DWORD> StateThreads();

// The continuous execution state held by live threads (ES_CONTINUOUS left out).
EXECUTION_STATE HeldState();
// Power requests created and not closed.
size_t OpenRequests();
// Threads of the library's own still running.
size_t KeeperThreads();

// The power-request calls missing, as before Windows 7.
void HideRequests();
// PowerCreateRequest fails as under Wine 8.
void FailCreations();
// PowerSetRequest fails once after `skip` successes.
void FailSet(int skip);
// SetThreadExecutionState fails `count` times.
void FailStates(int count);
// Undoes the above and forgets the calls made.
void ResetPlatform();

// ---- what each platform's adapter gives ----
struct SRawCall {
    enum EKind { kCreate, kSet, kClear, kClose, kState } m_Kind;
    DWORD m_Thread;
    HANDLE m_Request;
    DWORD m_Value;  // request type, or execution-state flags
    bool m_Succeeded;
    bool m_SimpleReason;  // create: REASON_CONTEXT carried a simple string
    std::wstring m_Reason;
};
// The calls recorded since the last ClearRawCalls, oldest first.
std::vector<SRawCall> RawCalls();
void ClearRawCalls();
// Undoes the platform's injected failures.
void ResetInjections();

// Every test starts from a clean record and must leave nothing held.
class KeepAwakeFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace KeepAwakeTest

#endif
