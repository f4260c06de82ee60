/* SPDX-License-Identifier: MIT */
// Plays proof events against the library and the reference model side by
// side. Messages go through the host Win32 layer to a window of the calling
// thread, so that the real hook chain runs: a test hook above the manager's
// hands it the event's hook code and record address, a test hook below it
// sees what is passed on. Facade calls go through COSPowerMgr. After every
// step the runner compares what the callbacks heard, what was traced, the
// facade's answer, whether a manager exists, the hook chain and the lock.
#ifndef MODELRUNNER_H
#define MODELRUNNER_H

#include <string>
#include <vector>

#include <OSPowerMgrPlatform.h>

#include "PowerModel.h"
#include "ProofEvents.h"

// What a run has compared, for the report.
struct SRunCounts {
    long m_Comparisons = 0;    // steps whose outcome was compared
    long m_Notifications = 0;  // callback calls heard as the model said
    long m_Transitions = 0;    // sleep and wake-up transitions
    long m_Lifetimes = 0;      // managers created
};

class CModelRunner {
public:
    // The library must be idle (see ForceIdle) and the model fresh.
    explicit CModelRunner(CPowerModel& model);
    ~CModelRunner();
    CModelRunner(const CModelRunner&) = delete;
    CModelRunner& operator=(const CModelRunner&) = delete;

    // Applies one event to both; gives "" when they agree afterwards, else
    // what differed.
    std::string Apply(const SProofEvent& event);
    // Tears down through the facade as the model says, then proves the
    // facade's count is zero (one register and one unregister create and
    // destroy a manager); gives "" when the library is idle.
    std::string Finish();

    const SRunCounts& Counts() const { return m_Counts; }

    // Brings the library back to idle through the facade whatever count it
    // has been left with, clearing the injected faults; gives "" on success.
    static std::string ForceIdle();

private:
    std::string Register(int callback);
    std::string Unregister(int callback);
    std::string Teardown(int callback);
    std::string Deliver(const SProofEvent& event);
    std::string Compare(const std::string& step);
    std::string PutUpperHookOnTop();

    CPowerModel& m_Model;
    HHOOK m_Lower = nullptr;
    HHOOK m_Upper = nullptr;
    SRunCounts m_Counts;
};

// From idle: plays every event, then Finish. Gives the first disagreement
// ("event N (...): ...") or "" when there was none.
// Adds what was compared to `counts` when given.
std::string ReplayEvents(const std::vector<SProofEvent>& events, CPowerModel& model,
                         SRunCounts* counts = nullptr);

#endif
