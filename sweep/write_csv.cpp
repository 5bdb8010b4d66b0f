/*
 * Builds the CSV text in one string: a heading, then one line for each kernel of each size, with
 * field turning an absent figure into an empty one.
 */
#include <cstdio>

#include "writers.hpp"

namespace {

std::string field(std::optional<double> v)
{
    if (!v)
        return "";
    char text[32];
    // Six significant digits: 1234567.8 becomes 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", *v);
    return text;
}

} // namespace

std::string write_csv(const sweep_rows& r)
{
    std::string csv = "rows,cols,working_set_bytes,fits_in,kernel,median_ns_per_element,min_ns_per_element,"
                      "max_ns_per_element,cv,rounds,calls_per_stretch,read_GBps,share_of_stream_limit,"
                      "penalty_vs_row_sums,penalty_ci_low,penalty_ci_high,machine_speed,attempts,noisy,validated,"
                      "partial\n";
    for (const size_row& row : r.rows) {
        for (size_t k = 0; k < kernel_count; ++k) {
            const kernel_cell& c = row.cells[k];
            const auto& ci = c.penalty_interval;
            // The order must match the heading above. Without a median the line stays, with 0
            // rounds and calls_per_stretch empty. A slow size says yes under noisy for each of its
            // kernels, and partial describes the whole sweep, so it is the same on each line.
            csv += std::to_string(row.g.rows) + "," + std::to_string(row.g.cols) + "," +
                   std::to_string(row.g.bytes()) + "," + row.fits_in + "," + kernel_table[k].name + "," +
                   field(c.median_ns) + "," + field(c.min_ns) + "," + field(c.max_ns) + "," + field(c.cv) + "," +
                   std::to_string(c.median_ns ? row.rounds : 0) + "," +
                   (c.median_ns ? std::to_string(c.calls_per_stretch) : "") + "," + field(c.gbps) + "," +
                   field(c.share) + "," + field(c.penalty) + "," + field(ci ? std::optional(ci->low) : std::nullopt) +
                   "," + field(ci ? std::optional(ci->high) : std::nullopt) + "," + field(row.machine_speed) + "," +
                   std::to_string(row.attempts) + "," + (c.noisy || row.slow ? "yes" : "no") + "," +
                   (row.validated ? "yes" : "no") + "," + (r.partial ? "yes" : "no") + "\n";
        }
    }
    return csv;
}
