#ifndef GRIDTALLY_BENCH_PLAIN_KERNELS_HPP
#define GRIDTALLY_BENCH_PLAIN_KERNELS_HPP

#include "matvec.hpp"

// The three walks of row_sums, col_sums and opt_col_sums, without the size check.
int plain_row_sums(matrix_t mat, vector_t rsums);
int plain_col_sums(matrix_t mat, vector_t csums);
int plain_opt_col_sums(matrix_t mat, vector_t csums);

#endif
