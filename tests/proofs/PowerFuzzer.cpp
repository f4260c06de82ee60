// SPDX-License-Identifier: MIT
// libFuzzer target: any byte string decodes into a stream of messages and
// facade calls (see DecodeEvents), played through the real hook chain on
// this thread against the reference model. A disagreement, a sanitizer
// report or a leak ends the run with the input that caused it.
#include <cstdio>
#include <cstdlib>

#include "ModelRunner.h"
#include "PowerModel.h"
#include "ProofEvents.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<SProofEvent> events = DecodeEvents(data, size);
    CPowerModel model;
    const std::string failure = ReplayEvents(events, model);
    if (!failure.empty()) {
        std::fprintf(stderr, "OSPowerMgr disagrees with the model: %s\nevents:\n%s",
                     failure.c_str(), DescribeEvents(events).c_str());
        std::abort();
    }
    return 0;
}
