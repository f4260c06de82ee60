// SPDX-License-Identifier: MIT
#include "BenchCallbacks.h"

#include <benchmark/benchmark.h>

#include <array>
#include <utility>

namespace {

// Each body differs, so no two can be folded into one function.
template <std::size_t I>
void BenchCallback(_OS_POWERMMGR_STATUS_TYPE, unsigned long code) {
    benchmark::DoNotOptimize(code + I);
}

// Constant-initialised: the other benchmarks' statics may read it.
template <std::size_t... I>
constexpr std::array<OS_POWERMMGR_CALLBACK, sizeof...(I)> MakeCallbacks(std::index_sequence<I...>) {
    return {{BenchCallback<I>...}};
}

constexpr std::array<OS_POWERMMGR_CALLBACK, kBenchCallbackCount> s_Callbacks =
    MakeCallbacks(std::make_index_sequence<kBenchCallbackCount>());

}  // namespace

const OS_POWERMMGR_CALLBACK* BenchCallbacks() { return s_Callbacks.data(); }
