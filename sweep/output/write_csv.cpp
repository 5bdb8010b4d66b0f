/*
 * Turns a finished report into one CSV text: a header line, then for each size one line per kernel
 * and, with --explain, one more per variant matrix. Header and rows are built by separate code, so
 * both must hold the same fields in the same order, and an optional group has to hang on the same
 * flag (explained, counted) in both. A figure that was not measured becomes an empty field rather
 * than a missing one, so that the columns after it do not shift.
 */
#include <cstdio>

#include "output/table_cells.hpp"
#include "output/writers.hpp"

namespace {

// With --explain, per size on each of its lines: the huge-page share and the four parts.
std::string explain_fields(const size_row& row, int64_t walked_cols)
{
    // Begins with a comma because it is appended to a row that already has its fixed fields.
    std::string f = "," + std::to_string(walked_cols) + "," + csv_number(row.huge_share);
    // The header loops over part_table too, which keeps the parts in the same order there. A part
    // without an interval still gives two empty fields for its bounds.
    for (const part_info& info : part_table) {
        const part& p = row.parts.*info.member;
        f += "," + csv_number(p.ns) + "," + csv_number(p.ci ? std::optional(p.ci->low) : std::nullopt) + "," +
             csv_number(p.ci ? std::optional(p.ci->high) : std::nullopt);
    }
    return f;
}

} // namespace

std::string write_csv(const report& rep)
{
    const sweep_rows& r = rep.rows;
    // A name added here needs its value at the same place in the row loop below. The last name has
    // no comma after it, since the optional groups bring their own in front.
    std::string csv = "rows,cols,working_set_bytes,fits_in,kernel,median_ns_per_element,min_ns_per_element,"
                      "max_ns_per_element,cv,rounds,calls_per_stretch,read_GBps,share_of_stream_limit,"
                      "penalty_vs_row_sums,penalty_ci_low,penalty_ci_high,machine_speed,attempts,noisy,validated,"
                      "partial,placements,placement_median_low,placement_median_high,within_placement_cv,wide,slow,"
                      "placement_dominates,cache_speed,memory_speed,fits_in_reported,level_latency_ns,"
                      "col_each_element,col_lines_kept,col_served_from,col_served_ns,misses_per_element,misses_in_flight,"
                      "reached_precision,limit,code_decides,code_copies,placement_spread_low,placement_spread_high";
    if (r.explained) {
        csv += ",walked_cols,huge_page_share";
        for (const part_info& info : part_table)
            for (const char* suffix : {"_ns", "_ci_low", "_ci_high"})
                csv += std::string(",") + info.field + suffix;
    }
    if (r.counted)
        for (const counter_event& e : cache_events)
            csv += std::string(",") + e.field + "_per_element";
    csv += "\n";
    for (const size_row& row : r.rows) {
        // The kernels, then with --explain col_sums on each variant matrix.
        const size_t walks = kernel_count + (r.explained ? variant_count : 0);
        // One index runs over both arrays: from kernel_count on it points into variants, so with 4
        // kernels k = 5 would be variants[1].
        for (size_t k = 0; k < walks; ++k) {
            const bool variant = k >= kernel_count;
            const kernel_cell& c = variant ? row.variants[k - kernel_count] : row.cells[k];
            const char* name = variant ? variant_table[k - kernel_count].name : kernel_table[k].name;
            const auto& ci = c.penalty_interval;
            // The median tells whether this kernel was measured at this size: without one, rounds
            // is written as 0, while the calls and the placements stay empty. Values read from row
            // instead of c, such as machine_speed, repeat on each line of the size.
            csv += std::to_string(row.g.rows) + "," + std::to_string(row.g.cols) + "," +
                   std::to_string(row.g.bytes()) + "," + row.fits_in + "," + name + "," +
                   csv_number(c.median_ns) + "," + csv_number(c.min_ns) + "," + csv_number(c.max_ns) + "," + csv_number(c.cv) + "," +
                   std::to_string(c.median_ns ? row.rounds : 0) + "," +
                   (c.median_ns ? std::to_string(c.calls_per_stretch) : "") + "," + csv_number(c.gbps) + "," +
                   csv_number(c.share) + "," + csv_number(c.penalty) + "," + csv_number(ci ? std::optional(ci->low) : std::nullopt) +
                   "," + csv_number(ci ? std::optional(ci->high) : std::nullopt) + "," + csv_number(row.machine_speed) + "," +
                   std::to_string(row.attempts) + "," + (c.noisy_or_slow ? "yes" : "no") + "," +
                   (row.validated ? "yes" : "no") + "," + (row.partial ? "yes" : "no");
            const auto& range = c.placement_range;
            csv += "," + (c.median_ns ? std::to_string(c.placements) : std::string()) + "," +
                   csv_number(range ? std::optional(range->low) : std::nullopt) + "," +
                   csv_number(range ? std::optional(range->high) : std::nullopt) + "," + csv_number(c.within_cv) + "," +
                   (c.wide ? "yes" : "no") + "," + (row.slow ? "yes" : "no") + "," +
                   (c.placement_dominates ? "yes" : "no") + "," + csv_number(row.cache_speed) + "," +
                   csv_number(row.memory_speed) + "," + row.fits_in_reported + "," + csv_number(row.level_ns) +
                   "," + row.col_element + "," + (row.col_lines_kept ? "yes" : "no") + "," + row.col_served_from + "," +
                   csv_number(row.col_served_ns) + "," + csv_number(row.misses_per_element) + "," + csv_number(row.misses_in_flight) +
                   "," + (row.reached ? "yes" : "no") + "," + row.limit + "," + (c.code_decides ? "yes" : "no") + "," +
                   std::to_string(row.code_copies);
            const auto& spread = c.placement_spread;
            csv += "," + csv_number(spread ? std::optional(spread->low) : std::nullopt) + "," +
                   csv_number(spread ? std::optional(spread->high) : std::nullopt);
            // The columns walked come from the cell and not from row.g, because the padded variant
            // walks a wider matrix than the size names.
            if (r.explained)
                csv += explain_fields(row, c.walked.cols);
            // Relies on c.counts holding its entries in the order of cache_events, which named
            // these columns in the header.
            if (r.counted)
                for (const std::optional<double>& v : c.counts)
                    csv += "," + csv_number(v);
            csv += "\n";
        }
    }
    return csv;
}
