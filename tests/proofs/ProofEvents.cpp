// SPDX-License-Identifier: MIT
#include "ProofEvents.h"

#include <cstdio>

namespace {

const std::uint32_t kPowerBroadcast = 0x218;

std::string CallbackName(int callback) {
    return callback < 0 ? std::string("null") : "#" + std::to_string(callback);
}

std::string Hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Reads the byte string front to back; past the end every byte is zero.
class CByteReader {
public:
    CByteReader(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}
    bool AtEnd() const { return m_Pos >= m_Size; }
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

void PutLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// Deliver's flag byte: two bits each; a pair set to 3 means "explicit".
const unsigned kExplicitCode = 0x03;
const unsigned kNoRecord = 0x0C;
const unsigned kExplicitMessage = 0x30;
const unsigned kWideParam = 0xC0;

int DecodeCallback(std::uint8_t byte) { return byte == 0xFF ? -1 : byte % kProofCallbacks; }

}  // namespace

std::string DescribeEvent(const SProofEvent& event) {
    switch (event.m_Kind) {
        case EProofEvent::Deliver:
            return "deliver nCode=" + std::to_string(event.m_HookCode) +
                   (event.m_HasRecord ? " record" : " no-record") + " msg=" + Hex(event.m_Message) +
                   " wParam=" + Hex(event.m_WParam) +
                   " lParam=" + Hex(static_cast<std::uint64_t>(event.m_LParam));
        case EProofEvent::Register:
            return "register " + CallbackName(event.m_Callback);
        case EProofEvent::Unregister:
            return "unregister " + CallbackName(event.m_Callback);
        case EProofEvent::Teardown:
            return "teardown with " + CallbackName(event.m_Callback);
        case EProofEvent::FailInstalls:
            return "fail the next " + std::to_string(event.m_Count) + " hook installs";
    }
    return "?";
}

std::string DescribeEvents(const std::vector<SProofEvent>& events) {
    std::string text;
    for (std::size_t i = 0; i < events.size(); ++i) {
        text += "  " + std::to_string(i + 1) + ". " + DescribeEvent(events[i]) + "\n";
    }
    return text;
}

std::uint64_t CEventSource::PowerCode() {
    static const std::uint64_t kTransitionCodes[] = {0, 4, 6, 7, 18};
    const std::uint64_t roll = Below(100);
    if (roll < 45) return kTransitionCodes[Below(5)];
    if (roll < 82) return Below(21);
    switch (Below(4)) {
        case 0:  // a transition code with high bits set: not that code
            return ((1 + Below(0xFFFFFFFFull)) << 32) | kTransitionCodes[Below(5)];
        case 1:
            return 0xFFFFFFFFull;
        case 2:
            return 0xFFFFFFFF00000000ull | kTransitionCodes[Below(5)];
        default:
            return m_Random();
    }
}

SProofEvent CEventSource::Next() {
    SProofEvent event;
    const std::uint64_t roll = Below(100);
    if (roll < 60) {
        event.m_Kind = EProofEvent::Deliver;
        static const int kOddCodes[] = {1, 2, 3, -1, 5, 0x7FFFFFFF};
        event.m_HookCode = Percent(88) ? 0 : kOddCodes[Below(6)];
        event.m_HasRecord = Percent(92);
        static const std::uint32_t kOtherMessages[] = {0x0000, 0x0219, 0x0217, 0x0112,
                                                       0x10218, 0xFFFFFFFF};
        event.m_Message = Percent(86) ? kPowerBroadcast : kOtherMessages[Below(6)];
        event.m_WParam = PowerCode();
        event.m_LParam = static_cast<std::int64_t>(m_Random());
    } else if (roll < 84) {
        event.m_Kind = EProofEvent::Register;
        event.m_Callback = Percent(93) ? int(Below(kRegistrable)) : -1;
    } else if (roll < 97) {
        event.m_Kind = EProofEvent::Unregister;
        const std::uint64_t which = Below(100);
        event.m_Callback = which < 70   ? int(Below(kRegistrable))
                           : which < 92 ? kRegistrable + int(Below(kProofCallbacks - kRegistrable))
                                        : -1;
    } else if (roll < 99) {
        event.m_Kind = EProofEvent::Teardown;
        event.m_Callback = int(Below(kProofCallbacks));
    } else {
        event.m_Kind = EProofEvent::FailInstalls;
        event.m_Count = int(Below(3));
    }
    return event;
}

std::vector<SProofEvent> DecodeEvents(const std::uint8_t* data, std::size_t size) {
    CByteReader in(data, size);
    std::vector<SProofEvent> events;
    while (!in.AtEnd()) {
        SProofEvent event;
        const unsigned op = in.Byte() % 8;
        if (op < 4) {
            const unsigned flags = in.Byte();
            event.m_Kind = EProofEvent::Deliver;
            event.m_HookCode =
                (flags & kExplicitCode) == kExplicitCode ? static_cast<std::int8_t>(in.Byte()) : 0;
            event.m_HasRecord = (flags & kNoRecord) != kNoRecord;
            event.m_Message = (flags & kExplicitMessage) == kExplicitMessage
                                  ? static_cast<std::uint32_t>(in.Little(2))
                                  : kPowerBroadcast;
            event.m_WParam = (flags & kWideParam) == kWideParam ? in.Little(8) : in.Byte() % 21;
            event.m_LParam = static_cast<std::int64_t>(flags);
        } else if (op == 4 || op == 5 || op == 6) {
            event.m_Kind = op == 4   ? EProofEvent::Register
                           : op == 5 ? EProofEvent::Unregister
                                     : EProofEvent::Teardown;
            event.m_Callback = DecodeCallback(in.Byte());
        } else {
            event.m_Kind = EProofEvent::FailInstalls;
            event.m_Count = in.Byte() % 3;
        }
        events.push_back(event);
    }
    return events;
}

std::vector<std::uint8_t> EncodeEvents(const std::vector<SProofEvent>& events) {
    std::vector<std::uint8_t> out;
    for (const SProofEvent& event : events) {
        switch (event.m_Kind) {
            case EProofEvent::Deliver: {
                unsigned flags = 0;
                if (event.m_HookCode != 0) flags |= kExplicitCode;
                if (!event.m_HasRecord) flags |= kNoRecord;
                if (event.m_Message != kPowerBroadcast) flags |= kExplicitMessage;
                if (event.m_WParam > 20) flags |= kWideParam;
                out.push_back(0);
                out.push_back(std::uint8_t(flags));
                if (flags & kExplicitCode) out.push_back(std::uint8_t(event.m_HookCode));
                if (flags & kExplicitMessage) PutLittle(out, event.m_Message, 2);
                if (flags & kWideParam) {
                    PutLittle(out, event.m_WParam, 8);
                } else {
                    out.push_back(std::uint8_t(event.m_WParam));
                }
                break;
            }
            case EProofEvent::Register:
            case EProofEvent::Unregister:
            case EProofEvent::Teardown:
                out.push_back(event.m_Kind == EProofEvent::Register     ? 4
                              : event.m_Kind == EProofEvent::Unregister ? 5
                                                                        : 6);
                out.push_back(event.m_Callback < 0 ? 0xFF : std::uint8_t(event.m_Callback));
                break;
            case EProofEvent::FailInstalls:
                out.push_back(7);
                out.push_back(std::uint8_t(event.m_Count));
                break;
        }
    }
    return out;
}
