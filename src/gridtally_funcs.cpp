// The three sum kernels the benchmark times. They read descriptors, allocate nothing and print
// only a size mismatch. Each is one plain scalar loop nest taking one element per inner step in
// the walk order that gives it its name; the loops keep their bookkeeping in locals so that the
// timings show the memory order rather than the loop overhead. Sums are taken in unsigned
// arithmetic, which wraps modulo 2^32, and stored back as the int32_t of the same bits.

#include "matvec.hpp"

int row_sums(matrix_t mat, vector_t rsums)
{
    if (mat.rows != rsums.len) {
        std::printf("size mismatch: mat.rows %ld != rsums.len %ld\n", mat.rows, rsums.len);
        return 1;
    }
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

int col_sums(matrix_t mat, vector_t csums)
{
    if (mat.cols != csums.len) {
        std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
        return 1;
    }
    const int32_t* elem = mat.data;
    const int64_t rows = mat.rows;
    const int64_t cols = mat.cols;
    for (int64_t j = 0; j < cols; ++j) {
        // Down column j: row i's element sits at position p = i * cols + j, reached by adding cols
        // once per row. The row counter, not a bound on p, ends the walk: the bound gives a loop
        // one instruction shorter that measured slower on large matrices.
        uint32_t sum = 0;
        int64_t p = j;
        for (int64_t i = 0; i < rows; ++i) {
            sum += static_cast<uint32_t>(elem[p]);
            p += cols;
        }
        csums.data[j] = static_cast<int32_t>(sum);
    }
    return 0;
}

int opt_col_sums(matrix_t mat, vector_t csums)
{
    if (mat.cols != csums.len) {
        std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
        return 1;
    }
    // The running totals live in the vector; uint32_t may alias its int32_t elements.
    uint32_t* total = reinterpret_cast<uint32_t*>(csums.data);
    const int64_t cols = mat.cols;
    for (int64_t j = 0; j < cols; ++j)
        total[j] = 0;
    // With no column there is no row to step through either.
    const int64_t rows = cols > 0 ? mat.rows : 0;
    const int32_t* row = mat.data;
    for (int64_t i = 0; i < rows; ++i) {
        // Element (i, j) goes into total j at once, before the next element is read.
        for (int64_t j = 0; j < cols; ++j)
            total[j] += static_cast<uint32_t>(row[j]);
        row += cols;
    }
    return 0;
}
