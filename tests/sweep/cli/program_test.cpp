// gridtally-sweep as a user runs it: its table, its files and their agreement with one another,
// its refusals, and what becomes of its outputs when a write fails or the run is interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output/gnuplot.hpp"
#include "output/plot.hpp"
#include "run_program.hpp"
#include "sweep_files.hpp"
#include "sweep_run.hpp"
#include "temp_dir.hpp"
#include "text_pattern.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kernel_names[] = {"row_sums", "col_sums", "opt_col_sums"};
const std::vector<std::string> tiny = {"--min", "16", "--max", "24", "--repetitions", "2", "--min-time", "0.0005"};

// Runs the sweep through the shell in dir, with a redirection of its own (">/dev/full", ">&-").
program_result run_in(const temp_dir& dir, const std::string& redirect, const std::vector<std::string>& args)
{
    std::vector<std::string> sh = {"-c", "cd \"$1\" && shift && exec \"$@\" " + redirect, "sh", dir.path("")};
    sh.push_back(sweep);
    return run_program("/bin/sh", sh + args);
}

// Checks every CSV figure against what the JSON's per-round runs give when worked out here, from
// their times per call and the matrix's element count: medians, extremes, rounds and the paired
// penalties. Returns the number of lines checked.
size_t check_csv_against_json(const std::string& csv_text, const std::string& json_text)
{
    const nlohmann::json j = nlohmann::json::parse(json_text);
    // kernel/rows:R/cols:C -> per round, ns per call
    std::map<std::string, std::map<int, double>> per_call;
    for (const nlohmann::json& b : j["benchmarks"])
        if (b["run_type"] == "iteration") {
            EXPECT_EQ(b["time_unit"], "ns");
            const std::string name = b["run_name"].get<std::string>();
            per_call[name.substr(0, name.find("/repeats:"))][b["repetition_index"].get<int>()] = b["real_time"].get<double>();
        }
    size_t checked = 0;
    for (const auto& line : read_csv(csv_text)) {
        const std::string size = "/rows:" + line.at("rows") + "/cols:" + line.at("cols");
        const double elements = std::stod(line.at("rows")) * std::stod(line.at("cols"));
        const auto& mine = per_call[line.at("kernel") + size];
        const auto& base = per_call[std::string("row_sums") + size];
        std::vector<double> ns;
        std::vector<double> ratios;
        for (const auto& [round, t] : mine) {
            ns.push_back(t / elements);
            ratios.push_back(t / base.at(round));
        }
        EXPECT_EQ(std::to_string(ns.size()), line.at("rounds"));
        const auto near = [](const std::string& field, double want) {
            EXPECT_NEAR(std::stod(field), want, 1e-5 * want + 1e-9) << field << " vs " << want;
        };
        near(line.at("median_ns_per_element"), middle(ns));
        near(line.at("min_ns_per_element"), *std::min_element(ns.begin(), ns.end()));
        near(line.at("max_ns_per_element"), *std::max_element(ns.begin(), ns.end()));
        near(line.at("penalty_vs_row_sums"), middle(ratios));
        near(line.at("read_GBps"), 4 / middle(ns));
        EXPECT_EQ(line.at("validated"), "yes");
        ++checked;
    }
    return checked;
}

// One run of the quick sweep shared by the checks below; its outputs live in dir.
class QuickSweep : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        has_gnuplot = !find_gnuplot().empty();
        // The whole machine survey, not the suite's short one: the ladder's test reads every edge.
        setenv("GRIDTALLY_SURVEY_MIB", "", 1);
        // Every column, whatever width the intervals of a loaded machine take: the tests read the sizes.
        // Its five placements and seven rounds fixed (--max-placements 5, and given, not the
        // quick sweep's own 4 and 8): the checks count them.
        std::vector<std::string> args = {"--quick", "--max", "128", "--repetitions", "7", "--placements", "5",
                                         "--max-placements", "5", "--wide", "--json", "@s.json", "--csv", "@s.csv"};
        if (has_gnuplot)
            args.insert(args.end(), {"--plot", "@s.png"});
        run = new sweep_run("QuickSweep", args);
        dir = &run->dir();
        result = &run->result();
    }
    static void TearDownTestSuite() { delete run; }

    // The sizes the table lists, as "rows x cols".
    static std::vector<std::string> table_sizes()
    {
        std::vector<std::string> sizes;
        const text_pattern row_line("^\\S+ \\S+\\s+(\\d+ x \\d+)\\s+(L\\d\\w?|memory)\\s+(?:\\d+~?\\s+)?\\|.*$");
        std::istringstream lines(result->out);
        std::string line;
        while (std::getline(lines, line))
            if (const std::optional<text_match> m = row_line.match(line))
                sizes.push_back((*m)[1]);
        return sizes;
    }

    static sweep_run* run;
    static const temp_dir* dir;
    static const program_result* result;
    static bool has_gnuplot;
};

sweep_run* QuickSweep::run = nullptr;
const temp_dir* QuickSweep::dir = nullptr;
const program_result* QuickSweep::result = nullptr;
bool QuickSweep::has_gnuplot = false;

TEST_F(QuickSweep, PrintsATableOfEverySizeAndPassesValidation)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const std::vector<std::string> sizes = table_sizes();
    ASSERT_GE(sizes.size(), 8u) << result->out;
    EXPECT_EQ(sizes.front(), "16 x 16");
    EXPECT_EQ(sizes.back(), "128 x 128");
    EXPECT_NE(result->out.find("validation: every sum of every kernel at every size matches its closed form"),
              std::string::npos);
    EXPECT_NE(result->out.find("streaming read limit"), std::string::npos);
    EXPECT_NE(result->out.find("\nmarks: ~ "), std::string::npos);
    EXPECT_NE(result->out.find("\nintervals: from the medians of "), std::string::npos) << result->out;
    EXPECT_NE(result->err.find("done in"), std::string::npos); // progress and timing on standard error
    // A first figure once the first of the five passes is done, before the second begins; on
    // standard error only, the table on standard output undisturbed.
    const size_t early = result->err.find("\nso far (pass 1 of 5, ");
    EXPECT_NE(early, std::string::npos) << result->err;
    EXPECT_LT(early, result->err.find("\npass 2/5")) << result->err;
    EXPECT_NE(result->err.find("s): result: col_sums takes ", early), std::string::npos) << result->err;
    EXPECT_EQ(result->out.find("so far"), std::string::npos);
    EXPECT_NE(result->err.find("not pinned to a CPU"), std::string::npos);
}

TEST_F(QuickSweep, CsvFiguresAgreeWithTheJsonRounds)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const std::string csv = slurp(dir->path("s.csv"));
    EXPECT_EQ(check_csv_against_json(csv, slurp(dir->path("s.json"))), table_sizes().size() * 3);
    std::set<std::string> seen;
    for (const auto& line : read_csv(csv)) {
        seen.insert(line.at("rows") + " x " + line.at("cols") + " " + line.at("kernel"));
        EXPECT_EQ(line.at("partial"), "no");
        if (line.at("kernel") == "row_sums") { // the base of every penalty
            EXPECT_EQ(line.at("penalty_vs_row_sums"), "1");
            EXPECT_EQ(line.at("penalty_ci_low"), "1");
            EXPECT_EQ(line.at("penalty_ci_high"), "1");
        } else { // seven rounds give an interval around the penalty
            EXPECT_LE(std::stod(line.at("penalty_ci_low")), std::stod(line.at("penalty_vs_row_sums")));
            EXPECT_GE(std::stod(line.at("penalty_ci_high")), std::stod(line.at("penalty_vs_row_sums")));
        }
    }
    for (const std::string& size : table_sizes())
        for (const char* k : kernel_names)
            EXPECT_EQ(seen.count(size + " " + k), 1u) << size << " " << k;
}

TEST_F(QuickSweep, JsonCarriesTheContextAndEveryRound)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const nlohmann::json j = nlohmann::json::parse(slurp(dir->path("s.json")));
    EXPECT_TRUE(j["context"].contains("gridtally_stream_read_GBps"));
    // The streaming limit measured at the start and at the end; the figure used is the best of the two.
    const std::string each = j["context"]["gridtally_stream_read_GBps_each"];
    const size_t comma = each.find(',');
    ASSERT_NE(comma, std::string::npos) << each;
    EXPECT_EQ(each.find(',', comma + 1), std::string::npos) << each;
    const double start = std::stod(each.substr(0, comma));
    const double end = std::stod(each.substr(comma + 1));
    EXPECT_DOUBLE_EQ(std::stod(j["context"]["gridtally_stream_read_GBps"].get<std::string>()), std::max(start, end));
    // The limit names the loads it used, the widest the CPU has, and the table says the same;
    // the scalar-load figure stands beside it.
    const std::string width = j["context"]["gridtally_stream_read_width"];
    const std::string bytes = j["context"]["gridtally_stream_read_width_bytes"];
    EXPECT_TRUE((width == "AVX-512" && bytes == "64") || (width == "AVX2" && bytes == "32") ||
                (width == "SSE2" && bytes == "16"))
        << width << " " << bytes;
    EXPECT_TRUE(text_pattern("\nstreaming read limit: [0-9.]+ GB/s = [0-9.]+ ns per element "
                             "\\(one core, " + width + " " + bytes + "-byte loads\\)")
                    .found_in(result->out))
        << result->out;
    EXPECT_GT(std::stod(j["context"]["gridtally_stream_read_scalar_GBps"].get<std::string>()), 0);
    EXPECT_NE(result->out.find("; with 8-byte scalar loads "), std::string::npos);
    EXPECT_NE(j["context"]["gridtally_kernel_flags"].get<std::string>().find("-Og -g -march=x86-64 -mtune=generic"),
              std::string::npos);
    EXPECT_EQ(j["context"]["gridtally_partial"], "no");
    std::map<std::string, int> rounds;
    size_t medians = 0;
    const text_pattern size_name("[a-z_]+/rows:(\\d+)/cols:(\\d+)/repeats:\\d+");
    for (const nlohmann::json& b : j["benchmarks"]) {
        EXPECT_FALSE(b.value("error_occurred", false)) << b.dump();
        if (b["run_type"] == "aggregate" && b["aggregate_name"] == "median") { // the size as numbers, as named
            const std::string run_name = b["run_name"];
            const std::optional<text_match> found = size_name.match(run_name);
            ASSERT_TRUE(found) << run_name;
            const text_match& m = *found;
            EXPECT_EQ(b["rows"], std::stod(m[1])) << b.dump();
            EXPECT_EQ(b["cols"], std::stod(m[2])) << b.dump();
            EXPECT_EQ(b["bytes"], std::stod(m[1]) * std::stod(m[2]) * 4) << b.dump();
            ++medians;
        }
        // Each round's and each median's ns per element is its ns per call over the elements.
        if (b["run_type"] == "iteration" || (b["run_type"] == "aggregate" && b["aggregate_name"] == "median")) {
            const std::string run_name = b["run_name"];
            const std::optional<text_match> found = size_name.match(run_name);
            ASSERT_TRUE(found) << run_name;
            const text_match& m = *found;
            ASSERT_EQ(b["time_unit"], "ns") << b.dump();
            const double per_element = b["real_time"].get<double>() / (std::stod(m[1]) * std::stod(m[2]));
            EXPECT_NEAR(b["ns_per_element"].get<double>(), per_element, 1e-9 * per_element) << b.dump();
        }
        if (b["run_type"] == "iteration") {
            EXPECT_EQ(b["validated"], 1) << b.dump();
            ++rounds[b["run_name"]];
        }
    }
    EXPECT_EQ(rounds.size(), table_sizes().size() * 3);
    EXPECT_EQ(medians, rounds.size());
    for (const auto& [name, n] : rounds)
        EXPECT_EQ(n, 7) << name;
}

// The latency ladder runs from 4 KiB to four times the last level, in the JSON, and each CSV
// line's "fits in" and level latency are those the ladder's measured edges give its working set
// (the reported sizes where a level shows no step of its own).
TEST_F(QuickSweep, EveryRowFitsWhereTheMeasuredEdgesSay)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const nlohmann::json j = nlohmann::json::parse(slurp(dir->path("s.json")));
    const nlohmann::json& c = j["context"];
    ASSERT_TRUE(c.contains("gridtally_latency_ladder")) << c.dump();
    std::vector<uint64_t> ladder;
    std::istringstream points(c["gridtally_latency_ladder"].get<std::string>());
    for (std::string point; std::getline(points, point, ',');) {
        ladder.push_back(std::stoull(point.substr(0, point.find(':'))));
        EXPECT_GT(std::stod(point.substr(point.find(':') + 1)), 0) << point;
    }
    ASSERT_FALSE(ladder.empty());
    EXPECT_EQ(ladder.front(), 4096u);
    struct level {
        std::string name;
        uint64_t edge;
        double ns;
    };
    std::vector<level> levels;
    uint64_t last = 0;
    for (const char* name : {"L1d", "L2", "L3"}) {
        if (!c.contains(std::string("gridtally_cache_") + name))
            continue;
        last = std::stoull(c[std::string("gridtally_cache_") + name].get<std::string>());
        const uint64_t measured = std::stoull(c[std::string("gridtally_cache_") + name + "_measured"].get<std::string>());
        levels.push_back({name, measured > 0 ? measured : last,
                          std::stod(c[std::string("gridtally_latency_") + name + "_ns"].get<std::string>())});
    }
    ASSERT_FALSE(levels.empty());
    EXPECT_GE(ladder.back(), 4 * last);
    const double memory_ns = std::stod(c["gridtally_latency_memory_ns"].get<std::string>());
    size_t lines = 0;
    for (const auto& line : read_csv(slurp(dir->path("s.csv")))) {
        const uint64_t bytes = std::stoull(line.at("working_set_bytes"));
        std::string want = "memory";
        double ns = memory_ns;
        for (const level& l : levels)
            if (bytes < l.edge) {
                want = l.name;
                ns = l.ns;
                break;
            }
        EXPECT_EQ(line.at("fits_in"), want) << bytes;
        EXPECT_NEAR(std::stod(line.at("level_latency_ns")), ns, 0.001 * ns + 0.001) << bytes;
        ++lines;
    }
    EXPECT_EQ(lines, table_sizes().size() * 3);
    EXPECT_NE(result->out.find("cache edges measured by a dependent load chase"), std::string::npos) << result->out;
    EXPECT_NE(result->out.find("latency ladder, ns per dependent load"), std::string::npos);
}

// Every timed stretch lasts at least --min-time (the quick sweep's 1 ms, as the context states):
// its calls were counted out by timing longer and longer stretches, and one that came out short
// ran on. The JSON's time per call times the calls is the stretch.
TEST_F(QuickSweep, EveryStretchLastsTheLeastTime)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const nlohmann::json j = nlohmann::json::parse(slurp(dir->path("s.json")));
    ASSERT_TRUE(j["context"].contains("gridtally_min_time_s")) << j["context"].dump();
    const double least = std::stod(j["context"]["gridtally_min_time_s"].get<std::string>());
    EXPECT_GE(least, 0.001);
    size_t stretches = 0;
    for (const nlohmann::json& b : j["benchmarks"]) {
        if (b["run_type"] != "iteration")
            continue;
        ASSERT_EQ(b["time_unit"], "ns") << b.dump();
        const double seconds = b["real_time"].get<double>() * 1e-9 * b["iterations"].get<double>();
        EXPECT_GE(seconds, least * (1 - 1e-9)) << b.dump();
        EXPECT_EQ(b["calls_per_stretch"].get<double>(), b["iterations"].get<double>()) << b.dump();
        ++stretches;
    }
    EXPECT_EQ(stretches, table_sizes().size() * 3 * 7);
}

// Every round names its placement: the quick sweep's 7 rounds of a size lie on 5 placements, one
// per pass, measured one after another over the sweep, at offsets that differ within the size.
TEST_F(QuickSweep, JsonRecordsEachRoundsPlacementAndTheyDiffer)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const nlohmann::json j = nlohmann::json::parse(slurp(dir->path("s.json")));
    std::map<std::string, std::set<double>> placements, offsets, passes;
    std::map<std::string, std::map<double, double>> started;
    for (const nlohmann::json& b : j["benchmarks"]) {
        if (b["run_type"] != "iteration")
            continue;
        const std::string name = b["run_name"];
        ASSERT_TRUE(b.contains("placement") && b.contains("placement_offset") && b.contains("placement_at_s"))
            << b.dump();
        EXPECT_EQ(static_cast<int>(b["placement_offset"].get<double>()) % 64, 0) << b.dump();
        placements[name].insert(b["placement"].get<double>());
        offsets[name].insert(b["placement_offset"].get<double>());
        passes[name].insert(b["placement_pass"].get<double>());
        if (b["placement_attempts"] == 1) // a placement measured again is later than its pass
            started[name][b["placement"].get<double>()] = b["placement_at_s"].get<double>();
    }
    ASSERT_FALSE(placements.empty());
    for (const auto& [name, p] : placements) {
        EXPECT_EQ(p.size(), 5u) << name;
        EXPECT_EQ(passes[name], (std::set<double>{0, 1, 2, 3, 4})) << name;
        EXPECT_GT(offsets[name].size(), 1u) << name;
        double last = -1;
        for (const auto& [index, at] : started[name]) { // later passes over a size start later
            EXPECT_GT(at, last) << name << " placement " << index;
            last = at;
        }
    }
    for (const nlohmann::json& b : j["benchmarks"])
        if (b.value("aggregate_name", "") == "median" && b["run_name"].get<std::string>().rfind("col_sums/", 0) == 0) {
            EXPECT_EQ(b["placements"], 5) << b.dump();
            EXPECT_TRUE(b.contains("placement_median_low") && b.contains("within_placement_cv")) << b.dump();
        }
}

// A sweep's placements of one size start at least its span apart, so that a sweep of one size
// samples the machine over seconds (back to back, five one-size runs' intervals held 40-90 % of
// the others' medians; a second apart, 70-100 %), while --quick starts them back to back. The
// span is the sweep's own 1 s, which the variable only shortens: 0.9 s here, so that a span the
// sweep lost shows as placements closer than that. --retry 0: a placement measured again would
// be timed by its later attempt.
TEST(SweepPlacements, OutsideQuickASizesPlacementsStartTheSpanApart)
{
    struct span_case {
        const char* name;
        std::vector<std::string> args;
        bool spread;
    };
    const std::vector<std::string> one_size = {"--min", "16", "--max", "16", "--placements", "3", "--max-placements",
                                               "3", "--retry", "0", "--quiet"};
    const span_case cases[] = {
        {"default", {}, true},
        {"--quick", {"--quick"}, false},
    };
    constexpr double span = 0.9;
    const placement_span_set set("0.9");
    temp_dir dir;
    for (const span_case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), one_size.begin(), one_size.end());
        args.insert(args.end(), {"--json", dir.path("s.json")});
        const program_result r = run_program(sweep, args);
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        std::map<double, double> started; // per placement, when its first round began
        const nlohmann::json j = nlohmann::json::parse(slurp(dir.path("s.json")));
        for (const nlohmann::json& b : j["benchmarks"])
            if (b["run_type"] == "iteration")
                started[b["placement"].get<double>()] = b["placement_at_s"].get<double>();
        ASSERT_EQ(started.size(), 3u) << c.name;
        std::vector<double> gaps;
        for (auto at = started.begin(); std::next(at) != started.end(); ++at)
            gaps.push_back(std::next(at)->second - at->second);
        // Each record's time is its first round's, after the placement's memory references and,
        // on the first placement only, the count of its calls: the last two lie the span apart
        // within those references' few milliseconds (give or take a wait for the CPU on a busy
        // machine), the first two at least half of it.
        for (const double gap : gaps) {
            if (c.spread) {
                EXPECT_GE(gap, span / 2) << c.name;
            } else {
                EXPECT_LT(gap, span / 2) << c.name;
            }
        }
        if (c.spread) {
            EXPECT_GE(gaps.back(), span - 0.2) << c.name;
        }
    }
}

// The placements of a size lie on frames of their own, in run after run: no two of a size's
// placements start on one physical frame (where the kernel shows frames). A freed block's frames
// come straight back, so without care about one quick sweep in six repeats one.
TEST(SweepPlacements, NoTwoPlacementsOfASizeStartOnOneFrame)
{
    temp_dir dir;
    size_t sizes_seen = 0;
    for (int run = 0; run < 4; ++run) {
        const std::string json = dir.path("r" + std::to_string(run) + ".json");
        const program_result r = run_program(sweep, {"--quick", "--max", "96", "--quiet", "--json", json});
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::map<double, double>> first_frames; // per size, per placement
        const nlohmann::json j = nlohmann::json::parse(slurp(json));
        for (const nlohmann::json& b : j["benchmarks"])
            if (b["run_type"] == "iteration" && b.contains("placement_first_frame"))
                first_frames[b["run_name"]][b["placement"].get<double>()] = b["placement_first_frame"].get<double>();
        if (first_frames.empty())
            GTEST_SKIP() << "the kernel shows no physical frames here (it needs CAP_SYS_ADMIN)";
        for (const auto& [name, placements] : first_frames) {
            std::set<double> frames;
            for (const auto& [index, frame] : placements)
                frames.insert(frame);
            EXPECT_EQ(frames.size(), placements.size()) << "run " << run << ", " << name;
            EXPECT_GE(placements.size(), 4u) << name; // the quick sweep's four at least
        }
        sizes_seen += first_frames.size();
    }
    EXPECT_GE(sizes_seen, 4u * 8 * 3);
}

// Each placement's memory references: a read of the block held in the last cache level, and of
// the one beyond it, sixteen times its size and read from memory, so many times as long. A
// reading of the cache's block taken for the memory's would give a ratio near 1.
TEST_F(QuickSweep, TheMemoryReferenceReadsTheBlockBeyondTheCache)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const nlohmann::json j = nlohmann::json::parse(slurp(dir->path("s.json")));
    size_t seen = 0;
    for (const nlohmann::json& b : j["benchmarks"]) {
        if (b["run_type"] != "iteration" || !b.contains("memory_reference_s"))
            continue;
        ASSERT_TRUE(b.contains("cache_reference_s")) << b.dump();
        const double cache = b["cache_reference_s"].get<double>();
        const double memory = b["memory_reference_s"].get<double>();
        EXPECT_GT(cache, 0) << b.dump();
        EXPECT_GT(memory, 4 * cache) << b.dump();
        ++seen;
    }
    EXPECT_GT(seen, 0u) << "no placement carries the memory reference";
}

TEST_F(QuickSweep, DrawsAPngWhenGnuplotIsPresent)
{
    if (!has_gnuplot)
        GTEST_SKIP() << "gnuplot is not installed";
    ASSERT_EQ(result->status, 0) << result->err;
    EXPECT_EQ(slurp(dir->path("s.png")).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// Wide and tall matrices, whose closed-form sums and figures must follow rows and columns apart.
TEST(Sweep, WideAndTallSweepsValidateAndAgree)
{
    for (const char* fixed : {"--rows", "--cols"}) {
        temp_dir dir;
        const program_result r = run_program(sweep, {fixed, "3", "--min", "16", "--max", "4K", "--steps", "1",
                                                     "--repetitions", "3", "--min-time", "0.0005", "--json",
                                                     dir.path("s.json"), "--csv", dir.path("s.csv")});
        ASSERT_EQ(r.status, 0) << fixed << r.err;
        // 3 x 16 (192 B) to 3 x 341 (4 KiB) in doublings, or the same shapes turned over.
        const bool wide = std::string(fixed) == "--rows";
        for (const char* size : {"16", "32", "64", "128", "256", "341"})
            EXPECT_NE(r.out.find(wide ? std::string(" 3 x ") + size + " " : std::string(" ") + size + " x 3 "),
                      std::string::npos) << fixed << " " << size << "\n" << r.out;
        EXPECT_EQ(check_csv_against_json(slurp(dir.path("s.csv")), slurp(dir.path("s.json"))), 6u * 3) << fixed;
    }
}

// The tests' short machine survey: the block the streaming read and the ladder stop at, and the
// survey's own without it; the placements' memory references read a block no larger, so that
// they take a small part of the time they take over twice the last cache level.
TEST(Sweep, TheSurveysBlockForTestsIsWhereItsReadAndLadderStop)
{
    struct seen {
        std::string notes;
        double memory_reference = 0; // seconds, the median over the placements
        double last_level = 0;       // bytes, as the run's context lists its caches
    };
    const auto survey = [](const char* value) {
        setenv("GRIDTALLY_SURVEY_MIB", value, 1);
        temp_dir dir;
        const program_result r =
            run_program(sweep, {"--quick", "--min", "16", "--max", "16", "--json", dir.path("s.json")});
        EXPECT_EQ(r.status, 0) << value << "\n" << r.err;
        seen out;
        const text_pattern note("^gridtally-sweep: measuring the (streaming read limit over|latency ladder up to) .*$");
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            if (note.matches(line))
                out.notes += line + "\n";
        std::vector<double> references;
        if (r.status == 0) {
            const nlohmann::json j = nlohmann::json::parse(slurp(dir.path("s.json")));
            for (const nlohmann::json& c : j["context"]["caches"])
                out.last_level = std::max(out.last_level, c["size"].get<double>());
            for (const nlohmann::json& b : j["benchmarks"])
                if (b["run_type"] == "iteration" && b.contains("memory_reference_s"))
                    references.push_back(b["memory_reference_s"].get<double>());
        }
        EXPECT_GE(references.size(), 3u) << value;
        if (!references.empty()) {
            std::sort(references.begin(), references.end());
            out.memory_reference = references[references.size() / 2];
        }
        return out;
    };
    const seen small = survey("1");
    EXPECT_EQ(small.notes, "gridtally-sweep: measuring the streaming read limit over 1 MiB\n"
                           "gridtally-sweep: measuring the latency ladder up to 1 MiB\n");
    const seen own = survey("");
    EXPECT_EQ(own.notes.find(" 1 MiB"), std::string::npos) << own.notes;
    EXPECT_EQ(std::count(own.notes.begin(), own.notes.end(), '\n'), 2) << own.notes;
    // 1 MiB against twice the last level (32 MiB where the caches are not listed, as the sweep
    // takes it then), read from farther away: at least half as many times as long.
    const double last_level = own.last_level > 0 ? own.last_level : 32.0 * (1 << 20);
    const double times = std::min(8.0, last_level * 2 / (1 << 20) / 2);
    EXPECT_GT(own.memory_reference, times * small.memory_reference)
        << own.memory_reference << " s against " << small.memory_reference << " s";
}

// The ladder climbs one fresh placement per three rounds, 1 to 3, and one with --quick: its
// edges come from the least of each working set's placements, and the JSON gives every
// working set's median with the least and most of them.
TEST(Sweep, TheLadderClimbsOneFreshPlacementPerThreeRounds)
{
    const struct {
        std::vector<std::string> args;
        int placements;
    } cases[] = {
        {{}, 3}, // --repetitions 9
        {{"--repetitions", "3"}, 1},
        {{"--repetitions", "6"}, 2},
        {{"--repetitions", "30"}, 3},
        {{"--quick", "--placements", "3"}, 1},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        std::vector<std::string> args = {"--min", "16", "--max", "16", "--min-time", "0.0005", "--max-placements",
                                         "3", "--quiet", "--json", dir.path("s.json")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string what = c.args.empty() ? "the default" : c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
        const program_result r = run_program(sweep, args);
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
        const nlohmann::json context = nlohmann::json::parse(slurp(dir.path("s.json")))["context"];
        EXPECT_EQ(context.at("gridtally_latency_placements"), std::to_string(c.placements)) << what;
        std::istringstream points(context.at("gridtally_latency_ladder").get<std::string>());
        size_t spread = 0, seen = 0;
        for (std::string point; std::getline(points, point, ',');) {
            double bytes = 0, median = 0, least = 0, most = 0;
            ASSERT_EQ(std::sscanf(point.c_str(), "%lf:%lf:%lf:%lf", &bytes, &median, &least, &most), 4) << point;
            EXPECT_LE(least, median) << what << ": " << point;
            EXPECT_LE(median, most) << what << ": " << point;
            spread += least < most;
            ++seen;
        }
        ASSERT_GT(seen, 0u) << what;
        // One chase a working set gives one figure; more give different ones.
        if (c.placements == 1)
            EXPECT_EQ(spread, 0u) << what;
        else
            EXPECT_GT(spread, 0u) << what;
    }
}

TEST(Sweep, OneRoundReportsItsOwnFigures)
{
    temp_dir dir;
    std::vector<std::string> args = tiny + std::vector<std::string>{"--repetitions", "1", "--csv", dir.path("a.csv")};
    const bool gnuplot = !find_gnuplot().empty();
    if (gnuplot) {
        args = args + std::vector<std::string>{"--plot", dir.path("a.png")};
    }
    const program_result r = run_program(sweep, args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& line : read_csv(slurp(dir.path("a.csv")))) {
        EXPECT_GT(std::stod(line.at("median_ns_per_element")), 0);
        EXPECT_EQ(line.at("cv"), "");
        EXPECT_EQ(line.at("rounds"), "1");
    }
    EXPECT_EQ(r.out.find(" 0.000 "), std::string::npos) << r.out;
    if (gnuplot) {
        EXPECT_EQ(slurp(dir.path("a.png")).substr(0, 4), "\x89PNG");
    }
}

TEST(Sweep, DrawsSvgAndTextCharts)
{
    if (find_gnuplot().empty())
        GTEST_SKIP() << "gnuplot is not installed";
    temp_dir dir;
    const program_result svg = run_program(sweep, tiny + std::vector<std::string>{"--plot", dir.path("s.svg")});
    ASSERT_EQ(svg.status, 0) << svg.err;
    EXPECT_NE(slurp(dir.path("s.svg")).find("</svg>"), std::string::npos);
    const program_result text = run_program(sweep, tiny + std::vector<std::string>{"--plot", "-"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("working set (matrix bytes)"), std::string::npos);
}

// gnuplot never sees the name: one that it would read as a pipe is only a file name.
TEST(Sweep, APlotNameIsOnlyAName)
{
    if (find_gnuplot().empty())
        GTEST_SKIP() << "gnuplot is not installed";
    temp_dir dir;
    for (const std::string name : {"|touch INJECTED; cat > s.png", "~x.png"}) {
        const program_result r = run_in(dir, "", tiny + std::vector<std::string>{"--plot", name});
        ASSERT_EQ(r.status, 0) << name << r.err;
        EXPECT_FALSE(fs::exists(dir.path("INJECTED"))) << name;
        EXPECT_EQ(slurp(dir.path(name)).substr(0, 4), "\x89PNG") << name;
    }
}

TEST(Sweep, WithoutGnuplotSaysHowToInstallItAndKeepsTheRest)
{
    temp_dir dir;
    const program_result r = run_program("/usr/bin/env", std::vector<std::string>{"PATH=" + dir.path("empty"), sweep} + tiny +
                                                             std::vector<std::string>{"--csv", dir.path("s.csv"), "--plot", dir.path("s.png"),
                                                                                      "--html", dir.path("s.html")});
    EXPECT_EQ(r.status, 3);
    // Said once, though the picture and the page both wanted gnuplot.
    const size_t said = r.err.find("apt-get install gnuplot-nox");
    EXPECT_NE(said, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("gnuplot-nox", said + std::strlen("apt-get install gnuplot-nox")), std::string::npos) << r.err;
    EXPECT_NE(slurp(dir.path("s.csv")).find("row_sums"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path("s.png")));
    EXPECT_NE(slurp(dir.path("s.html")).find("none drawn"), std::string::npos);
}

TEST(Sweep, CatchesAWrongKernel)
{
    const program_result r = run_program(sweep_wrong, tiny);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("gridtally-sweep: validation failed: opt_col_sums on 16 x 16: element 2 is "), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("validation: FAILED"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("validation: every sum"), std::string::npos);
}

// A size whose matrix cannot be had is named, shows no figure, and fails the run; the sizes
// before it are measured as usual.
TEST(Sweep, AMatrixThatCannotBeHadIsNamedAndFailsTheRun)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    // 60 MiB of address space: room for the program and a 32 MiB matrix, not for a 64 MiB one.
    const program_result r = run_program(sweep, sweep, {"--min", "1M", "--max", "64M", "--steps", "1", "--repetitions", "2",
                                                        "--min-time", "0.0005", "--wide", "--csv", "/dev/null"},
                                         60ul << 20);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("gridtally-sweep: not measured: cannot allocate a 4096 x 4096 matrix"), std::string::npos)
        << r.err;
    EXPECT_TRUE(text_pattern(" 2896 x 2896 +\\S+ +[0-9]+~? +\\| +[0-9]+\\.[0-9]{3} ").found_in(r.out)) << r.out; // measured
    EXPECT_NE(r.out.find("validation: FAILED: 1 size could not be measured"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 MiB    512 x 512"), std::string::npos) << r.out;
}

// A failed write is never success: each lost output is named, and the status says so.
TEST(Sweep, LostOutputsAreFailures)
{
    temp_dir dir;
    fs::create_symlink("/dev/full", dir.path("full.png"));
    struct lost {
        std::string redirect;
        std::vector<std::string> args;
        std::string named;
    };
    std::vector<lost> cases = {{">/dev/full", {}, "standard output"},
                               {"", {"--json", "/dev/full"}, "--json /dev/full"},
                               {"", {"--csv", "/dev/full"}, "--csv /dev/full"}};
    if (!find_gnuplot().empty())
        cases.push_back({"", {"--plot", dir.path("full.png")}, "--plot " + dir.path("full.png")});
    for (const lost& c : cases) {
        const program_result r = run_in(dir, c.redirect, tiny + c.args);
        EXPECT_EQ(r.status, 4) << c.named << "\n" << r.err;
        EXPECT_NE(r.err.find("gridtally-sweep: " + c.named + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_symlink(dir.path("full.png"))); // written through, not replaced
}

// A FIFO that nobody reads cannot take the output: said at once, never waited for.
TEST(Sweep, AFifoWithNoReaderIsALostOutputNotAHang)
{
    temp_dir dir;
    ASSERT_EQ(mkfifo(dir.path("f.csv").c_str(), 0600), 0);
    const program_result r = run_program(sweep, tiny + std::vector<std::string>{"--csv", dir.path("f.csv")});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("--csv " + dir.path("f.csv") + ": cannot open: no process is reading it"), std::string::npos)
        << r.err;
}

// With standard output closed, no file may take its descriptor and receive the table.
TEST(Sweep, ClosedStandardOutputIsRefusedBeforeAnythingRuns)
{
    temp_dir dir;
    const program_result r = run_in(dir, ">&-", tiny + std::vector<std::string>{"--csv", "c.csv"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("standard output is closed"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path("c.csv")));
}

TEST(Sweep, ReplacesAnOutputWholeAndKeepsItsMode)
{
    temp_dir dir;
    const std::string csv = dir.write("s.csv", "old\n");
    chmod(csv.c_str(), 0640);
    fs::create_symlink("s.csv", dir.path("link.csv"));
    const program_result r = run_program(sweep, tiny + std::vector<std::string>{"--csv", dir.path("link.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path("link.csv")));
    EXPECT_EQ(slurp(csv).rfind("rows,cols,", 0), 0u);
    EXPECT_EQ(fs::status(csv).permissions() & fs::perms::mask, fs::perms(0640));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path("")))
        ++files;
    EXPECT_EQ(files, 2u); // no temporary file left beside it
}

// A link to a file not there yet is followed too: the file it names is made, the link kept.
TEST(Sweep, ADanglingLinkIsWrittenThrough)
{
    temp_dir dir;
    fs::create_symlink("made.csv", dir.path("link.csv"));
    const program_result r = run_program(sweep, tiny + std::vector<std::string>{"--csv", dir.path("link.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir.path("link.csv")));
    EXPECT_EQ(slurp(dir.path("made.csv")).rfind("rows,cols,", 0), 0u);
}

struct bad_options {
    std::vector<std::string> args;
    std::string message;
};

void PrintTo(const bad_options& c, std::ostream* os)
{
    for (const std::string& a : c.args)
        *os << a << ' ';
}

class BadOptions : public testing::TestWithParam<bad_options> {};

// Refused before anything runs: one message, status 2, nothing on standard output, no file made.
TEST_P(BadOptions, GetOneMessageAndExitStatus2)
{
    temp_dir dir;
    dir.write("exists.out", "");
    fs::create_symlink("exists.out", dir.path("link.png"));
    fs::create_symlink("new.out", dir.path("dangling.png"));
    fs::create_symlink("loop-b.csv", dir.path("loop-a.csv"));
    fs::create_symlink("loop-a.csv", dir.path("loop-b.csv"));
    const program_result r = run_in(dir, "", GetParam().args + std::vector<std::string>{"--json", "left.json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir.path("left.json")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadOptions,
    testing::Values(
        bad_options{{"--min", "abc"}, "--min: 'abc' is not a size"},
        bad_options{{"--max", "0"}, "--max: '0' is zero: a size must be at least 1"},
        bad_options{{"--min", "5Q"}, "--min: '5Q' has an unknown unit"},
        bad_options{{"--min", "512", "--max", "16"}, "--min 512 (1 MiB) is above --max 16 (1 KiB)"},
        // Bounds that fit 64 bits whose matrices, rounded to whole counts, do not.
        bad_options{{"--min", "18446744073709551615B"}, "--min or --max: the working set does not fit 64 bits"},
        bad_options{{"--rows", "1", "--min", "18446744073709551615B"},
                    "--min or --max: the working set does not fit 64 bits"},
        bad_options{{"--repetitions", "many"}, "'many': give a whole number of rounds from 1 to 1000"},
        bad_options{{"--repetitions", "0"}, "'0': give a whole number of rounds from 1 to 1000"},
        bad_options{{"--min-time", "0"}, "'0': give seconds above 0 and at most 60"},
        bad_options{{"--min-time", "nan"}, "'nan': give seconds above 0 and at most 60"},
        bad_options{{"--min-time", "-0"}, "'-0': give seconds above 0 and at most 60"},
        bad_options{{"--min-time", "inf"}, "'inf': give seconds above 0 and at most 60"},
        bad_options{{"--min-time", "61"}, "'61': give seconds above 0 and at most 60"},
        bad_options{{"--retry", "-1"}, "give a number of retries from 0 to 10"},
        bad_options{{"--cpu", "-1"}, "'-1': give a CPU number from 0 to "},
        bad_options{{"--cpu", "99999"}, "'99999': give a CPU number from 0 to "},
        bad_options{{"--rows", "0"}, "'0': give a row count from 1 to 2^40"},
        bad_options{{"--rows", "4", "--cols", "4"}, "excludes"},
        bad_options{{"--csv", "/nonexistent-dir/s.csv"}, "--csv /nonexistent-dir/s.csv: cannot write: No such file or directory"},
        bad_options{{"--csv", "."}, "--csv .: cannot write: is a directory"},
        bad_options{{"--csv", ""}, "--csv: give a file name"},
        bad_options{{"--csv", "/proc/s.csv"}, "--csv /proc/s.csv: cannot write: cannot create files in /proc"},
        bad_options{{"--plot", "sweep.pdf"}, "--plot sweep.pdf: give a .png or .svg file name"},
        bad_options{{"--csv", "left.json"}, "--json left.json and --csv left.json are the same file"},
        bad_options{{"--csv", "x.png", "--plot", "./x.png"}, "--csv x.png and --plot ./x.png are the same file"},
        bad_options{{"--csv", "exists.out", "--plot", "link.png"}, "--csv exists.out and --plot link.png are the same file"},
        bad_options{{"--csv", "new.out", "--plot", "dangling.png"}, "--csv new.out and --plot dangling.png are the same file"},
        bad_options{{"--csv", "loop-a.csv"}, "--csv loop-a.csv: cannot write: Too many levels of symbolic links"},
        bad_options{{"--frobnicate"}, "unknown argument '--frobnicate' (see --help)"},
        bad_options{{"--plto", "x.png"}, "unknown argument '--plto': did you mean --plot? (see --help)"},
        bad_options{{"--repetiton=3"}, "unknown argument '--repetiton=3': did you mean --repetitions? (see --help)"},
        bad_options{{"--benchmark_perf_counters=CYCLES"}, "Google Benchmark options are not taken"}));

// Starts the sweep with its standard error on a pipe, waits until it has written marker there and
// sends it SIGINT; with a second marker, waits for that too and sends another. Returns its status
// and what it wrote.
program_result interrupt(const std::vector<std::string>& args, const std::string& marker, int signals,
                         const std::string& second_marker = "")
{
    started_program p(sweep, args);
    p.read_error_until(marker);
    for (int s = 0; s < signals; ++s)
        p.signal(SIGINT);
    if (!second_marker.empty()) {
        p.read_error_until(second_marker);
        p.signal(SIGINT);
    }
    return p.finish();
}

TEST(Sweep, AnInterruptWritesWhatWasMeasuredMarkedPartial)
{
    temp_dir dir;
    std::vector<std::string> outputs = {"--json", dir.path("s.json"), "--csv", dir.path("s.csv")};
    if (!find_gnuplot().empty()) {
        outputs = outputs + std::vector<std::string>{"--plot", dir.path("s.svg")};
    }
    // Interrupted after the first of three passes: every size has the rounds of the passes done.
    const program_result r = interrupt(std::vector<std::string>{"--quick", "--max", "4096", "--repetitions", "3",
                                                                "--placements", "3", "--max-placements", "3"} +
                                           outputs,
                                       "pass 1/3", 1);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.out.find("interrupted: "), std::string::npos) << r.out;
    const nlohmann::json j = nlohmann::json::parse(slurp(dir.path("s.json")));
    EXPECT_EQ(j["context"]["gridtally_partial"], "yes");
    const auto csv = read_csv(slurp(dir.path("s.csv")));
    ASSERT_EQ(csv.size(), 3u * 33); // 16 x 16 to 4096 x 4096, two sizes per doubling of the working set
    size_t short_of_rounds = 0;
    for (const auto& line : csv) {
        EXPECT_EQ(line.at("partial"), "yes");
        EXPECT_NE(line.at("rounds"), "0") << line.at("rows"); // a size with no whole round is not listed
        short_of_rounds += line.at("rounds") != "3" ? 1u : 0u;
    }
    EXPECT_GT(short_of_rounds, 0u);
    if (!find_gnuplot().empty()) {
        EXPECT_NE(slurp(dir.path("s.svg")).find("</svg>"), std::string::npos);
    }
}

// A stop in the last pass leaves the first size whole and later ones short: each output says what
// each size really has, the short ones alone are partial, and --compare says so too.
TEST(Sweep, AnInterruptedRunSaysWhatEachSizeHas)
{
    temp_dir dir;
    const program_result r =
        interrupt({"--min", "16", "--max", "64", "--steps", "1", "--repetitions", "8", "--placements", "2",
                   "--min-time", "0.01", "--json", dir.path("s.json"), "--csv", dir.path("s.csv")},
                  "[1/5] 16 x 16", 1);
    ASSERT_EQ(r.status, 130) << r.err;
    std::map<std::string, std::string> rounds; // per size, from the CSV
    size_t fewest_placements = 1000;
    size_t most_placements = 0;
    for (const auto& line : read_csv(slurp(dir.path("s.csv")))) {
        const std::string size = line.at("rows") + " x " + line.at("cols");
        EXPECT_EQ(line.at("partial"), line.at("rounds") == "8" ? "no" : "yes") << size;
        rounds[size] = line.at("rounds");
        if (line.at("kernel") == "col_sums") {
            fewest_placements = std::min<size_t>(fewest_placements, std::stoul(line.at("placements")));
            most_placements = std::max<size_t>(most_placements, std::stoul(line.at("placements")));
        }
    }
    const size_t short_sizes = static_cast<size_t>(
        std::count_if(rounds.begin(), rounds.end(), [](const auto& e) { return e.second != "8"; }));
    EXPECT_EQ(rounds.at("16 x 16"), "8");
    EXPECT_GT(short_sizes, 0u);
    EXPECT_NE(r.out.find("interrupted: " + std::to_string(rounds.size()) + " of 5 sizes measured, " +
                         std::to_string(short_sizes) + " of them short of their 8 rounds"),
              std::string::npos)
        << r.out;
    const std::string placements_said =
        fewest_placements == most_placements
            ? "from the medians of " + std::to_string(most_placements) + " placements per size"
            : "from " + std::to_string(fewest_placements) + " to " + std::to_string(most_placements) + " placements per size";
    EXPECT_NE(r.out.find(placements_said), std::string::npos) << r.out;
    const nlohmann::json j = nlohmann::json::parse(slurp(dir.path("s.json")));
    size_t medians = 0;
    for (const auto& b : j["benchmarks"])
        if (b.value("aggregate_name", "") == "median") {
            EXPECT_EQ(b.at("partial").get<double>(), b.at("repetitions").get<int>() == 8 ? 0 : 1) << b.dump();
            ++medians;
        }
    EXPECT_EQ(medians, 3 * rounds.size());

    size_t fewest_rounds = 8;
    for (const auto& e : rounds)
        fewest_rounds = std::min<size_t>(fewest_rounds, std::stoul(e.second));
    fs::copy_file(dir.path("s.json"), dir.path("t.json"));
    const program_result c = run_program(sweep, {"--compare", dir.path("s.json"), dir.path("t.json")});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("partial: " + std::to_string(fewest_rounds) + " to 8 of 8 rounds per size"), std::string::npos)
        << c.out;
}

// A run in which no size could be measured (no matrix could be had) writes nothing: every target
// keeps what it held, as when a stop comes before the first size.
TEST(Sweep, NoSizeMeasuredLeavesEveryTargetAsItWas)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    temp_dir dir;
    const std::string kept = dir.write("s.json", "previous\n");
    // 60 MiB of address space: no room for a 64 MiB matrix.
    const program_result r = run_program(sweep, "gridtally-sweep",
                                         {"--min", "4096", "--max", "4096", "--repetitions", "2", "--placements", "2",
                                          "--json", kept, "--csv", dir.path("s.csv")},
                                         60ul << 20);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(without_allocation_warnings(r.err).find("not measured: cannot allocate a 4096 x 4096 matrix"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no size could be measured: every output is left as it was"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(kept), "previous\n");
    EXPECT_FALSE(fs::exists(dir.path("s.csv")));
    EXPECT_EQ(r.out, "");
}

// The second Ctrl-C, sent once the first is acknowledged, ends the run whatever it was doing: an
// output is then its old content or a complete new one, and no temporary file stays behind.
TEST(Sweep, ASecondInterruptStopsAtOnceAndLeavesNoBrokenFile)
{
    temp_dir dir;
    dir.write("s.json", "previous\n");
    const program_result r =
        interrupt({"--min", "4M", "--max", "64M", "--repetitions", "5", "--json", dir.path("s.json")}, "pass 1/", 1,
                  "interrupted: writing");
    EXPECT_EQ(r.status, 130) << r.err;
    const std::string json = slurp(dir.path("s.json"));
    if (json != "previous\n") {
        EXPECT_EQ(nlohmann::json::parse(json)["context"]["gridtally_partial"], "yes");
    }
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path("")))
        ++files;
    EXPECT_EQ(files, 1u);
}

} // namespace
