#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

const std::string matrix_sums = MATRIX_SUMS_BIN;
const std::string example = std::string(EXAMPLE_DIR) + "/example.txt";

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MatrixSums, PrintsTheExampleAsExpected)
{
    const program_result r = run_program(matrix_sums, {example});
    EXPECT_EQ(r.out, file_text(std::string(EXAMPLE_DIR) + "/expected.txt"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(MatrixSums, RefusedCommandLineAndInput)
{
    temp_dir dir;
    const std::string missing = dir.path("missing.txt");
    const std::string bad = dir.write("bad.txt", "2 2 1 x 3 4");
    struct refused {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    const refused cases[] = {
        {{}, "usage: " + matrix_sums + " <matrix file>\n", 2},
        {{example, example}, "usage: " + matrix_sums + " <matrix file>\n", 2},
        {{missing}, "matrix_sums: " + missing + ": No such file or directory\n", 1},
        {{bad}, bad + ": expected element 2 of 4 (row 0, column 1), found 'x'\n", 1},
    };
    for (const refused& c : cases) {
        const program_result r = run_program(matrix_sums, c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// The display goes to a device that refuses every write: for the small example the loss shows
// when the buffer is flushed at the end, for a large matrix already while printing. Either way
// it is one line on standard error and status 1.
TEST(MatrixSums, LostOutputIsAFailure)
{
    temp_dir dir;
    std::string large = "300 300\n";
    for (int k = 0; k < 300 * 300; ++k)
        large += std::to_string(k % 2000 - 1000) + (k % 300 == 299 ? "\n" : " ");
    for (const std::string& input : {example, dir.write("large.txt", large)}) {
        const program_result r = run_program(matrix_sums, matrix_sums, {input}, 0, "/dev/full");
        EXPECT_EQ(r.err, "matrix_sums: standard output: No space left on device\n") << input;
        EXPECT_EQ(r.status, 1) << input;
    }
}

// Under a file-size limit of nothing, every write fails with EFBIG: a lost output, said so, and
// status 1, never a process killed by SIGXFSZ.
TEST(MatrixSums, AFileSizeLimitIsALostOutput)
{
    temp_dir dir;
    const std::string out = dir.path("out.txt");
    const program_result r =
        run_program("/bin/sh", {"-c", "ulimit -f 0 && exec \"$0\" \"$1\" > \"$2\"", matrix_sums, example, out});
    EXPECT_EQ(r.err, "matrix_sums: standard output: File too large\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace
