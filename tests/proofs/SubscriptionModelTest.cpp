// SPDX-License-Identifier: MIT
// The C interface against its reference model over a million random
// operations: subscriptions with random masks, on the hooked thread or the
// library's own, whose callbacks subscribe, withdraw or send more
// messages, withdrawals, every kind's message at the library's window and
// at another window of the thread, sent and posted across to the library
// thread's two windows, floods past the waiting-events limit,
// hook-installation failures, and queues opened, taken from and closed,
// here and from threads of their own. Seeded and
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

// What the shrunk sequence gives when replayed again, a few times: a
// disagreement that depends on timing may not come back, and the report
// says so rather than ending on an empty answer.
template <class MakeModel>
std::string ReplayOutcome(const std::vector<SSubsOp>& ops, MakeModel makeModel) {
    const int kTries = 3;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        std::unique_ptr<CSubscriptionModel> fresh = makeModel();
        const std::string failure = ReplaySubsOps(ops, *fresh);
        if (!failure.empty()) {
            return "which gives (replay " + std::to_string(attempt) + " of " + std::to_string(kTries) +
                   "): " + failure;
        }
    }
    return "which did not fail in " + std::to_string(kTries) +
           " more replays: the disagreement depends on timing, and the first one above is what was seen";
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
    if (shrunk != nullptr) *shrunk = reduced;
    return "first disagreement: " + failure + "\nshrunk from " + std::to_string(ops.size()) + " to " +
           std::to_string(reduced.size()) + " operations in " + std::to_string(replays) +
           " replays:\n" + DescribeSubsOps(reduced) + ReplayOutcome(reduced, makeModel);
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
                "started; %ld queue operations, %ld events taken from queues\n",
                counts.m_Operations, counts.m_Heard, counts.m_Registrations, counts.m_Lifetimes,
                counts.m_Dropped, counts.m_LibraryOps, counts.m_LibraryHeard, counts.m_LibraryThreads,
                counts.m_QueueOps, counts.m_Taken);
    EXPECT_GT(counts.m_Operations, 0) << "nothing was compared";
    EXPECT_GT(counts.m_Heard, 0) << "no callback was heard";
    EXPECT_GT(counts.m_LibraryHeard, 0) << "no callback was heard on the library thread";
    EXPECT_GT(counts.m_Taken, 0) << "no event was taken from a queue";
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


// Short sequences made by hand, for the turned models below.
SSubsOp SubscribeOp(unsigned int kinds) {
    SSubsOp op;
    op.m_Kind = ESubsOp::Subscribe;
    op.m_Mask = kinds;
    return op;
}

SSubsOp SendOp(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    SSubsOp op;
    op.m_Kind = ESubsOp::Send;
    op.m_Message.m_Message = message;
    op.m_Message.m_WParam = wParam;
    op.m_Message.m_LParam = lParam;
    return op;
}

// The process's own session locked, at the library's window.
const std::vector<SSubsOp> kLockHeard = {
    SubscribeOp(1u << CSubscriptionModel::kLock),
    SendOp(SubsMsg::kSessionChange, SubsMsg::kSessionLock, 1)};

// A disagreement that does not come back when replayed: only the first
// model made is turned. The report says so instead of ending on an empty
// answer, and keeps the first disagreement.
TEST(SubscriptionModelTest, AReportSaysWhenTheShrunkSequenceNoLongerFails) {
    int made = 0;
    const std::string report = CheckSequence(kLockHeard, [&made]() -> std::unique_ptr<CSubscriptionModel> {
        if (made++ == 0) return std::unique_ptr<CSubscriptionModel>(new CTurnedSessionModel);
        return std::make_unique<CSubscriptionModel>();
    }, nullptr);
    ASSERT_FALSE(report.empty()) << "the turned model was not caught";
    EXPECT_NE(report.find("first disagreement: operation 2"), std::string::npos) << report;
    EXPECT_NE(report.find("did not fail in 3 more replays"), std::string::npos) << report;
    EXPECT_EQ(report.find("which gives"), std::string::npos) << report;
}

// The same number of calls with another value: the runner compares what was
// heard, not only how much.
class CTurnedValueModel : public CSubscriptionModel {
protected:
    bool SettingValue(const std::vector<std::uint8_t>& data, std::uint32_t& value) const override {
        if (!CSubscriptionModel::SettingValue(data, value)) return false;
        value ^= 0x100;
        return true;
    }
};

// Another rule for the hook of posted session changes: unlock alone does
// not bring it. Nothing posted, nothing heard differs: only the hooks
// installed on the thread show it.
class CTurnedPostedHookModel : public CSubscriptionModel {
protected:
    bool BringsPostedHook(unsigned int kind) const override { return kind == kLock; }
};

TEST(SubscriptionModelTest, TheRunnerComparesValuesAndThePostedHook) {
    SSubsOp battery = SendOp(SubsMsg::kPowerBroadcast, SubsMsg::kSettingChange, 0);
    battery.m_Message.m_HasSetting = true;
    battery.m_Message.m_Setting = ESubsSetting::Battery;
    battery.m_Message.m_Data = {50, 0, 0, 0};
    struct SCase {
        const char* m_Name;
        std::vector<SSubsOp> m_Ops;
        std::unique_ptr<CSubscriptionModel> (*m_Make)();
        const char* m_Expected;
    };
    const SCase cases[] = {
        {"one battery value heard, another in the model",
         {SubscribeOp(1u << CSubscriptionModel::kBattery), battery},
         [] { return std::unique_ptr<CSubscriptionModel>(new CTurnedValueModel); },
         "hears battery=50], the model [#0A hears battery=306]"},
        {"unlock alone with its hook for posted changes",
         {SubscribeOp(1u << CSubscriptionModel::kUnlock)},
         [] { return std::unique_ptr<CSubscriptionModel>(new CTurnedPostedHookModel); },
         "1 WH_GETMESSAGE hooks on the thread, expected none"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.m_Name);
        std::unique_ptr<CSubscriptionModel> plain = std::make_unique<CSubscriptionModel>();
        EXPECT_EQ(ReplaySubsOps(c.m_Ops, *plain), "") << "the library and the model agree";
        std::unique_ptr<CSubscriptionModel> turned = c.m_Make();
        const std::string failure = ReplaySubsOps(c.m_Ops, *turned);
        EXPECT_NE(failure.find(c.m_Expected), std::string::npos) << failure;
    }
}


// A callback on the library thread that withdraws the thread's last
// subscription makes the thread take its windows away as soon as the
// message posted across has been handled, maybe before the runner's WM_NULL
// behind it is posted: the pause makes it certain. Both sides agree; the
// runner waits for the thread's end instead.
TEST(SubscriptionModelTest, ALastWithdrawalInsideAMessagePostedAcrossEndsTheThreadInAgreement) {
    SSubsOp subscribe = SubscribeOp((1u << CSubscriptionModel::kUnlock) | kSubsOnLibraryThread);
    subscribe.m_Action.m_Kind = ESubsAction::UnsubscribeSelf;
    SSubsOp post = SendOp(SubsMsg::kSessionChange, SubsMsg::kSessionUnlock, 1);
    post.m_Kind = ESubsOp::PostToLibraryThread;
    SetSubsPostAcrossPause(20);
    CSubscriptionModel model;
    const std::string failure = ReplaySubsOps({subscribe, post}, model);
    SetSubsPostAcrossPause(0);
    EXPECT_EQ(failure, "");
}

}  // namespace
