// SPDX-License-Identifier: MIT
#include "SubscriptionPlatformLog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "SubscriptionSettings.h"

namespace {

using SSeen = CSubscriptionModel::SSeen;
using ESeen = CSubscriptionModel::ESeen;

// Reading every suspend/resume record costs their number (the host keeps
// them all, for the whole process): past this many, only the count is read.
const size_t kCheapRecords = 4096;

std::vector<HOSTWIN32_SETTING_REGISTRATION> ReadSettings() {
    std::vector<HOSTWIN32_SETTING_REGISTRATION> all(HostWin32_SettingRegistrations(nullptr, 0));
    all.resize(HostWin32_SettingRegistrations(all.data(), all.size()));
    return all;
}

std::vector<HOSTWIN32_SESSION_REGISTRATION> ReadSessions() {
    std::vector<HOSTWIN32_SESSION_REGISTRATION> all(HostWin32_SessionRegistrations(nullptr, 0));
    all.resize(HostWin32_SessionRegistrations(all.data(), all.size()));
    return all;
}

std::string Address(const void* pointer) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(pointer));
}

// The model's terms for a setting registration: its kind, and 1 for the
// display registered as the monitor's power.
SSeen Seen(ESeen what, const GUID& setting, int thread) {
    const bool monitor = std::memcmp(&setting, &SubsSettingGuid(ESubsSetting::MonitorPower), sizeof(GUID)) == 0;
    return {what, -1, -1, SubsKindOfSetting(setting), monitor ? 1u : 0u, thread};
}

SSeen SessionSeen(ESeen what, int thread) {
    return {what, -1, -1, CSubscriptionModel::kSessionRegistration, 0, thread};
}

bool ByWhatThenThreadThenKind(const SSeen& a, const SSeen& b) {
    if (a.m_What != b.m_What) return a.m_What < b.m_What;
    return a.m_Thread != b.m_Thread ? a.m_Thread < b.m_Thread : a.m_Kind < b.m_Kind;
}

int ThreadOf(HWND window, HWND hooked, HWND library) {
    if (window != nullptr && window == hooked) return CSubscriptionModel::kHooked;
    if (window != nullptr && window == library) return CSubscriptionModel::kLibrary;
    return -1;
}

}  // namespace

CSubsPlatformLog::CSubsPlatformLog()
    : m_SuspendResumeAtStart(HostWin32_PowerRegistrations(nullptr, 0)),
      m_NotifyStraysAtStart(0),
      m_SuspendResumeStraysAtStart(HostWin32_StrayWithdrawals()) {
    HostWin32_ResetNotify();
    m_NotifyStraysAtStart = HostWin32_StrayNotifyWithdrawals();
}

std::vector<SSeen> CSubsPlatformLog::Changes(HWND hooked, HWND library, std::string& trouble) {
    std::vector<SSeen> changes;
    const std::vector<HOSTWIN32_SETTING_REGISTRATION> settings = ReadSettings();
    for (size_t i = 0; i < settings.size(); ++i) {
        const bool withdrawnBefore = i < m_Settings.size() && m_Settings[i].withdrawn != FALSE;
        if (i >= m_Settings.size()) {
            const int thread = ThreadOf(settings[i].window, hooked, library);
            m_SettingThreads.push_back(thread);
            changes.push_back(Seen(ESeen::Registered, settings[i].setting, thread));
            if (thread < 0) {
                trouble += "a registration named window " + Address(settings[i].window) +
                           ", not the library's " + Address(hooked) + " or its thread's " +
                           Address(library) + "; ";
            }
        }
        if (settings[i].withdrawn != FALSE && !withdrawnBefore) {
            changes.push_back(Seen(ESeen::Withdrawn, settings[i].setting, m_SettingThreads[i]));
        }
    }
    const std::vector<HOSTWIN32_SESSION_REGISTRATION> sessions = ReadSessions();
    for (size_t i = 0; i < sessions.size(); ++i) {
        const bool withdrawnBefore = i < m_Sessions.size() && m_Sessions[i].withdrawn != FALSE;
        if (i >= m_Sessions.size()) {
            const int thread = ThreadOf(sessions[i].window, hooked, library);
            m_SessionThreads.push_back(thread);
            changes.push_back(SessionSeen(ESeen::Registered, thread));
            if (thread < 0 || sessions[i].flags != 0) {
                trouble += "the session registration named window " + Address(sessions[i].window) +
                           " with flags " + std::to_string(sessions[i].flags) + "; ";
            }
        }
        if (sessions[i].withdrawn != FALSE && !withdrawnBefore) {
            changes.push_back(SessionSeen(ESeen::Withdrawn, m_SessionThreads[i]));
        }
    }
    m_Settings = settings;
    m_Sessions = sessions;
    std::sort(changes.begin(), changes.end(), ByWhatThenThreadThenKind);  // equal ones are alike
    return changes;
}

std::vector<SSeen> CSubsPlatformLog::Live(std::string& trouble) const {
    std::vector<SSeen> kinds;
    for (size_t i = 0; i < m_Settings.size(); ++i) {
        if (m_Settings[i].withdrawn != FALSE) continue;
        kinds.push_back(Seen(ESeen::Registered, m_Settings[i].setting, m_SettingThreads[i]));
        if (m_SettingThreads[i] < 0) trouble += "a live setting registration names another window; ";
    }
    for (size_t i = 0; i < m_Sessions.size(); ++i) {
        if (m_Sessions[i].withdrawn != FALSE) continue;
        kinds.push_back(SessionSeen(ESeen::Registered, m_SessionThreads[i]));
        if (m_SessionThreads[i] < 0) trouble += "a live session registration names another window; ";
    }
    std::sort(kinds.begin(), kinds.end(), ByWhatThenThreadThenKind);
    return kinds;
}

int CSubsPlatformLog::SuspendResumeMade() const {
    return static_cast<int>(HostWin32_PowerRegistrations(nullptr, 0) - m_SuspendResumeAtStart);
}

int CSubsPlatformLog::SuspendResumeLive() const {
    const size_t total = HostWin32_PowerRegistrations(nullptr, 0);
    if (total > kCheapRecords) return -1;
    std::vector<HOSTWIN32_POWER_REGISTRATION> all(total);
    all.resize(HostWin32_PowerRegistrations(all.data(), all.size()));
    int live = 0;
    for (const HOSTWIN32_POWER_REGISTRATION& r : all) live += r.withdrawn != FALSE ? 0 : 1;
    return live;
}

int CSubsPlatformLog::Strays() const {
    return HostWin32_StrayNotifyWithdrawals() - m_NotifyStraysAtStart +
           static_cast<int>(HostWin32_StrayWithdrawals() - m_SuspendResumeStraysAtStart);
}
