#include "cli/plan.hpp"

#include <algorithm>

#include "output/plot_explain.hpp"

result<plan> make_plan(const options& o)
{
    const result<size_bound> lo = parse_size(o.min_text);
    if (!lo)
        return failed{"--min: " + lo.why()};
    const result<size_bound> hi = parse_size(o.max_text);
    if (!hi)
        return failed{"--max: " + hi.why()};
    std::optional<uint64_t> lo_bytes = bound_bytes(*lo, o.shape);
    std::optional<uint64_t> hi_bytes = bound_bytes(*hi, o.shape);
    if (!lo_bytes || !hi_bytes)
        return failed{"--min or --max: the working set does not fit 64 bits"};
    // A bound left at its default follows what was given: the default --max rises to the
    // narrowest matrix a held count allows and to a --min above it, the default --min comes down
    // to a --max below it. What the user never said is never the reason for a refusal.
    if (!o.max_given && o.shape.how != sweep_shape::kind::square) {
        const bool rows_held = o.shape.how == sweep_shape::kind::fixed_rows;
        const grid narrowest{rows_held ? o.shape.fixed : 1, rows_held ? 1 : o.shape.fixed};
        hi_bytes = std::max(*hi_bytes, narrowest.bytes());
    }
    if (!o.max_given)
        hi_bytes = std::max(*hi_bytes, *lo_bytes);
    if (!o.min_given)
        lo_bytes = std::min(*lo_bytes, *hi_bytes);
    if (*lo_bytes > *hi_bytes)
        return failed{"--min " + o.min_text + " (" + format_bytes(*lo_bytes) + ") is above --max " + o.max_text +
                      " (" + format_bytes(*hi_bytes) + ")"};
    // With one count held, the narrowest matrix is that count by one: a --max below it would
    // have every size measured above the range asked for.
    if (o.shape.how != sweep_shape::kind::square) {
        const bool rows_held = o.shape.how == sweep_shape::kind::fixed_rows;
        const grid narrowest{rows_held ? o.shape.fixed : 1, rows_held ? 1 : o.shape.fixed};
        if (narrowest.bytes() > *hi_bytes)
            return failed{std::string(rows_held ? "--rows " : "--cols ") + std::to_string(o.shape.fixed) +
                          ": the narrowest matrix it allows, " + grid_text(narrowest) + " (" +
                          format_bytes(narrowest.bytes()) + "), is above --max " + o.max_text + " (" +
                          format_bytes(*hi_bytes) + "): lower " + (rows_held ? "--rows" : "--cols") +
                          " or raise --max"};
    }
    plan p;
    p.schedule = sweep_schedule(o.repetitions, o.placements, o.max_placements, o.precision);
    p.lo_bytes = *lo_bytes;
    p.hi_bytes = *hi_bytes;
    p.grids = plan_grids(o.shape, *lo_bytes, *hi_bytes, o.steps);
    // A bound within a rounding of 2^64 bytes can give a matrix just beyond them, whose working
    // set would wrap to a few bytes.
    if (std::any_of(p.grids.begin(), p.grids.end(), [](const grid& g) {
            return static_cast<uint64_t>(g.rows) > UINT64_MAX / 4 / static_cast<uint64_t>(g.cols);
        }))
        return failed{"--min or --max: the working set does not fit 64 bits"};
    if (!o.plot_target.empty()) {
        p.format = plot_format_for(o.plot_target);
        if (!p.format)
            return failed{plot_format_refusal(o.plot_target)};
        if (o.explain && *p.format != plot_format::text)
            p.explain_plot = explain_plot_path(o.plot_target);
    }
    return p;
}
