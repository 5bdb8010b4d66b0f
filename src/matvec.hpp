// matvec: descriptors for a row-major matrix and a vector of 32-bit integers, the operations that
// set up, fill, release, read and print them, and the three sum kernels of the benchmark.
// Plain records and free functions at global scope, so any program can include this and link.
#ifndef GRIDTALLY_MATVEC_HPP
#define GRIDTALLY_MATVEC_HPP

#include <cstdint>
#include <cstdio>

// The messages print counts with "%ld"; that is int64_t only where long is 64 bits wide.
static_assert(sizeof(long) == sizeof(int64_t), "matvec needs an LP64 platform (Linux x86-64)");

// A rows x cols matrix stored row-major in one block: element (i, j) is data[i * cols + j].
struct matrix_t {
    int64_t rows;
    int64_t cols;
    int32_t* data;
};

// A vector of len elements in one block.
struct vector_t {
    int64_t len;
    int32_t* data;
};

// Descriptor states: unset (fields mean nothing), live (after a successful init: counts >= 1 and
// data owns a block of exactly that many elements), released (counts read -1; data must not be
// used). Every operation that can fail returns 0 for success and 1 for failure.

// Gives *vec a new, uncleared block of len elements. A len of 0 or less, a byte count beyond
// 64 bits or a heap that refuses the block prints one line on standard output and returns 1;
// *vec is then left exactly as it was and must not be released.
int vector_init(vector_t* vec, int64_t len);

// As vector_init, for a block of rows x cols elements; refuses rows or cols of 0 or less.
int matrix_init(matrix_t* mat, int64_t rows, int64_t cols);

// Returns a live descriptor's block to the heap and marks the descriptor released (counts -1,
// data left as it was). Call exactly once per successful init.
void vector_free_data(vector_t* vec);
void matrix_free_data(matrix_t* mat);

// Store each element's own storage position, modulo 2^32, into the block the copy refers to.
// A count of 0 or less writes nothing.
void vector_fill_sequential(vector_t vec);
void matrix_fill_sequential(matrix_t mat);

// Sum kernels: each checks that the vector has one element per sum (rows for row_sums, cols for
// the column kernels), printing a size-mismatch line and returning 1 without touching the vector
// if not, and otherwise overwrites every element of the vector with its sum. Sums wrap modulo
// 2^32. col_sums walks down each column; opt_col_sums reads the matrix in storage order and keeps
// its running totals in the vector itself. Both leave identical vectors.
int row_sums(matrix_t mat, vector_t rsums);
int col_sums(matrix_t mat, vector_t csums);
int opt_col_sums(matrix_t mat, vector_t csums);

#endif
