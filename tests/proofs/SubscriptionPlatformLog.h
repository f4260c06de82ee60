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
    // terms, in kind order. Each new registration must name `window`.
    std::vector<CSubscriptionModel::SSeen> Changes(HWND window, std::string& trouble);
    // The live registrations, in kind order, as the model's Registered();
    // each must name `window`.
    std::vector<CSubscriptionModel::SSeen> Live(HWND window, std::string& trouble) const;
    // Suspend/resume registrations made since the start, and how many of
    // them are live (-1 when there are too many records to read cheaply).
    int SuspendResumeMade() const;
    int SuspendResumeLive() const;
    // Withdrawals that named nothing live since the start.
    int Strays() const;

private:
    std::vector<HOSTWIN32_SETTING_REGISTRATION> m_Settings;
    std::vector<HOSTWIN32_SESSION_REGISTRATION> m_Sessions;
    size_t m_SuspendResumeAtStart;
    int m_NotifyStraysAtStart;
    size_t m_SuspendResumeStraysAtStart;
};

#endif
