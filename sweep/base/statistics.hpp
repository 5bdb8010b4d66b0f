// The arithmetic from timed stretches to reported figures. Pure functions, each tested with a
// table of known inputs and outputs; a figure that cannot be formed is nothing, never 0.
#ifndef GRIDTALLY_SWEEP_FIGURES_HPP
#define GRIDTALLY_SWEEP_FIGURES_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Nanoseconds per matrix element of a stretch of calls kernel calls over elements elements.
double ns_per_element(double seconds, int64_t calls, uint64_t elements);

// Bytes of matrix read per second, in GB/s (10^9), at ns nanoseconds per 4-byte element.
double read_gbps(double ns);

// The median: the middle value, or the mean of the two middle values. Nothing for no value.
std::optional<double> median(std::vector<double> v);

std::optional<double> minimum(const std::vector<double>& v);
std::optional<double> maximum(const std::vector<double>& v);

// Sample standard deviation over mean; nothing for fewer than two values.
std::optional<double> coefficient_of_variation(const std::vector<double>& v);

// The 0-based ranks (lo, hi) of the sorted values that bound a distribution-free confidence
// interval of at least confidence (95 % unless given) for the median of n values: the
// widest-rank pair inside which the median falls with binomial probability at least that.
// Nothing when even the smallest and largest value cover less (at 95 %, n below 6).
std::optional<std::pair<size_t, size_t>> median_interval_ranks(size_t n, double confidence = 0.95);

struct interval {
    double low;
    double high;
};

// The interval of the median of v at confidence (95 % unless given), by median_interval_ranks.
std::optional<interval> median_interval(std::vector<double> v, double confidence = 0.95);

// A cell is noisy when its repetitions vary by more than noisy_cv_above (cv), or when its
// penalty's interval reaches more than noisy_interval_beyond either side of the penalty
// (base/thresholds.hpp).
bool is_noisy(std::optional<double> cv, std::optional<double> penalty, std::optional<interval> penalty_interval);

#endif
