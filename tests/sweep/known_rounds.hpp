// Samples of a size from known rounds, for the tests of what the results and the writers make
// of them.
#ifndef GRIDTALLY_TESTS_SWEEP_KNOWN_ROUNDS_HPP
#define GRIDTALLY_TESTS_SWEEP_KNOWN_ROUNDS_HPP

#include <array>
#include <utility>
#include <vector>

#include "measure/measure.hpp"

// Each round: row_sums, col_sums, opt_col_sums stretch seconds; ref: each round's reference
// seconds. One attempt, validated.
inline size_samples samples_of(grid g, std::array<int64_t, kernel_count> calls,
                               std::vector<std::array<double, kernel_count>> s, std::vector<double> ref)
{
    size_samples out;
    out.g = g;
    out.calls = calls;
    out.seconds = std::move(s);
    out.reference_seconds = std::move(ref);
    out.attempts = 1;
    out.validated = true;
    return out;
}

#endif
