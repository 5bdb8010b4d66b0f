// Test-only kernels that give exactly the sums of row_sums, col_sums and opt_col_sums by the other
// walk order, so that the walk-order test can be seen to tell them apart from the real ones.
#ifndef GRIDTALLY_TESTS_WRONG_WALK_ORDERS_HPP
#define GRIDTALLY_TESTS_WRONG_WALK_ORDERS_HPP

#include "matvec.hpp"

int row_sums_by_columns(matrix_t mat, vector_t rsums);     // down each column, a total per row
int col_sums_in_storage_order(matrix_t mat, vector_t csums); // front to back, a total per column
int opt_col_sums_by_columns(matrix_t mat, vector_t csums);   // down each column, as col_sums walks

#endif
