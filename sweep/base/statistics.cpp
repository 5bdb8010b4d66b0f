/*
 * Turns timed rounds into per-element figures, then into medians, intervals and verdicts on
 * whether differences between groups matter. Values arrive as two parallel vectors, value and
 * group number, which grouped splits up; group_medians reduces each group to one figure, and
 * t_interval builds both Student's t intervals from those. centre_interval chooses between that
 * route and the rank-based median_interval by how many groups there are. analyse_placements
 * computes one variance analysis that placement_dominates judges and groups_to_settle
 * extrapolates. No state is kept between calls, and an empty optional marks a figure that cannot
 * be formed.
 */
#include "base/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numbers>
#include <numeric>

#include <boost/math/distributions/fisher_f.hpp>

#include "base/thresholds.hpp"

double ns_per_element(double seconds, int64_t calls, uint64_t elements)
{
    // Both counts become double before they are multiplied, so a long stretch cannot overflow an
    // integer. 0.5 s for 100 calls over 1,000,000 elements gives 5 ns.
    return seconds * 1e9 / (static_cast<double>(calls) * static_cast<double>(elements));
}

double read_gbps(double ns)
{
    // Bytes per nanosecond equal 10^9 bytes per second, so no further scaling is needed: 0.5 ns
    // per element reads 8 GB/s.
    return 4 / ns;
}

std::optional<double> median(std::vector<double> v)
{
    if (v.empty())
        return std::nullopt;
    // v is the function's own copy, so sorting leaves the caller's round order alone; that order
    // pairs values with their groups.
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::optional<double> minimum(const std::vector<double>& v)
{
    if (v.empty())
        return std::nullopt;
    return *std::min_element(v.begin(), v.end());
}

std::optional<double> maximum(const std::vector<double>& v)
{
    if (v.empty())
        return std::nullopt;
    return *std::max_element(v.begin(), v.end());
}

std::optional<double> coefficient_of_variation(const std::vector<double>& v)
{
    if (v.size() < 2)
        return std::nullopt;
    const double n = static_cast<double>(v.size());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / n;
    double squares = 0;
    for (const double x : v)
        squares += (x - mean) * (x - mean);
    if (mean == 0)
        return std::nullopt;
    // Dividing by n - 1 gives the sample deviation and needs the two values checked above. For {1,
    // 3} the mean is 2, the squares sum to 2 and the result is 0.707.
    return std::sqrt(squares / (n - 1)) / mean;
}

std::optional<std::pair<size_t, size_t>> median_interval_ranks(size_t n, double confidence)
{
    // With the values sorted, x(1) <= ... <= x(n), the median lies outside [x(k), x(n + 1 - k)]
    // only when at most k - 1 values fall on one side of it, which for each side has the
    // probability P(B <= k - 1) with B ~ Binomial(n, 1/2). k is the largest with
    // 2 P(B <= k - 1) <= 1 - confidence; at 95 %, k = 1 already needs n >= 6.
    const double miss = 1 - confidence;
    double term = std::pow(0.5, static_cast<double>(n)); // P(B = 0)
    double cdf = term;                                    // P(B <= k - 1)
    if (n == 0 || 2 * cdf > miss)
        return std::nullopt;
    size_t k = 1;
    while (k < (n + 1) / 2) {
        // Each binomial term follows from the one before, so no factorials are formed. For n = 10
        // at 95 %, P(B = 1) = 0.0098 keeps twice the sum at 0.021 and k rises to 2; P(B = 2) =
        // 0.044 would bring it to 0.109, so the loop stops and the ranks are (1, 8).
        term = term * static_cast<double>(n - (k - 1)) / static_cast<double>(k); // P(B = k)
        if (2 * (cdf + term) > miss)
            break;
        cdf += term;
        ++k;
    }
    // x(k) and x(n + 1 - k) count from 1; taking one from each gives indices into the sorted
    // vector.
    return std::make_pair(k - 1, n - k);
}

std::optional<interval> median_interval(std::vector<double> v, double confidence)
{
    const auto ranks = median_interval_ranks(v.size(), confidence);
    if (!ranks)
        return std::nullopt;
    std::sort(v.begin(), v.end());
    return interval{v[ranks->first], v[ranks->second]};
}

double student_t_975(size_t df)
{
    static constexpr double table[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                       2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
                                       2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
    // With no degree of freedom the spread is unknown, so the factor is unbounded rather than a
    // finite guess.
    if (df == 0)
        return INFINITY;
    if (df <= std::size(table))
        return table[df - 1];
    // The normal distribution's 1.96 plus a term that fades with df: 60 gives 2.000.
    return 1.959964 + 2.4 / static_cast<double>(df); // within 0.002 of the exact value beyond 30
}

namespace {

std::vector<std::vector<double>> grouped(const std::vector<double>& values, const std::vector<size_t>& group)
{
    std::vector<std::vector<double>> g;
    // Stops at the shorter vector, so a value without a group number, or a number without a value,
    // is ignored.
    for (size_t i = 0; i < values.size() && i < group.size(); ++i) {
        // Groups may come in any order and with gaps. Numbers {0, 2, 0} give three entries, the
        // middle one empty, so callers have to cope with empty groups.
        if (group[i] >= g.size())
            g.resize(group[i] + 1);
        g[group[i]].push_back(values[i]);
    }
    return g;
}

} // namespace

std::vector<double> group_medians(const std::vector<double>& values, const std::vector<size_t>& group)
{
    std::vector<double> medians;
    // Empty groups drop out here, so a position in the result need not be the group's number, and
    // its size is the count of groups that hold values.
    for (const std::vector<double>& g : grouped(values, group))
        if (const auto m = median(g))
            medians.push_back(*m);
    return medians;
}

namespace {

// Student's t at 97.5 % times the groups' medians' spread (on their logarithms when logarithmic)
// times the factor: 1/sqrt(n) for the centre, sqrt(1 + 1/n) for one more group; about their mean.
std::optional<interval> t_interval(const std::vector<double>& values, const std::vector<size_t>& group,
                                   bool logarithmic, bool one_more, size_t fewest)
{
    std::vector<double> centres = group_medians(values, group);
    // At least two centres are required whatever fewest says, since the variance below divides by
    // n - 1.
    if (centres.size() < std::max<size_t>(2, fewest))
        return std::nullopt;
    for (double& c : centres) {
        // Written as a negation so that NaN is refused along with zero and negative medians,
        // before any logarithm is taken.
        if (logarithmic && !(c > 0))
            return std::nullopt;
        c = logarithmic ? std::log(c) : c;
    }
    const double n = static_cast<double>(centres.size());
    const double mean = std::accumulate(centres.begin(), centres.end(), 0.0) / n;
    double squares = 0;
    for (const double c : centres)
        squares += (c - mean) * (c - mean);
    const double factor = one_more ? std::sqrt(1 + 1 / n) : std::sqrt(1 / n);
    // Medians 1, 2, 3, 4 have mean 2.5 and deviation 1.291; with t(3) = 3.182 and factor 0.5 the
    // half-width is 2.05. For one more group the factor is 1.118 and the half-width 4.59.
    const double half = student_t_975(centres.size() - 1) * std::sqrt(squares / (n - 1)) * factor;
    // Going back through exp makes the interval symmetric by factor rather than by distance, and
    // keeps both ends positive.
    if (logarithmic)
        return interval{std::exp(mean - half), std::exp(mean + half)};
    return interval{mean - half, mean + half};
}

} // namespace

std::optional<interval> group_interval(const std::vector<double>& values, const std::vector<size_t>& group,
                                       bool logarithmic)
{
    return t_interval(values, group, logarithmic, false, 2);
}

std::optional<interval> group_prediction_interval(const std::vector<double>& values, const std::vector<size_t>& group,
                                                  bool logarithmic)
{
    return t_interval(values, group, logarithmic, true, fewest_groups_for_spread);
}

ruled_interval centre_interval(const std::vector<double>& values, const std::vector<size_t>& group,
                               bool logarithmic)
{
    ruled_interval r;
    const std::vector<double> centres = group_medians(values, group);
    r.groups = centres.size();
    if (centres.size() >= fewest_groups_for_t) {
        // If this yields nothing, as for a non-positive median on a log scale, there is no falling
        // back to the rounds: the result ends as none.
        r.ci = group_interval(values, group, logarithmic);
        r.kind = interval_kind::groups;
    } else {
        r.ci = median_interval(values);
        if (r.ci)
            for (const double c : centres)
                r.ci = interval{std::min(r.ci->low, c), std::max(r.ci->high, c)};
        r.kind = interval_kind::rounds;
    }
    const std::optional<double> centre = median(values);
    // Resets the kind together with the interval, so that none goes with an empty ci; groups keeps
    // its count.
    if (!r.ci || !centre) {
        r.ci.reset();
        r.kind = interval_kind::none;
        return r;
    }
    // The t interval is centred on the mean of the group medians, which can differ from the median
    // of all values, so it is stretched to contain the latter.
    r.ci = interval{std::min(r.ci->low, *centre), std::max(r.ci->high, *centre)};
    return r;
}

std::optional<double> within_group_cv(const std::vector<double>& values, const std::vector<size_t>& group)
{
    double sum = 0;
    size_t n = 0;
    for (const std::vector<double>& g : grouped(values, group))
        if (const auto cv = coefficient_of_variation(g)) {
            // Groups weigh the same whatever their size. Coefficients 0.03 and 0.04 combine to
            // sqrt(0.0025 / 2) = 0.035.
            sum += *cv * *cv;
            ++n;
        }
    if (n == 0)
        return std::nullopt;
    return std::sqrt(sum / static_cast<double>(n));
}

bool penalty_is_wide(std::optional<double> penalty, std::optional<interval> penalty_interval, double precision)
{
    // A missing penalty or interval counts as not wide. With penalty 2 and precision 0.05 the
    // limits are 1.9 and 2.1, and an end lying exactly on a limit still passes.
    return penalty && penalty_interval &&
           (penalty_interval->high > *penalty * (1 + precision) || penalty_interval->low < *penalty * (1 - precision));
}

double f_quantile(double q, size_t df1, size_t df2)
{
    // Boost rejects zero degrees of freedom and has no finite quantile at q = 1, hence the floor
    // of 1 here and the clamp on q below.
    const boost::math::fisher_f_distribution<double> f(static_cast<double>(std::max<size_t>(df1, 1)),
                                                       static_cast<double>(std::max<size_t>(df2, 1)));
    return boost::math::quantile(f, std::clamp(q, 1e-12, 1 - 1e-12));
}

namespace {

// The one-way analysis of variance behind placement_dominates: the placements' log medians'
// variance over what the rounds alone would give a median of that many rounds.
struct placement_variance {
    bool judged = false;        // at least fewest_groups_for_spread placements, one within-placement df
    bool beyond_precision = false; // the placements' medians spread beyond +-precision of the penalty
    double ratio = 0;           // between over expected; infinite where the rounds agree exactly
    size_t groups = 0;
    size_t within_df = 0;
    size_t values = 0;
    double log_mean = 0;        // of the placements' log medians
    double log_sd = 0;          // their standard deviation
};

placement_variance analyse_placements(const std::vector<double>& values, const std::vector<size_t>& group,
                                      std::optional<double> penalty, double precision)
{
    placement_variance a;
    // Early returns leave judged false and groups at 0, which is how both callers recognise that
    // no analysis took place.
    if (!penalty || *penalty <= 0)
        return a;
    std::vector<double> medians; // of each placement, on the log scale
    double within_squares = 0;
    double lowest = INFINITY;
    double highest = -INFINITY;
    for (const std::vector<double>& g : grouped(values, group)) {
        if (g.empty())
            continue;
        if (std::any_of(g.begin(), g.end(), [](double v) { return !(v > 0); }))
            return a;
        const double m = *median(g);
        lowest = std::min(lowest, m);
        highest = std::max(highest, m);
        medians.push_back(std::log(m));
        double mean = 0;
        for (const double v : g)
            mean += std::log(v) / static_cast<double>(g.size());
        for (const double v : g)
            within_squares += (std::log(v) - mean) * (std::log(v) - mean);
        // Each placement spends one degree of freedom on its own mean, so a placement with a
        // single round adds none.
        a.within_df += g.size() - 1;
        a.values += g.size();
    }
    const size_t n = medians.size();
    a.groups = n;
    if (n < 2)
        return a;
    a.log_mean = std::accumulate(medians.begin(), medians.end(), 0.0) / static_cast<double>(n);
    double between_squares = 0;
    for (const double m : medians)
        between_squares += (m - a.log_mean) * (m - a.log_mean);
    const double between = between_squares / static_cast<double>(n - 1);
    a.log_sd = std::sqrt(between);
    a.judged = n >= fewest_groups_for_spread && a.within_df > 0;
    // Half the range of the medians, relative to the penalty and on the plain scale: medians 1.9
    // to 2.3 around a penalty of 2 give 0.1.
    a.beyond_precision = (highest - lowest) / (2 * *penalty) > precision;
    if (a.within_df == 0)
        return a;
    const double per_placement = static_cast<double>(a.values) / static_cast<double>(n);
    // Placements of unequal size enter through their average round count. With 10 rounds each and
    // a pooled variance of 0.0004, chance alone gives the medians a variance of about 0.000063.
    const double expected = std::numbers::pi / (2 * per_placement) * within_squares / static_cast<double>(a.within_df);
    // Rounds that agree exactly leave nothing to divide by: differing medians then count as
    // infinitely significant, equal ones as not at all.
    a.ratio = expected > 0 ? between / expected : between > 0 ? INFINITY : 0;
    return a;
}

} // namespace

bool placement_dominates(const std::vector<double>& values, const std::vector<size_t>& group,
                         std::optional<double> penalty, double precision)
{
    const placement_variance a = analyse_placements(values, group, penalty, precision);
    // judged has to come first: it guarantees at least two and one degrees of freedom for the
    // quantile.
    return a.judged && a.beyond_precision && a.ratio > f_quantile(0.95, a.groups - 1, a.within_df);
}

groups_needed groups_to_settle(const std::vector<double>& values, const std::vector<size_t>& group,
                               std::optional<double> penalty, double precision, size_t most, size_t per_group)
{
    groups_needed need;
    const placement_variance a = analyse_placements(values, group, penalty, precision);
    // Also covers a missing or non-positive penalty, for which groups stays 0, so the dereference
    // below is sound.
    if (a.groups < 2)
        return need;
    const double high = std::log(*penalty * (1 + precision));
    const double low = std::log(*penalty * (1 - precision));
    for (size_t n = std::max(a.groups + 1, fewest_groups_for_t); n <= most && need.for_interval == 0; ++n) {
        // Only t and the root of n change with n. With log_sd 0.05, the centre on the penalty and
        // precision 0.05, six groups give 0.052 and seven 0.046, within log(1.05) = 0.049, so
        // seven is the answer.
        const double half = student_t_975(n - 1) * a.log_sd / std::sqrt(static_cast<double>(n));
        if (a.log_mean + half <= high && a.log_mean - half >= low)
            need.for_interval = n;
    }
    if (a.beyond_precision && a.within_df > 0)
        for (size_t n = std::max(a.groups + 1, fewest_groups_for_spread); n <= most && need.for_dominance == 0; ++n) {
            // Three groups of ten rounds have 27 degrees of freedom; two more such groups make 45.
            // The test on per_group keeps 0 from wrapping round.
            const size_t within = a.within_df + (n - a.groups) * (per_group > 0 ? per_group - 1 : 0);
            if (within > 0 && a.ratio > f_quantile(0.95, n - 1, within))
                need.for_dominance = n;
        }
    return need;
}

bool code_decides(std::optional<interval> placement_range, std::optional<double> penalty)
{
    if (!placement_range || !penalty || *penalty <= 0 || placement_range->low <= 0)
        return false;
    // Taking the larger of the penalty and its inverse treats slowdown and speedup alike. A range
    // of 0.9 to 1.5 spans a factor 1.67: more than a penalty of 1.4, less than the 2 that a
    // penalty of 0.5 stands for.
    return placement_range->high / placement_range->low > std::max(*penalty, 1 / *penalty);
}
