/* SPDX-License-Identifier: MIT */
// A reference model of OSPowerMgr as a client of the facade sees it: the
// facade's count, whether a manager and its hook exist, the manager's
// callback list and awake state, and what every operation makes the
// callbacks hear and the trace service receive. It is written from the
// library's documented behaviour alone and shares no code with it.
//
// Callbacks are small integers (indices into a table of distinct functions),
// kNoCallback standing for a null one. Statuses are 0 (hibernation) and
// 1 (wake-up), as in _OS_POWERMMGR_STATUS_TYPE.
#ifndef POWERMODEL_H
#define POWERMODEL_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class CPowerModel {
public:
    static constexpr int kNoCallback = -1;
    static constexpr int kHibernation = 0;
    static constexpr int kWakeup = 1;
    static constexpr int kHookAction = 0;            // HC_ACTION
    static constexpr std::uint32_t kPowerBroadcast = 0x218;  // WM_POWERBROADCAST

    struct SHeard {
        int m_Callback;
        int m_Status;
        unsigned long m_Code;
        bool operator==(const SHeard& other) const {
            return m_Callback == other.m_Callback && m_Status == other.m_Status &&
                   m_Code == other.m_Code;
        }
    };
    // Every line goes to module "OSPowerMgr".
    struct STrace {
        int m_Level;
        std::string m_Text;
        bool operator==(const STrace& other) const {
            return m_Level == other.m_Level && m_Text == other.m_Text;
        }
    };

    virtual ~CPowerModel() = default;

    // COSPowerMgr::OS_PowerMgr_RegisterForSystemPower; gives its answer.
    bool Register(int callback) {
        if (callback == kNoCallback) return false;
        if (!m_Manager) Create();
        ++m_Count;
        if (!m_Hooked) {
            if (m_FailInstalls > 0) {
                --m_FailInstalls;
                return false;
            }
            m_Hooked = true;
        }
        if (std::find(m_Callbacks.begin(), m_Callbacks.end(), callback) == m_Callbacks.end()) {
            m_Callbacks.push_back(callback);
        }
        return true;
    }

    // COSPowerMgr::OS_PowerMgr_UNRegisterForSystemPower.
    void Unregister(int callback) {
        if (callback == kNoCallback) return;
        if (!m_Manager) Create();
        const auto it = std::find(m_Callbacks.begin(), m_Callbacks.end(), callback);
        if (it != m_Callbacks.end()) m_Callbacks.erase(it);
        if (--m_Count == 0) Destroy();
    }

    // The next `count` attempts to install a hook fail (0 clears).
    void FailInstalls(int count) { m_FailInstalls = count < 0 ? 0 : count; }

    // A message sent to a window of the hooked thread, as the manager's hook
    // receives it: hook code, whether the record address is set, and the
    // record's message and wParam.
    void Deliver(int hookCode, bool hasRecord, std::uint32_t message, std::uint64_t wParam) {
        if (!m_Hooked) return;  // nothing of ours is in the chain
        if (hookCode != kHookAction || !hasRecord || message != kPowerBroadcast) return;
        if (m_Awake && IsSleepCode(wParam)) {
            Notify(kHibernation, wParam);
            m_Awake = false;
            m_Traces.push_back({4, "CPowerMgr::callWndProc: send hibernation message"});
        } else if (!m_Awake && IsWakeCode(wParam)) {
            Notify(kWakeup, wParam);
            m_Awake = true;
            m_Traces.push_back({4, "CPowerMgr::callWndProc: send warkup message"});
        }
    }

    bool HasManager() const { return m_Manager; }
    bool Hooked() const { return m_Hooked; }
    bool Awake() const { return m_Awake; }
    int Count() const { return m_Count; }
    int PendingInstallFailures() const { return m_FailInstalls; }
    const std::vector<int>& Callbacks() const { return m_Callbacks; }

    // What the callbacks heard and what was traced since the last call.
    std::vector<SHeard> TakeHeard() {
        std::vector<SHeard> heard;
        heard.swap(m_Heard);
        return heard;
    }
    std::vector<STrace> TakeTraces() {
        std::vector<STrace> traces;
        traces.swap(m_Traces);
        return traces;
    }

protected:
    // The translation table's rows: the whole value is compared.
    virtual bool IsSleepCode(std::uint64_t code) const { return code == 0 || code == 4; }
    virtual bool IsWakeCode(std::uint64_t code) const {
        return code == 6 || code == 7 || code == 18;
    }

private:
    void Create() {
        m_Manager = true;
        m_Awake = true;
        m_Callbacks.clear();
        m_Traces.push_back({4, "CPowerMgr::CPowerMgr finished"});
    }

    void Destroy() {
        m_Traces.push_back({4, "CPowerMgr::~PowerMgr_OnDestroy begin"});
        m_Traces.push_back({4, "CPowerMgr::~CPowerMgr() begin"});
        m_Traces.push_back({4, "CPowerMgr::~CPowerMgr() end"});
        m_Traces.push_back({4, "CPowerMgr::~PowerMgr_OnDestroy end"});
        m_Manager = false;
        m_Hooked = false;
        m_Callbacks.clear();
        m_Count = 0;
    }

    void Notify(int status, std::uint64_t code) {
        // The event code reaches the callbacks as an unsigned int.
        const unsigned long passed = static_cast<std::uint32_t>(code);
        for (int callback : m_Callbacks) m_Heard.push_back({callback, status, passed});
    }

    bool m_Manager = false;
    bool m_Hooked = false;
    bool m_Awake = true;
    int m_Count = 0;
    int m_FailInstalls = 0;
    std::vector<int> m_Callbacks;
    std::vector<SHeard> m_Heard;
    std::vector<STrace> m_Traces;
};

#endif
