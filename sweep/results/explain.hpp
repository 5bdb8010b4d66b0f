// --explain: the column walk run on two other matrices beside the three kernels, and the
// arithmetic that splits its cost per element into parts. Each part is a difference taken inside
// one round, so that it is paired like the penalties: the median over rounds of the round's own
// difference, with the distribution-free 95 % interval of that median.
#ifndef GRIDTALLY_SWEEP_RESULTS_EXPLAIN_HPP
#define GRIDTALLY_SWEEP_RESULTS_EXPLAIN_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "base/sizes.hpp"
#include "base/statistics.hpp"
#include "kernel_table.hpp"

// One part of the column walk's cost, ns per element, with its interval; nothing if not measured.
struct part {
    std::optional<double> ns;
    std::optional<interval> ci;
};

// The column walk's ns per element as four parts:
//   storage_order: what reading the elements costs at all, row_sums' ns per element;
//   pages: col_sums less col_sums on 2 MiB pages, the cost of the 4 KiB pages (TLB misses, page walks);
//   sets: col_sums less col_sums on the padded rows, the cost of rows that fall into the same cache sets;
//   lines: what is left, col_sums less the three others, the cost of using one element of each 64-byte line.
struct decomposition {
    part storage_order;
    part pages;
    part sets;
    part lines;
};

// Each part as every output names and draws it, in the order the table and the files list them.
struct part_info {
    part decomposition::*member;
    const char* heading;    // the table's column: "storage order"
    const char* field;      // the CSV and JSON names' stem: "storage_order" (storage_order_ns, ..._ci_low, ..._ci_high)
    const char* plot_title; // in the picture's key
    const char* colour;     // its layer in the picture
    int stack;              // the layer from the bottom of a size's bar up, from 0
};
inline constexpr size_t part_count = 4;
inline constexpr part_info part_table[part_count] = {
    {&decomposition::storage_order, "storage order", "storage_order", "storage order (row_sums)", "#4c72b0", 0},
    {&decomposition::pages, "pages", "page_part", "4 KiB pages (col_sums - 2 MiB pages)", "#c44e52", 3},
    {&decomposition::sets, "sets", "set_part", "cache sets (col_sums - padded rows)", "#55a868", 2},
    {&decomposition::lines, "cache lines (rest)", "line_part", "cache lines (the rest)", "#dd8452", 1},
};

// One round's ns per element: row_sums, col_sums, and col_sums on each variant (per element of
// the matrix it read; nothing where the variant was not measured).
struct round_ns {
    double row;
    double col;
    std::optional<double> pages;
    std::optional<double> sets;
    size_t placement = 0; // the placement the round ran on
};

// The median of the values and its 95 % interval, formed from the placements' medians when the
// rounds ran on more than one (placement[i] is value i's); nothing for no value.
part paired_part(const std::vector<double>& per_round, const std::vector<size_t>& placement = {});

// The parts from the rounds. A part needs its variant in every round; the rest needs both.
decomposition decompose(const std::vector<round_ns>& rounds);

#endif
