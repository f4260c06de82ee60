// SPDX-License-Identifier: MIT
#include "ProofCallbacks.h"

#include <utility>

namespace ProofCallbacks {
namespace {

std::vector<CPowerModel::SHeard> s_Heard;

template <int N>
void Callback(_OS_POWERMMGR_STATUS_TYPE status, unsigned long code) {
    s_Heard.push_back({N, static_cast<int>(status), code});
}

template <int... N>
struct STable {
    static constexpr OS_POWERMMGR_CALLBACK kCallbacks[] = {Callback<N>...};
};

template <int... N>
STable<N...> MakeTable(std::integer_sequence<int, N...>);

using STableOfAll = decltype(MakeTable(std::make_integer_sequence<int, kProofCallbacks>()));

}  // namespace

OS_POWERMMGR_CALLBACK Get(int index) {
    if (index < 0 || index >= kProofCallbacks) return nullptr;
    return STableOfAll::kCallbacks[index];
}

std::vector<CPowerModel::SHeard> TakeHeard() {
    std::vector<CPowerModel::SHeard> heard;
    heard.swap(s_Heard);
    return heard;
}

}  // namespace ProofCallbacks
