// The three sum kernels the benchmark times. They read descriptors, allocate nothing and print
// only a size mismatch. Each is one plain scalar loop nest taking one element per inner step in
// the walk order that gives it its name; the loops keep their bookkeeping in locals so that the
// timings show the memory order rather than the loop overhead. Sums are taken in unsigned
// arithmetic, which wraps modulo 2^32, and stored back as the int32_t of the same bits.
//
// Placement: where a loop sits relative to the 64-byte lines of the code moves its time by up to
// 30 % on the machine this was measured on (row_sums straddling a line read in cache at 0.69 ns
// per element, unstraddled at 0.37 to 0.44). So each kernel is aligned to 64 bytes, which puts
// its loops at the same place relative to a line in every binary that links the library, and is
// written with its walk inside the size test and the report after it: laid out that way the inner
// loops fall inside the function's second 64-byte line. The kernels_placement test reads the
// built binaries and fails if a loop crosses a line or the kernels' code differs between them.

#include "matvec.hpp"

[[gnu::aligned(64)]] int row_sums(matrix_t mat, vector_t rsums)
{
    if (mat.rows == rsums.len) {
        const int32_t* elem = mat.data;
        const int64_t cols = mat.cols;
        int64_t row_start = 0;
        for (int64_t i = 0; i < mat.rows; ++i) {
            // Row i is the run of positions [row_start, row_end), read front to back.
            const int64_t row_end = row_start + cols;
            uint32_t sum = 0;
            for (int64_t p = row_start; p < row_end; ++p)
                sum += static_cast<uint32_t>(elem[p]);
            rsums.data[i] = static_cast<int32_t>(sum);
            row_start = row_end;
        }
        return 0;
    }
    std::printf("size mismatch: mat.rows %ld != rsums.len %ld\n", mat.rows, rsums.len);
    return 1;
}

[[gnu::aligned(64)]] int col_sums(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        const int32_t* elem = mat.data;
        const int64_t rows = mat.rows;
        const int64_t cols = mat.cols;
        for (int64_t j = 0; j < cols; ++j) {
            // Down column j, the position formed from i at every step: 7 instructions per
            // element. Timed beside the other forms at the same alignment (col_walk_bench, the
            // minimum of 15 rotated runs), this was the fastest at 2048, 4096 and 8000 on a side;
            // every form that steps the position by cols instead (5 instructions: a row counter,
            // a bound on the position, counting down, __restrict, a row pointer) took 16 to 28 %
            // longer, and so did a column pointer indexed by i * cols (6 instructions).
            uint32_t sum = 0;
            for (int64_t i = 0; i < rows; ++i)
                sum += static_cast<uint32_t>(elem[i * cols + j]);
            csums.data[j] = static_cast<int32_t>(sum);
        }
        return 0;
    }
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}

[[gnu::aligned(64)]] int opt_col_sums(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        // The running totals live in the vector; uint32_t may alias its int32_t elements.
        uint32_t* total = reinterpret_cast<uint32_t*>(csums.data);
        const int64_t cols = mat.cols;
        // With no column there is no row to step through either.
        const int64_t rows = cols > 0 ? mat.rows : 0;
        const int32_t* row = mat.data;
        for (int64_t j = 0; j < cols; ++j)
            total[j] = 0;
        for (int64_t i = 0; i < rows; ++i) {
            // Element (i, j) goes into total j at once, before the next element is read.
            for (int64_t j = 0; j < cols; ++j)
                total[j] += static_cast<uint32_t>(row[j]);
            row += cols;
        }
        return 0;
    }
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}
