/*
 * Checks how the matrix and vector helpers set up, fill and release heap blocks of int32_t. One
 * parameterized test feeds bad or oversized counts to the init functions and compares the status,
 * the printed line and the descriptor with what is expected. The plain tests follow a descriptor
 * from init through fill to release, while the fill tests wrap local arrays in descriptors and so
 * need neither init nor release.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "matvec.hpp"

namespace {

// Marks a descriptor's fields so that a test can see whether anything wrote them.
int32_t sentinel_block[4] = {101, 102, 103, 104};
// Differs from every count in the table below, so an init that stored its arguments before
// refusing them would show up.
constexpr int64_t sentinel_count = 77;

struct refusal {
    // Becomes the last part of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* what;
    bool matrix;
    int64_t a; // len, or rows
    // Ignored when matrix is false; the vector rows pass 0.
    int64_t b; // cols
    // Compared with the whole captured output, so the trailing newline counts and a second line
    // would fail the test.
    std::string message;
};

class InitRefusal : public testing::TestWithParam<refusal> {};

TEST_P(InitRefusal, PrintsOneLineAndLeavesDescriptorUntouched)
{
    const refusal& c = GetParam();
    testing::internal::CaptureStdout();
    int status;
    if (c.matrix) {
        matrix_t mat{sentinel_count, sentinel_count, sentinel_block};
        status = matrix_init(&mat, c.a, c.b);
        EXPECT_EQ(mat.rows, sentinel_count);
        EXPECT_EQ(mat.cols, sentinel_count);
        EXPECT_EQ(mat.data, sentinel_block);
    } else {
        vector_t vec{sentinel_count, sentinel_block};
        status = vector_init(&vec, c.a);
        EXPECT_EQ(vec.len, sentinel_count);
        EXPECT_EQ(vec.data, sentinel_block);
    }
    // Reading the output also ends the capture. The checks above are EXPECT, which carry on after
    // a failure, so this point is reached and the next case can start its own capture.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(status, 1);
}

constexpr int64_t int64_max = INT64_MAX;
// With 4-byte elements, 2^62 of them take 2^64 bytes, which wraps to 0 in 64 bits; one element
// fewer takes 2^64 - 4, which still fits unsigned.
constexpr int64_t two_62 = int64_t{1} << 62;

// The products wrap in different ways: int64_max squared leaves 1, and 2^32 * (2^32 + 1) leaves
// 2^32, a positive count that a check for zero or negative results would let through.
INSTANTIATE_TEST_SUITE_P(
    Counts, InitRefusal,
    testing::Values(
        refusal{"vector_zero", false, 0, 0, "Invalid length: 0\n"},
        refusal{"vector_negative", false, -3, 0, "Invalid length: -3\n"},
        refusal{"vector_min", false, INT64_MIN, 0, "Invalid length: -9223372036854775808\n"},
        refusal{"matrix_both_zero", true, 0, 0, "Invalid rows or cols: 0 0\n"},
        refusal{"matrix_cols_negative", true, 5, -2, "Invalid rows or cols: 5 -2\n"},
        refusal{"matrix_rows_negative", true, -1, 7, "Invalid rows or cols: -1 7\n"},
        // Byte counts that fit 64 bits but that no heap supplies.
        refusal{"matrix_out_of_memory", true, 2147483647, 2147483647,
                "Cannot allocate 2147483647 x 2147483647 matrix: out of memory\n"},
        refusal{"vector_out_of_memory", false, two_62 - 1, 0,
                "Cannot allocate 4611686018427387903 x 1 vector: out of memory\n"},
        // Byte counts beyond 64 bits, where a wrapped product could look small.
        refusal{"vector_bytes_overflow", false, two_62, 0,
                "Cannot allocate 4611686018427387904 x 1 vector: size exceeds 64 bits\n"},
        refusal{"matrix_bytes_overflow", true, two_62, 4,
                "Cannot allocate 4611686018427387904 x 4 matrix: size exceeds 64 bits\n"},
        refusal{"matrix_count_overflow", true, int64_max, int64_max,
                "Cannot allocate 9223372036854775807 x 9223372036854775807 matrix: size "
                "exceeds 64 bits\n"},
        refusal{"matrix_product_wraps_to_small", true, int64_t{1} << 32, (int64_t{1} << 32) + 1,
                "Cannot allocate 4294967296 x 4294967297 matrix: size exceeds 64 bits\n"}),
    [](const testing::TestParamInfo<refusal>& param) { return param.param.what; });

// Copies the range into a vector so that EXPECT_EQ compares whole contents; data must hold at
// least count elements.
std::vector<int32_t> elements(const int32_t* data, int64_t count)
{
    return std::vector<int32_t>(data, data + count);
}

TEST(MatrixInit, SetsCountsAndFillsRowMajor)
{
    matrix_t mat;
    testing::internal::CaptureStdout();
    ASSERT_EQ(matrix_init(&mat, 4, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(mat.rows, 4);
    EXPECT_EQ(mat.cols, 3);
    matrix_fill_sequential(mat);
    EXPECT_EQ(elements(mat.data, 12), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Row 2, column 1 lies at 2 * 3 + 1 = 7, and the sequential fill makes each value equal its
    // index.
    EXPECT_EQ(mat.data[2 * mat.cols + 1], 7);
    EXPECT_EQ(mat.data[3 * mat.cols + 2], 11);
    matrix_free_data(&mat);
}

TEST(MatrixInit, SmallestMatrixHasOneElement)
{
    matrix_t mat;
    ASSERT_EQ(matrix_init(&mat, 1, 1), 0);
    matrix_fill_sequential(mat);
    EXPECT_EQ(mat.data[0], 0);
    matrix_free_data(&mat);
}

TEST(VectorInit, SetsLengthAndFills)
{
    vector_t vec;
    ASSERT_EQ(vector_init(&vec, 5), 0);
    EXPECT_EQ(vec.len, 5);
    vector_fill_sequential(vec);
    EXPECT_EQ(elements(vec.data, 5), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    vector_free_data(&vec);
}

TEST(Release, MarksCountsAndKeepsAddress)
{
    vector_t vec;
    ASSERT_EQ(vector_init(&vec, 1), 0);
    // Saved before the release, to compare the address afterwards without reading the freed block.
    int32_t* const vec_block = vec.data;
    vector_free_data(&vec);
    EXPECT_EQ(vec.len, -1);
    EXPECT_EQ(vec.data, vec_block);

    matrix_t mat;
    ASSERT_EQ(matrix_init(&mat, 2, 3), 0);
    int32_t* const mat_block = mat.data;
    matrix_free_data(&mat);
    EXPECT_EQ(mat.rows, -1);
    EXPECT_EQ(mat.cols, -1);
    EXPECT_EQ(mat.data, mat_block);
}

// Fills given counts of 0 or less write nothing, however the other count reads.
TEST(Fill, NonPositiveCountsWriteNothing)
{
    // None of these values occurs in a sequential fill of four elements (0 to 3), so a single
    // write would show.
    int32_t block[4] = {101, 102, 103, 104};
    const std::vector<int32_t> before = elements(block, 4);
    testing::internal::CaptureStdout();
    vector_fill_sequential(vector_t{-1, block});
    vector_fill_sequential(vector_t{0, block});
    // The product of -1 and -1 is 1, so a fill that tested only rows * cols would write one
    // element here.
    matrix_fill_sequential(matrix_t{-1, -1, block});
    matrix_fill_sequential(matrix_t{2, -2, block});
    matrix_fill_sequential(matrix_t{-2, 2, block});
    matrix_fill_sequential(matrix_t{0, 4, block});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(elements(block, 4), before);
}

TEST(Fill, OverwritesEarlierContents)
{
    // A sequential fill yields no -5, so an element that was skipped would stand out.
    int32_t block[6] = {-5, -5, -5, -5, -5, -5};
    matrix_fill_sequential(matrix_t{2, 3, block});
    EXPECT_EQ(elements(block, 6), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    vector_fill_sequential(vector_t{6, block});
    EXPECT_EQ(elements(block, 6), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
}

} // namespace
