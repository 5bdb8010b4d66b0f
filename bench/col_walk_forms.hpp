#ifndef GRIDTALLY_BENCH_COL_WALK_FORMS_HPP
#define GRIDTALLY_BENCH_COL_WALK_FORMS_HPP

#include "matvec.hpp"

// Ways of writing the column walk of col_sums, timed side by side by col_walk_bench. Each gives
// exactly the sums of col_sums, taking one element per inner step down each column, columns in
// increasing order; each checks the sizes and reports a mismatch as col_sums does.

// p = i * cols + j kept by adding cols, the walk ended by a row counter.
int col_walk_row_counter(matrix_t mat, vector_t csums);
// The same p, the walk ended by the bound rows * cols + j on p (no row counter).
int col_walk_position_bound(matrix_t mat, vector_t csums);
// elem[i * cols + j], both counts in locals: the position formed from the row index each step.
int col_walk_index_multiply(matrix_t mat, vector_t csums);
// A pointer to the top of column j, moved right once per column, indexed by i * cols.
int col_walk_column_pointer(matrix_t mat, vector_t csums);
// i * cols formed in bytes and added to a byte pointer to the top of column j.
int col_walk_byte_offset(matrix_t mat, vector_t csums);
// The row counter counting down from rows to 0 instead of up.
int col_walk_count_down(matrix_t mat, vector_t csums);
// The row-counter form with __restrict on the matrix and the vector storage.
int col_walk_restrict(matrix_t mat, vector_t csums);
// i * cols kept by adding cols, j added to it at each step.
int col_walk_row_offset(matrix_t mat, vector_t csums);
// A pointer to the start of row i, advanced by cols, indexed by j.
int col_walk_row_pointer(matrix_t mat, vector_t csums);

#endif
