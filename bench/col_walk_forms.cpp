// The column-walk forms that col_walk_bench times side by side, built with the kernels' flags and
// laid out as col_sums is: aligned to 64 bytes, the walk inside the size test and the report after
// it, so that each inner loop sits inside one 64-byte line at a fixed place (the col_walk_placement
// test checks it). Placement alone moves the time of one loop by up to 30 % on the machine these
// were measured on, so forms are only compared this way.
//
// No form steps a pointer down a column: after the last row it would point up to cols - 1
// elements past the end of the block, which is undefined.

#include "col_walk_forms.hpp"

[[gnu::aligned(64)]] int col_walk_row_counter(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        const int32_t* elem = mat.data;
        const int64_t rows = mat.rows;
        const int64_t cols = mat.cols;
        for (int64_t j = 0; j < cols; ++j) {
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
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}

[[gnu::aligned(64)]] int col_walk_position_bound(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        const int32_t* elem = mat.data;
        const int64_t cols = mat.cols;
        const int64_t size = mat.rows * cols;
        for (int64_t j = 0; j < cols; ++j) {
            uint32_t sum = 0;
            for (int64_t p = j; p < size + j; p += cols)
                sum += static_cast<uint32_t>(elem[p]);
            csums.data[j] = static_cast<int32_t>(sum);
        }
        return 0;
    }
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}

[[gnu::aligned(64)]] int col_walk_index_multiply(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        const int32_t* elem = mat.data;
        const int64_t rows = mat.rows;
        const int64_t cols = mat.cols;
        for (int64_t j = 0; j < cols; ++j) {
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

[[gnu::aligned(64)]] int col_walk_column_pointer(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        const int64_t rows = mat.rows;
        const int64_t cols = mat.cols;
        // Moved one element right per column; it ends one past the first row, inside the block.
        const int32_t* col = mat.data;
        for (int64_t j = 0; j < cols; ++j) {
            uint32_t sum = 0;
            for (int64_t i = 0; i < rows; ++i)
                sum += static_cast<uint32_t>(col[i * cols]);
            csums.data[j] = static_cast<int32_t>(sum);
            ++col;
        }
        return 0;
    }
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}

[[gnu::aligned(64)]] int col_walk_byte_offset(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        // uint32_t may alias the int32_t elements.
        const unsigned char* base = reinterpret_cast<const unsigned char*>(mat.data);
        const int64_t rows = mat.rows;
        const int64_t cols = mat.cols;
        const int64_t row_bytes = cols * int64_t{sizeof(int32_t)};
        for (int64_t j = 0; j < cols; ++j) {
            const unsigned char* col = base + j * int64_t{sizeof(int32_t)};
            uint32_t sum = 0;
            for (int64_t i = 0; i < rows; ++i)
                sum += *reinterpret_cast<const uint32_t*>(col + i * row_bytes);
            csums.data[j] = static_cast<int32_t>(sum);
        }
        return 0;
    }
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}

[[gnu::aligned(64)]] int col_walk_count_down(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        const int32_t* elem = mat.data;
        const int64_t rows = mat.rows;
        const int64_t cols = mat.cols;
        for (int64_t j = 0; j < cols; ++j) {
            uint32_t sum = 0;
            int64_t p = j;
            for (int64_t left = rows; left > 0; --left) {
                sum += static_cast<uint32_t>(elem[p]);
                p += cols;
            }
            csums.data[j] = static_cast<int32_t>(sum);
        }
        return 0;
    }
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}

[[gnu::aligned(64)]] int col_walk_restrict(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        const int32_t* __restrict elem = mat.data;
        int32_t* __restrict out = csums.data;
        const int64_t rows = mat.rows;
        const int64_t cols = mat.cols;
        for (int64_t j = 0; j < cols; ++j) {
            uint32_t sum = 0;
            int64_t p = j;
            for (int64_t i = 0; i < rows; ++i) {
                sum += static_cast<uint32_t>(elem[p]);
                p += cols;
            }
            out[j] = static_cast<int32_t>(sum);
        }
        return 0;
    }
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}

[[gnu::aligned(64)]] int col_walk_row_offset(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        const int32_t* elem = mat.data;
        const int64_t rows = mat.rows;
        const int64_t cols = mat.cols;
        for (int64_t j = 0; j < cols; ++j) {
            uint32_t sum = 0;
            int64_t row_start = 0;
            for (int64_t i = 0; i < rows; ++i) {
                sum += static_cast<uint32_t>(elem[row_start + j]);
                row_start += cols;
            }
            csums.data[j] = static_cast<int32_t>(sum);
        }
        return 0;
    }
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}

[[gnu::aligned(64)]] int col_walk_row_pointer(matrix_t mat, vector_t csums)
{
    if (mat.cols == csums.len) {
        const int32_t* elem = mat.data;
        const int64_t rows = mat.rows;
        const int64_t cols = mat.cols;
        for (int64_t j = 0; j < cols; ++j) {
            uint32_t sum = 0;
            // After the last row the pointer is one past the block's end, which is allowed.
            const int32_t* row = elem;
            for (int64_t i = 0; i < rows; ++i) {
                sum += static_cast<uint32_t>(row[j]);
                row += cols;
            }
            csums.data[j] = static_cast<int32_t>(sum);
        }
        return 0;
    }
    std::printf("size mismatch: mat.cols %ld != csums.len %ld\n", mat.cols, csums.len);
    return 1;
}
