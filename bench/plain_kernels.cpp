// Reference kernels written the plain way: descriptor fields read and i * cols + j formed at every
// step. Built with the benchmark's flags, they show what the tuned loop bookkeeping saves. Aligned
// to 64 bytes like the kernels, so that a ratio between the two compares loop forms, not where
// the linker put them (the plain_placement test checks that no inner loop crosses a line).
#include "plain_kernels.hpp"

[[gnu::aligned(64)]] int plain_row_sums(matrix_t mat, vector_t rsums)
{
    for (int64_t i = 0; i < mat.rows; ++i) {
        uint32_t sum = 0;
        for (int64_t j = 0; j < mat.cols; ++j)
            sum += static_cast<uint32_t>(mat.data[i * mat.cols + j]);
        rsums.data[i] = static_cast<int32_t>(sum);
    }
    return 0;
}

[[gnu::aligned(64)]] int plain_col_sums(matrix_t mat, vector_t csums)
{
    for (int64_t j = 0; j < mat.cols; ++j) {
        uint32_t sum = 0;
        for (int64_t i = 0; i < mat.rows; ++i)
            sum += static_cast<uint32_t>(mat.data[i * mat.cols + j]);
        csums.data[j] = static_cast<int32_t>(sum);
    }
    return 0;
}

[[gnu::aligned(64)]] int plain_opt_col_sums(matrix_t mat, vector_t csums)
{
    for (int64_t j = 0; j < csums.len; ++j)
        csums.data[j] = 0;
    for (int64_t i = 0; i < mat.rows; ++i)
        for (int64_t j = 0; j < mat.cols; ++j)
            csums.data[j] = static_cast<int32_t>(static_cast<uint32_t>(csums.data[j]) +
                                                 static_cast<uint32_t>(mat.data[i * mat.cols + j]));
    return 0;
}
