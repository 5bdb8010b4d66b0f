#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "sequential_sums.hpp"
#include "text_pattern.hpp"

namespace {

const std::string gridtally = GRIDTALLY_BIN;
const std::string gridtally_wrong = GRIDTALLY_WRONG_BIN;

// Three timing lines, labels right-aligned in 14 columns, seconds in %.4e form.
const text_pattern timing_lines(
    "      row_sums CPU usage: [0-9]\\.[0-9]{4}e[-+][0-9]{2,3} sec\n"
    "      col_sums CPU usage: [0-9]\\.[0-9]{4}e[-+][0-9]{2,3} sec\n"
    "  opt_col_sums CPU usage: [0-9]\\.[0-9]{4}e[-+][0-9]{2,3} sec\n");

TEST(Usage, NamesTheProgramAsInvoked)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"4"}}) {
        const program_result r = run_program(gridtally, "./my-grid", args);
        EXPECT_EQ(r.out, "usage: ./my-grid <rows> <cols>\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

struct refused {
    const char* rows;
    const char* cols;
    const char* message;
};

void PrintTo(const refused& c, std::ostream* os)
{
    *os << "rows '" << c.rows << "' cols '" << c.cols << "'";
}

class RefusedCounts : public testing::TestWithParam<refused> {};

TEST_P(RefusedCounts, OnlyTheInitLine)
{
    const refused& c = GetParam();
    const program_result r = run_program(gridtally, {c.rows, c.cols});
    EXPECT_EQ(r.out, c.message);
    EXPECT_EQ(without_allocation_warnings(r.err), "");
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Conversion, RefusedCounts,
    testing::Values(refused{"0", "5", "Invalid rows or cols: 0 5\n"},
                    refused{"-3", "4", "Invalid rows or cols: -3 4\n"},
                    refused{"abc", "4", "Invalid rows or cols: 0 4\n"},
                    refused{"0x10", "2", "Invalid rows or cols: 0 2\n"},
                    refused{"", "3", "Invalid rows or cols: 0 3\n"},
                    refused{"2147483648", "2", "Invalid rows or cols: -2147483648 2\n"},
                    refused{"3", "4294967296", "Invalid rows or cols: 3 0\n"},
                    // Beyond 64 bits: clamped to the range's end, then narrowed to -1 or 0.
                    refused{"99999999999999999999", "2", "Invalid rows or cols: -1 2\n"},
                    refused{"2", "-99999999999999999999", "Invalid rows or cols: 2 0\n"},
                    // Counts that convert fine but whose matrix no heap can supply.
                    refused{"2147483647", "2147483647",
                            "Cannot allocate 2147483647 x 2147483647 matrix: out of memory\n"}));

TEST(Run, PrintsThreeTimingLines)
{
    // Each argument list measures a matrix; extra arguments are never read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"4", "3"}, std::vector<std::string>{"1", "1"},
          std::vector<std::string>{"2", "2", "junk", "-1"},
          std::vector<std::string>{" +12abc", "\t7"},
          std::vector<std::string>{"4294967299", "2"},
          // Column sums beyond 32 bits wrap alike in both column kernels.
          std::vector<std::string>{"70000", "1"}}) {
        const program_result r = run_program(gridtally, args);
        EXPECT_TRUE(timing_lines.matches(r.out)) << args[0] << " " << args[1] << ":\n" << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

TEST(CrossCheck, ReportsFirstDifferenceAndFails)
{
    const int64_t rows = 4;
    const int64_t cols = 7;
    const program_result r = run_program(gridtally_wrong, {"4", "7"});
    const std::optional<text_match> m = timing_lines.search(r.out);
    ASSERT_TRUE(m) << r.out;
    EXPECT_EQ(m->position, 0u);
    const int32_t expect = sequential_col_sum(rows, cols, 2);
    EXPECT_EQ(m->suffix, "ERROR: opt_col_sums produced incorrect results\nElement 2: expect " +
                                    std::to_string(expect) + "  actual " +
                                    std::to_string(expect + 1) + "\n");
    EXPECT_EQ(r.status, 1);
}

struct lost_output {
    const char* what;
    const std::string* program;
    std::vector<std::string> args;
};

void PrintTo(const lost_output& c, std::ostream* os)
{
    *os << c.what;
}

class LostOutput : public testing::TestWithParam<lost_output> {};

// Every line of the run goes to a device that refuses all writes: whatever the run's own
// outcome, the loss is named on standard error and the status is 1.
TEST_P(LostOutput, IsAFailureNamedOnStandardError)
{
    const lost_output& c = GetParam();
    const program_result r = run_program(*c.program, *c.program, c.args, 0, "/dev/full");
    EXPECT_EQ(r.err, "gridtally: standard output: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    FullDevice, LostOutput,
    testing::Values(lost_output{"timing_lines", &gridtally, {"100", "100"}},
                    lost_output{"usage_line", &gridtally, {}},
                    lost_output{"init_message", &gridtally, {"0", "5"}},
                    lost_output{"mismatch_lines", &gridtally_wrong, {"4", "7"}}),
    [](const testing::TestParamInfo<lost_output>& param) { return std::string(param.param.what); });

// Under a file-size limit of nothing every write fails with EFBIG: the same lost output, never a
// process killed by SIGXFSZ with its lines cut short.
TEST(LostOutput, AFileSizeLimitIsALostOutputToo)
{
    const program_result r =
        run_program("/bin/sh", {"-c", "ulimit -f 0 && exec \"$0\" 100 100 > \"$1\"",
                                gridtally, testing::TempDir() + "gridtally-fsize.out"});
    EXPECT_EQ(r.err, "gridtally: standard output: File too large\n");
    EXPECT_EQ(r.status, 1);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ResultVector, RefusedStorageEndsTheRun)
{
    GTEST_SKIP() << "an address-space limit cannot be set under AddressSanitizer";
}
#else
TEST(ResultVector, RefusedStorageEndsTheRun)
{
    // A 100000000 x 1 matrix takes 400 MB and so would its row-sum vector: under a 600 MB
    // address-space limit the matrix is granted and the vector refused.
    const program_result r =
        run_program(gridtally, gridtally, {"100000000", "1"}, 600ul * 1024 * 1024);
    EXPECT_EQ(r.out, "Cannot allocate 100000000 x 1 vector: out of memory\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}
#endif

} // namespace
