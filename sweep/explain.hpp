// --explain: the column walk run on two other matrices beside the three kernels, and the
// arithmetic that splits its cost per element into parts. Each part is a difference taken inside
// one round, so that it is paired like the penalties: the median over rounds of the round's own
// difference, with the distribution-free 95 % interval of that median.
#ifndef GRIDTALLY_SWEEP_EXPLAIN_HPP
#define GRIDTALLY_SWEEP_EXPLAIN_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "figures.hpp"
#include "kernel_table.hpp"
#include "sweep_plan.hpp"

// Where a kernel sits in kernel_table, found by name so that nothing counts positions by hand.
constexpr size_t kernel_index(const char* name)
{
    for (size_t k = 0; k < kernel_count; ++k) {
        const char* a = kernel_table[k].name;
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b)
            return k;
    }
    return kernel_count;
}
inline constexpr size_t row_sums_index = kernel_index("row_sums");
inline constexpr size_t col_sums_index = kernel_index("col_sums");
static_assert(row_sums_index == 0 && col_sums_index < kernel_count);

// The matrices the library's col_sums also walks with --explain. The padded matrix is a real
// rows x (cols + 16) matrix, summed whole; its figures are per element of that matrix, so that
// both walks are compared per element read, down columns of the same length whose stride is one
// 64-byte line longer.
struct variant_info {
    const char* name; // as the CSV and the JSON name the walk
    const char* what;
};
inline constexpr variant_info variant_table[] = {
    {"col_sums_huge_pages", "the same matrix in a block on 2 MiB pages"},
    {"col_sums_padded", "the same rows with 16 more columns (one 64-byte line)"},
};
inline constexpr size_t variant_count = std::size(variant_table);
inline constexpr size_t pages_variant = 0;
inline constexpr size_t sets_variant = 1;
inline constexpr int64_t padding_cols = 16;

// The matrix a variant's walk reads at size g.
grid variant_grid(size_t variant, grid g);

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

// One round's ns per element: row_sums, col_sums, and col_sums on each variant (per element of
// the matrix it read; nothing where the variant was not measured).
struct round_ns {
    double row;
    double col;
    std::optional<double> pages;
    std::optional<double> sets;
};

// The median of the values and its 95 % interval; nothing for no value.
part paired_part(const std::vector<double>& per_round);

// The parts from the rounds. A part needs its variant in every round; the rest needs both.
decomposition decompose(const std::vector<round_ns>& rounds);

#endif
