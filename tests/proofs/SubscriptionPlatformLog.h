/* SPDX-License-Identifier: MIT */
// What the library asked of the host layer for its subscriptions, read back
// from the host's records: the power-setting and session registrations made
// and withdrawn (a withdrawal marks the record whose handle, or window, it
// named), the suspend/resume registrations of its windows, and withdrawals
// that named nothing live.
#ifndef SUBSCRIPTIONPLATFORMLOG_H
#define SUBSCRIPTIONPLATFORMLOG_H

#include <string>
#include <vector>

#include <OSPowerMgrPlatform.h>

#include "SubscriptionModel.h"

class CSubsPlatformLog {
public:
    // Forgets the host's setting and session records: the library must hold
    // none.
    CSubsPlatformLog();

    // Registrations and withdrawals since the last call, in the model's
    // terms, by thread then kind. Each new registration must name the
    // hooked thread's window `hooked` or the library thread's message-only
    // window `library`, which tells its thread.
    std::vector<CSubscriptionModel::SSeen> Changes(HWND hooked, HWND library, std::string& trouble);
    // The live registrations, by thread then kind, as the model's Registered().
    std::vector<CSubscriptionModel::SSeen> Live(std::string& trouble) const;
    // Suspend/resume registrations made since the start, and how many of
    // them are live (-1 when there are too many records to read cheaply).
    int SuspendResumeMade() const;
    int SuspendResumeLive() const;
    // Withdrawals that named nothing live since the start.
    int Strays() const;

private:
    std::vector<HOSTWIN32_SETTING_REGISTRATION> m_Settings;
    std::vector<HOSTWIN32_SESSION_REGISTRATION> m_Sessions;
    // The thread each record's window belonged to when it was first read
    // (-1: neither).
    std::vector<int> m_SettingThreads;
    std::vector<int> m_SessionThreads;
    size_t m_SuspendResumeAtStart;
    int m_NotifyStraysAtStart;
    size_t m_SuspendResumeStraysAtStart;
};

#endif
