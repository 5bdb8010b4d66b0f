// The three sum kernels as one table, shared by the sweep, the micro-benchmarks and the tests, so
// that nothing lists them or counts them by hand.
#ifndef GRIDTALLY_COMMON_KERNEL_TABLE_HPP
#define GRIDTALLY_COMMON_KERNEL_TABLE_HPP

#include <cstddef>
#include <iterator>

#include "matvec.hpp"

using kernel_fn = int (*)(matrix_t, vector_t);

struct kernel_info {
    const char* name;
    kernel_fn fn;
    bool by_column; // one sum per column (the vector has cols elements), else one per row
};

// row_sums comes first: it is the base of every penalty.
inline constexpr kernel_info kernel_table[] = {
    {"row_sums", row_sums, false},
    {"col_sums", col_sums, true},
    {"opt_col_sums", opt_col_sums, true},
};
inline constexpr std::size_t kernel_count = std::size(kernel_table);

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

#endif
