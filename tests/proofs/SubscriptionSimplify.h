/* SPDX-License-Identifier: MIT */
// After shrinking, the operations left are made as plain as they can be
// while the sequence still fails: what a callback does is dropped, the
// messages a callback sends are shrunk like the sequence itself, mask bits
// are taken out one by one and withdrawals pick by small numbers. Shrinking removes whole operations only;
// this leaves each one saying no more than the failure needs.
#ifndef SUBSCRIPTIONSIMPLIFY_H
#define SUBSCRIPTIONSIMPLIFY_H

#include <vector>

#include "Shrink.h"
#include "SubscriptionOps.h"

// `fails(ops)` replays a candidate from a clean state and tells whether it
// still fails.
template <class Fails>
std::vector<SSubsOp> SimplifySubsOps(std::vector<SSubsOp> ops, Fails fails) {
    bool changed = true;
    for (int round = 0; round < 4 && changed; ++round) {
        changed = false;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (ops[i].m_Kind == ESubsOp::Unsubscribe) {
                // Small picks name the same subscription in shorter sequences.
                for (unsigned int pick = 0; pick < 4 && pick < ops[i].m_Pick; ++pick) {
                    std::vector<SSubsOp> candidate = ops;
                    candidate[i].m_Pick = pick;
                    if (fails(candidate)) {
                        ops.swap(candidate);
                        changed = true;
                        break;
                    }
                }
            }
            if (ops[i].m_Kind != ESubsOp::Subscribe) continue;
            SSubsAction& action = ops[i].m_Action;
            if (action.m_Kind != ESubsAction::None) {
                std::vector<SSubsOp> candidate = ops;
                candidate[i].m_Action = SSubsAction();
                if (fails(candidate)) {
                    ops.swap(candidate);
                    changed = true;
                    continue;
                }
            }
            if (action.m_Kind == ESubsAction::Send && action.m_Messages.size() > 1) {
                const std::size_t before = action.m_Messages.size();
                action.m_Messages = ShrinkFailing(
                    action.m_Messages,
                    [&](const std::vector<SSubsMessage>& messages) {
                        std::vector<SSubsOp> candidate = ops;
                        candidate[i].m_Action.m_Messages = messages;
                        return fails(candidate);
                    },
                    500);
                changed = changed || action.m_Messages.size() != before;
            }
            for (unsigned int* mask : {&ops[i].m_Mask, &action.m_Mask}) {
                for (unsigned int bit = 0; bit < 32; ++bit) {
                    const unsigned int fewer = *mask & ~(1u << bit);
                    if (fewer == *mask || fewer == 0) continue;
                    const unsigned int kept = *mask;
                    *mask = fewer;
                    if (fails(ops)) {
                        changed = true;
                    } else {
                        *mask = kept;
                    }
                }
            }
        }
    }
    return ops;
}

#endif
