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

// Text files. The input form is a whitespace-separated sequence of decimal integers: a header
// (the element count of a vector; the row count, then the column count, of a matrix) and then
// the elements in storage order, each read as "%ld" and "%d" read one. Anything after the last
// element is never read. On success the reader hands over a new block in *vec_ref or *mat_ref,
// all fields at once, and the caller releases it; on failure it returns 1 and leaves the
// descriptor as it was, after one line: the perror form on standard error for a file that
// cannot be opened, the init message on standard output for a refused count, and
// "FILE: expected ..." on standard error for text that is no number, a number outside its
// type's range, a file that ends early, or a header that claims more elements than the file
// can hold. The file is closed before the reader returns.
int vector_read_from_file(char* fname, vector_t* vec_ref);
int matrix_read_from_file(char* fname, matrix_t* mat_ref);

// Print the display form to a stream the caller holds open (and keeps: no flush, no close):
// "%ld x 1 vector", then "%4ld: %4d" per element; "%ld x %ld matrix", then per row "%4ld: "
// and "%4d " per element. A count of 0 or less prints the header line alone.
void vector_write(FILE* file, vector_t vec);
void matrix_write(FILE* file, matrix_t mat);

// Sum kernels: each checks that the vector has one element per sum (rows for row_sums, cols for
// the column kernels), printing a size-mismatch line and returning 1 without touching the vector
// if not, and otherwise overwrites every element of the vector with its sum. Sums wrap modulo
// 2^32. col_sums walks down each column; opt_col_sums reads the matrix in storage order and keeps
// its running totals in the vector itself. Both leave identical vectors.
int row_sums(matrix_t mat, vector_t rsums);
int col_sums(matrix_t mat, vector_t csums);
int opt_col_sums(matrix_t mat, vector_t csums);

#endif
