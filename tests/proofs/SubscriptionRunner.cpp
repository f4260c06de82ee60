#include "SubscriptionRunner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include "SubscriptionSettings.h"

using SSeen = CSubscriptionModel::SSeen;
using ESeen = CSubscriptionModel::ESeen;

struct CSubscriptionRunner::SSubscriber {
    CSubscriptionRunner* m_Runner = nullptr;
    int m_Id = -1;  // -1 while refused
    SSubsAction m_Action;
    bool m_Acted = false;
    OSPM_Subscription* m_Handle = nullptr;
};

namespace {

// A stand-in for the library's window when it has none.
HWND const kNoWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5002));

template <int N>
void OSPM_CALL Hear(unsigned int kind, unsigned long value, void* context) {
    auto* subscriber = static_cast<CSubscriptionRunner::SSubscriber*>(context);
    subscriber->m_Runner->Heard(*subscriber, N, kind, value);
}
const OSPM_EventCallback kCallbacks[kSubsCallbacks] = {&Hear<0>, &Hear<1>};

// The hook below the library's: every message must reach it once, and its
// answer must come back to the sender.
long s_LowerCalls = 0;

LRESULT LowerAnswer(UINT message, WPARAM wParam) {
    return static_cast<LRESULT>(0x4000 + ((message ^ wParam) & 0xFFF));
}

LRESULT CALLBACK LowerHook(int, WPARAM, LPARAM lParam) {
    ++s_LowerCalls;
    if (lParam == 0) return 0;
    const CWPSTRUCT& record = *reinterpret_cast<const CWPSTRUCT*>(lParam);
    return LowerAnswer(record.message, record.wParam);
}

std::vector<HOOKPROC> HooksHere() {
    const DWORD self = GetCurrentThreadId();
    std::vector<HOOKPROC> hooks(HostWin32_HooksOf(self, nullptr, 0));
    hooks.resize(HostWin32_HooksOf(self, hooks.data(), hooks.size()));
    return hooks;
}

std::vector<HOOKPROC> GetMessageHooksHere() {
    const DWORD self = GetCurrentThreadId();
    std::vector<HOOKPROC> hooks(HostWin32_GetMessageHooksOf(self, nullptr, 0));
    hooks.resize(HostWin32_GetMessageHooksOf(self, hooks.data(), hooks.size()));
    return hooks;
}

std::vector<HWND> WindowsHere() {
    const DWORD self = GetCurrentThreadId();
    std::vector<HWND> windows(HostWin32_WindowsOf(self, nullptr, 0));
    windows.resize(HostWin32_WindowsOf(self, windows.data(), windows.size()));
    return windows;
}

// The thread handles what was posted to it, as its message loop would.
void HandlePosted() {
    HostWin32_PostQuit(GetCurrentThreadId());
    HostWin32_RunMessageLoop();
}

const char* StepName(ESubsOp kind) {
    switch (kind) {
        case ESubsOp::Subscribe:
            return "subscribe";
        case ESubsOp::Unsubscribe:
            return "unsubscribe";
        case ESubsOp::Send:
            return "send";
        case ESubsOp::FailInstalls:
            return "fail installs";
        case ESubsOp::RefuseConsoleDisplay:
            return "refuse the display";
        case ESubsOp::SetPowerStatus:
            return "power status";
        case ESubsOp::Post:
            return "post";
        case ESubsOp::SetSessionId:
            return "session id";
        case ESubsOp::FailSessionLookups:
            return "session lookups";
        case ESubsOp::HideSuspendResume:
            return "suspend/resume calls";
    }
    return "?";
}

std::string Join(const std::vector<SSeen>& seen) {
    std::string text = "[";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        text += (i ? ", " : "") + CSubscriptionModel::Describe(seen[i]);
    }
    return text + "]";
}


}  // namespace

CSubscriptionRunner::CSubscriptionRunner(CSubscriptionModel& model) : m_Model(model) {
    HostWin32_FailHookInstalls(0);
    if (!HooksHere().empty() || !GetMessageHooksHere().empty() || !WindowsHere().empty()) {
        m_Trouble = "the library was not idle at the start; ";
    }
    m_Lower = SetWindowsHookExW(WH_CALLWNDPROC, LowerHook, nullptr, GetCurrentThreadId());
    for (HWND& window : m_AppWindows) {
        window = CreateWindowExW(0, L"STATIC", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                 nullptr);
        if (window == nullptr) m_Trouble += "a top-level window of the test could not be made; ";
    }
}

CSubscriptionRunner::~CSubscriptionRunner() {
    HostWin32_FailHookInstalls(0);
    const std::vector<SSubscriber*> live = m_Live;
    m_Live.clear();
    for (SSubscriber* subscriber : live) OSPM_Unsubscribe(subscriber->m_Handle);
    HandlePosted();
    if (m_Lower != nullptr) UnhookWindowsHookEx(m_Lower);
    for (HWND window : m_AppWindows) {
        if (window != nullptr) DestroyWindow(window);
    }
}

// The library's windows: the thread's windows but the test's own.
std::vector<HWND> CSubscriptionRunner::LibraryWindows() const {
    std::vector<HWND> windows = WindowsHere();
    for (HWND mine : m_AppWindows) {
        windows.erase(std::remove(windows.begin(), windows.end(), mine), windows.end());
    }
    return windows;
}

HWND CSubscriptionRunner::LibraryWindow() const {
    const std::vector<HWND> windows = LibraryWindows();
    return windows.empty() ? nullptr : windows.front();
}

HWND CSubscriptionRunner::WindowOf(ESubsTarget target) const {
    switch (target) {
        case ESubsTarget::Library:
            return LibraryWindow();
        case ESubsTarget::Other:
            return m_AppWindows[0];
        case ESubsTarget::Second:
            return m_AppWindows[1];
    }
    return nullptr;
}

// ---- The library's side ----------------------------------------------------

int CSubscriptionRunner::LibrarySubscribe(unsigned int mask, int callback,
                                          const SSubsAction& action) {
    m_Subscribers.push_back(std::make_unique<SSubscriber>());
    SSubscriber* subscriber = m_Subscribers.back().get();
    subscriber->m_Runner = this;
    subscriber->m_Action = action;
    OSPM_Subscription* handle =
        OSPM_Subscribe(mask, callback < 0 ? nullptr : kCallbacks[callback], subscriber);
    LogPlatform();
    if (handle != nullptr) {
        subscriber->m_Id = m_NextId++;
        subscriber->m_Handle = handle;
        m_Live.push_back(subscriber);
    }
    m_Seen.push_back({ESeen::Subscribed, subscriber->m_Id, -1, 0, 0});
    return subscriber->m_Id;
}

void CSubscriptionRunner::LibraryUnsubscribe(int id) {
    for (std::size_t i = 0; i < m_Live.size(); ++i) {
        if (m_Live[i]->m_Id != id) continue;
        OSPM_Subscription* handle = m_Live[i]->m_Handle;
        m_Live.erase(m_Live.begin() + static_cast<std::ptrdiff_t>(i));
        OSPM_Unsubscribe(handle);
        LogPlatform();
        return;
    }
}

void CSubscriptionRunner::LibrarySend(const SSubsMessage& message) {
    HWND window = WindowOf(message.m_Target);
    if (window == nullptr) window = kNoWindow;
    LPARAM lParam = static_cast<LPARAM>(message.m_LParam);
    std::unique_ptr<unsigned char[]> record;
    if (message.m_HasSetting) {
        // Exactly as long as its data: a read past them is AddressSanitizer's.
        const std::size_t header = offsetof(POWERBROADCAST_SETTING, Data);
        record.reset(new unsigned char[header + message.m_Data.size()]);
        const DWORD length = static_cast<DWORD>(message.m_Data.size());
        std::memcpy(record.get(), &SubsSettingGuid(message.m_Setting), sizeof(GUID));
        std::memcpy(record.get() + offsetof(POWERBROADCAST_SETTING, DataLength), &length, sizeof length);
        if (length != 0) std::memcpy(record.get() + header, message.m_Data.data(), length);
        lParam = reinterpret_cast<LPARAM>(record.get());
    }
    const long sendsBefore = ++m_Sends;
    const long lowerBefore = s_LowerCalls;
    const LRESULT result = HostWin32_SendMessage(GetCurrentThreadId(), window, message.m_Message,
                                                 static_cast<WPARAM>(message.m_WParam), lParam);
    const long passedOn = s_LowerCalls - lowerBefore;
    const long sent = m_Sends - sendsBefore + 1;  // this one and those sent from its callbacks
    if (passedOn != sent) {
        m_Trouble += std::to_string(sent) + " messages sent, " + std::to_string(passedOn) +
                     " reached the hook below; ";
    }
    const LRESULT expected = LowerAnswer(message.m_Message, static_cast<WPARAM>(message.m_WParam));
    if (result != expected) {
        m_Trouble += "the send gave " + std::to_string(result) + ", the hook below answered " +
                     std::to_string(expected) + "; ";
    }
}

void CSubscriptionRunner::LibraryPost(const SSubsMessage& message, int peeks) {
    const HWND window = WindowOf(message.m_Target);
    if (window == nullptr) return;  // no window of the library's to post to
    if (PostMessageW(window, message.m_Message, static_cast<WPARAM>(message.m_WParam),
                     static_cast<LPARAM>(message.m_LParam)) == FALSE) {
        m_Trouble += "a message could not be posted; ";
        return;
    }
    for (int i = 0; i < peeks; ++i) {
        MSG look;
        if (PeekMessageW(&look, nullptr, 0, 0, PM_NOREMOVE) == FALSE) m_Trouble += "a posted message was not seen; ";
    }
    HandlePosted();
    if (HostWin32_PostedCount(GetCurrentThreadId()) != 0) m_Trouble += "posted messages were left; ";
}

void CSubscriptionRunner::Heard(SSubscriber& subscriber, int callback, unsigned int kind,
                                unsigned long value) {
    m_Seen.push_back({ESeen::Heard, subscriber.m_Id, callback, kind, value});
    if (subscriber.m_Acted || subscriber.m_Action.m_Kind == ESubsAction::None) return;
    subscriber.m_Acted = true;
    const SSubsAction action = subscriber.m_Action;
    switch (action.m_Kind) {
        case ESubsAction::None:
            break;
        case ESubsAction::Subscribe:
            LibrarySubscribe(action.m_Mask, action.m_Callback, SSubsAction());
            break;
        case ESubsAction::UnsubscribeSelf:
            LibraryUnsubscribe(subscriber.m_Id);
            break;
        case ESubsAction::Unsubscribe:
            if (!m_Live.empty()) LibraryUnsubscribe(m_Live[action.m_Pick % m_Live.size()]->m_Id);
            break;
        case ESubsAction::Send:
            for (const SSubsMessage& message : action.m_Messages) LibrarySend(message);
            break;
    }
}

void CSubscriptionRunner::LogPlatform() {
    const std::vector<SSeen> changes = m_Platform.Changes(LibraryWindow(), m_Trouble);
    m_Seen.insert(m_Seen.end(), changes.begin(), changes.end());
}

// ---- The model's side ------------------------------------------------------

void CSubscriptionRunner::ModelApply(const SSubsOp& op) {
    switch (op.m_Kind) {
        case ESubsOp::Subscribe:
            m_Model.Subscribe(op.m_Mask, op.m_Callback, op.m_Action);
            break;
        case ESubsOp::Unsubscribe: {
            const std::vector<int> live = m_Model.Live();
            if (!live.empty()) m_Model.Unsubscribe(live[op.m_Pick % live.size()]);
            break;
        }
        case ESubsOp::Send:
            m_Model.Send(op.m_Message);
            break;
        case ESubsOp::FailInstalls:
            m_Model.FailInstalls(op.m_Count);
            break;
        case ESubsOp::RefuseConsoleDisplay:
            m_Model.RefuseConsoleDisplay(op.m_Count != 0);
            break;
        case ESubsOp::SetPowerStatus:
            m_Model.SetPowerStatus(op.m_Line, op.m_Percent, op.m_Count != 0);
            break;
        case ESubsOp::Post:
            m_Model.PostToLoop(op.m_Message, op.m_Count);
            break;
        case ESubsOp::SetSessionId:
            m_Model.SetProcessSession(static_cast<std::uint32_t>(op.m_Count));
            break;
        case ESubsOp::FailSessionLookups:
            m_Model.FailSessionLookups(op.m_Count != 0);
            break;
        case ESubsOp::HideSuspendResume:
            m_Model.HideSuspendResume(op.m_Count != 0);
            break;
    }
}

// ---- Both ------------------------------------------------------------------

std::string CSubscriptionRunner::Apply(const SSubsOp& op) {
    try {
        switch (op.m_Kind) {
            case ESubsOp::Subscribe:
                LibrarySubscribe(op.m_Mask, op.m_Callback, op.m_Action);
                break;
            case ESubsOp::Unsubscribe:
                if (!m_Live.empty()) LibraryUnsubscribe(m_Live[op.m_Pick % m_Live.size()]->m_Id);
                break;
            case ESubsOp::Send:
                LibrarySend(op.m_Message);
                break;
            case ESubsOp::FailInstalls:
                HostWin32_FailHookInstalls(op.m_Count);
                break;
            case ESubsOp::RefuseConsoleDisplay:
                HostWin32_RefusePowerSetting(
                    op.m_Count != 0 ? &SubsSettingGuid(ESubsSetting::ConsoleDisplay) : nullptr);
                break;
            case ESubsOp::SetPowerStatus: {
                if (op.m_Count != 0) {
                    HostWin32_SetSystemPowerStatus(nullptr);
                    break;
                }
                SYSTEM_POWER_STATUS status;
                std::memset(&status, 0, sizeof status);
                status.ACLineStatus = op.m_Line;
                status.BatteryFlag = op.m_Percent <= 100 ? 1 : 128;
                status.BatteryLifePercent = op.m_Percent;
                status.BatteryLifeTime = 0xFFFFFFFFu;
                status.BatteryFullLifeTime = 0xFFFFFFFFu;
                HostWin32_SetSystemPowerStatus(&status);
                break;
            }
            case ESubsOp::Post:
                LibraryPost(op.m_Message, op.m_Count);
                break;
            case ESubsOp::SetSessionId:
                HostWin32_SetSessionId(static_cast<DWORD>(op.m_Count));
                break;
            case ESubsOp::FailSessionLookups:
                HostWin32_FailSessionIdLookups(op.m_Count != 0 ? TRUE : FALSE);
                break;
            case ESubsOp::HideSuspendResume:
                HostWin32_HideSuspendResumeOnly(op.m_Count != 0 ? TRUE : FALSE);
                break;
        }
        HandlePosted();
        LogPlatform();
    } catch (const std::exception& error) {
        return std::string("an exception left the C interface: ") + error.what();
    } catch (...) {
        return "an exception left the C interface";
    }
    ModelApply(op);
    return Compare(StepName(op.m_Kind));
}

std::string CSubscriptionRunner::Compare(const std::string& step) {
    std::string failure;
    const std::vector<SSeen> expected = m_Model.TakeSeen();
    if (m_Seen != expected) {
        failure += step + ": saw " + Join(m_Seen) + ", the model " + Join(expected) + "; ";
    }
    if (!m_Trouble.empty()) failure += step + ": " + m_Trouble;
    const std::vector<HOOKPROC> hooks = HooksHere();
    const bool layout = m_Model.Hooked()
                            ? hooks.size() == 2 && hooks[0] != LowerHook && hooks[1] == LowerHook
                            : hooks.size() == 1 && hooks[0] == LowerHook;
    if (!layout) {
        failure += step + ": " + std::to_string(hooks.size()) + " hooks on the thread, expected " +
                   (m_Model.Hooked() ? "the library's above the test's; " : "the test's alone; ");
    }
    const std::size_t postedHooks = GetMessageHooksHere().size();
    if (postedHooks != (m_Model.PostedHooked() ? 1u : 0u)) {
        failure += step + ": " + std::to_string(postedHooks) + " WH_GETMESSAGE hooks on the thread, expected " +
                   (m_Model.PostedHooked() ? "one; " : "none; ");
    }
    const std::size_t windows = LibraryWindows().size();
    if (windows != (m_Model.Hooked() ? 1u : 0u)) {
        failure += step + ": the thread has " + std::to_string(windows) + " windows of the library's; ";
    }
    std::string misplaced;
    const std::vector<SSeen> live = m_Platform.Live(LibraryWindow(), misplaced);
    if (live != m_Model.Registered()) {
        failure += step + ": held " + Join(live) + ", the model " + Join(m_Model.Registered()) + "; ";
    }
    failure += misplaced;
    if (m_Platform.SuspendResumeMade() != m_Model.SuspendResumeMade()) {
        failure += step + ": " + std::to_string(m_Platform.SuspendResumeMade()) +
                   " suspend/resume registrations made, the model " +
                   std::to_string(m_Model.SuspendResumeMade()) + "; ";
    }
    const int suspendResumeLive = m_Platform.SuspendResumeLive();
    if (suspendResumeLive >= 0 && suspendResumeLive != (m_Model.SuspendResumeLive() ? 1 : 0)) {
        failure += step + ": " + std::to_string(suspendResumeLive) + " suspend/resume registrations live; ";
    }
    if (m_Platform.Strays() != 0) failure += step + ": a withdrawal named nothing live; ";
    if (failure.empty()) {
        for (const SSeen& seen : expected) {
            if (seen.m_What == ESeen::Heard) ++m_Counts.m_Heard;
            if (seen.m_What == ESeen::Registered || seen.m_What == ESeen::Withdrawn) {
                ++m_Counts.m_Registrations;
            }
        }
        m_Counts.m_Lifetimes = m_Model.Lifetimes();
        m_Counts.m_Dropped = m_Model.Dropped();
    }
    m_Seen.clear();
    m_Trouble.clear();
    return failure;
}

std::string CSubscriptionRunner::Finish() {
    SSubsOp op;
    op.m_Kind = ESubsOp::Unsubscribe;
    const std::size_t bound = m_Subscribers.size() + m_Model.Live().size();
    for (std::size_t i = 0; i < bound && (!m_Live.empty() || !m_Model.Live().empty()); ++i) {
        const std::string failure = Apply(op);
        if (!failure.empty()) return "final withdrawal: " + failure;
    }
    if (!m_Live.empty() || !m_Model.Live().empty()) return "subscriptions were left";
    op.m_Kind = ESubsOp::FailInstalls;
    op.m_Count = 0;
    const std::string failure = Apply(op);
    return failure.empty() ? "" : "at the end: " + failure;
}

std::string ReplaySubsOps(const std::vector<SSubsOp>& ops, CSubscriptionModel& model,
                          SSubsCounts* counts) {
    CSubscriptionRunner runner(model);
    std::string failure;
    long agreed = 0;
    for (std::size_t i = 0; i < ops.size() && failure.empty(); ++i) {
        failure = runner.Apply(ops[i]);
        if (!failure.empty()) {
            failure = "operation " + std::to_string(i + 1) + " (" + DescribeSubsOp(ops[i]) + "): " + failure;
        } else {
            ++agreed;
        }
    }
    if (failure.empty()) failure = runner.Finish();
    if (counts != nullptr) {
        counts->m_Operations += failure.empty() ? agreed : 0;
        counts->m_Heard += runner.Counts().m_Heard;
        counts->m_Registrations += runner.Counts().m_Registrations;
        counts->m_Lifetimes += runner.Counts().m_Lifetimes;
        counts->m_Dropped += runner.Counts().m_Dropped;
    }
    return failure;
}
