// SPDX-License-Identifier: MIT
#include "SubscriptionOps.h"

#include <algorithm>
#include <cstdio>

namespace {

const unsigned int kKindBits = 0x3FE;  // bits 1 to 9

const char* const kKindNames[] = {"?",       "suspend", "resume", "source", "battery",
                                  "display", "lock",    "unlock", "ending", "end"};
const char* const kSettingNames[] = {"source", "battery", "console-display", "monitor-power",
                                     "unknown"};

std::string Hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string MessageName(std::uint32_t message) {
    switch (message) {
        case SubsMsg::kPowerBroadcast:
            return "WM_POWERBROADCAST";
        case SubsMsg::kSessionChange:
            return "WM_WTSSESSION_CHANGE";
        case SubsMsg::kQueryEndSession:
            return "WM_QUERYENDSESSION";
        case SubsMsg::kEndSession:
            return "WM_ENDSESSION";
        default:
            return "msg " + Hex(message);
    }
}

// Reads the byte string front to back; past the end every byte is zero.
class CByteReader {
public:
    CByteReader(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool AtEnd() const { return m_Pos >= m_Size; }
    std::size_t Left() const { return m_Pos < m_Size ? m_Size - m_Pos : 0; }
    std::uint8_t Byte() { return m_Pos < m_Size ? m_Data[m_Pos++] : 0; }
    std::uint64_t Little(int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= std::uint64_t(Byte()) << (8 * i);
        return value;
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_Pos = 0;
};

SSubsMessage DecodeMessage(CByteReader& in) {
    SSubsMessage message;
    const unsigned int head = in.Byte();
    message.m_Target = (head & 0x80) == 0   ? ESubsTarget::Library
                       : (head & 0x10) == 0 ? ESubsTarget::Other
                                            : ESubsTarget::Second;
    switch (head % 8) {
        case 0:
        case 1:  // a power broadcast, mostly a transition's code
            message.m_Message = SubsMsg::kPowerBroadcast;
            message.m_WParam = (head & 0x40) != 0 ? in.Little(8) : in.Byte() % 21;
            message.m_LParam = static_cast<std::int64_t>(in.Little(2));
            break;
        case 2:
        case 3: {  // a setting change: the setting, DataLength, then the data
            message.m_Message = SubsMsg::kPowerBroadcast;
            message.m_WParam = SubsMsg::kSettingChange;
            message.m_HasSetting = true;
            message.m_Setting = static_cast<ESubsSetting>(in.Byte() % kSubsSettings);
            const std::size_t length = std::min<std::size_t>(in.Byte(), in.Left());
            for (std::size_t i = 0; i < length; ++i) message.m_Data.push_back(in.Byte());
            break;
        }
        case 4:
            message.m_Message = SubsMsg::kSessionChange;
            message.m_WParam = (head & 0x40) != 0 ? in.Little(8) : in.Byte() % 12;
            message.m_LParam = static_cast<std::int64_t>(in.Little((head & 0x20) != 0 ? 8 : 1));
            break;
        case 5:
            message.m_Message = SubsMsg::kQueryEndSession;
            message.m_LParam = static_cast<std::int64_t>(in.Little((head & 0x20) != 0 ? 8 : 4));
            break;
        case 6:
            message.m_Message = SubsMsg::kEndSession;
            message.m_WParam = in.Byte() % 3;
            message.m_LParam = static_cast<std::int64_t>(in.Little(4));
            break;
        default:  // anything at all, but a WM_CLOSE, which the hooked thread's
                  // window (of a system class) takes as any program's window does
            message.m_Message = static_cast<std::uint32_t>(in.Little(2));
            if (message.m_Message == 0x0010) message.m_Message = 0x0000;
            message.m_WParam = in.Little(8);
            message.m_LParam = static_cast<std::int64_t>(in.Little(8));
            break;
    }
    return message;
}

SSubsAction DecodeAction(CByteReader& in) {
    SSubsAction action;
    const unsigned int head = in.Byte();
    switch (head % 8) {
        case 1:
            action.m_Kind = ESubsAction::Subscribe;
            action.m_Mask = static_cast<unsigned int>(in.Little(2));
            if ((head & 0x80) == 0) action.m_Mask &= kKindBits;  // mostly masks of kinds only
            if ((head & 0x40) != 0) action.m_Mask |= kSubsOnLibraryThread;
            action.m_Callback = (head >> 3) % kSubsCallbacks;
            break;
        case 2:
            action.m_Kind = ESubsAction::UnsubscribeSelf;
            break;
        case 3:
            action.m_Kind = ESubsAction::Unsubscribe;
            action.m_Pick = in.Byte();
            break;
        case 4:
        case 5: {
            action.m_Kind = ESubsAction::Send;
            const unsigned int count = in.Byte() % 41;
            for (unsigned int i = 0; i < count && !in.AtEnd(); ++i) {
                action.m_Messages.push_back(DecodeMessage(in));
            }
            break;
        }
        default:
            break;
    }
    return action;
}

std::string Where(const SSubsOp& op) { return op.m_Elsewhere ? " on a thread of its own" : ""; }

// A queue operation from its head byte and what follows.
SSubsOp DecodeQueueOp(CByteReader& in) {
    SSubsOp op;
    const unsigned int head = in.Byte();
    op.m_Elsewhere = (head & 0x80) != 0;
    switch (head % 4) {
        case 0:
            op.m_Kind = ESubsOp::QueueOpen;
            op.m_Mask = static_cast<unsigned int>(in.Little(2));
            if ((head & 0x20) == 0) op.m_Mask &= kKindBits;
            if ((head & 0x40) != 0) op.m_Mask |= kSubsOnLibraryThread;
            op.m_Mask &= ~kSubsHeldKinds;
            break;
        case 1:
            op.m_Kind = ESubsOp::QueueTake;
            op.m_Pick = in.Byte();
            op.m_Count = (head >> 2) % 8;
            break;
        case 2:
            op.m_Kind = ESubsOp::QueueClose;
            op.m_Pick = in.Byte();
            break;
        default:
            op.m_Kind = ESubsOp::QueueWaitClose;
            op.m_Pick = in.Byte();
            op.m_Count = 1 + (head >> 2) % 3;
            break;
    }
    return op;
}

}  // namespace

std::string DescribeSubsMask(unsigned int mask) {
    std::string text = "{";
    for (unsigned int kind = 1; kind < 10; ++kind) {
        if ((mask & (1u << kind)) == 0) continue;
        text += (text.size() > 1 ? "," : "") + std::string(kKindNames[kind]);
    }
    if ((mask & kSubsOnLibraryThread) != 0) text += (text.size() > 1 ? "," : "") + std::string("library-thread");
    const unsigned int unknown = mask & ~kKindBits & ~kSubsOnLibraryThread;
    if (unknown != 0) text += (text.size() > 1 ? "," : "") + Hex(unknown);
    return text + "}";
}

std::string DescribeSubsMessage(const SSubsMessage& message) {
    std::string text = std::string(message.m_Target == ESubsTarget::Library ? "to the library's window: "
                                   : message.m_Target == ESubsTarget::Other ? "to another window: "
                                                                            : "to a second window: ") +
                       MessageName(message.m_Message) + " wParam=" + Hex(message.m_WParam);
    if (message.m_HasSetting) {
        text += " setting " + std::string(kSettingNames[static_cast<int>(message.m_Setting)]) +
                " DataLength=" + std::to_string(message.m_Data.size()) + " data=[";
        for (std::size_t i = 0; i < message.m_Data.size(); ++i) {
            text += (i ? " " : "") + std::to_string(message.m_Data[i]);
        }
        return text + "]";
    }
    return text + " lParam=" + Hex(static_cast<std::uint64_t>(message.m_LParam));
}

std::string DescribeSubsOp(const SSubsOp& op) {
    switch (op.m_Kind) {
        case ESubsOp::Subscribe: {
            std::string text = "subscribe " + DescribeSubsMask(op.m_Mask) + " with callback " +
                               (op.m_Callback < 0 ? std::string("null")
                                                  : std::string(1, char('A' + op.m_Callback)));
            const SSubsAction& action = op.m_Action;
            switch (action.m_Kind) {
                case ESubsAction::None:
                    return text;
                case ESubsAction::Subscribe:
                    return text + "; its first call subscribes " + DescribeSubsMask(action.m_Mask) +
                           " with callback " + std::string(1, char('A' + action.m_Callback));
                case ESubsAction::UnsubscribeSelf:
                    return text + "; its first call withdraws itself";
                case ESubsAction::Unsubscribe:
                    return text + "; its first call withdraws live subscription " +
                           std::to_string(action.m_Pick) + " (modulo)";
                case ESubsAction::Send: {
                    text += "; its first call sends " + std::to_string(action.m_Messages.size()) +
                            " messages:";
                    for (const SSubsMessage& message : action.m_Messages) {
                        text += "\n       - " + DescribeSubsMessage(message);
                    }
                    return text;
                }
            }
            return text;
        }
        case ESubsOp::Unsubscribe:
            return "unsubscribe live subscription " + std::to_string(op.m_Pick) + " (modulo)";
        case ESubsOp::Send:
            return "send " + DescribeSubsMessage(op.m_Message);
        case ESubsOp::FailInstalls:
            return "fail the next " + std::to_string(op.m_Count) + " hook installs";
        case ESubsOp::RefuseConsoleDisplay:
            return std::string(op.m_Count != 0 ? "refuse" : "accept") +
                   " registrations of the console's display state";
        case ESubsOp::SetPowerStatus:
            if (op.m_Count != 0) return "the system's power status cannot be read";
            return "the system's power status: line " + std::to_string(op.m_Line) + ", battery " +
                   std::to_string(op.m_Percent) + "%";
        case ESubsOp::Post:
            return "post " + DescribeSubsMessage(op.m_Message) +
                   (op.m_Count != 0 ? ", looked at " + std::to_string(op.m_Count) + " times with PM_NOREMOVE"
                                    : std::string()) +
                   ", then taken by the message loop";
        case ESubsOp::SetSessionId:
            return "the process's session is " + std::to_string(op.m_Count);
        case ESubsOp::FailSessionLookups:
            return std::string("the process's session ") + (op.m_Count != 0 ? "cannot" : "can") + " be read";
        case ESubsOp::HideSuspendResume:
            return std::string("user32 ") + (op.m_Count != 0 ? "lacks" : "has") +
                   " RegisterSuspendResumeNotification";
        case ESubsOp::SendToLibraryThread:
            return "send across to the library thread " + DescribeSubsMessage(op.m_Message);
        case ESubsOp::PostToLibraryThread:
            return "post across to the library thread " + DescribeSubsMessage(op.m_Message) +
                   ", then taken by its loop";
        case ESubsOp::QueueOpen:
            return "open a queue for " + DescribeSubsMask(op.m_Mask);  // always on this thread
        case ESubsOp::QueueTake:
            return "take " + (op.m_Count == 0 ? std::string("every event") : "up to " + std::to_string(op.m_Count) + " events") +
                   " from live queue " + std::to_string(op.m_Pick) + " (modulo)" + Where(op);
        case ESubsOp::QueueClose:
            return "close live queue " + std::to_string(op.m_Pick) + " (modulo)" + Where(op);
        case ESubsOp::QueueWaitClose:
            return "empty live queue " + std::to_string(op.m_Pick) + " (modulo), then close it" + Where(op) +
                   " while " + std::to_string(op.m_Count) + " threads wait on it for ever";
    }
    return "?";
}

std::string DescribeSubsOps(const std::vector<SSubsOp>& ops) {
    std::string text;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        text += "  " + std::to_string(i + 1) + ". " + DescribeSubsOp(ops[i]) + "\n";
    }
    return text;
}

unsigned int CSubsOpSource::Mask() {
    if (Percent(10)) {
        // Refused: empty (or the library thread's flag alone), or a bit
        // outside the kinds.
        static const unsigned int kBad[] = {0u, 1u << 0, 1u << 10, 1u << 30, 1u << 15};
        const unsigned int bad = kBad[Below(5)];
        const unsigned int flag = Percent(35) ? kSubsOnLibraryThread : 0u;
        return bad == 0 ? flag : bad | flag | (Percent(70) ? (1u << (1 + Below(9))) : 0u);
    }
    unsigned int mask = 0;
    const unsigned int density = Percent(20) ? 70 : 25;
    for (unsigned int kind = 1; kind < 10; ++kind) {
        if (Percent(density)) mask |= 1u << kind;
    }
    if (mask == 0) mask = 1u << (1 + Below(9));
    if (Percent(35)) mask |= kSubsOnLibraryThread;
    return mask;
}

unsigned int CSubsOpSource::QueueMask() {
    unsigned int mask = Mask();
    const unsigned int kinds = mask & kKindBits;
    // Held kinds alone: one of the others instead (resume to ending).
    if (kinds != 0 && (kinds & ~kSubsHeldKinds) == 0) mask |= 1u << (2 + Below(7));
    return mask & ~kSubsHeldKinds;
}

ESubsTarget CSubsOpSource::Target() {
    const std::uint64_t roll = Below(100);
    return roll < 72 ? ESubsTarget::Library : roll < 90 ? ESubsTarget::Other : ESubsTarget::Second;
}

SSubsMessage CSubsOpSource::PostedMessage() {
    if (Percent(20)) {
        SSubsMessage message = Message();
        message.m_HasSetting = false;  // nothing points into a record once posted
        message.m_Data.clear();
        if (message.m_Message == SubsMsg::kPowerBroadcast && message.m_WParam == SubsMsg::kSettingChange) {
            message.m_LParam = 0;
        }
        return message;
    }
    static const std::int64_t kSessions[] = {1, 2, 7};
    SSubsMessage message;
    message.m_Target = Percent(85) ? ESubsTarget::Library : Target();
    message.m_Message = SubsMsg::kSessionChange;
    message.m_WParam = Percent(90) ? (Percent(50) ? SubsMsg::kSessionLock : SubsMsg::kSessionUnlock) : 5;
    message.m_LParam = Percent(70) ? 1 : kSessions[Below(3)];
    return message;
}

SSubsMessage CSubsOpSource::LibraryThreadMessage() {
    SSubsMessage message = Message();
    if (Percent(35)) {
        static const std::uint32_t kMessages[] = {SubsMsg::kSessionChange, SubsMsg::kSessionChange,
                                                  SubsMsg::kQueryEndSession, SubsMsg::kEndSession};
        message = SSubsMessage();
        message.m_Target = Target();
        message.m_Message = kMessages[Below(4)];
        message.m_WParam = message.m_Message == SubsMsg::kSessionChange
                               ? (Percent(50) ? SubsMsg::kSessionLock : SubsMsg::kSessionUnlock)
                               : Below(2);
        message.m_LParam = message.m_Message == SubsMsg::kSessionChange ? (Percent(80) ? 1 : 2) : 0;
    }
    return message;
}

SSubsMessage CSubsOpSource::Message() {
    SSubsMessage message;
    message.m_Target = Target();
    const std::uint64_t roll = Below(100);
    if (roll < 30) {
        static const std::uint64_t kTransitions[] = {0, 4, 6, 7, 18};
        static const std::uint64_t kOthers[] = {1, 2, 3, 5, 8, 9, SubsMsg::kStatusChange,
                                                SubsMsg::kSettingChange, 0x100000004ull,
                                                0xFFFFFFFF00000012ull};
        message.m_Message = SubsMsg::kPowerBroadcast;
        message.m_WParam = Percent(80) ? kTransitions[Below(5)] : kOthers[Below(10)];
    } else if (roll < 62) {
        message.m_Message = SubsMsg::kPowerBroadcast;
        message.m_WParam = SubsMsg::kSettingChange;
        message.m_HasSetting = true;
        const std::uint64_t which = Below(100);
        message.m_Setting = which < 30   ? ESubsSetting::PowerSource
                            : which < 60 ? ESubsSetting::Battery
                            : which < 85 ? ESubsSetting::ConsoleDisplay
                            : which < 93 ? ESubsSetting::MonitorPower
                                         : ESubsSetting::Unknown;
        // Few values, so that repeats and changes both come often.
        std::uint32_t value = static_cast<std::uint32_t>(Below(3));
        if (message.m_Setting == ESubsSetting::Battery) value += 40;
        if (Percent(3)) value = static_cast<std::uint32_t>(m_Random());
        const std::uint64_t shape = Below(100);
        const std::size_t length = shape < 85 ? 4 : shape < 92 ? 8 : static_cast<std::size_t>(Below(4));
        for (std::size_t i = 0; i < length; ++i) {
            message.m_Data.push_back(i < 4 ? std::uint8_t(value >> (8 * i))
                                           : static_cast<std::uint8_t>(m_Random()));
        }
    } else if (roll < 78) {
        static const std::uint64_t kCodes[] = {SubsMsg::kSessionLock, SubsMsg::kSessionUnlock,
                                               1, 2, 5, 0x100000007ull};
        static const std::int64_t kSessions[] = {1, 2, 0x100000001ll, 7};
        message.m_Message = SubsMsg::kSessionChange;
        message.m_WParam = Percent(85) ? kCodes[Below(2)] : kCodes[Below(6)];
        message.m_LParam = Percent(70) ? 1 : kSessions[Below(4)];
    } else if (roll < 87) {
        static const std::int64_t kFlags[] = {0, 1, 0x40000000ll, 0x80000000ll, 0x180000000ll};
        message.m_Message = SubsMsg::kQueryEndSession;
        message.m_LParam = kFlags[Below(5)];
    } else if (roll < 96) {
        message.m_Message = SubsMsg::kEndSession;
        message.m_WParam = Percent(45) ? 0 : Percent(90) ? 1 : 2;
        message.m_LParam = Percent(50) ? 0 : 0x80000000ll;
    } else {
        static const std::uint32_t kNoise[] = {0x0000, 0x0014, 0x0112, 0x0219, 0x10218, 0x2B2};
        message.m_Message = kNoise[Below(6)];
        message.m_WParam = Below(20);
        message.m_LParam = static_cast<std::int64_t>(Below(20));
    }
    return message;
}

SSubsMessage CSubsOpSource::EventMessage(std::size_t index) {
    SSubsMessage message;
    message.m_Target = ESubsTarget::Library;
    message.m_Message = SubsMsg::kPowerBroadcast;
    if (Percent(50)) {
        message.m_WParam = index % 2 == 0 ? 4 : 18;  // a transition each time, if in step
    } else {
        message.m_WParam = SubsMsg::kSettingChange;
        message.m_HasSetting = true;
        message.m_Setting = ESubsSetting::Battery;
        const std::uint32_t value = 10 + static_cast<std::uint32_t>(index % 50);
        for (int i = 0; i < 4; ++i) message.m_Data.push_back(std::uint8_t(value >> (8 * i)));
    }
    return message;
}

SSubsAction CSubsOpSource::Action() {
    SSubsAction action;
    const std::uint64_t roll = Below(100);
    if (roll < 55) return action;
    if (roll < 67) {
        action.m_Kind = ESubsAction::Subscribe;
        action.m_Mask = Mask();
        action.m_Callback = int(Below(kSubsCallbacks));
    } else if (roll < 75) {
        action.m_Kind = ESubsAction::UnsubscribeSelf;
    } else if (roll < 84) {
        action.m_Kind = ESubsAction::Unsubscribe;
        action.m_Pick = static_cast<unsigned int>(Below(16));
    } else {
        action.m_Kind = ESubsAction::Send;
        if (Percent(20)) {
            // A flood about the size of the waiting-events limit.
            const std::size_t count = 28 + static_cast<std::size_t>(Below(13));
            for (std::size_t i = 0; i < count; ++i) action.m_Messages.push_back(EventMessage(i));
        } else {
            const std::size_t count = 1 + static_cast<std::size_t>(Below(3));
            for (std::size_t i = 0; i < count; ++i) action.m_Messages.push_back(Message());
        }
    }
    return action;
}

SSubsOp CSubsOpSource::Next() {
    SSubsOp op;
    const std::uint64_t roll = Below(100);
    if (roll < 41) {
        op.m_Kind = Percent(25) ? ESubsOp::SendToLibraryThread : ESubsOp::Send;
        op.m_Message = op.m_Kind == ESubsOp::Send ? Message() : LibraryThreadMessage();
    } else if (roll < 47) {
        op.m_Kind = Percent(30) ? ESubsOp::PostToLibraryThread : ESubsOp::Post;
        op.m_Message = PostedMessage();
        op.m_Count = Percent(80) || op.m_Kind == ESubsOp::PostToLibraryThread ? 0 : 1 + int(Below(2));
    } else if (roll < 67) {
        op.m_Kind = ESubsOp::Subscribe;
        op.m_Mask = Mask();
        op.m_Callback = Percent(97) ? int(Below(kSubsCallbacks)) : -1;
        op.m_Action = Action();
    } else if (roll < 73) {
        const std::uint64_t which = Below(100);
        op.m_Elsewhere = Percent(30);
        op.m_Pick = static_cast<unsigned int>(Below(8));
        if (which < 35) {
            op.m_Kind = ESubsOp::QueueOpen;
            op.m_Mask = QueueMask();
        } else if (which < 75) {
            op.m_Kind = ESubsOp::QueueTake;
            op.m_Count = int(Below(4));
        } else if (which < 96) {
            op.m_Kind = ESubsOp::QueueClose;
        } else {
            op.m_Kind = ESubsOp::QueueWaitClose;
            op.m_Count = 1 + int(Below(3));
        }
    } else if (roll < 96) {
        op.m_Kind = ESubsOp::Unsubscribe;
        op.m_Pick = static_cast<unsigned int>(Below(16));
    } else if (roll < 98) {
        const std::uint64_t which = Below(100);
        if (which < 20) {
            op.m_Kind = ESubsOp::RefuseConsoleDisplay;
            op.m_Count = Percent(50) ? 1 : 0;
        } else if (which < 55) {
            static const std::uint8_t kLines[] = {0, 1, 255};
            static const std::uint8_t kPercents[] = {40, 41, 42, 255, 101};
            op.m_Kind = ESubsOp::SetPowerStatus;
            op.m_Line = kLines[Below(3)];
            op.m_Percent = kPercents[Below(5)];
            op.m_Count = Percent(15) ? 1 : 0;
        } else if (which < 75) {
            op.m_Kind = ESubsOp::SetSessionId;
            op.m_Count = Percent(60) ? 1 : 2;
        } else if (which < 85) {
            op.m_Kind = ESubsOp::FailSessionLookups;
            op.m_Count = Percent(50) ? 1 : 0;
        } else {
            op.m_Kind = ESubsOp::HideSuspendResume;
            op.m_Count = Percent(50) ? 1 : 0;
        }
    } else {
        op.m_Kind = ESubsOp::FailInstalls;
        op.m_Count = int(Below(3));
    }
    return op;
}

std::vector<SSubsOp> DecodeSubsOps(const std::uint8_t* data, std::size_t size) {
    CByteReader in(data, size);
    std::vector<SSubsOp> ops;
    while (!in.AtEnd()) {
        SSubsOp op;
        const unsigned int head = in.Byte();
        switch (head % 8) {
            case 0:
            case 1:
                op.m_Kind = ESubsOp::Send;
                op.m_Message = DecodeMessage(in);
                break;
            case 2:
                op.m_Kind = ESubsOp::SendToLibraryThread;
                op.m_Message = DecodeMessage(in);
                break;
            case 3:
                op.m_Kind = (head & 0x80) != 0 ? ESubsOp::PostToLibraryThread : ESubsOp::Post;
                op.m_Message = DecodeMessage(in);
                op.m_Message.m_HasSetting = false;  // nothing points into a record once posted
                op.m_Message.m_Data.clear();
                // A posted WM_CLOSE would close the window, a WM_QUIT end the loop.
                if (op.m_Message.m_Message == 0x10 || op.m_Message.m_Message == 0x12) op.m_Message.m_Message = 0;
                // A posted setting change names no record.
                if (op.m_Message.m_Message == SubsMsg::kPowerBroadcast &&
                    op.m_Message.m_WParam == SubsMsg::kSettingChange) {
                    op.m_Message.m_LParam = 0;
                }
                op.m_Count = (head >> 3) % 3;
                break;
            case 4:
            case 5:
                op.m_Kind = ESubsOp::Subscribe;
                op.m_Mask = static_cast<unsigned int>(in.Little(2));
                if ((head & 0x20) == 0) op.m_Mask &= kKindBits;  // mostly masks of kinds only
                if ((head & 0x80) != 0) op.m_Mask |= 1u << 30;  // outside the kinds (bit 31: the library thread)
                op.m_Callback = (head & 0x40) != 0 ? -1 : ((head >> 3) % kSubsCallbacks);
                op.m_Action = DecodeAction(in);
                break;
            case 6:
                op.m_Kind = ESubsOp::Unsubscribe;
                op.m_Pick = in.Byte();
                break;
            default:
                switch ((head >> 3) % 8) {
                    case 0:
                    case 1:
                        op.m_Kind = ESubsOp::SetPowerStatus;
                        op.m_Line = in.Byte();
                        op.m_Percent = in.Byte();
                        op.m_Count = (head >> 3) % 2;
                        break;
                    case 2:
                        op.m_Kind = ESubsOp::RefuseConsoleDisplay;
                        op.m_Count = in.Byte() % 2;
                        break;
                    case 3:
                        op.m_Kind = ESubsOp::SetSessionId;
                        op.m_Count = in.Byte() % 4;
                        break;
                    case 4:
                        op.m_Kind = ESubsOp::FailSessionLookups;
                        op.m_Count = in.Byte() % 2;
                        break;
                    case 5:
                        op.m_Kind = ESubsOp::HideSuspendResume;
                        op.m_Count = in.Byte() % 2;
                        break;
                    case 6:
                        op.m_Kind = ESubsOp::FailInstalls;
                        op.m_Count = in.Byte() % 3;
                        break;
                    default:
                        op = DecodeQueueOp(in);
                        break;
                }
                break;
        }
        ops.push_back(op);
    }
    return ops;
}
