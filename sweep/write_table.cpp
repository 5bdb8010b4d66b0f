/*
 * Lays out the sweep as text for reading: a heading about the machine, two lines of column titles,
 * one line per size and a summary of noise, followed by the explain and counters tables. The line
 * of a size is put together from small padded pieces, with figure printing a dash of the same
 * width where a value is absent.
 */
#include <cstdarg>
#include <cstdio>

#include "explain_writers.hpp"
#include "writers.hpp"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...)
{
    // One call gives at most 511 characters and vsnprintf cuts the rest, so text of open length,
    // such as a failure, is appended outside format.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// A figure in a field of width characters, or "-" there if it was not measured.
std::string figure(std::optional<double> v, int width, int decimals, double scale = 1)
{
    if (!v)
        return format("%*s", width, "-");
    // The scale turns fractions into percentages: 0.034 with width 5, one decimal and scale 100
    // prints as "  3.4".
    return format("%*.*f", width, decimals, *v * scale);
}

std::string size_text(grid g)
{
    return std::to_string(g.rows) + " x " + std::to_string(g.cols);
}

} // namespace

std::string write_table(const sweep_rows& r, const options& o, const machine& m)
{
    std::string t;
    // The first and last rows stand for the ends of the range, which relies on the rows being in
    // order of size.
    const std::string lo = r.rows.empty() ? "-" : format_bytes(r.rows.front().g.bytes());
    const std::string hi = r.rows.empty() ? "-" : format_bytes(r.rows.back().g.bytes());
    t += format("gridtally-sweep: %zu sizes, %s to %s, %d rounds of the three kernels; CPU %d%s", r.rows.size(),
                lo.c_str(), hi.c_str(), o.repetitions, m.cpu, m.pinned ? "" : " (not pinned)");
    // The heading line is still open here; both branches below begin with the newline that ends
    // it.
    for (const cache_level& c : m.caches)
        t += ", " + c.name() + " " + format_bytes(c.bytes);
    if (m.stream_bps > 0)
        t += format("\nstreaming read limit (one core, -O3 sum): %.2f GB/s = %.3f ns per element\n", m.stream_bps / 1e9,
                    m.stream_ns());
    else
        t += "\nstreaming read limit: not measured (no block for it could be had)\n";
    if (r.partial)
        t += format("interrupted: %zu of %zu sizes measured; the last may have fewer rounds\n", r.rows.size(),
                    r.planned_sizes);
    t += "\n";
    t += format("%-10s %-13s %-6s | %-15s %-15s %-15s | %-12s %-12s %-12s | %-24s %-24s | %s\n", "working",
                "rows x cols", "fits", "row_sums", "col_sums", "opt_col_sums", "row_sums", "col_sums",
                "opt_col_sums", "col_sums / row_sums", "opt_col_sums / row_sums", "machine");
    t += format("%-10s %-13s %-6s | %-15s %-15s %-15s | %-12s %-12s %-12s | %-24s %-24s | %s\n", "set", "", "in",
                "ns/elem   cv%", "ns/elem   cv%", "ns/elem   cv%", "GB/s limit%", "GB/s limit%", "GB/s limit%",
                "penalty [95% interval]", "penalty [95% interval]", "speed");
    for (const size_row& row : r.rows) {
        // The temporary strings live until the whole statement ends, so their c_str() pointers
        // hold during the call.
        t += format("%-10s %-13s %-6s |", format_bytes(row.g.bytes()).c_str(), size_text(row.g).c_str(),
                    row.fits_in.c_str());
        for (const kernel_cell& c : row.cells)
            t += " " + figure(c.median_ns, 7, 3) + " " + figure(c.cv, 5, 1, 100) + (c.noisy ? "*" : " ") + " ";
        t += "|";
        // The literal dash takes four characters, like a share of width 3 and its percent sign.
        for (const kernel_cell& c : row.cells)
            t += " " + figure(c.gbps, 6, 2) + " " + (c.share ? figure(c.share, 3, 0, 100) + "%" : "   -") + "  ";
        t += "|";
        // Starts at 1 because kernel 0 is the baseline, whose penalty would be 1.
        for (size_t k = 1; k < kernel_count; ++k) {
            const kernel_cell& c = row.cells[k];
            const std::string low = figure(c.penalty_interval ? std::optional(c.penalty_interval->low) : std::nullopt, 6, 2);
            const std::string high = figure(c.penalty_interval ? std::optional(c.penalty_interval->high) : std::nullopt, 6, 2);
            t += " " + figure(c.penalty, 7, 2) + " [" + low + ", " + high + "] ";
        }
        t += "| " + (row.machine_speed ? figure(row.machine_speed, 4, 0, 100) + "%" : "    -") + (row.slow ? "!" : "");
        if (!row.failure.empty())
            t += "  not measured: " + row.failure;
        t += "\n";
    }

    // The limits in this text and the next are fixed words, while the verdicts were reached when
    // the rows were made, so a change of limit there must be repeated here. The total counts the
    // cells of unmeasured sizes too.
    t += format("\nnoisy: %zu of %zu cells (* cv above 3 %% or a penalty interval beyond +-5 %%); "
                "%zu sizes measured again after a slow machine; ",
                r.noisy_cells, r.rows.size() * kernel_count, r.retried_sizes);
    size_t slow = 0;
    // Not the same as retried_sizes: a size measured again may have ended up fast enough.
    for (const size_row& row : r.rows)
        slow += row.slow ? 1 : 0;
    t += format("%zu sizes still measured while the machine ran more than 10 %% slow (!)\n", slow);
    return t + write_explain_table(r, m) + write_counters_table(r, m);
}
