/*
 * Turns the timing samples of a sweep into rows of figures. make_rows goes over the samples twice:
 * first for the fastest reference time of the whole sweep, then to build one row per size, with
 * make_cell working out each kernel's figures. Kernel 0 is the baseline for the penalties.
 */
#include "rows.hpp"

#include <algorithm>
#include <cmath>

bool size_row::noisy() const
{
    return slow || std::any_of(cells.begin(), cells.end(), [](const kernel_cell& c) { return c.noisy; });
}

namespace {

kernel_cell make_cell(const size_samples& s, size_t k, double stream_bps)
{
    kernel_cell c;
    c.calls_per_stretch = s.calls[k];
    const uint64_t elements = static_cast<uint64_t>(s.g.rows) * static_cast<uint64_t>(s.g.cols);
    std::vector<double> ratios;
    for (const auto& round : s.seconds) {
        c.seconds.push_back(round[k]);
        c.ns.push_back(ns_per_element(round[k], s.calls[k], elements));
        // Both kernels read the same elements, so the ratio of times per call is the ratio per element.
        const double base = round[0] / static_cast<double>(s.calls[0]);
        // A baseline time of zero cannot be divided by, so that round gives no ratio but still
        // counts in c.ns.
        if (base > 0)
            ratios.push_back(round[k] / static_cast<double>(s.calls[k]) / base);
    }
    c.median_ns = median(c.ns);
    c.min_ns = minimum(c.ns);
    c.max_ns = maximum(c.ns);
    c.cv = coefficient_of_variation(c.ns);
    if (c.median_ns && *c.median_ns > 0) {
        c.gbps = read_gbps(*c.median_ns);
        if (stream_bps > 0)
            c.share = *c.gbps * 1e9 / stream_bps;
    }
    // The baseline against itself is exactly 1, so no interval is estimated for it.
    if (k == 0 && !ratios.empty()) {
        c.penalty = 1;
        c.penalty_interval = interval{1, 1};
    } else {
        c.penalty = median(ratios);
        c.penalty_interval = median_interval(ratios);
    }
    c.noisy = c.median_ns && is_noisy(c.cv, c.penalty, c.penalty_interval);
    return c;
}

} // namespace

sweep_rows make_rows(const std::vector<size_samples>& samples, size_t planned_sizes,
                     const std::vector<cache_level>& caches, double stream_bps, double slow_factor,
                     bool stopped_early)
{
    sweep_rows out;
    out.planned_sizes = planned_sizes;
    // Stays infinite if no size has a reference median; the isfinite test below then skips the
    // speed.
    double fastest = INFINITY;
    for (const size_samples& s : samples)
        if (const auto m = median(s.reference_seconds))
            fastest = std::min(fastest, *m);
    for (const size_samples& s : samples) {
        size_row r;
        r.g = s.g;
        r.fits_in = fit_level(s.g.bytes(), caches);
        r.attempts = s.attempts;
        r.rounds = s.seconds.size();
        r.validated = s.validated;
        r.failure = s.failure;
        if (s.failure.empty())
            for (size_t k = 0; k < kernel_count; ++k)
                r.cells[k] = make_cell(s, k, stream_bps);
        if (const auto ref = median(s.reference_seconds); ref && *ref > 0 && std::isfinite(fastest)) {
            // If the fastest median is 2 s, one of 2.5 s gives a speed of 0.8, and a slow_factor
            // of 1.1 marks it slow, as 2.5 > 2.2.
            r.machine_speed = fastest / *ref;
            r.slow = *ref > slow_factor * fastest;
        }
        for (const kernel_cell& c : r.cells)
            out.noisy_cells += c.noisy ? 1 : 0;
        out.retried_sizes += s.attempts > 1 ? 1 : 0;
        // Has to come after r.slow is set, since noisy() reads it: a slow size is listed even when
        // none of its cells is noisy.
        if (r.noisy())
            out.noisy_sizes.push_back(std::to_string(r.g.rows) + " x " + std::to_string(r.g.cols));
        out.rows.push_back(std::move(r));
    }
    out.partial = stopped_early;
    return out;
}
