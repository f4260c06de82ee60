/* SPDX-License-Identifier: MIT */
// A table of distinct client callbacks for the model-based proofs. Each one
// records, on the calling thread, that it heard a status and a code.
#ifndef PROOFCALLBACKS_H
#define PROOFCALLBACKS_H

#include <vector>

#include <OSPowerMgrTypes.h>

#include "PowerModel.h"
#include "ProofEvents.h"

namespace ProofCallbacks {

// The callback at `index` (0 .. kProofCallbacks-1); null for a negative index.
OS_POWERMMGR_CALLBACK Get(int index);

// What the callbacks heard since the last call, in order, in the model's terms.
std::vector<CPowerModel::SHeard> TakeHeard();

}  // namespace ProofCallbacks

#endif
