// SPDX-License-Identifier: MIT
#include "SubscriptionModel.h"

#include <algorithm>

namespace {

const char* const kKindNames[] = {"?",       "suspend", "resume", "source", "battery",
                                  "display", "lock",    "unlock", "ending", "end"};

unsigned int Bit(unsigned int kind) { return 1u << kind; }

bool IsSleepCode(std::uint64_t code) { return code == 0 || code == 4; }
bool IsWakeCode(std::uint64_t code) { return code == 6 || code == 7 || code == 18; }

// The kind whose registration listens to `setting` (0: none). The display
// listens to the console's state, or where that was refused, the monitor's.
unsigned int KindOfSetting(ESubsSetting setting, bool monitor) {
    switch (setting) {
        case ESubsSetting::PowerSource:
            return CSubscriptionModel::kPowerSource;
        case ESubsSetting::Battery:
            return CSubscriptionModel::kBattery;
        case ESubsSetting::ConsoleDisplay:
            return monitor ? 0 : CSubscriptionModel::kDisplay;
        case ESubsSetting::MonitorPower:
            return monitor ? CSubscriptionModel::kDisplay : 0;
        default:
            return 0;
    }
}

}  // namespace

std::string CSubscriptionModel::Describe(const SSeen& seen) {
    const std::string kind = seen.m_Kind < 10 ? kKindNames[seen.m_Kind] : std::to_string(seen.m_Kind);
    const std::string where = seen.m_Thread == kHooked    ? ""
                              : seen.m_Thread == kLibrary ? " on the library thread"
                                                          : " on another thread";
    switch (seen.m_What) {
        case ESeen::Subscribed:
            return seen.m_Sub < 0 ? std::string("subscription refused")
                                  : "subscribed #" + std::to_string(seen.m_Sub);
        case ESeen::Heard:
            return "#" + std::to_string(seen.m_Sub) + std::string(1, char('A' + seen.m_Callback)) +
                   " hears " + kind + "=" + std::to_string(seen.m_Value) + where;
        case ESeen::Registered:
        case ESeen::Withdrawn:
            return (seen.m_What == ESeen::Registered ? "registers " : "withdraws ") +
                   (seen.m_Kind == kSessionRegistration ? std::string("session") : kind) +
                   (seen.m_Value != 0 ? " (the monitor's power)" : "") + where;
        case ESeen::Opened:
            return seen.m_Sub < 0 ? std::string("queue refused") : "opened queue #" + std::to_string(seen.m_Sub);
        case ESeen::Taken:
            return "queue #" + std::to_string(seen.m_Sub) + " gives " + kind + "=" + std::to_string(seen.m_Value) +
                   (seen.m_Lost != 0 ? " after " + std::to_string(seen.m_Lost) + " lost" : "");
    }
    return "?";
}

// ---- The rules most likely to change ---------------------------------------

// A window's own veto gives no end, so asking it again starts the next
// attempt too; a query forwarded to the thread's other windows does not.
bool CSubscriptionModel::QueryStartsAttempt(bool endSinceLastQuery, bool windowQueriedInAttempt) const {
    return endSinceLastQuery || windowQueriedInAttempt;
}

// Other sessions' changes reach the window too; when the process's own
// session could not be read, none is filtered.
bool CSubscriptionModel::HearsSession(std::uint32_t session, bool known, std::uint32_t own) const {
    return !known || session == own;
}

// The subscribers learn that an attempt began from its first ending's
// event: when the waiting-events limit drops that one, those who heard the
// previous attempt's ending hear none of this one until an end.
bool CSubscriptionModel::AttemptBeginsAtDelivery() const { return true; }

// A look that leaves the message in the queue is not its arrival.
bool CSubscriptionModel::HearsPosted(bool removed) const { return removed; }

// Every value is compared with the last one known, which starts from the
// system's status at the registration: GetSystemPowerStatus for the power
// source and the battery, "on" for the display. An unknown status starts
// from the unknown value (255), which no setting gives, so the first value
// the system sends is heard; a payload of 255 itself is a repeat.
CSubscriptionModel::SBaseline CSubscriptionModel::SettingBaseline(unsigned int kind) const {
    SBaseline baseline;
    baseline.m_Known = true;
    if (kind == kDisplay) {
        baseline.m_Value = 1;  // OSPM_DISPLAY_ON
    } else {
        baseline.m_Value = !StatusKnown() ? 255u : kind == kPowerSource ? StatusSource() : StatusPercent();
    }
    return baseline;
}

// OSPM_POWER_AC, _BATTERY or _UNKNOWN.
std::uint32_t CSubscriptionModel::StatusSource() const {
    return m_Line == 1 ? 0u : m_Line == 0 ? 1u : 255u;
}

// 0 to 100, or OSPM_BATTERY_UNKNOWN.
std::uint32_t CSubscriptionModel::StatusPercent() const { return m_Percent <= 100 ? m_Percent : 255u; }

// A setting's value is a DWORD.
bool CSubscriptionModel::SettingValue(const std::vector<std::uint8_t>& data,
                                      std::uint32_t& value) const {
    if (data.size() < 4) return false;
    value = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
            std::uint32_t(data[3]) << 24;
    return true;
}

// Either of the two session kinds: a posted lock or unlock is heard only
// through it.
bool CSubscriptionModel::BringsPostedHook(unsigned int kind) const {
    return kind == kLock || kind == kUnlock;
}

// ---- Subscriptions ---------------------------------------------------------

// The thread's hook and window, or the library's thread with its two
// windows: made by the first subscription it serves while it has none.
bool CSubscriptionModel::Start(int t) {
    SThread& thread = m_Threads[t];
    if (thread.m_Running) return true;
    if (m_FailInstalls > 0) {  // the hook of either thread
        --m_FailInstalls;
        return false;
    }
    thread.m_Running = true;
    ++thread.m_Lifetimes;
    thread.m_SuspendResumeHeld = !m_NoSuspendResume;
    if (thread.m_SuspendResumeHeld) ++m_SuspendResumeMade;
    return true;
}

int CSubscriptionModel::Subscribe(unsigned int mask, int callback, const SSubsAction& action) {
    const SSeen refused = {ESeen::Subscribed, -1, -1, 0, 0};
    const int t = (mask & kOnLibraryThread) != 0 ? kLibrary : kHooked;
    mask &= ~kOnLibraryThread;
    if (callback < 0 || mask == 0 || (mask & ~kAllKinds) != 0 || !Start(t)) {
        m_Seen.push_back(refused);
        return -1;
    }
    const int id = Add(t, mask, callback, action, false);
    m_Seen.push_back({ESeen::Subscribed, id, -1, 0, 0});  // the answer, once the call is done
    return id;
}

int CSubscriptionModel::Add(int t, unsigned int mask, int callback, const SSubsAction& action, bool queue) {
    SThread& thread = m_Threads[t];
    if (Count(t) == 0) thread.m_Awake = true;  // awake when the thread's first is made
    const int id = m_NextId++;
    m_Subs.push_back({id, t, mask, callback, action, false, -1, -1, queue});
    if (queue) m_Queues.push_back({id, {}, 0});
    // Registrations come with the first subscription of the thread that
    // wants their kind, on that thread's window.
    for (unsigned int kind = kPowerSource; kind <= kDisplay; ++kind) {
        if ((mask & Bit(kind)) == 0) continue;
        SSetting& setting = thread.m_Settings[kind - kPowerSource];
        if (setting.m_Users++ != 0) continue;
        const SBaseline baseline = SettingBaseline(kind);
        setting.m_Known = baseline.m_Known;
        setting.m_Last = baseline.m_Value;
        // The console's state where user32 tells it exists (Windows 8 on),
        // the monitor's before that or where it is refused.
        setting.m_Monitor = kind == kDisplay && (m_NoSuspendResume || m_RefuseConsole);
        m_Seen.push_back({ESeen::Registered, -1, -1, kind, setting.m_Monitor ? 1u : 0u, t});
    }
    if ((mask & (Bit(kLock) | Bit(kUnlock))) != 0 && thread.m_SessionUsers++ == 0) {
        m_Seen.push_back({ESeen::Registered, -1, -1, kSessionRegistration, 0, t});
        thread.m_OwnSessionKnown = !m_SessionLookupFails;
        thread.m_OwnSession = m_ProcessSession;
    }
    // On the hooked thread, the hook for posted changes comes with the first
    // subscription of lock and with the first of unlock, whichever finds it
    // missing; sent changes are heard without it. The library's thread
    // takes posted messages in its own loop.
    for (unsigned int kind = kLock; kind <= kUnlock && t == kHooked; ++kind) {
        if ((mask & Bit(kind)) == 0 || m_SessionKindUsers[kind - kLock]++ != 0 || m_PostedHook ||
            !BringsPostedHook(kind)) {
            continue;
        }
        if (m_FailInstalls > 0) {
            --m_FailInstalls;
        } else {
            m_PostedHook = true;
        }
    }
    return id;
}

// Checked as a library-thread subscription is, without a callback to name.
int CSubscriptionModel::QueueOpen(unsigned int mask) {
    mask &= ~kOnLibraryThread;
    if (mask == 0 || (mask & ~kAllKinds) != 0 || !Start(kLibrary)) {
        m_Seen.push_back({ESeen::Opened, -1, -1, 0, 0});
        return -1;
    }
    const int id = Add(kLibrary, mask, -1, SSubsAction(), true);
    m_Seen.push_back({ESeen::Opened, id, -1, 0, 0});
    return id;
}

void CSubscriptionModel::QueueTake(int queue, int count) {
    SQueue* q = FindQueue(queue);
    for (int taken = 0; q != nullptr && !q->m_Events.empty() && (count == 0 || taken < count); ++taken) {
        m_Seen.push_back(q->m_Events.front());
        q->m_Events.pop_front();
    }
}

void CSubscriptionModel::QueueClose(int queue) {
    m_Queues.erase(std::remove_if(m_Queues.begin(), m_Queues.end(),
                                  [queue](const SQueue& q) { return q.m_Id == queue; }),
                   m_Queues.end());
    Unsubscribe(queue);  // its registrations, and the thread with the last
}

std::vector<int> CSubscriptionModel::LiveQueues() const {
    std::vector<int> live;
    for (const SQueue& q : m_Queues) live.push_back(q.m_Id);
    return live;
}

bool CSubscriptionModel::QueueHoldsEvents(int queue) const {
    for (const SQueue& q : m_Queues) {
        if (q.m_Id == queue) return !q.m_Events.empty();
    }
    return false;
}

CSubscriptionModel::SQueue* CSubscriptionModel::FindQueue(int queue) {
    for (SQueue& q : m_Queues) {
        if (q.m_Id == queue) return &q;
    }
    return nullptr;
}

void CSubscriptionModel::Unsubscribe(int sub) {
    const auto it = std::find_if(m_Subs.begin(), m_Subs.end(),
                                 [sub](const SSub& s) { return s.m_Id == sub; });
    if (it == m_Subs.end()) return;
    const unsigned int mask = it->m_Mask;
    const int t = it->m_Thread;
    SThread& thread = m_Threads[t];
    m_Subs.erase(it);
    // ... and go with the thread's last, each with its own handle.
    for (unsigned int kind = kPowerSource; kind <= kDisplay; ++kind) {
        SSetting& setting = thread.m_Settings[kind - kPowerSource];
        if ((mask & Bit(kind)) != 0 && --setting.m_Users == 0) {
            m_Seen.push_back({ESeen::Withdrawn, -1, -1, kind, setting.m_Monitor ? 1u : 0u, t});
        }
    }
    for (unsigned int kind = kLock; kind <= kUnlock && t == kHooked; ++kind) {
        if ((mask & Bit(kind)) != 0) --m_SessionKindUsers[kind - kLock];
    }
    if ((mask & (Bit(kLock) | Bit(kUnlock))) != 0 && --thread.m_SessionUsers == 0) {
        m_Seen.push_back({ESeen::Withdrawn, -1, -1, kSessionRegistration, 0, t});
        if (t == kHooked) m_PostedHook = false;
    }
    // The hook (or the library's thread) goes with the thread's last;
    // inside a delivery there, once it has returned.
    if (Count(t) == 0 && !thread.m_Delivering) End(t);
}

// The next hook, or library thread, starts with nothing waiting and no
// session-ending attempt under way.
void CSubscriptionModel::End(int t) {
    SThread& thread = m_Threads[t];
    thread.m_Running = false;
    thread.m_Waiting.clear();
    thread.m_EndSinceLastQuery = true;
    thread.m_AttemptWindows.clear();
}

std::vector<int> CSubscriptionModel::Live() const {
    std::vector<int> live;
    for (const SSub& sub : m_Subs) {
        if (!sub.m_Queue) live.push_back(sub.m_Id);
    }
    return live;
}

std::vector<int> CSubscriptionModel::LiveOn(int thread) const {
    std::vector<int> live;
    for (const SSub& sub : m_Subs) {
        if (sub.m_Thread == thread && !sub.m_Queue) live.push_back(sub.m_Id);
    }
    return live;
}

int CSubscriptionModel::Count(int thread) const {
    int count = 0;
    for (const SSub& sub : m_Subs) count += sub.m_Thread == thread ? 1 : 0;
    return count;
}

int CSubscriptionModel::SuspendResumeLive() const {
    int live = 0;
    for (const SThread& thread : m_Threads) live += thread.m_Running && thread.m_SuspendResumeHeld ? 1 : 0;
    return live;
}

std::vector<CSubscriptionModel::SSeen> CSubscriptionModel::Registered() const {
    std::vector<SSeen> held;
    for (int t = kHooked; t <= kLibrary; ++t) {
        const SThread& thread = m_Threads[t];
        for (unsigned int kind = kPowerSource; kind <= kDisplay; ++kind) {
            const SSetting& setting = thread.m_Settings[kind - kPowerSource];
            if (setting.m_Users > 0) {
                held.push_back({ESeen::Registered, -1, -1, kind, setting.m_Monitor ? 1u : 0u, t});
            }
        }
        if (thread.m_SessionUsers > 0) {
            held.push_back({ESeen::Registered, -1, -1, kSessionRegistration, 0, t});
        }
    }
    return held;
}

std::vector<CSubscriptionModel::SSeen> CSubscriptionModel::TakeSeen() {
    std::vector<SSeen> seen;
    seen.swap(m_Seen);
    return seen;
}

bool CSubscriptionModel::Wants(int thread, unsigned int kinds) const {
    for (const SSub& sub : m_Subs) {
        if (sub.m_Thread == thread && (sub.m_Mask & kinds) != 0) return true;
    }
    return false;
}

CSubscriptionModel::SSub* CSubscriptionModel::Find(int sub) {
    for (SSub& s : m_Subs) {
        if (s.m_Id == sub) return &s;
    }
    return nullptr;
}

// ---- Messages --------------------------------------------------------------

void CSubscriptionModel::SendOn(int t, const SSubsMessage& message) {
    SThread& thread = m_Threads[t];
    if (!thread.m_Running) return;  // nothing of ours is in the chain
    switch (message.m_Message) {
        case SubsMsg::kPowerBroadcast:
            OnPowerBroadcast(t, message);
            break;
        case SubsMsg::kSessionChange:
            OnSessionChange(t, message);
            break;
        case SubsMsg::kQueryEndSession:
            // Attempts follow the messages as they come, whether or not
            // their events wait or are dropped.
            if (Wants(t, Bit(kEnding) | Bit(kEnd))) {
                // The library's thread has two windows: its message-only
                // one and its top-level one.
                const ESubsTarget window = t == kLibrary && message.m_Target != ESubsTarget::Library
                                               ? ESubsTarget::Other
                                               : message.m_Target;
                const bool queried = std::find(thread.m_AttemptWindows.begin(), thread.m_AttemptWindows.end(),
                                               window) != thread.m_AttemptWindows.end();
                const bool starts = QueryStartsAttempt(thread.m_EndSinceLastQuery, queried);
                if (starts) {
                    ++thread.m_Attempt;
                    thread.m_AttemptWindows.clear();
                }
                thread.m_EndSinceLastQuery = false;
                thread.m_AttemptWindows.push_back(window);
                Post(thread, kEnding, static_cast<std::uint32_t>(message.m_LParam), thread.m_Attempt, starts);
            }
            break;
        case SubsMsg::kEndSession:
            if (Wants(t, Bit(kEnding) | Bit(kEnd))) {
                thread.m_EndSinceLastQuery = true;
                Post(thread, kEnd, message.m_WParam != 0 ? 1 : 0, thread.m_Attempt);
            }
            break;
        default:
            break;
    }
    DeliverWaiting(t);
}

void CSubscriptionModel::PostToLoop(const SSubsMessage& message, int peeks) {
    // Only session changes are heard posted, through their own hook.
    if (!Hooked() || !m_PostedHook || message.m_Message != SubsMsg::kSessionChange) return;
    for (int i = 0; i < peeks; ++i) {
        if (HearsPosted(false)) OnSessionChange(kHooked, message);
    }
    if (HearsPosted(true)) OnSessionChange(kHooked, message);
    DeliverWaiting(kHooked);
}

// The library's thread runs a loop of its own, which takes what is posted
// to its windows and hears it as what is sent.
void CSubscriptionModel::PostToLibraryThread(const SSubsMessage& message) {
    if (HearsPosted(true)) SendOn(kLibrary, message);
}

void CSubscriptionModel::OnSessionChange(int t, const SSubsMessage& message) {
    // Only the thread's message-only window is registered for them.
    SThread& thread = m_Threads[t];
    const bool lock = message.m_WParam == SubsMsg::kSessionLock;
    const bool unlock = message.m_WParam == SubsMsg::kSessionUnlock;
    const std::uint32_t session = static_cast<std::uint32_t>(message.m_LParam);
    if (message.m_Target == ESubsTarget::Library && (lock || unlock) && thread.m_SessionUsers > 0 &&
        HearsSession(session, thread.m_OwnSessionKnown, thread.m_OwnSession)) {
        Post(thread, lock ? kLock : kUnlock, session);
    }
}

void CSubscriptionModel::OnPowerBroadcast(int t, const SSubsMessage& message) {
    // One suspend and one resume per transition, whatever window of the
    // thread hears it.
    SThread& thread = m_Threads[t];
    if (thread.m_Awake && IsSleepCode(message.m_WParam)) {
        thread.m_Awake = false;
        Post(thread, kSuspend, message.m_WParam);
    } else if (!thread.m_Awake && IsWakeCode(message.m_WParam)) {
        thread.m_Awake = true;
        Post(thread, kResume, message.m_WParam);
    } else if (message.m_WParam == SubsMsg::kSettingChange && message.m_HasSetting &&
               message.m_Target == ESubsTarget::Library) {
        OnSettingChange(t, message);
    }
}

void CSubscriptionModel::OnSettingChange(int t, const SSubsMessage& message) {
    SThread& thread = m_Threads[t];
    const bool monitor = thread.m_Settings[kDisplay - kPowerSource].m_Monitor;
    const unsigned int kind = KindOfSetting(message.m_Setting, monitor);
    std::uint32_t value = 0;
    if (kind == 0 || !SettingValue(message.m_Data, value)) return;
    SSetting& setting = thread.m_Settings[kind - kPowerSource];
    if (setting.m_Users == 0) return;  // not registered
    const bool known = setting.m_Known;
    const std::uint32_t last = setting.m_Last;
    setting.m_Known = true;
    setting.m_Last = value;
    if (!known || last != value) Post(thread, kind, value);  // changes, not repeats
}

void CSubscriptionModel::Post(SThread& thread, unsigned int kind, std::uint64_t value, long attempt,
                              bool starts) {
    if (thread.m_Waiting.size() < kWaitingLimit) {
        thread.m_Waiting.push_back({kind, value, attempt, starts});
    } else {
        ++m_Dropped;
    }
}

// ---- Delivery --------------------------------------------------------------

void CSubscriptionModel::DeliverWaiting(int t) {
    SThread& thread = m_Threads[t];
    if (thread.m_Delivering) return;  // the delivery under way takes them, in order
    thread.m_Delivering = true;
    while (!thread.m_Waiting.empty()) {
        const SEvent event = thread.m_Waiting.front();
        thread.m_Waiting.pop_front();
        Deliver(t, event);
    }
    thread.m_Delivering = false;
    if (Count(t) == 0) End(t);
}

// Who hears the event: the thread's subscriptions asking for its kind when
// its delivery starts; of the session's end, once per attempt each.
std::vector<int> CSubscriptionModel::Due(int t, const SEvent& event) {
    SThread& thread = m_Threads[t];
    // What a subscriber hears once: the ending and the end of an attempt,
    // or where the attempt begins at delivery, one ending after each
    // beginning or end delivered and one end after each ending delivered.
    const bool atDelivery = AttemptBeginsAtDelivery();
    if (atDelivery && event.m_Kind == kEnding && event.m_Starts) ++thread.m_EndingRound;
    const long round = !atDelivery ? event.m_Attempt
                       : event.m_Kind == kEnding ? thread.m_EndingRound
                                                 : thread.m_EndRound;
    std::vector<int> due;
    for (SSub& sub : m_Subs) {
        if (sub.m_Thread != t || (sub.m_Mask & Bit(event.m_Kind)) == 0) continue;
        if (event.m_Kind == kEnding) {
            if (sub.m_EndingAttempt == round) continue;
            sub.m_EndingAttempt = round;
        } else if (event.m_Kind == kEnd) {
            if (sub.m_EndAttempt == round) continue;
            sub.m_EndAttempt = round;
        }
        due.push_back(sub.m_Id);
    }
    if (event.m_Kind == kEnding) ++thread.m_EndRound;
    if (event.m_Kind == kEnd) ++thread.m_EndingRound;
    return due;
}

void CSubscriptionModel::Deliver(int t, const SEvent& event) {
    for (int id : Due(t, event)) {
        SSub* sub = Find(id);
        if (sub == nullptr) continue;  // withdrawn meanwhile: not called again
        if (sub->m_Queue) {
            // Kept, or dropped and counted when the queue is full.
            SQueue& queue = *FindQueue(id);
            if (queue.m_Events.size() == kSubsQueueCapacity) {
                ++queue.m_Lost;
                continue;
            }
            SSeen taken = {ESeen::Taken, id, -1, event.m_Kind, event.m_Value & 0xFFFFFFFFu, kHooked};
            taken.m_Lost = queue.m_Lost;
            queue.m_Lost = 0;
            queue.m_Events.push_back(taken);
            continue;
        }
        m_Seen.push_back({ESeen::Heard, id, sub->m_Callback, event.m_Kind, event.m_Value, t});
        if (sub->m_Acted || sub->m_Action.m_Kind == ESubsAction::None) continue;
        sub->m_Acted = true;
        const SSubsAction action = sub->m_Action;
        Act(id, action);
    }
}

// What a callback does, on its own thread. One on the library's thread
// subscribes there too, and withdraws only subscriptions of that thread.
void CSubscriptionModel::Act(int sub, const SSubsAction& action) {
    const int t = Find(sub)->m_Thread;
    switch (action.m_Kind) {
        case ESubsAction::None:
            break;
        case ESubsAction::Subscribe:
            Subscribe(action.m_Mask | (t == kLibrary ? kOnLibraryThread : 0u), action.m_Callback,
                      SSubsAction());
            break;
        case ESubsAction::UnsubscribeSelf:
            Unsubscribe(sub);
            break;
        case ESubsAction::Unsubscribe: {
            const std::vector<int> live = t == kLibrary ? LiveOn(kLibrary) : Live();
            if (!live.empty()) Unsubscribe(live[action.m_Pick % live.size()]);
            break;
        }
        case ESubsAction::Send:
            for (const SSubsMessage& message : action.m_Messages) SendOn(t, message);
            break;
    }
}
