/* SPDX-License-Identifier: MIT */
// Two sides of a comparison measured in the same run, in alternating
// batches, so that drift of the machine affects both alike.
#ifndef PAIREDTIMING_H
#define PAIREDTIMING_H

#include <benchmark/benchmark.h>

#include <chrono>

// Times `work` once; gives nanoseconds.
template <class Work>
double BenchPair_Nanoseconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

// Each side is called with a count and gives the nanoseconds that many
// operations took (its own set-up stays outside that time). Reports both
// per operation and ours / plain as "ratio"; the benchmark's own time is
// ours (register it with UseManualTime()).
template <class Ours, class Plain>
void BenchPair_Compare(benchmark::State& state, int batch, Ours&& ours, Plain&& plain) {
    double oursTotal = 0;
    double plainTotal = 0;
    for (auto _ : state) {
        const double oursNs = ours(batch);
        plainTotal += plain(batch);
        oursTotal += oursNs;
        state.SetIterationTime(oursNs * 1e-9);
    }
    const double operations = static_cast<double>(state.iterations()) * batch;
    state.counters["ours_ns"] = oursTotal / operations;
    state.counters["plain_ns"] = plainTotal / operations;
    state.counters["ratio"] = plainTotal > 0 ? oursTotal / plainTotal : 0;
}

#endif
