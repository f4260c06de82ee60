// SPDX-License-Identifier: MIT
// The C interface against its reference model over a million random
// operations: subscriptions with random masks, on the hooked thread or the
// library's own, whose callbacks subscribe, withdraw or send more
// messages, withdrawals, every kind's message at the library's window and
// at another window of the thread, sent and posted across to the library
// thread's two windows, floods past the waiting-events limit and
// hook-installation failures. Seeded and
// reproducible; a disagreement is shrunk to the shortest sequence that
// still shows it, each operation made as plain as the failure allows.
//
//   OSPM_SUBS_MODEL_SEED=<n>            master seed (default below)
//   OSPM_SUBS_MODEL_OPS=<n>             operations in all (default 1000000)
//   OSPM_SUBS_MODEL_SEQUENCE_LENGTH=<n> operations per sequence (default 500)
//   OSPM_SUBS_MODEL_ONLY_SEQUENCE=<i>   play only sequence i of that seed
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "ProofSeeds.h"
#include "Shrink.h"
#include "SubscriptionModel.h"
#include "SubscriptionOps.h"
#include "SubscriptionRunner.h"
#include "SubscriptionSimplify.h"

namespace {

const std::uint64_t kDefaultSeed = 20250214;

std::vector<SSubsOp> MakeSequence(std::uint64_t seed, std::size_t length) {
    CSubsOpSource source(seed);
    std::vector<SSubsOp> ops;
    ops.reserve(length);
    for (std::size_t i = 0; i < length; ++i) ops.push_back(source.Next());
    return ops;
}

// Plays `ops` against a fresh model from `makeModel`; on a disagreement
// shrinks the sequence and gives the report, else "".
template <class MakeModel>
std::string CheckSequence(const std::vector<SSubsOp>& ops, MakeModel makeModel, SSubsCounts* counts,
                          std::vector<SSubsOp>* shrunk = nullptr) {
    std::unique_ptr<CSubscriptionModel> model = makeModel();
    const std::string failure = ReplaySubsOps(ops, *model, counts);
    if (failure.empty()) return "";
    int replays = 0;
    const auto fails = [&](const std::vector<SSubsOp>& candidate) {
        ++replays;
        std::unique_ptr<CSubscriptionModel> fresh = makeModel();
        return !ReplaySubsOps(candidate, *fresh).empty();
    };
    // Plainer operations may let more of them go.
    std::vector<SSubsOp> reduced = ShrinkFailing(ops, fails);
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = reduced.size();
        reduced = ShrinkFailing(SimplifySubsOps(reduced, fails), fails);
        if (reduced.size() == before) break;
    }
    std::unique_ptr<CSubscriptionModel> fresh = makeModel();
    const std::string reducedFailure = ReplaySubsOps(reduced, *fresh);
    if (shrunk != nullptr) *shrunk = reduced;
    return "first disagreement: " + failure + "\nshrunk from " + std::to_string(ops.size()) + " to " +
           std::to_string(reduced.size()) + " operations in " + std::to_string(replays) +
           " replays:\n" + DescribeSubsOps(reduced) + "which gives: " + reducedFailure;
}

std::unique_ptr<CSubscriptionModel> TheModel() { return std::make_unique<CSubscriptionModel>(); }

TEST(SubscriptionModelTest, CInterfaceFollowsTheModelOverRandomOperations) {
    const std::uint64_t seed = ProofEnvNumber("OSPM_SUBS_MODEL_SEED", kDefaultSeed);
    const std::uint64_t total = ProofEnvNumber("OSPM_SUBS_MODEL_OPS", 1000000);
    const std::uint64_t length =
        std::max<std::uint64_t>(1, ProofEnvNumber("OSPM_SUBS_MODEL_SEQUENCE_LENGTH", 500));
    const std::uint64_t only = ProofEnvNumber("OSPM_SUBS_MODEL_ONLY_SEQUENCE", ~0ull);
    const std::uint64_t sequences = (total + length - 1) / length;
    std::printf("subscription model test: seed %llu (OSPM_SUBS_MODEL_SEED), %llu operations in %llu "
                "sequences of %llu\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(sequences), static_cast<unsigned long long>(length));
    SSubsCounts counts;
    for (std::uint64_t i = 0; i < sequences; ++i) {
        if (only != ~0ull && i != only) continue;
        const std::size_t size = static_cast<std::size_t>(std::min(length, total - i * length));
        const std::vector<SSubsOp> ops = MakeSequence(ProofSequenceSeed(seed, i), size);
        const std::string report = CheckSequence(ops, TheModel, &counts);
        ASSERT_TRUE(report.empty())
            << "subscription model test failed with seed " << seed << ", sequence " << i
            << " (replay: OSPM_SUBS_MODEL_SEED=" << seed << " OSPM_SUBS_MODEL_ONLY_SEQUENCE=" << i
            << " OSPM_SUBS_MODEL_SEQUENCE_LENGTH=" << length << ")\n"
            << report;
    }
    std::printf("%ld operations agreed with the model: %ld callback calls, %ld registrations and "
                "withdrawals, %ld hooks installed, %ld events dropped at the waiting-events limit; "
                "%ld operations on the library thread, %ld callback calls there, %ld library threads "
                "started\n",
                counts.m_Operations, counts.m_Heard, counts.m_Registrations, counts.m_Lifetimes,
                counts.m_Dropped, counts.m_LibraryOps, counts.m_LibraryHeard, counts.m_LibraryThreads);
    EXPECT_GT(counts.m_Operations, 0) << "nothing was compared";
    EXPECT_GT(counts.m_Heard, 0) << "no callback was heard";
    EXPECT_GT(counts.m_LibraryHeard, 0) << "no callback was heard on the library thread";
}

// The checks and the shrinking find a real difference: a model whose rule
// for the session's lock and unlock is turned round (other sessions heard,
// the process's own not) disagrees with the library, and the disagreement
// comes down to a subscription and one session change, sent or posted, at
// the library's window.
class CTurnedSessionModel : public CSubscriptionModel {
protected:
    bool HearsSession(std::uint32_t session, bool known, std::uint32_t own) const override {
        return !CSubscriptionModel::HearsSession(session, known, own);
    }
};

TEST(SubscriptionModelTest, AModelThatDiffersIsCaughtAndShrunkToTheDifference) {
    std::vector<SSubsOp> shrunk;
    std::string report;
    for (std::uint64_t i = 0; i < 50 && report.empty(); ++i) {
        const std::vector<SSubsOp> ops = MakeSequence(ProofSequenceSeed(kDefaultSeed, i), 500);
        report = CheckSequence(
            ops, [] { return std::unique_ptr<CSubscriptionModel>(new CTurnedSessionModel); }, nullptr,
            &shrunk);
    }
    ASSERT_FALSE(report.empty()) << "no sequence showed the difference";
    std::printf("%s\n", report.c_str());
    ASSERT_EQ(shrunk.size(), 2u) << report;
    EXPECT_EQ(shrunk[0].m_Kind, ESubsOp::Subscribe);
    const unsigned int sessionBits =
        (1u << CSubscriptionModel::kLock) | (1u << CSubscriptionModel::kUnlock);
    EXPECT_NE(shrunk[0].m_Mask & sessionBits, 0u) << report;
    EXPECT_TRUE(shrunk[1].m_Kind == ESubsOp::Send || shrunk[1].m_Kind == ESubsOp::Post) << report;
    EXPECT_EQ(shrunk[1].m_Message.m_Message, SubsMsg::kSessionChange);
    EXPECT_EQ(shrunk[1].m_Message.m_Target, ESubsTarget::Library);
    EXPECT_TRUE(shrunk[1].m_Message.m_WParam == SubsMsg::kSessionLock ||
                shrunk[1].m_Message.m_WParam == SubsMsg::kSessionUnlock)
        << report;
}

}  // namespace
