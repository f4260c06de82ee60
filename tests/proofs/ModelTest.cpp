// SPDX-License-Identifier: MIT
// The library against the reference model over a million random events:
// messages of every kind delivered through the real hook chain, interleaved
// with registrations, unregistrations, teardowns and hook-installation
// failures through the facade. Seeded and reproducible; a disagreement is
// shrunk to the shortest event sequence that still shows it.
//
//   OSPM_MODEL_SEED=<n>            master seed (default below)
//   OSPM_MODEL_EVENTS=<n>          events in all (default 1000000)
//   OSPM_MODEL_SEQUENCE_LENGTH=<n> events per sequence (default 500)
//   OSPM_MODEL_ONLY_SEQUENCE=<i>   play only sequence i of that seed
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ModelRunner.h"
#include "PowerModel.h"
#include "ProofEvents.h"
#include "ProofSeeds.h"
#include "Shrink.h"

namespace {

const std::uint64_t kDefaultSeed = 20240611;

std::vector<SProofEvent> MakeSequence(std::uint64_t seed, std::size_t length) {
    CEventSource source(seed);
    std::vector<SProofEvent> events;
    events.reserve(length);
    for (std::size_t i = 0; i < length; ++i) events.push_back(source.Next());
    return events;
}

// Plays `events` against fresh models from `makeModel`; on a disagreement
// shrinks the sequence and gives the report, else "".
template <class MakeModel>
std::string CheckSequence(const std::vector<SProofEvent>& events, MakeModel makeModel,
                          SRunCounts* counts, std::vector<SProofEvent>* shrunk = nullptr) {
    std::unique_ptr<CPowerModel> model = makeModel();
    const std::string failure = ReplayEvents(events, *model, counts);
    if (failure.empty()) return "";
    int replays = 0;
    const std::vector<SProofEvent> reduced =
        ShrinkFailing(events, [&](const std::vector<SProofEvent>& candidate) {
            ++replays;
            std::unique_ptr<CPowerModel> fresh = makeModel();
            return !ReplayEvents(candidate, *fresh).empty();
        });
    std::unique_ptr<CPowerModel> fresh = makeModel();
    const std::string reducedFailure = ReplayEvents(reduced, *fresh);
    if (shrunk != nullptr) *shrunk = reduced;
    return "first disagreement: " + failure + "\nshrunk from " + std::to_string(events.size()) +
           " to " + std::to_string(reduced.size()) + " events in " + std::to_string(replays) +
           " replays:\n" + DescribeEvents(reduced) + "which gives: " +
           (reducedFailure.empty() ? "no disagreement when replayed again (it depends on timing)" : reducedFailure);
}

std::unique_ptr<CPowerModel> TheModel() { return std::make_unique<CPowerModel>(); }

TEST(ModelTest, LibraryFollowsTheModelOverRandomEvents) {
    const std::uint64_t seed = ProofEnvNumber("OSPM_MODEL_SEED", kDefaultSeed);
    const std::uint64_t total = ProofEnvNumber("OSPM_MODEL_EVENTS", 1000000);
    const std::uint64_t length = std::max<std::uint64_t>(1, ProofEnvNumber("OSPM_MODEL_SEQUENCE_LENGTH", 500));
    const std::uint64_t only = ProofEnvNumber("OSPM_MODEL_ONLY_SEQUENCE", ~0ull);
    const std::uint64_t sequences = (total + length - 1) / length;
    std::printf("model test: seed %llu (OSPM_MODEL_SEED), %llu events in %llu sequences of %llu\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(sequences),
                static_cast<unsigned long long>(length));
    std::uint64_t checked = 0;
    SRunCounts counts;
    for (std::uint64_t i = 0; i < sequences; ++i) {
        if (only != ~0ull && i != only) continue;
        const std::size_t size = static_cast<std::size_t>(std::min(length, total - i * length));
        const std::vector<SProofEvent> events = MakeSequence(ProofSequenceSeed(seed, i), size);
        const std::string report = CheckSequence(events, TheModel, &counts);
        ASSERT_TRUE(report.empty())
            << "model test failed with seed " << seed << ", sequence " << i
            << " (replay: OSPM_MODEL_SEED=" << seed << " OSPM_MODEL_ONLY_SEQUENCE=" << i
            << " OSPM_MODEL_SEQUENCE_LENGTH=" << length << ")\n"
            << report;
        checked += size;
    }
    std::printf(
        "model test: %llu events checked in %ld compared steps, no disagreement: %ld managers, "
        "%ld transitions, %ld callback calls\n",
        static_cast<unsigned long long>(checked), counts.m_Comparisons, counts.m_Lifetimes,
        counts.m_Transitions, counts.m_Notifications);
}

// The checks and the shrinking find a real difference: a model that reads
// only the low 32 bits of the event code disagrees with the library, and the
// disagreement comes down to a registration and one wide code.
class CLowBitsModel : public CPowerModel {
protected:
    bool IsSleepCode(std::uint64_t code) const override {
        return CPowerModel::IsSleepCode(code & 0xFFFFFFFFull);
    }
};

TEST(ModelTest, AModelThatDiffersIsCaughtAndShrunkToTheDifference) {
    std::vector<SProofEvent> shrunk;
    std::string report;
    for (std::uint64_t i = 0; i < 50 && report.empty(); ++i) {
        const std::vector<SProofEvent> events = MakeSequence(ProofSequenceSeed(kDefaultSeed, i), 500);
        report = CheckSequence(
            events, [] { return std::unique_ptr<CPowerModel>(new CLowBitsModel); }, nullptr,
            &shrunk);
    }
    ASSERT_FALSE(report.empty()) << "no sequence showed the difference";
    std::printf("%s\n", report.c_str());
    ASSERT_EQ(shrunk.size(), 2u) << report;
    EXPECT_EQ(shrunk[0].m_Kind, EProofEvent::Register);
    EXPECT_EQ(shrunk[1].m_Kind, EProofEvent::Deliver);
    EXPECT_EQ(shrunk[1].m_HookCode, 0);
    EXPECT_TRUE(shrunk[1].m_HasRecord);
    EXPECT_EQ(shrunk[1].m_Message, 0x218u);
    EXPECT_GT(shrunk[1].m_WParam, 0xFFFFFFFFull);
    const std::uint64_t low = shrunk[1].m_WParam & 0xFFFFFFFFull;
    EXPECT_TRUE(low == 0 || low == 4) << report;
}

TEST(ShrinkTest, ReducesToAOneMinimalSubsequence) {
    std::vector<int> items;
    for (int i = 0; i < 200; ++i) items.push_back(i);
    int replays = 0;
    // Fails while it holds 17 and, somewhere after it, 120 right before 121.
    const auto fails = [&](const std::vector<int>& list) {
        ++replays;
        for (auto it = std::find(list.begin(), list.end(), 17); it != list.end(); ++it) {
            if (*it == 120 && it + 1 != list.end() && *(it + 1) == 121) return true;
        }
        return false;
    };
    EXPECT_EQ(ShrinkFailing(items, fails), (std::vector<int>{17, 120, 121}));
    EXPECT_LT(replays, 200);
}

TEST(ProofEventsTest, EncodedEventsDecodeToTheSameMessagesAndCalls) {
    std::vector<SProofEvent> events(7);
    events[0].m_WParam = 4;
    events[1].m_HookCode = -1;
    events[1].m_HasRecord = false;
    events[1].m_WParam = 18;
    events[2].m_Message = 0x0112;
    events[2].m_WParam = 0x100000004ull;
    events[3].m_Kind = EProofEvent::Register;
    events[3].m_Callback = 3;
    events[4].m_Kind = EProofEvent::Unregister;
    events[4].m_Callback = -1;
    events[5].m_Kind = EProofEvent::Teardown;
    events[5].m_Callback = 15;
    events[6].m_Kind = EProofEvent::FailInstalls;
    events[6].m_Count = 2;
    const std::vector<std::uint8_t> bytes = EncodeEvents(events);
    const std::vector<SProofEvent> decoded = DecodeEvents(bytes.data(), bytes.size());
    ASSERT_EQ(decoded.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(DescribeEvent(events[i]));
        EXPECT_EQ(decoded[i].m_Kind, events[i].m_Kind);
        EXPECT_EQ(decoded[i].m_Callback, events[i].m_Callback);
        EXPECT_EQ(decoded[i].m_Count, events[i].m_Count);
        if (events[i].m_Kind != EProofEvent::Deliver) continue;
        EXPECT_EQ(decoded[i].m_HookCode, events[i].m_HookCode);
        EXPECT_EQ(decoded[i].m_HasRecord, events[i].m_HasRecord);
        EXPECT_EQ(decoded[i].m_Message, events[i].m_Message);
        EXPECT_EQ(decoded[i].m_WParam, events[i].m_WParam);
    }
}

}  // namespace
