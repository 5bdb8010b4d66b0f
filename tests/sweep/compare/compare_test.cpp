// gridtally-sweep --compare: saved runs read, matched size by size and set side by side, with
// the ratio to the first run and its range; files that are not a sweep's refused; and Google
// Benchmark's own comparison script taking the sweep's JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "browser.hpp"
#include "compare/compare.hpp"
#include "known_rounds.hpp"
#include "output/writers.hpp"
#include "results/report.hpp"
#include "results/rows.hpp"
#include "output/markup.hpp"
#include "output/gnuplot.hpp"
#include "output/plot.hpp"
#include "output/plot_sweep.hpp"
#include "run_program.hpp"
#include "sweep_files.hpp"
#include "sweep_run.hpp"
#include "temp_dir.hpp"
#include "text_pattern.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* const kernel_names[] = {"row_sums", "col_sums", "opt_col_sums"};

std::string fixed(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// What a saved file holds, worked out here apart from the sweep: per "kernel R x C", the median
// aggregate and the rounds.
struct saved_figures {
    double median = 0;
    std::vector<double> rounds;
};
std::map<std::string, saved_figures> figures_of(const std::string& json_text)
{
    std::map<std::string, saved_figures> f;
    const text_pattern name("([a-z_]+)/rows:(\\d+)/cols:(\\d+)/repeats:\\d+");
    const json j = json::parse(json_text);
    for (const json& b : j["benchmarks"]) {
        const std::string n = b["run_name"].get<std::string>();
        const std::optional<text_match> m = name.match(n);
        if (!m) {
            ADD_FAILURE() << n;
            continue;
        }
        const std::string key = (*m)[1] + " " + (*m)[2] + " x " + (*m)[3];
        if (b["run_type"] == "iteration")
            f[key].rounds.push_back(b["ns_per_element"].get<double>());
        else if (b["aggregate_name"] == "median")
            f[key].median = b["ns_per_element"].get<double>();
    }
    return f;
}

// Two real runs of one small sweep, a run with no size in common with them, and one that lacks
// two of their sizes, made once for the suite: by ctest before any test here (in the directory
// GRIDTALLY_COMPARE_RUNS names), or else here, by the same script.
class Compare : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new temp_dir;
        const char* made = std::getenv("GRIDTALLY_COMPARE_RUNS");
        std::string from = made != nullptr ? made : "";
        if (from.empty() || !fs::exists(from + "/other.json")) {
            from = dir->path("made");
            const program_result r = run_program("/bin/bash", {MAKE_COMPARE_RUNS, sweep, from});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
        }
        for (const char* name : {"a.json", "b.json", "other.json"})
            fs::copy_file(from + "/" + name, dir->path(name));
        // b.json without its 16 x 16 and 64 x 64 runs.
        json b = json::parse(slurp(dir->path("b.json")));
        json kept = json::array();
        for (const json& run : b["benchmarks"]) {
            const std::string n = run["run_name"].get<std::string>();
            if (n.find("/rows:16/") == std::string::npos && n.find("/rows:64/") == std::string::npos)
                kept.push_back(run);
        }
        b["benchmarks"] = kept;
        dir->write("fewer.json", b.dump(1));
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string path(const char* name) { return dir->path(name); }
    static temp_dir* dir;
};

temp_dir* Compare::dir = nullptr;

// The table's line for one size and kernel, split on white space with the bars dropped.
std::map<std::string, std::vector<std::string>> table_lines(const std::string& out)
{
    std::map<std::string, std::vector<std::string>> lines;
    const text_pattern line("^\\S+ \\S+\\s+(\\d+ x \\d+)\\s+([a-z_]+)\\s+\\|(.*)$");
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l))
        if (const std::optional<text_match> m = line.match(l)) {
            std::istringstream fields{(*m)[3]};
            std::vector<std::string> f;
            for (std::string x; fields >> x;)
                if (x != "|")
                    f.push_back(x);
            lines[(*m)[2] + " " + (*m)[1]] = f;
        }
    return lines;
}

// The README's command sets a run beside the shipped reference run: the reference is the
// default sweep of a named machine, and a run of the same sizes compares with it in every output.
TEST_F(Compare, TheReferenceRunSetsAUsersRunBesideIt)
{
    const std::string reference = REFERENCE_RUN;
    const result<std::string> text = inflated(slurp(reference), size_t{1} << 30); // kept compressed, read as it is
    ASSERT_TRUE(text.ok()) << text.why();
    const json context = json::parse(*text)["context"];
    for (const char* key : {"gridtally_cpu_model", "gridtally_os_kernel", "gridtally_compiler", "gridtally_command_line",
                            "host_name", "date", "gridtally_cache_L1d"})
        EXPECT_FALSE(context.value(key, "").empty()) << key;
    EXPECT_EQ(context.value("gridtally_rounds", ""), "15"); // the default sweep's
    EXPECT_EQ(context.value("gridtally_partial", ""), "no");
    const program_result r = run_program(sweep, {"--compare", reference, path("a.json"), "--html", path("both.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 runs, 13 sizes in every run, 42 left out (not in every run)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("run 1: " + context.value("host_name", "") + ", CPU 9, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" penalties agree within their ranges"), std::string::npos) << r.out;
    const std::string page = slurp(path("both.html"));
    EXPECT_NE(page.find("<tr class=\"size\">"), std::string::npos);
    EXPECT_NE(page.find(html_escape(reference)), std::string::npos);
}

TEST_F(Compare, EachRunsMedianAndItsRatioToTheFirstWithARange)
{
    const program_result r = run_program(sweep, {"--compare", path("a.json"), path("b.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto a = figures_of(slurp(path("a.json")));
    const auto b = figures_of(slurp(path("b.json")));
    const auto lines = table_lines(r.out);
    ASSERT_EQ(lines.size(), a.size()) << r.out; // every size and kernel of the two runs
    EXPECT_NE(r.out.find("2 runs, 13 sizes in every run, 0 left out"), std::string::npos) << r.out;
    for (const auto& [key, fa] : a) {
        const auto& fb = b.at(key);
        std::vector<std::string> f = lines.at(key);
        for (std::string& x : f) // the mark of a figure the runs differ on
            if (!x.empty() && x.back() == '*')
                x.pop_back();
        // run 1 median [penalty [low, high]] | run 2 median, ratio, [low, high] [penalty [low, high]]
        const bool penalties = key.rfind("row_sums", 0) != 0;
        ASSERT_EQ(f.size(), penalties ? 11u : 5u) << key;
        const size_t p = penalties ? 3 : 0; // run 1's penalty before run 2's figures
        EXPECT_EQ(f[0], fixed(fa.median, 3)) << key;
        EXPECT_EQ(f[1 + p], fixed(fb.median, 3)) << key;
        EXPECT_EQ(f[2 + p], fixed(fb.median / fa.median, 2)) << key;
        // Seven rounds: each median's 97.5 % interval runs from the fastest to the slowest round
        // (2 / 2^7 misses it, within 2.5 %; with the second from either end 16 / 2^7 would).
        const auto [a_lo, a_hi] = std::minmax_element(fa.rounds.begin(), fa.rounds.end());
        const auto [b_lo, b_hi] = std::minmax_element(fb.rounds.begin(), fb.rounds.end());
        EXPECT_EQ(f[3 + p], "[" + fixed(*b_lo / *a_hi, 2) + ",") << key;
        EXPECT_EQ(f[4 + p], fixed(*b_hi / *a_lo, 2) + "]") << key;
    }
    // The labels come from each file's context: host, CPU and date.
    for (const char* name : {"a.json", "b.json"}) {
        const json c = json::parse(slurp(path(name)))["context"];
        std::string date = c["date"].get<std::string>().substr(0, 16);
        date[10] = ' ';
        EXPECT_NE(r.out.find(c["host_name"].get<std::string>() + ", CPU " + c["gridtally_cpu"].get<std::string>() +
                             ", " + date),
                  std::string::npos) << r.out;
    }
}

TEST_F(Compare, CsvAndMarkdownCarryTheSameFigures)
{
    const program_result r = run_program(sweep, {"--compare", path("a.json"), path("b.json"), "--label", "old, slow",
                                                 "--label", "new|fast", "--csv", path("c.csv"), "--markdown",
                                                 path("c.md")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto a = figures_of(slurp(path("a.json")));
    const auto b = figures_of(slurp(path("b.json")));
    std::istringstream csv(slurp(path("c.csv")));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "rows,cols,working_set_bytes,kernel,run,label,file,median_ns_per_element,rounds,ratio_to_run_1,"
                    "ratio_low,ratio_high,differs,penalty,penalty_ci_low,penalty_ci_high,penalty_differs,placements,"
                    "reached_precision");
    size_t lines = 0;
    const text_pattern csv_line("(\\d+),(\\d+),\\d+,([a-z_]+),([12]),(\"old, slow\"|new\\|fast),[^,]+,([^,]+),7,([^,]+),"
                                "([^,]*),([^,]*),(yes|no),([^,]*),([^,]*),([^,]*),(yes|no),3,(yes|no)");
    while (std::getline(csv, line)) {
        const std::optional<text_match> found = csv_line.match(line);
        ASSERT_TRUE(found) << line;
        const text_match& m = *found;
        const std::string key = m[3] + " " + m[1] + " x " + m[2];
        const bool second = m[4] == "2";
        EXPECT_EQ(m[5] == "new|fast", second) << line;
        // Six significant digits: within a few millionths of each figure itself.
        const double median = (second ? b : a).at(key).median;
        const double ratio = second ? b.at(key).median / a.at(key).median : 1;
        EXPECT_NEAR(std::stod(m[6]), median, 1e-5 * median) << line;
        EXPECT_NEAR(std::stod(m[7]), ratio, 1e-5 * ratio) << line;
        EXPECT_EQ(m[8].empty(), !second) << line; // the first run has no range of its own
        ++lines;
    }
    EXPECT_EQ(lines, 2 * a.size());

    // The Markdown table: header, separator, one line per size and kernel, every line with as
    // many cells as the header once the label's pipe is escaped.
    std::istringstream md(slurp(path("c.md")));
    std::vector<std::string> rows;
    while (std::getline(md, line))
        if (line.rfind("|", 0) == 0) // the table's lines; the runs, key and result stand above it
            rows.push_back(line);
    ASSERT_EQ(rows.size(), 2 + a.size());
    EXPECT_NE(rows[0].find("new\\|fast ns/elem"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[1].rfind("| ---: | ---: | --- | ---: |", 0), 0u) << rows[1];
    const auto cells = [](const std::string& l) { // the bars that are not escaped
        size_t n = 0;
        for (size_t i = 0; i < l.size(); ++i)
            n += l[i] == '|' && (i == 0 || l[i - 1] != '\\') ? 1u : 0u;
        return n;
    };
    for (const std::string& l : rows)
        EXPECT_EQ(cells(l), cells(rows[1])) << l;
    EXPECT_NE(rows[2].find("| 1 KiB | 16 x 16 | row_sums | " + fixed(a.at("row_sums 16 x 16").median, 3) + " | "),
              std::string::npos) << rows[2];
}

// Each run's placements per size and whether the size reached its precision are read from its
// JSON and carried into the CSV; a penalty whose size did not reach it is marked ~ in the table.
TEST_F(Compare, PlacementsAndThePrecisionReachedAreReadPerRun)
{
    json b = json::parse(slurp(path("b.json")));
    std::map<std::string, std::pair<double, double>> first; // a.json's, by "kernel/rows:R"
    const json a = json::parse(slurp(path("a.json")));
    for (const json& run : a["benchmarks"])
        if (run.value("aggregate_name", "") == "median") {
            ASSERT_TRUE(run.contains("size_placements") && run.contains("reached_precision")) << run.dump();
            const std::string n = run["run_name"];
            first[n.substr(0, n.find("/cols:"))] = {run["size_placements"].get<double>(),
                                                    run["reached_precision"].get<double>()};
        }
    for (json& run : b["benchmarks"])
        if (run.value("aggregate_name", "") == "median" &&
            run["run_name"].get<std::string>().find("/rows:32/") != std::string::npos) {
            run["size_placements"] = 7;
            run["reached_precision"] = 0;
        } else if (run.value("aggregate_name", "") == "median" &&
                   run["run_name"].get<std::string>().find("/rows:16/") != std::string::npos) {
            run["size_placements"] = 4;
            run["reached_precision"] = 1;
        }
    dir->write("unreached.json", b.dump(1));
    const program_result r = run_program(sweep, {"--compare", path("a.json"), path("unreached.json"), "--label", "one",
                                                 "--label", "two", "--csv", path("reached.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t checked = 0;
    for (const auto& line : read_csv(slurp(path("reached.csv")))) {
        const std::string key = line.at("kernel") + "/rows:" + line.at("rows");
        if (line.at("run") == "1") {
            ASSERT_EQ(first.count(key), 1u) << key;
            EXPECT_EQ(std::stod(line.at("placements")), first[key].first) << key;
            EXPECT_EQ(line.at("reached_precision"), first[key].second == 1 ? "yes" : "no") << key;
        } else if (line.at("rows") == "32") {
            EXPECT_EQ(line.at("placements"), "7") << key;
            EXPECT_EQ(line.at("reached_precision"), "no") << key;
        } else if (line.at("rows") == "16") {
            EXPECT_EQ(line.at("placements"), "4") << key;
            EXPECT_EQ(line.at("reached_precision"), "yes") << key;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
    const auto lines = table_lines(r.out);
    ASSERT_EQ(lines.count("col_sums 32 x 32"), 1u) << r.out;
    EXPECT_EQ(lines.at("col_sums 32 x 32").back().back(), '~') << r.out;
    ASSERT_EQ(lines.count("col_sums 16 x 16"), 1u) << r.out;
    EXPECT_NE(lines.at("col_sums 16 x 16").back().back(), '~') << r.out;
    EXPECT_NE(r.out.find("~ the run's size did not reach its precision"), std::string::npos) << r.out;
}

TEST_F(Compare, SizesNotInEveryRunAreLeftOutAndCounted)
{
    const program_result r = run_program(sweep, {"--compare", path("a.json"), path("fewer.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 runs, 11 sizes in every run, 2 left out (not in every run)"), std::string::npos) << r.out;
    const auto lines = table_lines(r.out);
    EXPECT_EQ(lines.size(), 11u * 3);
    EXPECT_EQ(lines.count("row_sums 16 x 16"), 0u);
    EXPECT_EQ(lines.count("row_sums 64 x 64"), 0u);
    EXPECT_EQ(lines.count("row_sums 57 x 57"), 1u);
}

TEST_F(Compare, DrawsEveryRunInOnePicture)
{
    if (find_gnuplot().empty())
        GTEST_SKIP() << "gnuplot is not installed";
    const program_result r = run_program(sweep, {"--compare", path("a.json"), path("b.json"), "--label", "first run",
                                                 "--label", "second run", "--plot", path("c.svg")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = slurp(path("c.svg"));
    // The key names each run once per panel (by its colour and shape) and each kernel (by its dashes).
    for (const char* run : {"first run", "second run"})
        EXPECT_NE(svg.find(std::string("<title>") + run + "</title>"), std::string::npos) << run << "\n" << svg;
    for (const char* k : kernel_names)
        EXPECT_NE(svg.find(std::string("<title>") + k + "</title>"), std::string::npos) << k;
    for (const char* k : {"col_sums", "opt_col_sums"})
        EXPECT_NE(svg.find(std::string("<title>") + k + " / row_sums</title>"), std::string::npos) << k;
    const program_result png = run_program(sweep, {"--compare", path("a.json"), path("b.json"), "--plot", path("c.png")});
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_EQ(slurp(path("c.png")).substr(0, 4), "\x89PNG");
}

// The picture's title, the result of every later run under it, stands above the upper panel
// and its key however many lines it takes: in the picture every title line's baseline lies above
// the panel's frame, in the text chart the whole result reads unbroken before the frame.
TEST_F(Compare, ThePicturesTitleStandsAboveItsPanels)
{
    if (find_gnuplot().empty())
        GTEST_SKIP() << "gnuplot is not installed";
    fs::copy_file(path("a.json"), path("a again.json"), fs::copy_options::overwrite_existing);
    const auto squeezed = [](const std::string& text) {
        std::istringstream in(text);
        std::string out;
        for (std::string w; in >> w;)
            out += (out.empty() ? "" : " ") + w;
        return out;
    };
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{path("a.json"), path("b.json")},
          std::vector<std::string>{path("a.json"), path("b.json"), path("a again.json")}}) {
        std::vector<std::string> args = {"--compare"};
        args.insert(args.end(), files.begin(), files.end());
        const program_result table = run_program(sweep, args);
        ASSERT_EQ(table.status, 0) << table.err;
        // Each later run's result, as the table gives it (to the end of its sentence).
        std::vector<std::string> results;
        for (size_t at = table.out.find("result: "); at != std::string::npos; at = table.out.find("result: ", at + 1))
            results.push_back(squeezed(table.out.substr(at, table.out.find("intervals)", at) + 10 - at)));
        ASSERT_EQ(results.size(), files.size() - 1) << table.out;

        args.insert(args.end(), {"--plot", path("title.svg")});
        const program_result drawn = run_program(sweep, args);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        const std::string svg = slurp(path("title.svg"));
        const size_t canvas = svg.find("</defs>");
        ASSERT_NE(canvas, std::string::npos) << svg.substr(0, 2000);
        const std::string titles = svg.substr(canvas, svg.find("<path", canvas) - canvas);
        std::vector<double> baselines;
        std::string said;
        for (const text_match& m :
             text_pattern(R"(translate\([0-9.]+,([0-9.]+)\)[^>]*>\s*<text>([^<]*)</text>)").every_match(titles)) {
            baselines.push_back(std::stod(m[1]));
            said += " " + m[2];
        }
        for (const std::string& r : results)
            EXPECT_NE(squeezed(said).find(r), std::string::npos) << r << "\n" << titles;
        // The upper panel's frame: the first closed path drawn, and its top edge.
        const std::optional<text_match> frame = text_pattern("d='(M[^']*Z) *'").search(svg.substr(canvas));
        ASSERT_TRUE(frame) << svg.substr(canvas, 4000);
        double top = INFINITY;
        for (const text_match& xy : text_pattern("[0-9.]+,([0-9.]+)").every_match((*frame)[1]))
            top = std::min(top, std::stod(xy[1]));
        ASSERT_FALSE(baselines.empty());
        // A baseline and the descent of its letters (3 of a 10-point font's pixels) above the frame.
        EXPECT_LT(*std::max_element(baselines.begin(), baselines.end()) + 3, top) << files.size() << " runs\n" << titles;

        args.back() = "-";
        const program_result chart = run_program(sweep, args);
        ASSERT_EQ(chart.status, 0) << chart.err;
        const size_t title = chart.out.find("gridtally-sweep --compare: " + std::to_string(files.size()) + " runs, ns");
        ASSERT_NE(title, std::string::npos) << chart.out;
        const std::string above = chart.out.substr(title, chart.out.find("+---", title) - title);
        for (const std::string& r : results)
            EXPECT_NE(squeezed(above).find(r), std::string::npos) << r << "\n" << above;
    }
}

// Every name and value placed in the page is escaped: a label cannot open an element.
TEST_F(Compare, TheHtmlPageEscapesALabel)
{
    const std::string evil = "<script>&\"'";
    const program_result r = run_program(sweep, {"--compare", path("a.json"), path("b.json"), "--label", evil,
                                                 "--label", "plain", "--html", path("c.html")});
    ASSERT_EQ(r.status, find_gnuplot().empty() ? 3 : 0) << r.err;
    const std::string page = slurp(path("c.html"));
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find(evil), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;&amp;&quot;&#39;"), std::string::npos);
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n') > 0, true);
    size_t rows = 0;
    for (size_t at = page.find("<tr class=\"size\">"); at != std::string::npos; at = page.find("<tr class=\"size\">", at + 1))
        ++rows;
    EXPECT_EQ(rows, 13u * 3);
}

// Google Benchmark's own comparison script (Debian: libbenchmark-tools) reads the sweep's JSON.
TEST_F(Compare, GoogleBenchmarksCompareScriptAcceptsTheJson)
{
    const std::string script = GBENCH_COMPARE;
    if (script.empty() || !fs::exists(script))
        GTEST_SKIP() << "Google Benchmark's compare.py is not installed (Debian: apt-get install libbenchmark-tools)";
    const program_result probe = run_program("/usr/bin/python3", {"-c", "import scipy, numpy"});
    if (probe.status != 0)
        GTEST_SKIP() << "compare.py needs SciPy and NumPy (Debian: apt-get install python3-scipy python3-numpy)";
    const program_result r = run_program("/usr/bin/python3", {script, "--no-color", "benchmarks", path("a.json"),
                                                              path("b.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Comparing " + path("a.json") + " to " + path("b.json")), std::string::npos) << r.out;
    for (const char* k : kernel_names)
        EXPECT_NE(r.out.find(std::string(k) + "/rows:64/cols:64/repeats:7_median"), std::string::npos) << k;
}

struct refusal {
    std::string name;
    std::vector<std::string> args; // "@x" is the suite's file x
    std::string message;
};

void PrintTo(const refusal& c, std::ostream* os)
{
    *os << c.name;
}

class CompareRefuses : public Compare, public testing::WithParamInterface<refusal> {};

// Refused before anything is written: one message naming the file, status 2, no output made.
TEST_P(CompareRefuses, WithOneMessageAndStatus2)
{
    dir->write("text.json", "hello, not JSON\n");
    dir->write("plain.json", R"({"context": {"host_name": "h"}, "benchmarks": [{"run_name": "BM_x"}]})");
    dir->write("empty.json", R"({"context": {"gridtally_cpu": "1"}, "benchmarks": []})");
    dir->write("foreign.json", R"({"context": {"gridtally_cpu": "1"}, "benchmarks": [{"run_name": "BM_memcpy/64"}]})");
    dir->write("nothing.json", "");
    fs::create_directories(path("dir.json"));
    // Entries of the wrong kind, and figures no measurement gives.
    const std::string one = R"({"context": {"gridtally_cpu": "1"}, "benchmarks": [{"run_name": "row_sums/rows:16/cols:16",
                                "run_type": "iteration", )";
    dir->write("flag.json", one + R"("error_occurred": "yes", "ns_per_element": 0.5}]})");
    dir->write("huge.json", one + R"("ns_per_element": 1e999}]})");
    dir->write("zero.json", one + R"("ns_per_element": 0}]})");
    dir->write("negative.json", one + R"("ns_per_element": -0.9}]})");
    dir->write("cut.json.gz", slurp(REFERENCE_RUN).substr(0, 4096)); // a compressed run cut short
    // --explain's variant walks alone: no kernel's size to set beside the other run.
    dir->write("variants.json", R"({"context": {"gridtally_cpu": "1"}, "benchmarks": [{"run_name": "col_sums_padded/rows:16/cols:16",
                                   "run_type": "aggregate", "aggregate_name": "median", "ns_per_element": 1.0}]})");
    std::vector<std::string> args;
    std::string message = GetParam().message;
    for (const std::string& a : GetParam().args)
        args.push_back(a[0] == '@' ? path(a.substr(1).c_str()) : a);
    for (size_t at; (at = message.find('@')) != std::string::npos;) {
        const size_t end = message.find_first_of(" :", at);
        message.replace(at, end - at, path(message.substr(at + 1, end - at - 1).c_str()));
    }
    fs::remove(path("out.csv"));
    const program_result r = run_program(sweep, args + std::vector<std::string>{"--csv", path("out.csv")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("gridtally-sweep: " + message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(path("out.csv")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompareRefuses,
    testing::Values(
        refusal{"NotJson", {"--compare", "@a.json", "@text.json"},
                "--compare @text.json: not a sweep's JSON file: not JSON (a syntax error at byte 1)"},
        refusal{"NoGridtallyContext", {"--compare", "@plain.json", "@a.json"},
                "--compare @plain.json: not a sweep's JSON file: its context has no gridtally_* entry"},
        refusal{"NoBenchmarks", {"--compare", "@a.json", "@empty.json"},
                "--compare @empty.json: not a sweep's JSON file: it holds no benchmarks"},
        refusal{"ForeignBenchmark", {"--compare", "@a.json", "@foreign.json"},
                "--compare @foreign.json: not a sweep's JSON file: benchmark 'BM_memcpy/64' is not one of the sweep's"},
        refusal{"Missing", {"--compare", "@a.json", "@missing.json"},
                "--compare @missing.json: cannot read: No such file or directory"},
        refusal{"NoCommonSize", {"--compare", "@a.json", "@other.json"},
                "--compare: no size is in every run: @a.json has 16 x 16 to 64 x 64; @other.json has 128 x 128 to 160 x 160"},
        refusal{"OneFile", {"--compare", "@a.json"}, "--compare needs two or more sweep JSON files"},
        refusal{"LabelCount", {"--compare", "@a.json", "@b.json", "--label", "x"},
                "--label was given 1 time for 2 --compare files: give one per file, in order"},
        refusal{"EmptyLabel", {"--compare", "@a.json", "@b.json", "--label", "", "--label", "y"}, "--label: give a label"},
        refusal{"EmptyFile", {"--compare", "@a.json", "@nothing.json"},
                "--compare @nothing.json: not a sweep's JSON file: the file is empty"},
        refusal{"Directory", {"--compare", "@a.json", "@dir.json"}, "--compare @dir.json: cannot read: it is a directory"},
        refusal{"FlagOfTheWrongKind", {"--compare", "@a.json", "@flag.json"},
                "--compare @flag.json: not a sweep's JSON file: an entry that is not as the sweep writes it"},
        refusal{"NumberBeyondDouble", {"--compare", "@a.json", "@huge.json"},
                "--compare @huge.json: not a sweep's JSON file: an entry that is not as the sweep writes it"},
        refusal{"ZeroTime", {"--compare", "@a.json", "@zero.json"},
                "--compare @zero.json: not a sweep's JSON file: benchmark 'row_sums/rows:16/cols:16' has an ns_per_element of 0"},
        refusal{"NegativeTime", {"--compare", "@a.json", "@negative.json"},
                "--compare @negative.json: not a sweep's JSON file: benchmark 'row_sums/rows:16/cols:16' has an ns_per_element of -0.9"},
        refusal{"SameFileTwice", {"--compare", "@a.json", "@b.json", "@a.json"},
                "--compare @a.json and @a.json are the same file: give each run once"},
        refusal{"Explain", {"--compare", "@a.json", "@b.json", "--explain"},
                "--compare reads saved runs and measures nothing: --explain is not taken with it"},
        refusal{"LabelAlone", {"--label", "x"}, "--label names the runs of --compare: give it with --compare"},
        refusal{"MeasuringOption", {"--compare", "@a.json", "@b.json", "--repetitions", "3"},
                "--compare reads saved runs and measures nothing: --repetitions is not taken with it"},
        refusal{"OutputIsAnInput", {"--compare", "@a.json", "@b.json", "--markdown", "@b.json"},
                "--markdown @b.json is also the --compare file @b.json"},
        refusal{"CutGzip", {"--compare", "@a.json", "@cut.json.gz"},
                "--compare @cut.json.gz: cannot read: it is a gzip file that is cut short or damaged"},
        refusal{"OnlyVariantWalksFirst", {"--compare", "@variants.json", "@a.json"},
                "--compare @variants.json: not a sweep's JSON file: it holds no size of the three kernels"},
        refusal{"OnlyVariantWalksLater", {"--compare", "@a.json", "@variants.json"},
                "--compare @variants.json: not a sweep's JSON file: it holds no size of the three kernels"}));

// The matching itself, on runs made here: the ratio is against the first run, its range from
// the two medians' intervals, and labels stay distinct.
saved_run made_run(const std::string& path, double scale, std::vector<grid> sizes)
{
    saved_run r;
    r.path = path;
    r.label = "host, CPU 1, 2026-01-01 10:00";
    r.sizes = sizes;
    for (const grid g : sizes)
        for (size_t k = 0; k < kernel_count; ++k) {
            saved_cell& c = r.cells[{g.rows, g.cols}][k];
            for (int v = 15; v >= 1; --v) // in no particular order
                c.ns.push_back((v * 7 % 15 + 1) * scale * static_cast<double>(k + 1));
            c.median_ns = 8 * scale * static_cast<double>(k + 1);
        }
    return r;
}

TEST(CompareRuns, RatioToTheFirstRunWithItsRange)
{
    const std::vector<saved_run> runs = {made_run("a", 1, {{16, 16}, {32, 32}}), made_run("b", 2, {{16, 16}, {32, 32}}),
                                         made_run("c", 0.5, {{32, 32}, {16, 16}, {8, 8}})};
    const auto t = compare_runs(runs, {});
    ASSERT_TRUE(t.ok()) << t.why();
    ASSERT_EQ(t->rows.size(), 2u);
    EXPECT_EQ(t->rows[0].g.rows, 16); // in the first run's order
    EXPECT_EQ(t->left_out, 1u);       // 8 x 8
    // Fifteen rounds at 97.5 %: the 3rd to the 13th value, 3 and 13 (the 4th would miss with
    // probability 2 (1 + 15 + 105 + 455) / 2^15 = 3.5 %).
    struct expect {
        size_t run;
        double ratio;
        double low;
        double high;
    };
    for (const expect& e : {expect{1, 2, 2 * 3.0 / 13, 2 * 13.0 / 3}, expect{2, 0.5, 0.5 * 3 / 13, 0.5 * 13 / 3}})
        for (size_t k = 0; k < kernel_count; ++k) {
            const compare_cell& c = t->rows[1].runs[k][e.run];
            ASSERT_TRUE(c.ratio && c.ratio_range) << e.run;
            EXPECT_DOUBLE_EQ(*c.ratio, e.ratio) << e.run << " " << k;
            EXPECT_DOUBLE_EQ(c.ratio_range->low, e.low) << e.run << " " << k;
            EXPECT_DOUBLE_EQ(c.ratio_range->high, e.high) << e.run << " " << k;
        }
    EXPECT_DOUBLE_EQ(*t->rows[0].runs[0][0].ratio, 1);
    EXPECT_FALSE(t->rows[0].runs[0][0].ratio_range.has_value());
    // The same host and minute three times over: each label also names its file.
    EXPECT_EQ(t->labels[1], "host, CPU 1, 2026-01-01 10:00 (b)");
    // The heading names each file once, however the label names it.
    const std::string table = write_compare_table(*t);
    EXPECT_NE(table.find("\nrun 2: host, CPU 1, 2026-01-01 10:00 (b"), std::string::npos) << table;
    for (const char* path : {"(a", "(b", "(c"}) {
        const std::string heading = table.substr(0, table.find("\n\n"));
        EXPECT_EQ(heading.find(path), heading.rfind(path)) << path << "\n" << heading;
    }
    EXPECT_EQ(write_compare_html(*t, "").find("(b) (b"), std::string::npos);
    const auto named = compare_runs(runs, {"x", "y", "z"});
    ASSERT_TRUE(named.ok()) << named.why();
    EXPECT_EQ(named->labels, (std::vector<std::string>{"x", "y", "z"}));
}

// Two runs differ on a time when the ratio's range, from the two medians' intervals, excludes 1:
// ten times slower (range [2.3, 43]) differs at every size and kernel, the same run agrees.
TEST(CompareRuns, ARatioWhoseRangeExcludesOneDiffers)
{
    const std::vector<grid> sizes = {{16, 16}, {32, 32}};
    const std::vector<saved_run> runs = {made_run("a", 1, sizes), made_run("b", 10, sizes), made_run("c", 1, sizes)};
    const auto t = compare_runs(runs, {});
    ASSERT_TRUE(t.ok()) << t.why();
    ASSERT_EQ(t->rows.size(), 2u);
    for (const compare_row& row : t->rows)
        for (size_t k = 0; k < kernel_count; ++k) {
            const compare_cell& slower = row.runs[k][1];
            ASSERT_TRUE(slower.ratio_range.has_value()) << k;
            EXPECT_GT(slower.ratio_range->low, 1) << k;
            EXPECT_TRUE(slower.differs) << k;
            EXPECT_FALSE(row.runs[k][2].differs) << k;
        }
    EXPECT_EQ(t->figures_compared, 2 * 2 * kernel_count);
    EXPECT_EQ(t->figures_differing, 2 * kernel_count);
}

// A penalty (or an end of its interval) of zero or below is no measurement, like one beyond a
// million: the run is refused, naming the file, the benchmark and the figure.
TEST_F(Compare, APenaltyNoMeasurementGivesIsRefused)
{
    const std::string one = R"({"context": {"gridtally_cpu": "1"}, "benchmarks": [{"run_name": "col_sums/rows:16/cols:16",
                                "run_type": "aggregate", "aggregate_name": "median", "ns_per_element": 0.5, )";
    struct c {
        const char* entry;
        const char* value;
    };
    for (const c& k : {c{"penalty_vs_row_sums", "0"}, c{"penalty_vs_row_sums", "-2.5"}, c{"penalty_ci_low", "0"},
                       c{"penalty_ci_low", "-1"}, c{"penalty_ci_high", "-0.5"}, c{"penalty_vs_row_sums", "2000000.5"}}) {
        const std::string file = dir->write("penalty.json", one + "\"" + k.entry + "\": " + k.value + "}]}");
        const program_result r = run_program(sweep, {"--compare", path("a.json"), file});
        EXPECT_EQ(r.status, 2) << k.entry << " " << k.value << ": " << r.err;
        EXPECT_NE(r.err.find("--compare " + file + ": not a sweep's JSON file: benchmark 'col_sums/rows:16/cols:16' has a " +
                             k.entry + " of " + k.value),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Every size of every run with a col_sums penalty of 10 [9.5, 10.5] and an opt_col_sums one of
// 1 [0.98, 1.02]; with every cell's precision reached where reached.
void with_penalties(std::vector<saved_run>* runs, bool reached)
{
    for (saved_run& r : *runs)
        for (auto& [size, cells] : r.cells) {
            cells[1].penalty = 10;
            cells[1].penalty_ci = interval{9.5, 10.5};
            cells[2].penalty = 1;
            cells[2].penalty_ci = interval{0.98, 1.02};
            if (reached)
                for (saved_cell& c : cells)
                    c.reached = true;
        }
}

// Two runs agree on a penalty when the ratio of the two, formed from their intervals, includes 1;
// a figure they differ on is marked in every output and named in the summary line.
TEST(CompareRuns, PenaltiesAgreeWhenTheirRangesMeet)
{
    std::vector<saved_run> runs = {made_run("a", 1, {{16, 16}, {32, 32}}), made_run("b", 1, {{16, 16}, {32, 32}})};
    with_penalties(&runs, false);
    runs[1].cells[{32, 32}][1].penalty = 12; // beyond run 1's range: ratio [11.4/10.5, 12.6/9.5] > 1
    runs[1].cells[{32, 32}][1].penalty_ci = interval{11.4, 12.6};
    runs[1].cells[{16, 16}][2].penalty_ci = interval{1.01, 1.2}; // overlaps: agrees
    const auto t = compare_runs(runs, {"old", "new"});
    ASSERT_TRUE(t.ok()) << t.why();
    EXPECT_EQ(t->penalties_compared, 4u);
    EXPECT_EQ(t->penalties_differing, std::vector<std::string>{"col_sums 32 x 32 (run 2)"});
    const compare_cell& differs = t->rows[1].runs[1][1];
    ASSERT_TRUE(differs.penalty_ratio_range.has_value());
    EXPECT_NEAR(differs.penalty_ratio_range->low, 11.4 / 10.5, 1e-12);
    EXPECT_NEAR(differs.penalty_ratio_range->high, 12.6 / 9.5, 1e-12);
    EXPECT_TRUE(differs.penalty_differs);
    EXPECT_FALSE(t->rows[0].runs[2][1].penalty_differs);
    EXPECT_FALSE(t->rows[0].runs[0][1].penalty_ratio_range.has_value()); // row_sums has no penalty to compare
    // The same ns in both runs: every ratio's range includes 1.
    EXPECT_EQ(t->figures_differing, 0u);
    EXPECT_EQ(t->figures_compared, 6u);
    const std::string line = "3 of 4 penalties agree within their ranges; 1 differ: col_sums 32 x 32 (run 2); "
                             "0 of 6 ns figures differ (*)";
    EXPECT_EQ(agreement_line(*t), line);
    const std::string table = write_compare_table(*t);
    EXPECT_NE(table.find("\n" + line + "\n"), std::string::npos) << table;
    EXPECT_NE(table.find("12.00 [11.40, 12.60]*"), std::string::npos) << table;
    EXPECT_EQ(table.find("1.00 [1.01, 1.20]*"), std::string::npos) << table;
    const std::string csv = write_compare_csv(*t);
    EXPECT_NE(csv.find(",12,11.4,12.6,yes,,\n"), std::string::npos) << csv;
    EXPECT_NE(write_compare_html(*t, "").find(html_escape(line)), std::string::npos);
    EXPECT_NE(write_compare_markdown(*t).find("12.00 [11.40, 12.60]*"), std::string::npos);
}

// The page highlights every marked cell as the sweep's page does, on the even rows as on the
// odd: each cell whose figure ends in a mark (* or ~) is marked, with what its marks say where it
// is pointed at, and no other cell is; headless Chromium shows each in the highlight's colour.
TEST(CompareRuns, ThePageHighlightsEveryMarkedCell)
{
    const std::vector<grid> sizes = {{16, 16}, {32, 32}, {64, 64}};
    // Run 2 is ten times slower: every ratio's range leaves out 1 (*). Its col_sums penalty lies
    // beyond run 1's at 32 x 32 (*); at 16 x 16 its size did not reach its precision (~), and at
    // 64 x 64 both; so did run 1's 64 x 64.
    std::vector<saved_run> runs = {made_run("a", 1, sizes), made_run("b", 10, sizes)};
    with_penalties(&runs, true);
    for (const int64_t side : {32, 64}) {
        runs[1].cells[{side, side}][1].penalty = 12;
        runs[1].cells[{side, side}][1].penalty_ci = interval{11.4, 12.6};
    }
    for (const int64_t side : {16, 64})
        for (saved_cell& c : runs[1].cells[{side, side}])
            c.reached = false;
    for (saved_cell& c : runs[0].cells[{64, 64}])
        c.reached = false;
    const auto t = compare_runs(runs, {"old", "new"});
    ASSERT_TRUE(t.ok()) << t.why();
    const std::string page = write_compare_html(*t, "");
    const std::string body = page.substr(page.find("<tbody>"));
    const text_pattern row("<tr class=\"size\">(.*?)</tr>");
    const text_pattern cell("<td([^>]*)>([^<]*)</td>");
    const std::string differ_ratio = "* the runs differ: the ratio&#39;s range leaves out 1";
    const std::string differ_penalty = "* the runs differ: the penalty&#39;s interval misses run 1&#39;s";
    const std::string short_of = "~ the run&#39;s size did not reach its precision (--precision) within its limits";
    size_t rows = 0;
    std::map<std::string, size_t> marked; // by what the title says
    size_t marked_on_even_rows = 0;
    for (const text_match& r : row.every_match(body)) {
        ++rows;
        size_t column = 0;
        for (const text_match& c : cell.every_match(r[1])) {
            const std::string attributes = c[1];
            const std::string text = c[2];
            const bool mark = text.back() == '*' || text.back() == '~';
            const std::optional<text_match> title = text_pattern("^ class=\"n marked\" title=\"([^\"]+)\"$").match(attributes);
            EXPECT_EQ(title.has_value(), mark) << rows << " " << column << ": " << attributes << ">" << text;
            if (title && mark) {
                const std::string why = (*title)[1];
                // What the marks say, in the cell's order: a ratio's * is of its range.
                const bool ratio = column == 6;
                const std::string expected =
                    text.ends_with("*~")  ? differ_penalty + "; " + short_of
                    : text.back() == '~' ? short_of
                                         : (ratio ? differ_ratio : differ_penalty);
                EXPECT_EQ(why, expected) << text;
                ++marked[why];
                marked_on_even_rows += rows % 2 == 0 ? 1u : 0u;
            }
            ++column;
        }
    }
    EXPECT_EQ(rows, sizes.size() * kernel_count);
    // Every ratio of run 2; the col_sums penalty at 32 x 32 and 64 x 64; the penalties of 16 x 16,
    // and run 1's and run 2's of 64 x 64 (that of col_sums also differing).
    EXPECT_EQ(marked[differ_ratio], sizes.size() * kernel_count);
    EXPECT_EQ(marked[differ_penalty], 1u);
    EXPECT_EQ(marked[differ_penalty + "; " + short_of], 1u);
    EXPECT_EQ(marked[short_of], 2u + 2u + 1u);
    EXPECT_GT(marked_on_even_rows, 3u);

    const std::string browser = find_chromium();
    if (browser.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/test.sh installs it: apt-get install chromium)";
    // A copy that counts, once laid out, the cells whose text ends in a mark, those of them on
    // even rows, and those of them not in the highlight's colour (the page itself has no script).
    temp_dir dir;
    std::string measured = page;
    measured.insert(measured.rfind("</body>"),
                    "<script>const m = [...document.querySelectorAll('tbody td')].filter(c => /[*~]$/.test(c.textContent));"
                    "document.body.setAttribute('data-measured', m.length + ' ' +"
                    "m.filter(c => c.parentElement.matches(':nth-child(even)')).length + ' ' +"
                    "m.filter(c => getComputedStyle(c).backgroundColor != 'rgb(255, 232, 179)').length);</script>\n");
    dir.write("measured.html", measured);
    const program_result dom = chromium(browser, {"--dump-dom", "--window-size=1400,1600"}, dir.path("measured.html"));
    ASSERT_EQ(dom.status, 0) << dom.err;
    const std::optional<text_match> found = text_pattern("data-measured=\"(\\d+) (\\d+) (\\d+)\"").search(dom.out);
    ASSERT_TRUE(found) << dom.out.substr(0, 1000);
    size_t all = 0;
    for (const auto& [why, count] : marked)
        all += count;
    EXPECT_EQ(static_cast<size_t>(std::stoi((*found)[1])), all);
    EXPECT_EQ(static_cast<size_t>(std::stoi((*found)[2])), marked_on_even_rows);
    EXPECT_EQ((*found)[3], "0") << "marked cells without their highlight";
}

// The overall ratio is the geometric mean of the sizes' ratios with Student's t over their
// logarithms; the headline gives it per kernel and per penalty, in every output.
TEST(CompareRuns, AHeadlineOfOverallRatiosPerKernelAndPenalty)
{
    const std::optional<overall_ratio> o = geometric_mean_ratio({1.2, 1.3, 1.4, 0, -1}); // no ratio at 0 or below
    ASSERT_TRUE(o && o->range);
    const double mean = (std::log(1.2) + std::log(1.3) + std::log(1.4)) / 3;
    const double sd = std::sqrt((std::pow(std::log(1.2) - mean, 2) + std::pow(std::log(1.3) - mean, 2) +
                                 std::pow(std::log(1.4) - mean, 2)) / 2);
    EXPECT_EQ(o->sizes, 3u);
    EXPECT_NEAR(o->ratio, std::exp(mean), 1e-12);
    EXPECT_NEAR(o->range->low, std::exp(mean - student_t_975(2) * sd / std::sqrt(3.0)), 1e-9);
    EXPECT_NEAR(o->range->high, std::exp(mean + student_t_975(2) * sd / std::sqrt(3.0)), 1e-9);
    EXPECT_FALSE(geometric_mean_ratio({1.5})->range.has_value());
    EXPECT_FALSE(geometric_mean_ratio({}).has_value());

    // Run 2 takes 1.3 times as long at one size and 1.2 times at the other; its col_sums penalty
    // is 1.1 times run 1's at both, opt_col_sums' the same.
    std::vector<saved_run> runs = {made_run("a", 1, {{16, 16}, {32, 32}}), made_run("b", 1.3, {{16, 16}, {32, 32}})};
    for (auto& [size, cells] : runs[1].cells)
        for (saved_cell& c : cells)
            if (size.first == 32)
                c.median_ns = *c.median_ns / 1.3 * 1.2;
    for (size_t i = 0; i < runs.size(); ++i)
        for (auto& [size, cells] : runs[i].cells) {
            cells[1].penalty = i == 0 ? 10 : 11;
            cells[2].penalty = 1;
        }
    const auto t = compare_runs(runs, {"old", "new"});
    ASSERT_TRUE(t.ok()) << t.why();
    const std::optional<overall_ratio> ns = geometric_mean_ratio({1.3, 1.2});
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "result: run 2's row_sums is %.2f times [%.2f, %.2f] run 1's, its col_sums %.2f times [%.2f, %.2f], "
                  "its opt_col_sums %.2f times [%.2f, %.2f]; its col_sums penalty 1.10 times [1.10, 1.10], its "
                  "opt_col_sums penalty 1.00 times [1.00, 1.00] (geometric means over 2 sizes, with their 95 %% intervals)",
                  ns->ratio, ns->range->low, ns->range->high, ns->ratio, ns->range->low, ns->range->high, ns->ratio,
                  ns->range->low, ns->range->high);
    ASSERT_EQ(t->headlines, std::vector<std::string>{expected});
    const std::string table = write_compare_table(*t);
    EXPECT_NE(table.find("\n" + std::string(expected) + "\n" + agreement_line(*t) + "\n"), std::string::npos) << table;
    // The Markdown is whole: the runs, the result, the agreement, the table and the key to its marks.
    const std::string md = write_compare_markdown(*t);
    const size_t runs_at = md.find("\n- run 1: old (a)\n- run 2: new (b)\n");
    const size_t result_at = md.find("**" + markdown_cell(expected) + "**");
    const size_t agreement_at = md.find("\n" + markdown_cell(agreement_line(*t)) + "\n");
    const size_t table_at = md.find("\n| working set |");
    const size_t key_at = md.find("\\* the runs differ");
    EXPECT_LT(runs_at, result_at) << md;
    EXPECT_LT(result_at, agreement_at) << md;
    EXPECT_LT(agreement_at, table_at) << md;
    EXPECT_LT(table_at, key_at) << md;
    EXPECT_NE(key_at, std::string::npos) << md;
    const std::string page = write_compare_html(*t, "");
    // The result and the agreement at the top of the page, before the runs and the table.
    const size_t result = page.find("<p class=\"headline\"><strong>" + html_escape(expected) + "</strong></p>");
    const size_t agreement = page.find("<p class=\"agreement\">" + html_escape(agreement_line(*t)) + "</p>");
    EXPECT_LT(result, page.find("<h2>")) << page;
    EXPECT_LT(agreement, page.find("<h2>")) << page;
    EXPECT_NE(compare_plot_script(plot_format::svg, *t).find("'result: run 2''s row_sums is"), std::string::npos);
}

// The table fits its width as the sweep's does: the rows x cols go first, then the ns per
// element, and where even that is too wide the ns and the penalties stand in two tables; every
// ratio and penalty stays, and what was left out is named. Without a width, every column.
TEST(CompareRuns, TheTableFitsItsWidth)
{
    struct fit_case {
        size_t runs;
        size_t width;
        std::string left_out;
        bool two_tables;
    };
    const std::vector<fit_case> cases = {
        {2, 0, "", false},
        {2, 120, "", false},
        {2, 80, "", true}, // two-digit penalties: one table would take 84 columns
        {3, 120, "", true},
        {3, 100, "left out to fit 100 columns: rows x cols (--wide shows every column)", true},
        // Three runs' two-digit penalties take 83 columns: the runs shared out over two tables.
        {3, 80, "left out to fit 80 columns: rows x cols", true},
        {4, 80, "left out to fit 80 columns: rows x cols", true},
    };
    for (const fit_case& c : cases) {
        std::vector<saved_run> runs;
        for (size_t i = 0; i < c.runs; ++i) {
            runs.push_back(made_run(std::string(1, static_cast<char>('a' + i)), 1 + 0.1 * static_cast<double>(i),
                                    {{16, 16}, {1024, 1024}}));
            for (auto& [size, cells] : runs.back().cells) {
                cells[1].penalty = 12.5;
                cells[1].penalty_ci = interval{11.25, 13.75};
                cells[2].penalty = 1;
                cells[2].penalty_ci = interval{0.98, 1.02};
            }
        }
        auto t = compare_runs(runs, {});
        ASSERT_TRUE(t.ok()) << t.why();
        t->width = c.width;
        const std::string table = write_compare_table(*t);
        if (c.width != 0)
            EXPECT_LE(widest_line(table), c.width) << table;
        else
            EXPECT_GT(widest_line(table), 120u) << table;
        if (c.left_out.empty())
            EXPECT_EQ(table.find("left out to fit"), std::string::npos) << table;
        else
            EXPECT_NE(table.find(c.left_out), std::string::npos) << table;
        // Every run's penalty at every size, and each later run's ratio.
        for (const char* size : {"\n1 KiB ", "\n4 MiB "})
            EXPECT_NE(table.find(size), std::string::npos) << table;
        size_t at = 0;
        size_t found = 0;
        while ((at = table.find("12.50 [11.25, 13.75]", at)) != std::string::npos) {
            ++found;
            ++at;
        }
        EXPECT_EQ(found, 2 * c.runs) << table; // col_sums at both sizes in every run
        at = 0;
        found = 0;
        while ((at = table.find("1.10 [", at)) != std::string::npos) {
            ++found;
            ++at;
        }
        EXPECT_EQ(found, 2 * kernel_count) << table; // run 2's ratio for every kernel at both sizes
        EXPECT_EQ(table.find("\nworking", table.find("\nworking") + 1) != std::string::npos, c.two_tables) << table;
        EXPECT_NE(table.find("\nresult: run 2's row_sums is 1.10 times"), std::string::npos) << table;
    }
}

// The picture's x axis in KiB and MiB up to the last size, the first run's cache levels within the
// sizes compared marked and named, and each run's median drawn with its interval.
TEST(CompareRuns, ThePictureNamesSizesCachesAndIntervals)
{
    std::vector<saved_run> runs = {made_run("a", 1, {{16, 16}, {256, 256}, {724, 724}}),
                                   made_run("b", 2, {{16, 16}, {256, 256}, {724, 724}})};
    runs[0].caches = {{1, "Data", 48 << 10}, {2, "Unified", 1 << 20}, {3, "Unified", 32 << 20}};
    const auto t = compare_runs(runs, {"old", "new"});
    ASSERT_TRUE(t.ok()) << t.why();
    const std::string svg = compare_plot_script(plot_format::svg, *t);
    for (const char* said : {"'1 KiB' 1024", "'256 KiB' 262144", "'1 MiB' 1048576, '2.0 MiB' 2096704)", "set label 'L1d 48 KiB'",
                             "set label 'L2 1 MiB'", "with yerrorlines", "title 'new'", "title 'col_sums'"})
        EXPECT_NE(svg.find(said), std::string::npos) << said << "\n" << svg;
    EXPECT_EQ(svg.find("L3 32 MiB"), std::string::npos) << svg; // beyond the sizes compared
    EXPECT_EQ(svg.find("1.04858"), std::string::npos);
    const std::string text = compare_plot_script(plot_format::text, *t);
    EXPECT_NE(text.find("run 1''s caches: L1d 48 KiB, L2 1 MiB'"), std::string::npos) << text;
    EXPECT_EQ(text.find("yerrorlines"), std::string::npos);
}

// The picture's lower panel holds every run's penalties with their intervals; each run keeps one
// colour and one point shape in both panels, and no two runs share either.
TEST(CompareRuns, ThePictureDrawsEachRunsPenaltiesInItsOwnColourAndShape)
{
    const std::vector<grid> sizes = {{16, 16}, {256, 256}, {724, 724}};
    std::vector<saved_run> runs = {made_run("a", 1, sizes), made_run("b", 1.2, sizes), made_run("c", 0.9, sizes)};
    for (size_t i = 0; i < runs.size(); ++i)
        for (const grid g : sizes)
            for (size_t k = 1; k < kernel_count; ++k) {
                saved_cell& c = runs[i].cells[{g.rows, g.cols}][k];
                c.penalty = 2.0 + static_cast<double>(i + k);
                c.penalty_ci = interval{*c.penalty - 0.5, *c.penalty + 0.5};
            }
    const auto t = compare_runs(runs, {});
    ASSERT_TRUE(t.ok()) << t.why();
    const std::string svg = compare_plot_script(plot_format::svg, *t);
    EXPECT_NE(svg.find("set ylabel 'penalty over row_sums"), std::string::npos) << svg;
    // Columns: bytes, the medians (value, low, high) of every run's kernels, then the penalties.
    const size_t first_penalty = 2 + 3 * runs.size() * kernel_count;
    const text_pattern series(R"(\$compare using 1:(\d+)(:\d+:\d+)? with (\w+) linewidth 2 linecolor rgb '([^']+)' )"
                              R"(dashtype \d+ pointtype (\d+))");
    std::map<size_t, std::set<std::string>> colours; // run -> the colours its series are drawn in
    std::map<size_t, std::set<std::string>> shapes;
    std::map<size_t, size_t> penalty_series;
    for (const text_match& m : series.every_match(svg)) {
        const size_t column = std::stoul(m[1]);
        const bool penalty = column >= first_penalty;
        const size_t run = penalty ? (column - first_penalty) / (3 * (kernel_count - 1)) : (column - 2) / (3 * kernel_count);
        ASSERT_LT(run, runs.size()) << column;
        colours[run].insert(m[4]);
        shapes[run].insert(m[5]);
        if (penalty) {
            ++penalty_series[run];
            EXPECT_EQ(m[3], "yerrorlines") << m[0]; // with the penalty's interval as bars
        }
    }
    std::set<std::string> all_colours;
    std::set<std::string> all_shapes;
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(penalty_series[i], kernel_count - 1) << "run " << i << "\n" << svg;
        ASSERT_EQ(colours[i].size(), 1u) << "run " << i;
        ASSERT_EQ(shapes[i].size(), 1u) << "run " << i;
        all_colours.insert(*colours[i].begin());
        all_shapes.insert(*shapes[i].begin());
    }
    EXPECT_EQ(all_colours.size(), runs.size()) << svg;
    EXPECT_EQ(all_shapes.size(), runs.size()) << svg;
    // The text chart draws the penalty panel too.
    const std::string text = compare_plot_script(plot_format::text, *t);
    EXPECT_NE(text.find("$compare using 1:" + std::to_string(first_penalty) + " with linespoints"), std::string::npos)
        << text;
}

// The re-run analysis sets every later run's penalty against the first run's: its median inside
// the first interval, the intervals overlapping, the median half-width over every run (and beyond
// the first run's L2), and how often a penalty lands beyond the precision, split by the first
// run's mark on it.
TEST(CompareRuns, TheReRunAnalysisSetsLaterPenaltiesAgainstTheFirstRun)
{
    const std::vector<grid> sizes = {{16, 16}, {1024, 1024}}; // 1 KiB and 4 MiB: the second beyond a 1 MiB L2
    std::vector<saved_run> runs = {made_run("a", 1, sizes), made_run("b", 1, sizes), made_run("c", 1, sizes)};
    runs[0].caches = {{1, "Data", 48 << 10}, {2, "Unified", 1 << 20}};
    struct given {
        size_t run;
        grid g;
        size_t kernel;
        double penalty;
        double low;
        double high;
        bool noisy;
    };
    // Run 1's col_sums intervals [1.9, 2.1] and [9, 11] (half-widths 5 % and 10 %), its opt_col_sums
    // [0.99, 1.01] (1 %), the 4 MiB ones marked noisy.
    for (const given& x : {given{0, {16, 16}, 1, 2.0, 1.9, 2.1, false}, given{0, {1024, 1024}, 1, 10, 9, 11, true},
                           given{0, {16, 16}, 2, 1.0, 0.99, 1.01, false}, given{0, {1024, 1024}, 2, 1.0, 0.99, 1.01, true},
                           // run 2: inside every interval and within 5 %
                           given{1, {16, 16}, 1, 2.05, 2.0, 2.1, false}, given{1, {1024, 1024}, 1, 10.2, 9.8, 10.6, false},
                           given{1, {16, 16}, 2, 1.0, 0.99, 1.01, false}, given{1, {1024, 1024}, 2, 1.0, 0.99, 1.01, false},
                           // run 3: col_sums at 1 KiB outside, not overlapping, and 20 % off; at 4 MiB 8 % off but inside
                           given{2, {16, 16}, 1, 2.4, 2.3, 2.5, false}, given{2, {1024, 1024}, 1, 10.8, 10.0, 11.6, false},
                           given{2, {16, 16}, 2, 1.0, 0.99, 1.01, false}, given{2, {1024, 1024}, 2, 1.0, 0.99, 1.01, false}}) {
        saved_cell& c = runs[x.run].cells[{x.g.rows, x.g.cols}][x.kernel];
        c.penalty = x.penalty;
        c.penalty_ci = interval{x.low, x.high};
        c.noisy = x.noisy;
    }
    // Run 1 asked for +-2.2 %: run 2's 1 KiB col_sums (2.5 % off) lies beyond it, its 4 MiB one
    // (2 % off) not. Its 1 KiB size reached that in 3 placements, its 4 MiB one did not in 10.
    runs[0].precision = 0.022;
    for (size_t k = 0; k < kernel_count; ++k) {
        runs[0].cells[{16, 16}][k].placements = 3;
        runs[0].cells[{16, 16}][k].reached = true;
        runs[0].cells[{1024, 1024}][k].placements = 10;
        runs[0].cells[{1024, 1024}][k].reached = false;
    }
    const auto t = compare_runs(runs, {});
    ASSERT_TRUE(t.ok()) << t.why();
    const auto& a = t->reruns;
    EXPECT_DOUBLE_EQ(a.precision, 0.022);
    EXPECT_EQ(a.by_reached[0], 4u);
    EXPECT_EQ(a.beyond_by_reached[0], 2u);
    EXPECT_EQ(a.by_reached[1], 4u);
    EXPECT_EQ(a.beyond_by_reached[1], 1u);
    ASSERT_EQ(a.placements.size(), 3u);
    EXPECT_EQ(a.placements[0].sizes, 2u);
    EXPECT_EQ(a.placements[0].median, 6.5);
    EXPECT_EQ(a.placements[0].reached, 1u);
    EXPECT_EQ(a.placements[1].sizes, 0u); // runs 2 and 3 say nothing of their placements
    EXPECT_EQ(a.compared, 8u); // two later runs, two sizes, two penalties
    EXPECT_EQ(a.inside, 7u);
    EXPECT_EQ(a.with_interval, 8u);
    EXPECT_EQ(a.overlapping, 7u);
    EXPECT_EQ(a.l2_bytes, 1u << 20);
    EXPECT_EQ(a.by_mark[0], 4u); // the 1 KiB penalties, unmarked in run 1
    EXPECT_EQ(a.beyond_precision[0], 2u);
    EXPECT_EQ(a.by_mark[1], 4u);
    EXPECT_EQ(a.beyond_precision[1], 1u); // col_sums at 4 MiB in run 3
    // Half-widths at every size, all runs: 5, 10, 1, 1 / 2.44, 3.92, 1, 1 / 4.17, 7.41, 1, 1 (%).
    std::vector<double> every = {0.05, 0.1, 0.01, 0.01, 0.05 / 2.05, 0.4 / 10.2, 0.01, 0.01, 0.1 / 2.4, 0.8 / 10.8, 0.01, 0.01};
    ASSERT_TRUE(a.half_width.has_value());
    EXPECT_NEAR(*a.half_width, middle(every), 1e-12);
    ASSERT_TRUE(a.half_width_beyond_l2.has_value());
    EXPECT_NEAR(*a.half_width_beyond_l2, middle({0.1, 0.01, 0.4 / 10.2, 0.01, 0.8 / 10.8, 0.01}), 1e-12);
    const std::string table = write_compare_table(*t);
    for (const char* said : {"re-runs against run 1: 7 of 8 (88 %) later penalties inside run 1's 95 % interval; 7 of 8",
                             "beyond the L2 (1 MiB)",
                             "beyond +-2.2 % of run 1's penalty: 2 of 4 (50 %) that run 1 left unmarked, 1 of 4 (25 %) that it marked",
                             "by run 1's size: 2 of 4 (50 %) beyond it where the size reached its precision, 1 of 4 (25 %) where",
                             "placements per size (median, fewest to most), and sizes that reached their precision: run 1 6.5 "
                             "(3 to 10), 1 of 2 (50 %) sizes reached it\n"})
        EXPECT_NE(table.find(said), std::string::npos) << said << "\n" << table;
    EXPECT_NE(write_compare_html(*t, "").find("re-runs against run 1: 7 of 8"), std::string::npos);
}

// An 8 x 8 size on four placements of two rounds each: col_sums / row_sums 2, 2, 3 and 3
// (placement decides it), opt_col_sums 1 always.
size_samples placement_decided()
{
    const std::array<double, kernel_count> two = {1e-6, 2e-6, 1e-6};
    const std::array<double, kernel_count> three = {1e-6, 3e-6, 1e-6};
    size_samples s = samples_of({8, 8}, {1, 1, 1}, {two, two, two, two, three, three, three, three},
                                std::vector<double>(8, 1e-3));
    s.round_placement = {0, 0, 1, 1, 2, 2, 3, 3};
    s.placements.resize(4);
    return s;
}

// A p penalty's placement spread goes out in the JSON and the CSV under its own names and reads
// back in --compare, where the re-run analysis holds later penalties against it and splits them
// by the first run's marks; a file saved before the spread was written still reads, without one.
TEST(CompareRuns, APlacementSpreadReadsBackAndHoldsTheReRuns)
{
    const sweep_rows rows = make_rows({placement_decided()}, 1, {}, 0, false);
    const kernel_cell& col = rows.rows[0].cells[col_sums_index];
    ASSERT_TRUE(col.placement_dominates && col.placement_spread) << "the fixture must give a p penalty";
    const report rep = make_report(rows, machine{}, 8, 3, "gridtally-sweep");
    const auto json_run = read_saved_run("p.json", write_json(rep));
    const auto csv_run = read_saved_csv("p.csv", write_csv(rep));
    ASSERT_TRUE(json_run.ok()) << json_run.why();
    ASSERT_TRUE(csv_run.ok()) << csv_run.why();
    for (const saved_run* run : {&*json_run, &*csv_run}) {
        SCOPED_TRACE(run->path);
        const saved_cell& c = run->cells.at({8, 8})[col_sums_index];
        ASSERT_TRUE(c.placement_spread.has_value());
        EXPECT_NEAR(c.placement_spread->low / col.placement_spread->low, 1, 1e-5);
        EXPECT_NEAR(c.placement_spread->high / col.placement_spread->high, 1, 1e-5);
        EXPECT_TRUE(c.placement_decides);
        EXPECT_FALSE(c.wide); // settled with its spread, however wide the centre's interval
        EXPECT_FALSE(run->cells.at({8, 8})[2].placement_decides);
    }
    // A run saved before: no spread fields, no marks one by one.
    json old = json::parse(write_json(rep));
    for (json& b : old["benchmarks"])
        for (const char* name : {"placement_spread_low", "placement_spread_high", "wide", "placement_dominates"})
            b.erase(name);
    const auto old_run = read_saved_run("old.json", old.dump());
    ASSERT_TRUE(old_run.ok()) << old_run.why();
    EXPECT_FALSE(old_run->cells.at({8, 8})[col_sums_index].placement_spread.has_value());
    // A spread no sweep writes is refused, naming the field.
    json cut = json::parse(write_json(rep));
    for (json& b : cut["benchmarks"])
        b.erase("placement_spread_high");
    const auto refused = read_saved_run("cut.json", cut.dump());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.why().find("placement_spread_low without its placement_spread_high"), std::string::npos)
        << refused.why();

    // Later runs at the middle of run 1's spread, and half as far again beyond its high end.
    std::vector<saved_run> runs = {*json_run, *json_run, *json_run};
    const double inside = std::sqrt(col.placement_spread->low * col.placement_spread->high);
    runs[1].cells[{8, 8}][col_sums_index].penalty = inside;
    runs[2].cells[{8, 8}][col_sums_index].penalty = col.placement_spread->high * 1.5;
    runs[1].path = "b";
    runs[2].path = "c";
    const auto t = compare_runs(runs, {"a", "b", "c"});
    ASSERT_TRUE(t.ok()) << t.why();
    const auto& a = t->reruns;
    EXPECT_EQ(a.with_spread, 2u);
    EXPECT_EQ(a.inside_spread, 1u);
    EXPECT_EQ(a.by_kind[2], 2u); // col_sums, p in run 1
    EXPECT_EQ(a.by_kind[0], 2u); // opt_col_sums, unmarked
    EXPECT_EQ(a.beyond_by_kind[0], 0u);
    const std::string table = write_compare_table(*t);
    EXPECT_NE(table.find("where run 1 marked p or c: 1 of 2 (50 %) later penalties inside its placement spread"),
              std::string::npos) << table;
    EXPECT_NE(table.find("by run 1's marks: 0 of 2 (0 %) beyond it unmarked, 0 of 0 marked ~ (not p), "),
              std::string::npos) << table;
}

// A CSV whose lines end in CR LF, as CSV's own rule and a spreadsheet that saved it have them,
// reads as the same run as the one the sweep wrote with LF alone.
TEST(CompareRuns, ACsvWithCrLfLineEndsReadsAsTheSweepWroteIt)
{
    const report rep = make_report(make_rows({placement_decided()}, 1, {}, 0, false), machine{}, 8, 3, "gridtally-sweep");
    const std::string lf = write_csv(rep);
    std::string crlf;
    for (const char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto plain = read_saved_csv("lf.csv", lf);
    ASSERT_TRUE(plain.ok()) << plain.why();
    const auto saved = read_saved_csv("crlf.csv", crlf);
    ASSERT_TRUE(saved.ok()) << saved.why();
    ASSERT_EQ(saved->sizes.size(), 1u);
    EXPECT_EQ(saved->rounds, plain->rounds);
    for (size_t k = 0; k < kernel_count; ++k) {
        SCOPED_TRACE(kernel_table[k].name);
        const saved_cell& want = plain->cells.at({8, 8})[k];
        const saved_cell& got = saved->cells.at({8, 8})[k];
        ASSERT_TRUE(want.median_ns.has_value());
        EXPECT_EQ(got.median_ns, want.median_ns);
        EXPECT_EQ(got.rounds, want.rounds);
        EXPECT_EQ(got.penalty, want.penalty);
        EXPECT_EQ(got.penalty_ci.has_value(), want.penalty_ci.has_value());
        EXPECT_EQ(got.placement_spread.has_value(), want.placement_spread.has_value());
        if (got.placement_spread && want.placement_spread) {
            EXPECT_EQ(got.placement_spread->high, want.placement_spread->high);
        }
        EXPECT_EQ(got.placement_decides, want.placement_decides);
        EXPECT_EQ(got.wide, want.wide);
    }
    EXPECT_TRUE(plain->cells.at({8, 8})[col_sums_index].placement_spread.has_value())
        << "the fixture must give a spread, the last field of each line";
}

// A run that holds no size (the readers refuse such a file; a caller may still build one) leaves
// no size in every run, which is said, naming it.
TEST(CompareRuns, ARunWithoutSizesIsRefusedNamingIt)
{
    const std::vector<saved_run> runs = {made_run("a.json", 1, {{16, 16}}), made_run("none.json", 1, {})};
    const auto t = compare_runs(runs, {});
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.why(), "no size is in every run: a.json has 16 x 16 to 16 x 16; none.json has none");
}

// A saved interval's ends are only positive, so they may run to any size (two placements on a busy
// machine once gave ends 10^9 apart): every figure the comparison writes from them is whole, in
// the re-run analysis and in the --wide table, however many digits it takes.
TEST(CompareRuns, FiguresOfAnyWidthAreWrittenWhole)
{
    std::vector<saved_run> runs = {made_run("a", 1, {{16, 16}}), made_run("b", 1, {{16, 16}})};
    saved_cell& first = runs[0].cells[{16, 16}][col_sums_index];
    first.penalty = 2;
    first.penalty_ci = interval{1, 1e300};
    saved_cell& later = runs[1].cells[{16, 16}][col_sums_index];
    later.penalty = 2;
    later.penalty_ci = interval{1.9, 2.1};
    const auto t = compare_runs(runs, {"one", "two"});
    ASSERT_TRUE(t.ok()) << t.why();
    const std::string analysis = testing::PrintToString(rerun_lines(*t));
    const text_pattern half("median half-width of the penalties' intervals: (\\d+)\\.\\d % at every size");
    const std::optional<text_match> found = half.search(analysis);
    ASSERT_TRUE(found.has_value()) << analysis;
    EXPECT_GE((*found)[1].size(), 300u) << analysis; // 100 x the median of (1e300 - 1) / 4 and 0.025
    compare_table wide = *t;
    wide.width = 0; // --wide
    const std::string table = write_compare_table(wide);
    char printed[512]; // run 1's high end as printf writes it in full
    std::snprintf(printed, sizeof printed, "%.2f", 1e300);
    const std::string high = printed;
    std::istringstream lines(table);
    std::string line;
    bool seen = false;
    while (std::getline(lines, line))
        if (line.find(" col_sums ") != std::string::npos && line.find(" | ") != std::string::npos) {
            seen = true;
            EXPECT_NE(line.find("[1.00, " + high + "]"), std::string::npos) << line;
            EXPECT_NE(line.find("2.00 [1.90, 2.10]"), std::string::npos) << line; // run 2's cell, after run 1's
        }
    EXPECT_TRUE(seen) << table;
}

TEST(CompareRuns, AFailedOrUnmeasuredCellHasNoRatio)
{
    std::vector<saved_run> runs = {made_run("a", 1, {{16, 16}}), made_run("b", 1, {{16, 16}})};
    runs[1].cells[{16, 16}][2].failure = "opt_col_sums on 16 x 16: element 2 is 7, expected 9";
    runs[0].cells[{16, 16}][1].ns.resize(3); // three rounds: no interval at 97.5 %
    const auto t = compare_runs(runs, {});
    ASSERT_TRUE(t.ok()) << t.why();
    EXPECT_FALSE(t->rows[0].runs[2][1].median_ns.has_value());
    EXPECT_FALSE(t->rows[0].runs[2][1].ratio.has_value());
    EXPECT_TRUE(t->rows[0].runs[1][1].ratio.has_value());
    EXPECT_FALSE(t->rows[0].runs[1][1].ratio_range.has_value());
    const std::string table = write_compare_table(*t);
    EXPECT_NE(table.find("opt_col_sums  |    24.000 -                       |         - -"), std::string::npos) << table;
}

TEST(CompareRuns, MedianIntervalAtAnotherConfidence)
{
    struct c {
        size_t n;
        double confidence;
        std::optional<std::pair<size_t, size_t>> ranks;
    };
    for (const c& k : {c{6, 0.95, std::pair<size_t, size_t>{0, 5}}, c{6, median_confidence_for_ratio, std::nullopt},
                       c{7, median_confidence_for_ratio, std::pair<size_t, size_t>{0, 6}},
                       c{9, median_confidence_for_ratio, std::pair<size_t, size_t>{0, 8}},
                       c{9, 0.95, std::pair<size_t, size_t>{1, 7}},
                       c{15, median_confidence_for_ratio, std::pair<size_t, size_t>{2, 12}}})
        EXPECT_EQ(median_interval_ranks(k.n, k.confidence), k.ranks) << k.n << " " << k.confidence;
}

} // namespace
