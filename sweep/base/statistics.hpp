// The arithmetic from timed stretches to reported figures. Pure functions, each tested with a
// table of known inputs and outputs; a figure that cannot be formed is nothing, never 0.
#ifndef GRIDTALLY_SWEEP_BASE_STATISTICS_HPP
#define GRIDTALLY_SWEEP_BASE_STATISTICS_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/thresholds.hpp"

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

// Student's t at 97.5 % for df degrees of freedom (at least 1): the factor of a two-sided 95 %
// interval for a mean.
double student_t_975(size_t df);

// The median of each group's values, groups numbered from 0 by group[i] for values[i]; a group
// with no value is left out.
std::vector<double> group_medians(const std::vector<double>& values, const std::vector<size_t>& group);

// The 95 % interval of the centre of values measured in several independent groups (placements),
// formed at the level of the groups: Student's t over the groups' medians, on their logarithms
// when logarithmic (for ratios, which vary by factors), so that it states how far another set of
// groups may land. Nothing for fewer than two groups, or for a non-positive value on a log scale.
std::optional<interval> group_interval(const std::vector<double>& values, const std::vector<size_t>& group,
                                       bool logarithmic);

// Where a single new group (placement) is expected to land: the 95 % prediction interval of one
// more group's median, Student's t over the groups' medians (on their logarithms when logarithmic)
// times sqrt(1 + 1/n) of their spread, about their mean. It is wider than group_interval by about
// sqrt(n + 1): that one says where the centre of groups lies, this one where one group falls.
// Nothing for fewer than fewest_groups_for_spread groups, or a non-positive value on a log scale.
inline constexpr size_t fewest_groups_for_spread = 3;
std::optional<interval> group_prediction_interval(const std::vector<double>& values, const std::vector<size_t>& group,
                                                  bool logarithmic);

// The rule of which interval a centre gets, and when: the one home of it for the penalties, the
// column walk's parts and anything that asks whether a size is measured well enough.
//
// - fewest_groups_for_t or more groups (placements): group_interval, Student's t over the groups'
//   medians. With n groups whose medians span a range R (on the scale used), its half-width is at
//   most t(n - 1) R / (2 sqrt(n - 1)): 0.92 R for 4 groups, less beyond, but 1.52 R for 3 and
//   6.35 R for 2, where two medians a factor 3 apart give an interval a factor 1,000 either side.
//   From 4 groups on, the interval therefore never reaches further beyond the groups' lowest and
//   highest median than their own distance.
// - fewer groups: the distribution-free interval of the median over every value (the rounds),
//   widened to take in each group's median; it lies within the lowest and highest value, and it
//   says how well these groups were measured, not how far other groups may land. Nothing for
//   fewer values than that interval needs (6 at 95 %).
// Either way the interval takes in the median of the values, the figure it belongs to.
inline constexpr size_t fewest_groups_for_t = 4;

enum class interval_kind {
    none,   // no interval: too few values
    groups, // Student's t over the groups' medians
    rounds, // the distribution-free interval of the values' median, one group or too few for t
};

struct ruled_interval {
    std::optional<interval> ci;
    interval_kind kind = interval_kind::none;
    size_t groups = 0; // how many groups the values came in
};

ruled_interval centre_interval(const std::vector<double>& values, const std::vector<size_t>& group,
                               bool logarithmic);

// The spread of values within their groups: the root mean square of the groups' coefficients of
// variation, over the groups of two or more values; nothing if there is none.
std::optional<double> within_group_cv(const std::vector<double>& values, const std::vector<size_t>& group);

// Whether the penalty's interval reaches beyond precision (a fraction; penalty_precision,
// base/thresholds.hpp, unless given) either side of it.
bool penalty_is_wide(std::optional<double> penalty, std::optional<interval> penalty_interval,
                     double precision = penalty_precision);

// The q quantile (0 < q < 1) of Fisher's F distribution with df1 and df2 degrees of freedom
// (each at least 1).
double f_quantile(double q, size_t df1, size_t df2);

// Whether a penalty depends on where its matrix and code land: values (its rounds' ratios) in
// groups (placements), of which at least fewest_groups_for_spread, whose medians spread beyond
// precision either side of the penalty, and further than the rounds' own spread within a
// placement explains. The last is one-way analysis of variance on the logarithms: the variance of
// the placements' medians over what rounds alone give a median of m rounds (pi / 2m times their
// pooled variance within placements, which holds for a median of normal values and errs large
// for few), beyond F's 95 % point with (placements - 1, rounds - placements) degrees of freedom;
// so it is judged with the placements there are. Without two rounds on one placement it cannot
// be judged: false.
bool placement_dominates(const std::vector<double>& values, const std::vector<size_t>& group,
                         std::optional<double> penalty, double precision = penalty_precision);

// How far more groups would take a penalty whose interval is still wide, were the groups' centre,
// their spread and the rounds' own spread to stay as they are: the fewest groups, more than there
// are and at most `most`, at which Student's t over the groups' medians (the interval
// centre_interval gives from fewest_groups_for_t groups) would lie within +-precision of the
// penalty; and the fewest at which placement_dominates would say placement decides it, each new
// group bringing per_group values. Either 0 where no count up to `most` would do. An estimate of
// where a placement pays, not a rule: the rules judge what the placements give.
struct groups_needed {
    size_t for_interval = 0;
    size_t for_dominance = 0;
};
groups_needed groups_to_settle(const std::vector<double>& values, const std::vector<size_t>& group,
                               std::optional<double> penalty, double precision, size_t most, size_t per_group);

// Whether moving the code moves a penalty more than the walk order does: its placements, each
// running the kernels from its own copy of their code, spread further (highest over lowest
// median) than the penalty lies from 1 (the larger of the penalty and its inverse).
bool code_decides(std::optional<interval> placement_range, std::optional<double> penalty);

#endif
