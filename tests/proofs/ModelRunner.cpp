// SPDX-License-Identifier: MIT
#include "ModelRunner.h"

#include <exception>

#include <OSPowerMgr.h>
#include <PowerMgr.h>

#include "ProofCallbacks.h"
#include "TestDoubles.h"

namespace {

const char kModule[] = "OSPowerMgr";
HWND const kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x6000));

// Non-null facade calls since the library was last known to be idle: a bound
// on how far its count can be from zero.
long s_CallsSinceIdle = 0;

// The hook above the manager's: hands it the event's hook code and record.
int s_UpperCode = HC_ACTION;
bool s_UpperNullRecord = false;
WPARAM s_UpperWParam = 0;

LRESULT CALLBACK UpperHook(int, WPARAM wParam, LPARAM lParam) {
    s_UpperWParam = wParam;
    return CallNextHookEx(nullptr, s_UpperCode, wParam, s_UpperNullRecord ? 0 : lParam);
}

// The hook below the manager's: records what was passed on and answers with
// a value that changes from message to message.
int s_LowerCalls = 0;
int s_LowerCode = 0;
WPARAM s_LowerWParam = 0;
LPARAM s_LowerLParam = 0;
CWPSTRUCT s_LowerRecord = {};
LRESULT s_LowerResult = 0;

LRESULT CALLBACK LowerHook(int nCode, WPARAM wParam, LPARAM lParam) {
    ++s_LowerCalls;
    s_LowerCode = nCode;
    s_LowerWParam = wParam;
    s_LowerLParam = lParam;
    if (lParam != 0) s_LowerRecord = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    return s_LowerResult;
}

template <class T>
std::string Join(const std::vector<T>& items, std::string (*describe)(const T&)) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + describe(items[i]);
    return text + "]";
}

std::string DescribeHeard(const CPowerModel::SHeard& heard) {
    return "#" + std::to_string(heard.m_Callback) + (heard.m_Status == 0 ? ":H" : ":W") +
           std::to_string(heard.m_Code);
}

std::string DescribeTrace(const TestDoubles::STraceLine& line) {
    return "[" + line.m_Module + "] L" + std::to_string(line.m_Level) + " " + line.m_Text;
}

std::string DescribeHook(const HOOKPROC& proc) {
    return proc == UpperHook ? "upper" : proc == LowerHook ? "lower" : "library";
}

std::vector<HOOKPROC> HooksHere() {
    const DWORD self = GetCurrentThreadId();
    std::vector<HOOKPROC> hooks(HostWin32_HooksOf(self, nullptr, 0));
    hooks.resize(HostWin32_HooksOf(self, hooks.data(), hooks.size()));
    return hooks;
}

bool FacadeRegister(int callback) {
    if (callback >= 0) ++s_CallsSinceIdle;
    return COSPowerMgr::OS_PowerMgr_RegisterForSystemPower(ProofCallbacks::Get(callback));
}

void FacadeUnregister(int callback) {
    if (callback >= 0) ++s_CallsSinceIdle;
    COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower(ProofCallbacks::Get(callback));
}

}  // namespace

CModelRunner::CModelRunner(CPowerModel& model) : m_Model(model) {
    const DWORD self = GetCurrentThreadId();
    m_Lower = SetWindowsHookExW(WH_CALLWNDPROC, LowerHook, nullptr, self);
    m_Upper = SetWindowsHookExW(WH_CALLWNDPROC, UpperHook, nullptr, self);
}

CModelRunner::~CModelRunner() {
    if (m_Upper != nullptr) UnhookWindowsHookEx(m_Upper);
    if (m_Lower != nullptr) UnhookWindowsHookEx(m_Lower);
}

std::string CModelRunner::Apply(const SProofEvent& event) {
    try {
        switch (event.m_Kind) {
            case EProofEvent::Deliver:
                return Deliver(event);
            case EProofEvent::Register:
                return Register(event.m_Callback);
            case EProofEvent::Unregister:
                return Unregister(event.m_Callback);
            case EProofEvent::Teardown:
                return Teardown(event.m_Callback);
            case EProofEvent::FailInstalls:
                HostWin32_FailHookInstalls(event.m_Count);
                m_Model.FailInstalls(event.m_Count);
                return Compare("fail installs");
        }
    } catch (const std::exception& error) {
        return std::string("the library threw: ") + error.what();
    } catch (...) {
        return "the library threw";
    }
    return "unknown event";
}

std::string CModelRunner::Register(int callback) {
    const bool expected = m_Model.Register(callback);
    const bool got = FacadeRegister(callback);
    std::string failure = PutUpperHookOnTop();
    if (failure.empty() && got != expected) {
        failure = std::string("register answered ") + (got ? "true" : "false") + ", expected " +
                  (expected ? "true" : "false");
    }
    const std::string compared = Compare("register");
    return failure.empty() ? compared : failure;
}

std::string CModelRunner::Unregister(int callback) {
    m_Model.Unregister(callback);
    FacadeUnregister(callback);
    return Compare("unregister");
}

std::string CModelRunner::Teardown(int callback) {
    if (!m_Model.HasManager()) return Compare("teardown while idle");
    if (callback < 0) callback = 0;  // null callbacks would not count
    while (m_Model.Count() < 1) {
        const std::string failure = Register(callback);
        if (!failure.empty()) return "teardown's registration: " + failure;
    }
    while (m_Model.HasManager()) {
        const std::string failure = Unregister(callback);
        if (!failure.empty()) return "teardown's unregistration: " + failure;
    }
    return "";
}

std::string CModelRunner::Deliver(const SProofEvent& event) {
    s_UpperCode = event.m_HookCode;
    s_UpperNullRecord = !event.m_HasRecord;
    s_LowerCalls = 0;
    s_LowerResult = static_cast<LRESULT>(0x1000 + (m_Counts.m_Comparisons & 0xFFFF));
    const LRESULT result =
        HostWin32_SendMessage(GetCurrentThreadId(), kWindow, event.m_Message,
                              static_cast<WPARAM>(event.m_WParam), static_cast<LPARAM>(event.m_LParam));
    m_Model.Deliver(event.m_HookCode, event.m_HasRecord, event.m_Message, event.m_WParam);

    std::string failure;
    if (s_LowerCalls != 1) {
        failure = "the hook below was called " + std::to_string(s_LowerCalls) + " times";
    } else if (result != s_LowerResult) {
        failure = "the send gave " + std::to_string(result) + ", the hook below answered " +
                  std::to_string(s_LowerResult);
    } else if (s_LowerCode != event.m_HookCode || s_LowerWParam != s_UpperWParam) {
        failure = "passed on nCode=" + std::to_string(s_LowerCode) +
                  " wParam=" + std::to_string(s_LowerWParam);
    } else if ((s_LowerLParam == 0) != !event.m_HasRecord) {
        failure = "passed on lParam=" + std::to_string(s_LowerLParam);
    } else if (event.m_HasRecord &&
               (s_LowerRecord.message != event.m_Message ||
                s_LowerRecord.wParam != static_cast<WPARAM>(event.m_WParam) ||
                s_LowerRecord.lParam != static_cast<LPARAM>(event.m_LParam) ||
                s_LowerRecord.hwnd != kWindow)) {
        failure = "the record passed on was changed";
    }
    const std::string compared = Compare("deliver");
    return failure.empty() ? compared : failure;
}

std::string CModelRunner::PutUpperHookOnTop() {
    const std::vector<HOOKPROC> hooks = HooksHere();
    if (!hooks.empty() && hooks.front() == UpperHook) return "";
    // The manager installed a fresh hook above ours: move ours back on top.
    // Its own installation succeeded, so no injected failure is pending.
    UnhookWindowsHookEx(m_Upper);
    m_Upper = SetWindowsHookExW(WH_CALLWNDPROC, UpperHook, nullptr, GetCurrentThreadId());
    return m_Upper != nullptr ? "" : "a hook installation failed that the model expected to succeed";
}

std::string CModelRunner::Compare(const std::string& step) {
    ++m_Counts.m_Comparisons;
    std::string failure;
    const std::vector<CPowerModel::SHeard> heard = ProofCallbacks::TakeHeard();
    const std::vector<CPowerModel::SHeard> expectedHeard = m_Model.TakeHeard();
    m_Counts.m_Notifications += static_cast<long>(expectedHeard.size());
    if (heard != expectedHeard) {
        failure += step + ": callbacks heard " + Join(heard, DescribeHeard) + ", expected " +
                   Join(expectedHeard, DescribeHeard) + "; ";
    }
    const std::vector<TestDoubles::STraceLine> traces = TestDoubles::TakeTraces();
    std::vector<TestDoubles::STraceLine> expectedTraces;
    for (const CPowerModel::STrace& trace : m_Model.TakeTraces()) {
        expectedTraces.push_back({trace.m_Level, kModule, trace.m_Text});
        if (trace.m_Text.find("callWndProc") != std::string::npos) ++m_Counts.m_Transitions;
        if (trace.m_Text == "CPowerMgr::CPowerMgr finished") ++m_Counts.m_Lifetimes;
    }
    if (traces != expectedTraces) {
        failure += step + ": traced " + Join(traces, DescribeTrace) + ", expected " +
                   Join(expectedTraces, DescribeTrace) + "; ";
    }
    const bool manager = CPowerMgr::m_PowerMgr != nullptr;
    if (manager != m_Model.HasManager()) {
        failure += step + ": a manager " + (manager ? "exists" : "does not exist") +
                   ", expected the opposite; ";
    }
    const std::vector<HOOKPROC> hooks = HooksHere();
    const bool layout = m_Model.Hooked()
                            ? hooks.size() == 3 && hooks[0] == UpperHook && hooks[2] == LowerHook &&
                                  hooks[1] != UpperHook && hooks[1] != LowerHook
                            : hooks.size() == 2 && hooks[0] == UpperHook && hooks[1] == LowerHook;
    if (!layout) {
        failure += step + ": hooks " + Join(hooks, DescribeHook) + ", expected " +
                   (m_Model.Hooked() ? "[upper, library, lower]" : "[upper, lower]") + "; ";
    }
    if (TestDoubles::MutexLocksHeld() != 0) failure += step + ": a lock was left held; ";
    return failure;
}

std::string CModelRunner::Finish() {
    SProofEvent event;
    event.m_Kind = EProofEvent::Teardown;
    event.m_Callback = 0;
    std::string failure = Apply(event);
    if (!failure.empty()) return "final teardown: " + failure;
    event.m_Kind = EProofEvent::FailInstalls;
    event.m_Count = 0;
    failure = Apply(event);
    // With the count at zero, one pair of calls creates and destroys a manager.
    for (EProofEvent kind : {EProofEvent::Register, EProofEvent::Unregister}) {
        if (!failure.empty()) break;
        event.m_Kind = kind;
        failure = Apply(event);
    }
    if (!failure.empty()) return "count probe after the final teardown: " + failure;
    s_CallsSinceIdle = 0;
    return "";
}

std::string CModelRunner::ForceIdle() {
    HostWin32_FailHookInstalls(0);
    TestDoubles::ThrowOnTrace(nullptr);
    TestDoubles::ThrowInMutexConstructor(false);
    TestDoubles::ThrowInMutexInit(false);
    // Whatever the count c, |c| <= calls: raise it above zero, then lower it
    // until an unregister lands on zero and tears down.
    const long bound = s_CallsSinceIdle + 1;
    bool idle = false;
    try {
        for (long i = 0; i < bound; ++i) FacadeRegister(0);
        for (long i = 0; i < 2 * bound && !idle; ++i) {
            FacadeUnregister(0);
            idle = CPowerMgr::m_PowerMgr == nullptr;
        }
    } catch (...) {
        idle = false;
    }
    ProofCallbacks::TakeHeard();
    TestDoubles::TakeTraces();
    if (!idle) return "the library could not be brought back to idle through the facade";
    s_CallsSinceIdle = 0;
    return "";
}

std::string ReplayEvents(const std::vector<SProofEvent>& events, CPowerModel& model,
                         SRunCounts* counts) {
    std::string failure = CModelRunner::ForceIdle();
    if (!failure.empty()) return failure;
    CModelRunner runner(model);
    for (size_t i = 0; i < events.size() && failure.empty(); ++i) {
        failure = runner.Apply(events[i]);
        if (!failure.empty()) {
            failure = "event " + std::to_string(i + 1) + " (" + DescribeEvent(events[i]) + "): " +
                      failure;
        }
    }
    if (failure.empty()) failure = runner.Finish();
    if (counts != nullptr) {
        counts->m_Comparisons += runner.Counts().m_Comparisons;
        counts->m_Notifications += runner.Counts().m_Notifications;
        counts->m_Transitions += runner.Counts().m_Transitions;
        counts->m_Lifetimes += runner.Counts().m_Lifetimes;
    }
    return failure;
}
