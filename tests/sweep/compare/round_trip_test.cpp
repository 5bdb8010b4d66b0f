// Every file the sweep writes reads back in --compare, in every mode, on a machine made noisy on
// purpose (GRIDTALLY_SWEEP_NOISE: each timed stretch takes up to 10 times as long, so rounds and
// placements differ by up to that factor); and no interval in the JSON or the CSV reaches beyond
// what the legend's interval rule says an interval of its kind can be.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "run_program.hpp"
#include "sweep_run.hpp"
#include "sweep_files.hpp"
#include "temp_dir.hpp"
#include "text_pattern.hpp"

namespace {

using json = nlohmann::json;

const std::vector<std::string> tiny = {"--min", "16", "--max", "24", "--min-time", "0.0005"};

// The rule as the legend states it, restated here rather than taken from the sweep: Student's t
// from 4 placements on, never further beyond the placements' lowest and highest median than the
// factor between them; below that the rounds' own interval, within the lowest and highest round,
// and none from fewer than 6 rounds.
constexpr size_t fewest_placements_for_t = 4;
constexpr size_t fewest_rounds_for_an_interval = 6;

// One figure with an interval as a file gives it, and what the rule bounds it by.
struct saved_interval {
    std::string where; // the entry, for the failure message
    std::optional<double> penalty;
    std::optional<double> low;
    std::optional<double> high;
    size_t placements = 0;
    std::optional<double> placement_low;
    std::optional<double> placement_high;
    std::vector<double> round_ratios; // each round's ratio over row_sums in the same round
};

// Checks one interval against the rule; tolerance covers the CSV's six significant digits.
void expect_within_rule(const saved_interval& s, double tolerance)
{
    SCOPED_TRACE(s.where);
    if (!s.penalty) {
        EXPECT_FALSE(s.low || s.high);
        return;
    }
    const bool t_kind = s.placements >= fewest_placements_for_t;
    const bool any = t_kind || s.round_ratios.size() >= fewest_rounds_for_an_interval;
    ASSERT_EQ(s.low.has_value(), any) << s.placements << " placements, " << s.round_ratios.size() << " rounds";
    ASSERT_EQ(s.high.has_value(), s.low.has_value());
    if (!any)
        return;
    EXPECT_GT(*s.low, 0);
    EXPECT_LE(*s.low, *s.penalty * (1 + tolerance));
    EXPECT_GE(*s.high, *s.penalty * (1 - tolerance));
    if (t_kind) {
        ASSERT_TRUE(s.placement_low && s.placement_high);
        const double lo = std::min(*s.placement_low, *s.penalty);
        const double hi = std::max(*s.placement_high, *s.penalty);
        EXPECT_GE(*s.low, lo * lo / hi * (1 - tolerance)) << "[" << lo << ", " << hi << "]";
        EXPECT_LE(*s.high, hi * hi / lo * (1 + tolerance)) << "[" << lo << ", " << hi << "]";
    } else {
        const auto [lo, hi] = std::minmax_element(s.round_ratios.begin(), s.round_ratios.end());
        EXPECT_GE(*s.low, *lo * (1 - tolerance));
        EXPECT_LE(*s.high, *hi * (1 + tolerance));
    }
}

std::optional<double> number(const json& b, const char* key)
{
    return b.contains(key) ? std::optional<double>(b[key].get<double>()) : std::nullopt;
}

// The walk and the size of a run_name, "col_sums/rows:16/cols:16/repeats:3" -> ("col_sums", "16/16").
std::pair<std::string, std::string> walk_and_size(const std::string& run_name)
{
    static const text_pattern name(R"(([a-z_]+)/rows:(\d+)/cols:(\d+).*)");
    const std::optional<text_match> m = name.match(run_name);
    EXPECT_TRUE(m) << run_name;
    if (!m)
        return {"", "/"};
    return {(*m)[1], (*m)[2] + "/" + (*m)[3]};
}

// Every penalty of a saved JSON with its interval and the rounds' ratios, keyed by walk and size.
std::map<std::pair<std::string, std::string>, saved_interval> json_intervals(const json& j)
{
    // Each round's ns per element by walk and size, then by the round's index.
    std::map<std::pair<std::string, std::string>, std::map<int, double>> rounds;
    for (const json& b : j["benchmarks"])
        if (b["run_type"] == "iteration" && b.contains("ns_per_element"))
            rounds[walk_and_size(b["run_name"])][b["repetition_index"].get<int>()] = b["ns_per_element"];
    std::map<std::pair<std::string, std::string>, saved_interval> out;
    for (const json& b : j["benchmarks"]) {
        if (b["run_type"] != "aggregate" || b["aggregate_name"] != "median")
            continue;
        const auto key = walk_and_size(b["run_name"]);
        saved_interval s;
        s.where = b["run_name"].get<std::string>();
        s.penalty = number(b, "penalty_vs_row_sums");
        s.low = number(b, "penalty_ci_low");
        s.high = number(b, "penalty_ci_high");
        s.placements = static_cast<size_t>(number(b, "placements").value_or(0));
        s.placement_low = number(b, "placement_median_low");
        s.placement_high = number(b, "placement_median_high");
        const auto& base = rounds[{"row_sums", key.second}];
        for (const auto& [index, ns] : rounds[key])
            if (base.count(index) != 0 && base.at(index) > 0)
                s.round_ratios.push_back(ns / base.at(index));
        out[key] = s;
    }
    return out;
}

// The same from the CSV, with the rounds' ratios taken from the same run's JSON.
std::vector<saved_interval> csv_intervals(const std::string& text,
                                          const std::map<std::pair<std::string, std::string>, saved_interval>& from_json)
{
    const auto field = [](const std::map<std::string, std::string>& line, const char* name) -> std::optional<double> {
        const auto it = line.find(name);
        return it == line.end() || it->second.empty() ? std::nullopt : std::optional<double>(std::stod(it->second));
    };
    std::vector<saved_interval> out;
    for (const auto& line : read_csv(text)) {
        saved_interval s;
        const std::pair<std::string, std::string> key{line.at("kernel"), line.at("rows") + "/" + line.at("cols")};
        s.where = "CSV " + key.first + " " + key.second;
        s.penalty = field(line, "penalty_vs_row_sums");
        s.low = field(line, "penalty_ci_low");
        s.high = field(line, "penalty_ci_high");
        s.placements = static_cast<size_t>(field(line, "placements").value_or(0));
        s.placement_low = field(line, "placement_median_low");
        s.placement_high = field(line, "placement_median_high");
        if (const auto it = from_json.find(key); it != from_json.end())
            s.round_ratios = it->second.round_ratios;
        else
            ADD_FAILURE() << s.where << " is not in the JSON";
        out.push_back(s);
    }
    return out;
}

struct mode {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const mode& m, std::ostream* os) { *os << m.name; }

const mode modes[] = {
    {"Quick", {"--quick", "--max", "24"}},
    {"Explain", tiny + std::vector<std::string>{"--explain", "--repetitions", "6"}},
    {"OnePlacement", tiny + std::vector<std::string>{"--placements", "1", "--repetitions", "6"}},
    {"TwoRounds", tiny + std::vector<std::string>{"--repetitions", "2"}},
    {"ThreeRounds", tiny + std::vector<std::string>{"--repetitions", "3"}},
    {"ThreePlacementsOfThreeRounds", tiny + std::vector<std::string>{"--repetitions", "9", "--placements", "3"}},
    {"FivePlacements", tiny + std::vector<std::string>{"--repetitions", "5"}},
    {"FixedRows", std::vector<std::string>{"--rows", "16", "--min", "16", "--max", "32", "--min-time", "0.0005",
                                           "--repetitions", "4"}},
    {"FixedCols", std::vector<std::string>{"--cols", "16", "--min", "16", "--max", "32", "--min-time", "0.0005",
                                           "--repetitions", "3"}},
};

class RoundTrip : public testing::TestWithParam<mode> {
protected:
    void SetUp() override { setenv("GRIDTALLY_SWEEP_NOISE", "10", 1); }

    // One noisy sweep of the mode writing NAME.json and NAME.csv; its table on standard output.
    program_result run(const std::vector<std::string>& args, const std::string& name)
    {
        return run_program(sweep, args + std::vector<std::string>{"--json", dir.path(name + ".json"), "--csv",
                                                                  dir.path(name + ".csv")});
    }

    // Both files of a run read back in --compare beside another run's, and every interval in
    // them within the rule; the legend counts the kinds the JSON holds.
    void expect_read_back(const std::string& name, const std::string& other, const std::string& table)
    {
        const json j = json::parse(slurp(dir.path(name + ".json")));
        const auto in_json = json_intervals(j);
        for (const auto& [first, second] : {std::pair{".json", ".json"}, std::pair{".csv", ".csv"},
                                            std::pair{".csv", ".json"}}) {
            const program_result c = run_program(sweep, {"--compare", dir.path(name + first), dir.path(other + second),
                                                         "--label", "first", "--label", "second", "--csv",
                                                         dir.path(name + "-compared.csv")});
            EXPECT_EQ(c.status, 0) << first << " " << second << ": " << c.err;
            EXPECT_EQ(c.err, "");
            // Every penalty of the first file is shown as it saved it, whichever file it came from.
            const auto compared = read_csv(slurp(dir.path(name + "-compared.csv")));
            EXPECT_FALSE(compared.empty());
            for (const auto& line : compared) {
                if (line.at("run") != "1")
                    continue;
                const auto saved = in_json.find({line.at("kernel"), line.at("rows") + "/" + line.at("cols")});
                ASSERT_NE(saved, in_json.end());
                for (const auto& [field, figure] : {std::pair{"penalty", saved->second.penalty},
                                                    std::pair{"penalty_ci_low", saved->second.low},
                                                    std::pair{"penalty_ci_high", saved->second.high}}) {
                    ASSERT_EQ(line.at(field).empty(), !figure) << first << " " << field;
                    if (figure) {
                        EXPECT_NEAR(std::stod(line.at(field)) / *figure, 1, 1e-5) << first << " " << field;
                    }
                }
            }
        }
        ASSERT_FALSE(in_json.empty());
        size_t kinds[3] = {0, 0, 0}; // t, rounds, none; over the kernels' penalties, row_sums' left out
        for (const auto& [key, s] : in_json) {
            expect_within_rule(s, 1e-12);
            if (!s.penalty || key.first == "row_sums" || (key.first != "col_sums" && key.first != "opt_col_sums"))
                continue;
            ++kinds[s.placements >= fewest_placements_for_t ? 0 : s.low ? 1 : 2];
        }
        // The noise reached the measurement: some penalty's rounds lie a factor of 2 or more apart.
        double widest = 1;
        for (const auto& [key, s] : in_json)
            if (!s.round_ratios.empty())
                widest = std::max(widest, *std::max_element(s.round_ratios.begin(), s.round_ratios.end()) /
                                              *std::min_element(s.round_ratios.begin(), s.round_ratios.end()));
        EXPECT_GE(widest, 2);
        for (const saved_interval& s : csv_intervals(slurp(dir.path(name + ".csv")), in_json))
            expect_within_rule(s, 1e-5);
        std::string legend = table;
        legend.erase(std::remove(legend.begin(), legend.end(), '\n'), legend.end());
        legend = text_pattern(" +").replace(legend, " ");
        const std::optional<text_match> found =
            text_pattern(R"(interval rule: .*?\((\d+) penalt[a-z]*\).*?\((\d+)\).*?\((\d+)\))").search(legend);
        ASSERT_TRUE(found) << table;
        const text_match& m = *found;
        EXPECT_EQ(std::stoul(m[1]), kinds[0]) << m[0];
        EXPECT_EQ(std::stoul(m[2]), kinds[1]) << m[0];
        EXPECT_EQ(std::stoul(m[3]), kinds[2]) << m[0];
    }

    temp_dir dir;
};

TEST_P(RoundTrip, EveryFileReadsBackWithIntervalsWithinTheRule)
{
    const program_result a = run(GetParam().args, "a");
    ASSERT_EQ(a.status, 0) << a.err;
    const program_result b = run(GetParam().args, "b");
    ASSERT_EQ(b.status, 0) << b.err;
    expect_read_back("a", "b", a.out);
    expect_read_back("b", "a", b.out);
}

INSTANTIATE_TEST_SUITE_P(Table, RoundTrip, testing::ValuesIn(modes),
                         [](const testing::TestParamInfo<mode>& p) { return std::string(p.param.name); });

// A saved CSV that no sweep writes is refused, naming the file and the line, as its JSON would be.
TEST(RoundTripCsv, WhatNoSweepWritesIsRefused)
{
    temp_dir dir;
    const program_result a = run_program(sweep, tiny + std::vector<std::string>{"--repetitions", "6", "--placements",
                                                                                "1", "--quiet", "--csv", dir.path("a.csv")});
    ASSERT_EQ(a.status, 0) << a.err;
    const std::string saved = slurp(dir.path("a.csv"));
    const auto header = split(saved.substr(0, saved.find('\n')), ',');
    const auto column = [&](const char* name) { return std::find(header.begin(), header.end(), name) - header.begin(); };
    // The saved CSV with one field of its second line (its first col_sums line) set to text.
    const auto changed = [&](std::vector<std::pair<const char*, std::string>> fields) {
        std::vector<std::string> lines = split(saved, '\n');
        std::vector<std::string> f = split(lines[2], ',');
        for (const auto& [name, text] : fields)
            f[static_cast<size_t>(column(name))] = text;
        std::string line;
        for (const std::string& x : f)
            line += (line.empty() ? "" : ",") + x;
        lines[2] = line;
        std::string out;
        for (const std::string& l : lines)
            if (!l.empty())
                out += l + "\n";
        return out;
    };
    struct c {
        const char* name;
        std::string text;
        const char* reason;
    };
    const c cases[] = {
        {"ZeroPenalty", changed({{"penalty_vs_row_sums", "0"}}),
         "line 3 (col_sums 16 x 16) has a penalty_vs_row_sums of 0, which no measurement gives"},
        {"NegativePenalty", changed({{"penalty_vs_row_sums", "-2"}}), "has a penalty_vs_row_sums of -2"},
        {"IntervalLeavingOutItsPenalty",
         changed({{"penalty_vs_row_sums", "1.21"}, {"penalty_ci_low", "2.43"}, {"penalty_ci_high", "3.64"}}),
         "has a penalty interval [2.43, 3.64] that leaves out its own penalty of 1.21"},
        {"InvertedInterval",
         changed({{"penalty_vs_row_sums", "1.21"}, {"penalty_ci_low", "1.5"}, {"penalty_ci_high", "1.1"}}),
         "has a penalty interval [1.5, 1.1] whose low end lies above its high end"},
        {"NotANumber", changed({{"median_ns_per_element", "fast"}}), "line 3 (col_sums 16 x 16) has a figure that is not a number"},
        {"ForeignKernel", changed({{"kernel", "memcpy"}}), "line 3 (memcpy 16 x 16) is not one of the sweep's kernels"},
        {"FieldMissing", saved.substr(0, saved.find('\n') + 1) + "16,16\n", "line 2 has 2 fields where the header has"},
        {"OneField", saved.substr(0, saved.find('\n') + 1) + "16\n", "line 2 has 1 field where the header has"},
        {"Cut", saved.substr(0, saved.size() - 5), "its last line is not ended"},
        {"NoKernelColumn", "rows,cols,x\n16,16,1\n", "its header has no kernel column"},
    };
    for (const c& x : cases) {
        SCOPED_TRACE(x.name);
        const std::string file = dir.write("crafted.csv", x.text);
        const program_result r = run_program(sweep, {"--compare", file, dir.path("a.csv")});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("--compare " + file + ": not a sweep's CSV file: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(x.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A run stopped after its first pass has sizes with fewer placements than it asked for; its files
// read back all the same. The stop waits for the pass's line on standard error.
TEST_F(RoundTrip, AnInterruptedRunReadsBack)
{
    const std::vector<std::string> args = {"--min",      "16", "--max",       "64", "--repetitions", "8",
                                           "--min-time", "0.001", "--json", dir.path("a.json"), "--csv",
                                           dir.path("a.csv")};
    started_program p(sweep, args);
    ASSERT_TRUE(p.read_error_until("pass 1/"));
    p.signal(SIGINT);
    const program_result a = p.finish();
    ASSERT_EQ(a.status, 130) << a.err;
    const json j = json::parse(slurp(dir.path("a.json")));
    ASSERT_EQ(j["context"]["gridtally_partial"], "yes");
    const program_result b = run({"--min", "16", "--max", "64", "--repetitions", "8", "--min-time", "0.001"}, "b");
    ASSERT_EQ(b.status, 0) << b.err;
    expect_read_back("a", "b", a.out);
    expect_read_back("b", "a", b.out);
}

} // namespace
