// SPDX-License-Identifier: MIT
// libFuzzer target: any byte string decodes into subscriptions, withdrawals
// and messages (see DecodeSubsOps), among them power-setting records of any
// DataLength allocated at exactly their size, played through the real hook
// chain on this thread, and across to the library's own thread for
// subscriptions with OSPM_ON_LIBRARY_THREAD, against the C interface's
// reference model. A
// disagreement, a sanitizer report or a leak ends the run with the input
// that caused it.
#include <cstdio>
#include <cstdlib>

#include "SubscriptionModel.h"
#include "SubscriptionOps.h"
#include "SubscriptionRunner.h"

namespace {

#ifdef OSPM_FUZZ_PLANTED_TURNED_MODEL
// The twin's planted fault: a model whose rule for the session's lock and
// unlock is turned round, which an input with a lock or unlock of the
// process's own session must show.
class CFuzzModel : public CSubscriptionModel {
protected:
    bool HearsSession(std::uint32_t session, bool known, std::uint32_t own) const override {
        return !CSubscriptionModel::HearsSession(session, known, own);
    }
};
#else
using CFuzzModel = CSubscriptionModel;
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<SSubsOp> ops = DecodeSubsOps(data, size);
    CFuzzModel model;
    const std::string failure = ReplaySubsOps(ops, model);
    if (!failure.empty()) {
        std::fprintf(stderr, "the C interface disagrees with the model: %s\noperations:\n%s",
                     failure.c_str(), DescribeSubsOps(ops).c_str());
        std::abort();
    }
    return 0;
}
