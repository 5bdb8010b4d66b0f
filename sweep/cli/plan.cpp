#include "cli/plan.hpp"

#include "output/plot_explain.hpp"

std::optional<plan> make_plan(const options& o, std::string* error)
{
    const std::optional<size_bound> lo = parse_size(o.min_text, error);
    if (!lo) {
        *error = "--min: " + *error;
        return std::nullopt;
    }
    const std::optional<size_bound> hi = parse_size(o.max_text, error);
    if (!hi) {
        *error = "--max: " + *error;
        return std::nullopt;
    }
    const std::optional<uint64_t> lo_bytes = bound_bytes(*lo, o.shape);
    const std::optional<uint64_t> hi_bytes = bound_bytes(*hi, o.shape);
    if (!lo_bytes || !hi_bytes) {
        *error = "--min or --max: the working set does not fit 64 bits";
        return std::nullopt;
    }
    if (*lo_bytes > *hi_bytes) {
        *error = "--min " + o.min_text + " (" + format_bytes(*lo_bytes) + ") is above --max " + o.max_text + " (" +
                 format_bytes(*hi_bytes) + ")";
        return std::nullopt;
    }
    plan p;
    p.lo_bytes = *lo_bytes;
    p.hi_bytes = *hi_bytes;
    p.grids = plan_grids(o.shape, *lo_bytes, *hi_bytes, o.steps);
    if (!o.plot_target.empty()) {
        p.format = plot_format_for(o.plot_target);
        if (!p.format) {
            *error = "--plot " + o.plot_target + ": give a .png or .svg file name, or - for a text chart";
            return std::nullopt;
        }
        if (o.explain && *p.format != plot_format::text)
            p.explain_plot = explain_plot_path(o.plot_target);
    }
    return p;
}
