#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/statistics.hpp"

#include "base/thresholds.hpp"
#include "output/explain_writers.hpp"
#include "output/table_cells.hpp"
#include "output/writers.hpp"

namespace {

// Where the spread comes from, over the sweep: how many placements the intervals rest on, the
// rounds' own spread on one placement, and the range of the placements' medians.
std::string spread_text(const sweep_rows& r)
{
    std::vector<double> within;
    std::vector<double> between;
    size_t placements = 0;
    for (const size_row& row : r.rows)
        for (size_t k = 1; k < kernel_count; ++k) {
            const kernel_cell& c = row.cells[k];
            placements = std::max(placements, c.placements);
            if (c.within_cv)
                within.push_back(*c.within_cv);
            if (c.placement_range && c.penalty && *c.penalty > 0)
                between.push_back((c.placement_range->high - c.placement_range->low) / (2 * *c.penalty));
        }
    if (placements < 2)
        return "from the rounds on one placement of each size (--placements 1)";
    const auto w = median(within);
    const auto b = median(between);
    return "from the medians of " + std::to_string(placements) + " placements per size, spread over the sweep; " +
           "a penalty's rounds on one placement vary by " + (w ? text_format("%.1f %%", *w * 100) : std::string("-")) +
           ", its placements' medians by +-" + (b ? text_format("%.1f %%", *b * 100) : std::string("-")) +
           " (medians over the penalties)";
}

} // namespace

std::string stream_spread(const machine& m)
{
    if (m.stream_samples.size() < 2)
        return "";
    std::string each;
    for (const double bps : m.stream_samples)
        each += (each.empty() ? "" : ", ") + text_format("%.2f", bps / 1e9);
    return text_format(", the median of %zu measurements (", m.stream_samples.size()) + each +
           " GB/s, at the start and the end of the sweep)";
}

std::string write_table(const report& rep)
{
    const sweep_rows& r = rep.rows;
    const machine& m = rep.facts;
    std::string t;
    const std::string lo = r.rows.empty() ? "-" : format_bytes(r.rows.front().g.bytes());
    const std::string hi = r.rows.empty() ? "-" : format_bytes(r.rows.back().g.bytes());
    t += text_format("gridtally-sweep: %s, %s to %s, %s of the three kernels%s; CPU %d%s",
                     counted(r.rows.size(), "size", "sizes").c_str(), lo.c_str(), hi.c_str(),
                     counted(static_cast<size_t>(rep.rounds), "round", "rounds").c_str(),
                     r.explained ? " and the two column-walk variants" : "", m.cpu, m.pinned ? "" : " (not pinned)");
    for (const cache_level& c : m.caches)
        t += ", " + c.name() + " " + format_bytes(c.bytes);
    if (m.stream_bps > 0)
        t += text_format("\nstreaming read limit (one core, -O3 sum): %.2f GB/s = %.3f ns per element", m.stream_bps / 1e9,
                    m.stream_ns()) + stream_spread(m) + "\n";
    else
        t += "\nstreaming read limit: not measured (no block for it could be had)\n";
    if (r.partial)
        t += text_format("interrupted: %zu of %zu sizes measured; the last may have fewer rounds\n", r.rows.size(),
                    r.planned_sizes);
    t += "\n";
    t += text_format("%-10s %-13s %-6s | %-15s %-15s %-15s | %-12s %-12s %-12s | %-26s %-26s | %s\n", "working",
                "rows x cols", "fits", "row_sums", "col_sums", "opt_col_sums", "row_sums", "col_sums",
                "opt_col_sums", "col_sums / row_sums", "opt_col_sums / row_sums", "machine");
    t += text_format("%-10s %-13s %-6s | %-15s %-15s %-15s | %-12s %-12s %-12s | %-26s %-26s | %s\n", "set", "", "in",
                "ns/elem   cv%", "ns/elem   cv%", "ns/elem   cv%", "GB/s limit%", "GB/s limit%", "GB/s limit%",
                "penalty [95% interval]", "penalty [95% interval]", "speed");
    for (const size_row& row : r.rows) {
        t += text_format("%-10s %-13s %-6s |", format_bytes(row.g.bytes()).c_str(), grid_text(row.g).c_str(),
                    row.fits_in.c_str());
        for (const kernel_cell& c : row.cells)
            t += " " + padded_figure(c.median_ns, 7, 3) + " " + padded_figure(c.cv, 5, 1, 100) + "  ";
        t += "|";
        for (const kernel_cell& c : row.cells)
            t += " " + padded_figure(c.gbps, 6, 2) + " " + (c.share ? padded_figure(c.share, 3, 0, 100) + "%" : "   -") + "  ";
        t += "|";
        for (size_t k = 1; k < kernel_count; ++k) {
            const kernel_cell& c = row.cells[k];
            const std::string low = padded_figure(c.penalty_interval ? std::optional(c.penalty_interval->low) : std::nullopt, 6, 2);
            const std::string high = padded_figure(c.penalty_interval ? std::optional(c.penalty_interval->high) : std::nullopt, 6, 2);
            t += " " + padded_figure(c.penalty, 7, 2) + " [" + low + ", " + high + "]" + (c.wide ? "~" : " ") +
                 (c.placement_dominates ? "p" : " ") + " ";
        }
        t += "| " + (row.machine_speed ? padded_figure(row.machine_speed, 4, 0, 100) + "%" : "    -") + (row.slow ? "!" : "");
        if (!row.failure.empty())
            t += "  not measured: " + row.failure;
        t += "\n";
    }

    size_t penalties = 0;
    for (const size_row& row : r.rows)
        for (size_t k = 1; k < kernel_count; ++k)
            penalties += row.cells[k].penalty ? 1u : 0u;
    t += "\nmarks: ~ " + std::to_string(r.wide_penalties) + " of " + counted(penalties, "penalty", "penalties") +
         ": " + wide_rule_text() + "\n";
    t += "       p " + counted(r.placement_penalties, "penalty", "penalties") + ": " + placement_rule_text() +
         ": the figure depends on where the matrix lands in memory, a finding, not noise\n";
    t += "       ! " + std::to_string(r.slow_sizes.size()) + " of " + counted(r.rows.size(), "size", "sizes") + ": " +
         slow_rule_text() + "; " + counted(r.retried_sizes, "size", "sizes") + " measured again after a slow machine\n";
    t += "intervals: " + spread_text(r) + "\n";
    return t + write_explain_table(rep) + write_counters_table(rep) + rep.checked.line;
}
