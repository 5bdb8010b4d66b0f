// Closed-form sums of a rows x cols matrix filled 0, 1, 2, ... in storage order, reduced to
// 32 bits the way the kernels' wrapping additions reduce them.
#ifndef GRIDTALLY_COMMON_SEQUENTIAL_SUMS_HPP
#define GRIDTALLY_COMMON_SEQUENTIAL_SUMS_HPP

#include <cstdint>

// 0 + 1 + ... + (n - 1), modulo 2^64 (so also modulo 2^32).
inline uint64_t triangle(uint64_t n)
{
    return n % 2 == 0 ? n / 2 * (n - 1) : (n - 1) / 2 * n;
}

// Row i holds i*cols + j for j in [0, cols).
inline int32_t sequential_row_sum(int64_t cols, int64_t i)
{
    const auto c = static_cast<uint64_t>(cols);
    return static_cast<int32_t>(static_cast<uint32_t>(c * c * static_cast<uint64_t>(i) + triangle(c)));
}

// Column j holds i*cols + j for i in [0, rows).
inline int32_t sequential_col_sum(int64_t rows, int64_t cols, int64_t j)
{
    const auto r = static_cast<uint64_t>(rows);
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(cols) * triangle(r) + r * static_cast<uint64_t>(j)));
}

#endif
