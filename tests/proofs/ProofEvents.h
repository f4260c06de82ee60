/* SPDX-License-Identifier: MIT */
// The events that the model-based proofs play against the library and the
// reference model: messages delivered to the hooked thread and facade calls.
// They come from a seeded random source (the model test) or are decoded from
// raw bytes (the fuzzer).
#ifndef PROOFEVENTS_H
#define PROOFEVENTS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

enum class EProofEvent : std::uint8_t {
    Deliver,       // a message sent to a window of the test thread
    Register,      // facade registration of m_Callback
    Unregister,    // facade unregistration of m_Callback
    Teardown,      // facade calls with m_Callback (null: #0) until the count lands on zero
    FailInstalls,  // the next m_Count hook installations fail
};

struct SProofEvent {
    EProofEvent m_Kind = EProofEvent::Deliver;
    int m_Callback = -1;  // index into the proof callback table, -1 for null
    // Deliver: what the manager's hook receives.
    int m_HookCode = 0;
    bool m_HasRecord = true;
    std::uint32_t m_Message = 0;
    std::uint64_t m_WParam = 0;
    std::int64_t m_LParam = 0;
    // FailInstalls.
    int m_Count = 0;
};

// Callbacks the events name: the first kRegistrable ones are registered by
// Register events, the rest only ever appear in unregistrations.
constexpr int kProofCallbacks = 16;
constexpr int kRegistrable = 12;

// One line, e.g. "deliver nCode=0 record msg=0x218 wParam=0x4" or "register #3".
std::string DescribeEvent(const SProofEvent& event);
std::string DescribeEvents(const std::vector<SProofEvent>& events);

// Random events, reproducible from the seed on any platform.
class CEventSource {
public:
    explicit CEventSource(std::uint64_t seed) : m_Random(seed) {}
    SProofEvent Next();

private:
    std::uint64_t Below(std::uint64_t bound) { return m_Random() % bound; }
    bool Percent(unsigned percent) { return Below(100) < percent; }
    std::uint64_t PowerCode();
    std::mt19937_64 m_Random;
};

// Decodes any byte string into events (missing bytes read as zero; a
// delivered record's lParam is its flag byte). EncodeEvents gives bytes that
// decode to the same messages and calls, for hook codes that fit a signed
// byte and messages below 0x10000.
std::vector<SProofEvent> DecodeEvents(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> EncodeEvents(const std::vector<SProofEvent>& events);

#endif
