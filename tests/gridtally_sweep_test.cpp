/*
 * Runs the sweep program as a child process and checks its exit status, both output streams and
 * the files it writes. The fixture's tests share one run, started before the first of them; the
 * sizes in its printed table are the list that the JSON and CSV contents are checked against. The
 * remaining tests start runs of their own for charts, a missing gnuplot, a binary with a wrong
 * kernel and rejected options. Between them they expect status 0 for success, 1 for failed
 * validation, 2 for bad options and 3 when gnuplot cannot be found.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plot.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

const std::string sweep = SWEEP_BIN;
const std::string sweep_wrong = SWEEP_WRONG_BIN;
// The CSV test multiplies the number of sizes by a literal 3, which has to stay equal to the
// length of this list.
const char* const kernel_names[] = {"row_sums", "col_sums", "opt_col_sums"};

// Reads in binary so that signature bytes and line ends arrive unchanged. A file that cannot be
// opened gives an empty string, so it shows up as a failed check in the caller.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One run of the quick sweep shared by the checks below; its outputs live in dir.
class QuickSweep : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new temp_dir;
        has_gnuplot = !find_gnuplot().empty();
        std::vector<std::string> args = {"--quick", "--max", "128", "--json", dir->path("s.json"), "--csv",
                                         dir->path("s.csv")};
        // Asking for a plot without gnuplot would end the run with status 3 and fail each test
        // that asserts status 0.
        if (has_gnuplot)
            args.insert(args.end(), {"--plot", dir->path("s.png")});
        result = new program_result(run_program(sweep, args));
    }
    static void TearDownTestSuite()
    {
        delete result;
        delete dir;
    }

    // The sizes the table lists, as "rows x cols".
    static std::vector<std::string> table_sizes()
    {
        std::vector<std::string> sizes;
        // Matches a row such as "1 KiB  16 x 16  L1d | ..." and captures "16 x 16"; lines of
        // another shape are skipped.
        const std::regex row_line("^\\S+ \\S+\\s+(\\d+ x \\d+)\\s+(L\\d\\w?|memory)\\s+\\|.*$");
        std::istringstream lines(result->out);
        std::string line;
        std::smatch m;
        while (std::getline(lines, line))
            if (std::regex_match(line, m, row_line))
                sizes.push_back(m[1]);
        return sizes;
    }

    // Static because GoogleTest builds a new fixture object for each test, while the run must
    // outlive them all.
    static temp_dir* dir;
    static program_result* result;
    static bool has_gnuplot;
};

temp_dir* QuickSweep::dir = nullptr;
program_result* QuickSweep::result = nullptr;
bool QuickSweep::has_gnuplot = false;

TEST_F(QuickSweep, PrintsATableOfEverySizeAndPassesValidation)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const std::vector<std::string> sizes = table_sizes();
    // Has to stop the test on failure: front() and back() below need a non-empty vector, and a
    // table layout that the pattern no longer matches gives an empty one.
    ASSERT_GE(sizes.size(), 8u) << result->out;
    EXPECT_EQ(sizes.front(), "16 x 16");
    EXPECT_EQ(sizes.back(), "128 x 128");
    EXPECT_NE(result->out.find("validation: every sum of every kernel at every size matches its closed form"),
              std::string::npos);
    EXPECT_NE(result->out.find("streaming read limit"), std::string::npos);
    EXPECT_NE(result->err.find("done in"), std::string::npos); // progress and timing on standard error
}

TEST_F(QuickSweep, JsonHoldsEverySizeAndKernel)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const nlohmann::json j = nlohmann::json::parse(slurp(dir->path("s.json")));
    EXPECT_TRUE(j["context"].contains("gridtally_stream_read_GBps"));
    EXPECT_TRUE(j["context"].contains("gridtally_kernel_flags"));
    std::set<std::string> medians;
    for (const nlohmann::json& b : j["benchmarks"]) {
        EXPECT_FALSE(b.value("error_occurred", false)) << b.dump();
        // Aggregate entries hold statistics of these counters, such as a standard deviation, so
        // the exact values are expected of single runs only.
        if (b["run_type"] == "iteration") {
            EXPECT_EQ(b["validated"], 1) << b.dump();
            EXPECT_GT(b["ns_per_element"].get<double>(), 0);
        }
        // Run names are the registered name and Google Benchmark's own parts after it.
        const std::regex registered("^(\\w+/rows:\\d+/cols:\\d+)/.*$");
        std::smatch m;
        const std::string run_name = b["run_name"].get<std::string>();
        // Cuts "row_sums/rows:16/cols:16/repeats:3" down to "row_sums/rows:16/cols:16". Entries
        // that are not aggregates may lack the aggregate name, hence the default.
        if (b.value("aggregate_name", "") == "median" && std::regex_match(run_name, m, registered))
            medians.insert(m[1]);
    }
    for (const std::string& size : table_sizes()) {
        // For "16 x 128" the text before the first blank is "16" and the text after the last one
        // is "128".
        const std::string rows = size.substr(0, size.find(' '));
        const std::string cols = size.substr(size.rfind(' ') + 1);
        for (const char* k : kernel_names)
            EXPECT_EQ(medians.count(std::string(k) + "/rows:" + rows + "/cols:" + cols), 1u) << k << " " << size;
    }
}

TEST_F(QuickSweep, CsvHoldsEverySizeAndKernel)
{
    ASSERT_EQ(result->status, 0) << result->err;
    std::istringstream lines(slurp(dir->path("s.csv")));
    std::string header;
    std::getline(lines, header);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // columns after the sixth are left open.
    EXPECT_EQ(header.rfind("rows,cols,working_set_bytes,fits_in,kernel,median_ns_per_element,", 0), 0u) << header;
    std::set<std::string> seen;
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        // A plain split at commas: quoting is not understood, and an empty last field would not be
        // counted.
        for (std::string x; std::getline(fields, x, ',');)
            f.push_back(x);
        // Must precede the indexing below, which would run past the end of a short row.
        ASSERT_EQ(f.size(), 14u) << line;
        EXPECT_EQ(f[13], "yes") << line;
        EXPECT_GT(std::stod(f[5]), 0) << line;
        seen.insert(f[0] + " x " + f[1] + " " + f[4]);
    }
    const std::vector<std::string> sizes = table_sizes();
    // Together with the loop below this proves the set exact: 8 sizes need 24 entries, each
    // expected one present and no others.
    EXPECT_EQ(seen.size(), sizes.size() * 3);
    for (const std::string& size : sizes)
        for (const char* k : kernel_names)
            EXPECT_EQ(seen.count(size + " " + k), 1u) << size << " " << k;
}

TEST_F(QuickSweep, DrawsAPngWhenGnuplotIsPresent)
{
    if (!has_gnuplot)
        GTEST_SKIP() << "gnuplot is not installed";
    ASSERT_EQ(result->status, 0) << result->err;
    // The eight-byte PNG signature; it contains CR and LF, which is why the file is read in
    // binary.
    EXPECT_EQ(slurp(dir->path("s.png")).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(Sweep, DrawsSvgAndTextCharts)
{
    if (find_gnuplot().empty())
        GTEST_SKIP() << "gnuplot is not installed";
    temp_dir dir;
    const program_result svg = run_program(sweep, {"--quick", "--max", "32", "--plot", dir.path("s.svg")});
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_NE(slurp(dir.path("s.svg")).find("<svg"), std::string::npos);
    const program_result text = run_program(sweep, {"--quick", "--max", "32", "--plot", "-"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("working set (matrix bytes)"), std::string::npos);
}

TEST(Sweep, WithoutGnuplotSaysHowToInstallItAndKeepsTheRest)
{
    temp_dir dir;
    // env looks the program up with the new PATH too, so the sweep binary must be given as a path
    // with a slash in it.
    const program_result r = run_program("/usr/bin/env", {"PATH=" + dir.path("empty"), sweep, "--quick", "--max", "32",
                                                          "--csv", dir.path("s.csv"), "--plot", dir.path("s.png")});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("apt-get install gnuplot-nox"), std::string::npos) << r.err;
    EXPECT_NE(slurp(dir.path("s.csv")).find("row_sums"), std::string::npos);
}

TEST(Sweep, CatchesAWrongKernel)
{
    const program_result r = run_program(sweep_wrong, {"--quick", "--max", "32"});
    EXPECT_EQ(r.status, 1);
    // The text stops before the wrong value, so only the kernel, the size and the first bad
    // element are fixed.
    EXPECT_NE(r.err.find("gridtally-sweep: validation failed: opt_col_sums on 16 x 16: element 2 is "), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("validation: every sum"), std::string::npos);
}

struct bad_options {
    std::vector<std::string> args;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// bad_options.
void PrintTo(const bad_options& c, std::ostream* os)
{
    for (const std::string& a : c.args)
        *os << a << ' ';
}

class BadOptions : public testing::TestWithParam<bad_options> {};

// Empty standard output shows that the options are refused before any of the table is printed.
TEST_P(BadOptions, GetOneMessageAndExitStatus2)
{
    const program_result r = run_program(sweep, GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// Each message is a substring to find. The sizes in the min-above-max case are matrix bytes at 4
// per element: 512 x 512 x 4 is 1 MiB and 16 x 16 x 4 is 1 KiB.
INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    testing::Values(
        bad_options{{"--min", "abc"}, "--min: 'abc' is not a size"},
        bad_options{{"--max", "0"}, "--max: '0' is zero: a size must be at least 1"},
        bad_options{{"--min", "5Q"}, "--min: '5Q' has an unknown unit"},
        bad_options{{"--min", "512", "--max", "16"}, "--min 512 (1 MiB) is above --max 16 (1 KiB)"},
        bad_options{{"--repetitions", "many"}, "--repetitions"},
        bad_options{{"--repetitions", "0"}, "--repetitions"},
        bad_options{{"--rows", "4", "--cols", "4"}, "excludes"},
        bad_options{{"--csv", "/nonexistent-dir/s.csv"}, "--csv /nonexistent-dir/s.csv: cannot write: No such file or directory"},
        bad_options{{"--plot", "sweep.pdf"}, "--plot sweep.pdf: give a .png or .svg file name"},
        bad_options{{"--cpu", "100000"}, "--cpu 100000: no such CPU"},
        bad_options{{"--frobnicate"}, "unknown argument '--frobnicate'"},
        bad_options{{"--benchmark_frobnicate=1"}, "unrecognized command-line flag"}));

} // namespace
