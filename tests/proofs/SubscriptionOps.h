/* SPDX-License-Identifier: MIT */
// The operations that the subscription proofs play against the C interface
// and its reference model: subscriptions (each with what its callback does
// on its first call), withdrawals, messages sent to the windows of the test
// thread and hook-installation failures. They come from a seeded random
// source (the model test) or are decoded from raw bytes (the fuzzer).
#ifndef SUBSCRIPTIONOPS_H
#define SUBSCRIPTIONOPS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Message numbers and codes, as Win32 defines them.
namespace SubsMsg {
constexpr std::uint32_t kPowerBroadcast = 0x218;     // WM_POWERBROADCAST
constexpr std::uint32_t kSessionChange = 0x2B1;      // WM_WTSSESSION_CHANGE
constexpr std::uint32_t kQueryEndSession = 0x11;     // WM_QUERYENDSESSION
constexpr std::uint32_t kEndSession = 0x16;          // WM_ENDSESSION
constexpr std::uint64_t kSettingChange = 0x8013;     // PBT_POWERSETTINGCHANGE
constexpr std::uint64_t kStatusChange = 0xA;         // PBT_APMPOWERSTATUSCHANGE
constexpr std::uint64_t kSessionLock = 0x7;          // WTS_SESSION_LOCK
constexpr std::uint64_t kSessionUnlock = 0x8;        // WTS_SESSION_UNLOCK
}  // namespace SubsMsg

// Which window of the test thread a message goes to.
enum class ESubsTarget : std::uint8_t {
    Library,  // the library's own window (another one when it has none)
    Other,    // an application top-level window of the thread
    Second,   // a second one
};

// The setting a PBT_POWERSETTINGCHANGE record names.
enum class ESubsSetting : std::uint8_t {
    PowerSource,     // GUID_ACDC_POWER_SOURCE
    Battery,         // GUID_BATTERY_PERCENTAGE_REMAINING
    ConsoleDisplay,  // GUID_CONSOLE_DISPLAY_STATE
    MonitorPower,    // GUID_MONITOR_POWER_ON
    Unknown,         // a setting nobody registers
};
constexpr int kSubsSettings = 5;

struct SSubsMessage {
    ESubsTarget m_Target = ESubsTarget::Library;
    std::uint32_t m_Message = 0;
    std::uint64_t m_WParam = 0;
    std::int64_t m_LParam = 0;
    // With m_HasSetting, lParam is the address of a POWERBROADCAST_SETTING
    // for m_Setting whose DataLength is m_Data's size, allocated at exactly
    // its size.
    bool m_HasSetting = false;
    ESubsSetting m_Setting = ESubsSetting::PowerSource;
    std::vector<std::uint8_t> m_Data;
};

// What a subscription's callback does on its first call.
enum class ESubsAction : std::uint8_t {
    None,
    Subscribe,        // a new subscription (m_Mask, m_Callback), which does nothing
    UnsubscribeSelf,  // withdraws its own subscription
    Unsubscribe,      // withdraws live subscription m_Pick (modulo their number)
    Send,             // sends m_Messages to windows of its thread
};

struct SSubsAction {
    ESubsAction m_Kind = ESubsAction::None;
    unsigned int m_Mask = 0;
    int m_Callback = 0;
    unsigned int m_Pick = 0;
    std::vector<SSubsMessage> m_Messages;
};

enum class ESubsOp : std::uint8_t {
    Subscribe,     // m_Mask, m_Callback (-1: null), m_Action
    Unsubscribe,   // live subscription m_Pick (modulo their number); none live: nothing
    Send,          // m_Message
    FailInstalls,  // the next m_Count hook installations fail
    RefuseConsoleDisplay,  // the system refuses (m_Count 1) or accepts (0) the console's display state
    SetPowerStatus,        // GetSystemPowerStatus answers m_Line and m_Percent (m_Count 1: fails) from now on
    Post,                  // m_Message posted to its window, looked at m_Count times with PM_NOREMOVE, then taken
    SetSessionId,          // ProcessIdToSessionId answers m_Count from now on
    FailSessionLookups,    // ProcessIdToSessionId fails (m_Count 1) or works (0)
    HideSuspendResume,     // user32 lacks RegisterSuspendResumeNotification (m_Count 1) or has it (0)
    SendToLibraryThread,   // m_Message sent from this thread to the library thread's windows (Library:
                           // its message-only one, else its top-level one); returns once handled there
    PostToLibraryThread,   // m_Message posted there, and taken by that thread's own loop
    // Queues (OSPM_Queue*), numbered like subscriptions in the order they
    // opened; m_Elsewhere: on a thread of its own rather than this one.
    QueueOpen,       // m_Mask, on this thread
    QueueTake,       // up to m_Count events (0: until empty) from live queue m_Pick (modulo), none waited for
    QueueClose,      // live queue m_Pick (modulo)
    QueueWaitClose,  // live queue m_Pick emptied, then m_Count threads wait for ever on it while it closes
};

struct SSubsOp {
    ESubsOp m_Kind = ESubsOp::Send;
    unsigned int m_Mask = 0;
    int m_Callback = 0;
    SSubsAction m_Action;
    unsigned int m_Pick = 0;
    SSubsMessage m_Message;
    int m_Count = 0;
    std::uint8_t m_Line = 1;       // ACLineStatus: 0 offline, 1 online, 255 unknown
    std::uint8_t m_Percent = 255;  // BatteryLifePercent: 0 to 100, 255 unknown
    bool m_Elsewhere = false;
};

// The subscription flag of the library's own thread.
constexpr unsigned int kSubsOnLibraryThread = 0x80000000u;

// The kinds whose events hold the library thread for a queue's consumer
// (suspend, session end): queues of the random operations leave them out,
// since this thread plays both the system and the consumer.
constexpr unsigned int kSubsHeldKinds = (1u << 1) | (1u << 9);
// Events one queue holds (OSPM_QUEUE_CAPACITY).
constexpr std::size_t kSubsQueueCapacity = 256;

// The two callback functions a subscription may name.
constexpr int kSubsCallbacks = 2;

std::string DescribeSubsMessage(const SSubsMessage& message);
std::string DescribeSubsOp(const SSubsOp& op);
std::string DescribeSubsOps(const std::vector<SSubsOp>& ops);
// "{suspend,battery}", with unknown bits in hex.
std::string DescribeSubsMask(unsigned int mask);

// Random operations, reproducible from the seed on any platform.
class CSubsOpSource {
public:
    explicit CSubsOpSource(std::uint64_t seed) : m_Random(seed) {}
    SSubsOp Next();

private:
    std::uint64_t Below(std::uint64_t bound) { return m_Random() % bound; }
    bool Percent(unsigned int percent) { return Below(100) < percent; }
    unsigned int Mask();
    // A queue's: never a held kind.
    unsigned int QueueMask();
    SSubsAction Action();
    SSubsMessage Message();
    // Mostly a session change, as the system might post it.
    SSubsMessage PostedMessage();
    // A message for the library thread: more often a session change or an
    // end-session message, which its windows are there for.
    SSubsMessage LibraryThreadMessage();
    ESubsTarget Target();
    // A message that gives an event whenever it is heard, for floods.
    SSubsMessage EventMessage(std::size_t index);
    std::mt19937_64 m_Random;
};

// Decodes any byte string into operations; missing bytes read as zero. A
// setting record takes as many data bytes as its length byte says, or as
// many as are left.
std::vector<SSubsOp> DecodeSubsOps(const std::uint8_t* data, std::size_t size);

#endif
