#include "cli/plan.hpp"

#include "output/plot_explain.hpp"

result<plan> make_plan(const options& o)
{
    const result<size_bound> lo = parse_size(o.min_text);
    if (!lo)
        return failed{"--min: " + lo.why()};
    const result<size_bound> hi = parse_size(o.max_text);
    if (!hi)
        return failed{"--max: " + hi.why()};
    const std::optional<uint64_t> lo_bytes = bound_bytes(*lo, o.shape);
    const std::optional<uint64_t> hi_bytes = bound_bytes(*hi, o.shape);
    if (!lo_bytes || !hi_bytes)
        return failed{"--min or --max: the working set does not fit 64 bits"};
    if (*lo_bytes > *hi_bytes)
        return failed{"--min " + o.min_text + " (" + format_bytes(*lo_bytes) + ") is above --max " + o.max_text +
                      " (" + format_bytes(*hi_bytes) + ")"};
    plan p;
    p.lo_bytes = *lo_bytes;
    p.hi_bytes = *hi_bytes;
    p.grids = plan_grids(o.shape, *lo_bytes, *hi_bytes, o.steps);
    if (!o.plot_target.empty()) {
        p.format = plot_format_for(o.plot_target);
        if (!p.format)
            return failed{plot_format_refusal(o.plot_target)};
        if (o.explain && *p.format != plot_format::text)
            p.explain_plot = explain_plot_path(o.plot_target);
    }
    return p;
}
