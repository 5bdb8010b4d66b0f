#include "base/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/thresholds.hpp"

double ns_per_element(double seconds, int64_t calls, uint64_t elements)
{
    return seconds * 1e9 / (static_cast<double>(calls) * static_cast<double>(elements));
}

double read_gbps(double ns)
{
    return 4 / ns;
}

std::optional<double> median(std::vector<double> v)
{
    if (v.empty())
        return std::nullopt;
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
        term = term * static_cast<double>(n - (k - 1)) / static_cast<double>(k); // P(B = k)
        if (2 * (cdf + term) > miss)
            break;
        cdf += term;
        ++k;
    }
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

bool is_noisy(std::optional<double> cv, std::optional<double> penalty, std::optional<interval> penalty_interval)
{
    if (cv && *cv > noisy_cv_above)
        return true;
    return penalty && penalty_interval &&
           (penalty_interval->high > *penalty * (1 + noisy_interval_beyond) ||
            penalty_interval->low < *penalty * (1 - noisy_interval_beyond));
}
