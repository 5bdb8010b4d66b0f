/*
 * Sums a matrix stored row after row into the caller's vector, by rows or by columns. Each
 * function returns 1 before writing anything if the vector's length is not the number of sums, and
 * 0 once they are all written. Adding is done in uint32_t, where overflow wraps instead of being
 * undefined as it is for signed integers.
 */
#include "wrong_walk_orders.hpp"

int row_sums_by_columns(matrix_t mat, vector_t rsums)
{
    if (mat.rows != rsums.len)
        return 1;
    auto* total = reinterpret_cast<uint32_t*>(rsums.data);
    // Each total grows a little with every column, so it must start from 0 whatever the caller
    // left there.
    for (int64_t i = 0; i < mat.rows; ++i)
        total[i] = 0;
    for (int64_t j = 0; j < mat.cols; ++j)
        for (int64_t i = 0; i < mat.rows; ++i)
            total[i] += static_cast<uint32_t>(mat.data[i * mat.cols + j]);
    return 0;
}

int col_sums_in_storage_order(matrix_t mat, vector_t csums)
{
    if (mat.cols != csums.len)
        return 1;
    auto* total = reinterpret_cast<uint32_t*>(csums.data);
    for (int64_t j = 0; j < mat.cols; ++j)
        total[j] = 0;
    for (int64_t i = 0; i < mat.rows; ++i)
        for (int64_t j = 0; j < mat.cols; ++j)
            total[j] += static_cast<uint32_t>(mat.data[i * mat.cols + j]);
    return 0;
}

int opt_col_sums_by_columns(matrix_t mat, vector_t csums)
{
    if (mat.cols != csums.len)
        return 1;
    for (int64_t j = 0; j < mat.cols; ++j) {
        // One column is finished before the next begins, so a local sum is enough and each output
        // element is written once, with no clearing first.
        uint32_t sum = 0;
        for (int64_t i = 0; i < mat.rows; ++i)
            sum += static_cast<uint32_t>(mat.data[i * mat.cols + j]);
        csums.data[j] = static_cast<int32_t>(sum);
    }
    return 0;
}
