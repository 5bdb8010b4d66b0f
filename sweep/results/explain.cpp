/*
 * Splits the column walk's cost into parts by subtracting within each round and only then taking
 * medians, so the parts' medians need not add up to the walk's own.
 */
#include "results/explain.hpp"

part paired_part(const std::vector<double>& per_round, const std::vector<size_t>& placement)
{
    return part{median(per_round), centre_interval(per_round, placement, false).ci};
}

decomposition decompose(const std::vector<round_ns>& rounds)
{
    decomposition d;
    if (rounds.empty())
        return d;
    std::vector<double> row;
    std::vector<double> pages;
    std::vector<double> sets;
    std::vector<double> lines;
    std::vector<size_t> placement;
    bool all_pages = true;
    bool all_sets = true;
    for (const round_ns& r : rounds) {
        row.push_back(r.row);
        placement.push_back(r.placement);
        all_pages = all_pages && r.pages.has_value();
        all_sets = all_sets && r.sets.has_value();
        if (r.pages)
            pages.push_back(r.col - *r.pages);
        if (r.sets)
            sets.push_back(r.col - *r.sets);
        // With row 1, col 10, pages 7 and sets 6, the parts are 1, 3 and 4, and the rest is 7 + 6
        // - 10 - 1 = 2.
        if (r.pages && r.sets) // col - row - (col - pages) - (col - sets)
            lines.push_back(*r.pages + *r.sets - r.col - r.row);
    }
    d.storage_order = paired_part(row, placement);
    // One round without the variant would leave these values out of step with placement.
    if (all_pages)
        d.pages = paired_part(pages, placement);
    if (all_sets)
        d.sets = paired_part(sets, placement);
    if (all_pages && all_sets)
        d.lines = paired_part(lines, placement);
    return d;
}
