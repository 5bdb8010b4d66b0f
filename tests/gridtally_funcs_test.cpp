#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "matvec.hpp"
#include "sequential_sums.hpp"

namespace {

using kernel_fn = int (*)(matrix_t, vector_t);

struct kernel {
    const char* name;
    kernel_fn fn;
    bool by_column; // the vector holds one sum per column
};

const kernel kernels[] = {
    {"row_sums", row_sums, false},
    {"col_sums", col_sums, true},
    {"opt_col_sums", opt_col_sums, true},
};

void PrintTo(const kernel& k, std::ostream* os)
{
    *os << k.name;
}

std::string kernel_name(const testing::TestParamInfo<kernel>& info)
{
    return info.param.name;
}

// Runs a kernel on a descriptor pair whose vector storage is `out`, capturing what it prints.
struct run_result {
    int status;
    std::string printed;
};

run_result run(kernel_fn fn, matrix_t mat, std::vector<int32_t>& out)
{
    testing::internal::CaptureStdout();
    const int status = fn(mat, vector_t{static_cast<int64_t>(out.size()), out.data()});
    return {status, testing::internal::GetCapturedStdout()};
}

class Kernel : public testing::TestWithParam<kernel> {};

TEST_P(Kernel, SumsTheFourByThreeExample)
{
    std::vector<int32_t> m{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const kernel& k = GetParam();
    // Earlier contents of the vector, here what the driver hands over, never reach a result.
    std::vector<int32_t> out = k.by_column ? std::vector<int32_t>{0, 1, 2}
                                           : std::vector<int32_t>{0, 1, 2, 3};
    const run_result r = run(k.fn, matrix_t{4, 3, m.data()}, out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.printed, "");
    const std::vector<int32_t> expected =
        k.by_column ? std::vector<int32_t>{18, 22, 26} : std::vector<int32_t>{3, 12, 21, 30};
    EXPECT_EQ(out, expected);
}

TEST_P(Kernel, SumsOneByOne)
{
    int32_t m = 0;
    std::vector<int32_t> out{55};
    EXPECT_EQ(run(GetParam().fn, matrix_t{1, 1, &m}, out).status, 0);
    EXPECT_EQ(out, std::vector<int32_t>{0});
}

TEST_P(Kernel, RefusesVectorOfWrongLengthWithoutTouchingIt)
{
    std::vector<int32_t> m(12, 1);
    const kernel& k = GetParam();
    // One too short and one too long: only exact equality passes.
    for (const int64_t len : {int64_t{2}, int64_t{4}, int64_t{5}}) {
        const int64_t wanted = k.by_column ? 3 : 4;
        if (len == wanted)
            continue;
        std::vector<int32_t> out(static_cast<size_t>(len), -9);
        const run_result r = run(k.fn, matrix_t{4, 3, m.data()}, out);
        EXPECT_EQ(r.status, 1);
        const std::string expected =
            k.by_column ? "size mismatch: mat.cols 3 != csums.len " + std::to_string(len) + "\n"
                        : "size mismatch: mat.rows 4 != rsums.len " + std::to_string(len) + "\n";
        EXPECT_EQ(r.printed, expected);
        EXPECT_EQ(out, std::vector<int32_t>(static_cast<size_t>(len), -9));
    }
}

// The two largest contributions wrap: INT32_MAX + 1 is INT32_MIN.
TEST_P(Kernel, WrapsModuloTwoToThe32)
{
    std::vector<int32_t> m{INT32_MAX, 1};
    const kernel& k = GetParam();
    std::vector<int32_t> out(1);
    // 1 x 2 for the row kernel, 2 x 1 for the column kernels: one sum over both values.
    const matrix_t mat = k.by_column ? matrix_t{2, 1, m.data()} : matrix_t{1, 2, m.data()};
    const run_result r = run(k.fn, mat, out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.printed, "");
    EXPECT_EQ(out, std::vector<int32_t>{INT32_MIN});
}

TEST_P(Kernel, ZeroAndReleasedCountsReadNothing)
{
    const kernel& k = GetParam();
    // rows 0 (column kernels) or cols 0 (row kernel): every sum is empty, so zero.
    std::vector<int32_t> out{7, 7, 7};
    const matrix_t empty = k.by_column ? matrix_t{0, 3, nullptr} : matrix_t{3, 0, nullptr};
    EXPECT_EQ(run(k.fn, empty, out).status, 0);
    EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 0}));

    // A released matrix with a released vector: equal counts, nothing read or written.
    int32_t untouched = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(k.fn(matrix_t{-1, -1, nullptr}, vector_t{-1, &untouched}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(untouched, 5);

    // No sums at all: a vector of length 0 against a count of 0.
    EXPECT_EQ(k.fn(matrix_t{0, 0, nullptr}, vector_t{0, nullptr}), 0);
}

INSTANTIATE_TEST_SUITE_P(All, Kernel, testing::ValuesIn(kernels), kernel_name);

TEST(RowSums, ReleasedMatrixAgainstLiveVectorIsAMismatch)
{
    std::vector<int32_t> out{1, 2, 3, 4};
    const run_result r = run(row_sums, matrix_t{-1, -1, nullptr}, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.printed, "size mismatch: mat.rows -1 != rsums.len 4\n");
    EXPECT_EQ(out, (std::vector<int32_t>{1, 2, 3, 4}));
}

// Squares filled 0, 1, 2, ... around the sizes where row sums (1291) and column sums (1626)
// first leave the 32-bit range: every sum of every kernel against the closed form.
class SequentialSquare : public testing::TestWithParam<int64_t> {};

TEST_P(SequentialSquare, EverySumMatchesTheClosedForm)
{
    const int64_t n = GetParam();
    matrix_t mat;
    ASSERT_EQ(matrix_init(&mat, n, n), 0);
    matrix_fill_sequential(mat);
    std::vector<int32_t> rows(static_cast<size_t>(n));
    std::vector<int32_t> cols(static_cast<size_t>(n));
    std::vector<int32_t> opt_cols(static_cast<size_t>(n));
    EXPECT_EQ(run(row_sums, mat, rows).status, 0);
    EXPECT_EQ(run(col_sums, mat, cols).status, 0);
    EXPECT_EQ(run(opt_col_sums, mat, opt_cols).status, 0);
    for (int64_t k = 0; k < n; ++k) {
        const auto at = static_cast<size_t>(k);
        ASSERT_EQ(rows[at], sequential_row_sum(n, k)) << "row " << k;
        ASSERT_EQ(cols[at], sequential_col_sum(n, n, k)) << "column " << k;
        ASSERT_EQ(opt_cols[at], cols[at]) << "column " << k;
    }
    matrix_free_data(&mat);
}

INSTANTIATE_TEST_SUITE_P(AroundWrap, SequentialSquare, testing::Values(1290, 1291, 1625, 1626));

// The first wrapped sums themselves, which also pins the closed form above.
TEST(SequentialSquare, FirstWrappedSums)
{
    matrix_t mat;
    ASSERT_EQ(matrix_init(&mat, 1291, 1291), 0);
    matrix_fill_sequential(mat);
    std::vector<int32_t> rows(1291);
    EXPECT_EQ(run(row_sums, mat, rows).status, 0);
    EXPECT_EQ(rows[1290], -2144116111); // true sum 2150851185
    matrix_free_data(&mat);

    ASSERT_EQ(matrix_init(&mat, 1626, 1626), 0);
    matrix_fill_sequential(mat);
    std::vector<int32_t> cols(1626);
    std::vector<int32_t> opt_cols(1626);
    EXPECT_EQ(run(col_sums, mat, cols).status, 0);
    EXPECT_EQ(run(opt_col_sums, mat, opt_cols).status, 0);
    EXPECT_EQ(cols[0], -2146818046); // true sum 2148149250
    EXPECT_EQ(opt_cols[0], -2146818046);
    matrix_free_data(&mat);
}

} // namespace
