// The best of runs timings of a whole run, in seconds: for the benchmark programs that
// time one long call each (smartpa_fit_bench, smartpa_rules_bench) rather than through
// Google Benchmark.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

template <typename Run>
double best_seconds(int runs, Run run) {
    double best = INFINITY;
    for (int k = 0; k < runs; ++k) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}
