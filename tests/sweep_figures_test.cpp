// The sweep's arithmetic from timed stretches to reported figures, with known inputs and outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "base/statistics.hpp"
#include "base/thresholds.hpp"
#include "measure/measure.hpp"
#include "output/table_cells.hpp"
#include "output/writers.hpp"
#include "results/rows.hpp"

namespace {



// However many digits a figure has, it is printed whole.
TEST(Figures, CellsHoldEveryDigit)
{
    EXPECT_EQ(fixed_or_dash(1e308, 3).size(), 309u + 4);
    EXPECT_EQ(padded_figure(1e20, 7, 3), "100000000000000000000.000");
    EXPECT_EQ(padded_figure(std::nullopt, 7, 3), "      -");
}




// Each round: row_sums, col_sums, opt_col_sums stretch seconds.
size_samples samples_of(grid g, std::array<int64_t, kernel_count> calls, std::vector<std::array<double, kernel_count>> s,
                        std::vector<double> ref)
{
    size_samples out;
    out.g = g;
    out.calls = calls;
    out.seconds = std::move(s);
    out.reference_seconds = std::move(ref);
    out.attempts = 1;
    out.validated = true;
    return out;
}

// The penalty is the median of each round's own ratio to row_sums, not the ratio of two medians
// and not a ratio to another kernel; times are per call, whatever the batch of each kernel.
TEST(Rows, PairedPenaltiesPerCallAgainstRowSums)
{
    const grid g{10, 10}; // 100 elements
    // row_sums runs 2 calls per stretch, the others 1. Per call, row: 1, 2, 3 us; col: 10, 12, 30 us.
    const size_samples s = samples_of(g, {2, 1, 1}, {{2e-6, 10e-6, 2e-6}, {4e-6, 12e-6, 4e-6}, {6e-6, 30e-6, 6e-6}},
                                      {1e-3, 1e-3, 1e-3});
    const sweep_rows r = make_rows({s}, 1, {}, 8e9, false);
    ASSERT_EQ(r.rows.size(), 1u);
    const size_row& row = r.rows[0];
    const kernel_cell& rowc = row.cells[0];
    const kernel_cell& col = row.cells[1];
    const kernel_cell& opt = row.cells[2];
    EXPECT_DOUBLE_EQ(*rowc.median_ns, 20);  // 2 us per call over 100 elements
    EXPECT_DOUBLE_EQ(*rowc.min_ns, 10);
    EXPECT_DOUBLE_EQ(*rowc.max_ns, 30);
    EXPECT_DOUBLE_EQ(*col.median_ns, 120);
    // Round ratios 10, 6, 10: median 10, where the ratio of the medians would be 6.
    EXPECT_DOUBLE_EQ(*col.penalty, 10);
    EXPECT_DOUBLE_EQ(*opt.penalty, 2);
    EXPECT_DOUBLE_EQ(*rowc.penalty, 1);
    EXPECT_FALSE(col.penalty_interval.has_value()); // three rounds give no 95 % interval
    EXPECT_FALSE(rowc.penalty_interval.has_value()); // not even row_sums' own
    EXPECT_DOUBLE_EQ(*rowc.gbps, 0.2);
    EXPECT_DOUBLE_EQ(*rowc.share, 0.2 / 8);
    EXPECT_EQ(row.rounds, 3u);
    EXPECT_EQ(col.calls_per_stretch, 1);
}

TEST(Rows, MachineSpeedFlagsSlowSizesAgainstTheFastestSize)
{
    std::vector<std::array<double, kernel_count>> rounds(7, {1e-6, 2e-6, 1e-6});
    // One lucky round does not set the pace: the fastest size's median does.
    const size_samples quick = samples_of({4, 4}, {1, 1, 1}, rounds, {0.5e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3});
    size_samples slow = samples_of({8, 8}, {1, 1, 1}, rounds, std::vector<double>(7, 1.2e-3));
    slow.attempts = 3;
    const sweep_rows r = make_rows({quick, slow}, 3, {}, 0, true);
    EXPECT_DOUBLE_EQ(*r.rows[0].machine_speed, 1);
    EXPECT_FALSE(r.rows[0].slow);
    EXPECT_NEAR(*r.rows[1].machine_speed, 1 / 1.2, 1e-12);
    EXPECT_TRUE(r.rows[1].slow);
    EXPECT_EQ(r.retried_sizes, 1u);
    EXPECT_EQ(r.slow_sizes, std::vector<std::string>{"8 x 8"});
    EXPECT_TRUE(r.wide_sizes.empty());
    EXPECT_TRUE(r.partial);
    EXPECT_EQ(r.planned_sizes, 3u);
    EXPECT_FALSE(r.rows[0].cells[0].share.has_value()); // no streaming limit known
    // Seven equal rounds: an interval, exactly the penalty.
    ASSERT_TRUE(r.rows[0].cells[1].penalty_interval.has_value());
    EXPECT_DOUBLE_EQ(r.rows[0].cells[1].penalty_interval->low, 2);
    EXPECT_DOUBLE_EQ(r.rows[0].cells[1].penalty_interval->high, 2);
}

// A size measured on a slow machine marks each of its cells noisy in the rows, and the CSV line
// and the JSON median carry that mark as the rows give it.
TEST(Rows, ASlowMachineMarksTheCellsTheWritersFlag)
{
    std::vector<std::array<double, kernel_count>> rounds(7, {1e-6, 2e-6, 1e-6});
    const size_samples quick = samples_of({4, 4}, {1, 1, 1}, rounds, std::vector<double>(7, 1e-3));
    const size_samples slow = samples_of({8, 8}, {1, 1, 1}, rounds, std::vector<double>(7, 1.2e-3));
    const sweep_rows r = make_rows({quick, slow}, 2, {}, 0, false);
    for (size_t k = 0; k < kernel_count; ++k) {
        EXPECT_FALSE(r.rows[0].cells[k].noisy_or_slow) << k;
        EXPECT_FALSE(r.rows[1].cells[k].wide) << k; // equal rounds: not wide by its own figures
        EXPECT_TRUE(r.rows[1].cells[k].noisy_or_slow) << k;
    }
    const report rep = make_report(r, machine{}, 7, 3, "gridtally-sweep");
    const std::string csv = write_csv(rep);
    EXPECT_NE(csv.find("\n4,4,64,memory,col_sums,"), std::string::npos) << csv;
    for (const char* line : {"\n4,4,64,memory,row_sums,", "\n8,8,256,memory,row_sums,"}) {
        const size_t at = csv.find(line);
        ASSERT_NE(at, std::string::npos) << csv;
        const std::string l = csv.substr(at + 1, csv.find('\n', at + 1) - at - 1);
        EXPECT_NE(l.find(std::string(line[1] == '8' ? ",yes" : ",no") + ",yes,no"), std::string::npos) << l;
    }
    const std::string json = write_json(rep);
    EXPECT_NE(json.find("\"noisy\": 1"), std::string::npos);
    EXPECT_NE(json.find("\"noisy\": 0"), std::string::npos);
}

// Each mark sits on the figure it is about and the legend counts each kind: ~ on a wide
// penalty, p on one that placement decides, ! on the speed of a slow size.
TEST(Rows, MarksSitOnTheirFiguresAndTheLegendCountsEachKind)
{
    // Four placements of two rounds each (the fewest that give Student's t): col_sums / row_sums
    // 2, 2, 3 and 3 (each round of a placement alike: placement decides it, and its interval is
    // wide); opt_col_sums 1 always.
    const std::array<double, kernel_count> two = {1e-6, 2e-6, 1e-6};
    const std::array<double, kernel_count> three = {1e-6, 3e-6, 1e-6};
    size_samples s = samples_of({8, 8}, {1, 1, 1}, {two, two, two, two, three, three, three, three},
                                std::vector<double>(8, 1e-3));
    s.round_placement = {0, 0, 1, 1, 2, 2, 3, 3};
    s.placements.resize(4);
    size_samples slow = samples_of({16, 16}, {1, 1, 1}, std::vector<std::array<double, kernel_count>>(8, two),
                                   std::vector<double>(8, 1.5e-3));
    slow.round_placement = {0, 0, 1, 1, 2, 2, 3, 3};
    slow.placements.resize(4);
    const sweep_rows r = make_rows({s, slow}, 2, {}, 0, false);
    const kernel_cell& col = r.rows[0].cells[col_sums_index];
    ASSERT_TRUE(col.placement_range.has_value());
    EXPECT_DOUBLE_EQ(col.placement_range->low, 2);
    EXPECT_DOUBLE_EQ(col.placement_range->high, 3);
    EXPECT_EQ(col.placements, 4u);
    EXPECT_EQ(col.penalty_interval_kind, interval_kind::groups);
    EXPECT_TRUE(col.wide);
    EXPECT_TRUE(col.placement_dominates);
    EXPECT_FALSE(r.rows[0].cells[2].wide);
    EXPECT_FALSE(r.rows[0].cells[2].placement_dominates);
    EXPECT_EQ(r.wide_penalties, 1u);
    EXPECT_EQ(r.placement_penalties, 1u);
    EXPECT_EQ(r.slow_sizes, std::vector<std::string>{"16 x 16"});
    const std::string table = write_table(make_report(r, machine{}, 8, 3, "gridtally-sweep"));
    const std::regex marked_row("256 B +8 x 8 .*\\]~p .*\\]   \\| +100%\n");
    EXPECT_TRUE(std::regex_search(table, marked_row)) << table;
    EXPECT_TRUE(std::regex_search(table, std::regex("1 KiB +16 x 16 .*\\| +67%!\n"))) << table;
    EXPECT_NE(table.find("marks: ~ 1 of 4 penalties: a 95 % interval reaching beyond +-5 % of the penalty\n"),
              std::string::npos) << table;
    EXPECT_NE(table.find("       p 1 penalty: the placements' medians spread"), std::string::npos) << table;
    EXPECT_NE(table.find("       ! 1 of 2 sizes: "), std::string::npos) << table;
    EXPECT_NE(table.find("intervals: from the medians of 4 placements per size"), std::string::npos) << table;
}

// The JSON context is the report's: written twice in one process, it is written the same, with
// the sweep's entries in key order after Google Benchmark's own.
TEST(Json, WrittenTwiceInOneProcessTheSame)
{
    std::vector<std::array<double, kernel_count>> rounds(3, {1e-6, 2e-6, 1e-6});
    const sweep_rows r = make_rows({samples_of({4, 4}, {1, 1, 1}, rounds, std::vector<double>(3, 1e-3))}, 1, {}, 0, false);
    machine m;
    m.cpu = 3;
    m.warnings = {"a \"quoted\" warning", "a back\\slash"};
    const std::string first = write_json(make_report(r, m, 3, 3, "gridtally-sweep"));
    EXPECT_EQ(write_json(make_report(r, m, 3, 3, "gridtally-sweep")), first);
    m.cpu = 5;
    const std::string other = write_json(make_report(r, m, 4, 3, "gridtally-sweep"));
    EXPECT_NE(other.find("\"gridtally_cpu\": \"5\""), std::string::npos) << other.substr(0, 2000);
    EXPECT_NE(other.find("\"gridtally_rounds\": \"4\""), std::string::npos);
    const size_t build = first.find("\"library_build_type\"");
    const size_t cpu = first.find("\"gridtally_cpu\": \"3\"");
    const size_t explain = first.find("\"gridtally_explain\": \"no\"");
    const size_t warnings = first.find("\"gridtally_warnings\": \"a \\\"quoted\\\" warning; a back\\\\slash\"");
    ASSERT_NE(build, std::string::npos);
    ASSERT_NE(warnings, std::string::npos) << first.substr(0, 2000);
    EXPECT_LT(build, cpu);
    EXPECT_LT(cpu, explain);
    EXPECT_LT(explain, warnings);
    EXPECT_LT(warnings, first.find("\"benchmarks\""));
}

TEST(Rows, AFailedSizeHasNoFiguresAndPrintsDashes)
{
    size_samples bad = samples_of({4, 4}, {1, 1, 1}, {{1e-6, 2e-6, 1e-6}}, {1e-3});
    bad.failure = "col_sums on 4 x 4: element 2 is 7, expected 8";
    bad.validated = false;
    const size_samples one = samples_of({8, 8}, {1, 1, 1}, {{1e-6, 2e-6, 1e-6}}, {1e-3});
    const sweep_rows r = make_rows({bad, one}, 2, {}, 0, false);
    for (const kernel_cell& c : r.rows[0].cells) {
        EXPECT_FALSE(c.median_ns.has_value());
        EXPECT_FALSE(c.penalty.has_value());
    }
    // One round: its own figures, and no cv.
    EXPECT_DOUBLE_EQ(*r.rows[1].cells[0].median_ns, 1e-6 * 1e9 / 64);
    EXPECT_FALSE(r.rows[1].cells[0].cv.has_value());

    const std::string csv = write_csv(make_report(r, machine{}, 1, 3, "gridtally-sweep"));
    EXPECT_NE(csv.find("\n4,4,64,memory,col_sums,,,,,0,,,,,,,1,1,no,no,no,,,,,no,no,no,,,no,\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n8,8,256,memory,row_sums,15.625,15.625,15.625,,1,1,"), std::string::npos) << csv;
    options o;
    machine m;
    const std::string table = write_table(make_report(r, m, o.repetitions, o.steps, "gridtally-sweep"));
    // The failed size's line: every figure a dash, none a number.
    const size_t at = table.find("4 x 4 ");
    ASSERT_NE(at, std::string::npos) << table;
    const std::string line = table.substr(at, table.find('\n', at) - at);
    const std::string figures = line.substr(line.find('|'), line.rfind('|') - line.find('|'));
    EXPECT_EQ(figures.find_first_of("0123456789"), std::string::npos) << line;
    EXPECT_GE(std::count(figures.begin(), figures.end(), '-'), 18) << line;
    EXPECT_NE(table.find("not measured: col_sums on 4 x 4"), std::string::npos) << table;
    EXPECT_EQ(table.find(" 0.000 "), std::string::npos) << table;
}

} // namespace

namespace {

// A sweep of sizes whose penalties reach two digits, with a long cache list, for the table's fit.
report wide_report(size_t width)
{
    std::vector<size_samples> sizes;
    for (int64_t side = 16; side <= 4096; side *= 2) {
        const double row = 1e-10 * static_cast<double>(side * side); // 0.1 ns per element
        const double col = row * static_cast<double>(side) / 100;   // up to a penalty of about 41
        std::vector<std::array<double, kernel_count>> rounds;
        for (int i = 0; i < 6; ++i)
            rounds.push_back({row, col * (1 + 0.01 * i), 1.1 * row});
        size_samples s = samples_of({side, side}, {1, 1, 1}, rounds, std::vector<double>(6, 1e-3));
        s.round_placement = {0, 0, 1, 1, 2, 2};
        s.placements.resize(3);
        sizes.push_back(s);
    }
    machine m;
    m.cpu = 7;
    m.pinned = true;
    m.caches = {{1, "Data", 48 << 10}, {2, "Unified", 1 << 20}, {3, "Unified", 32 << 20}};
    m.stream_bps = 20e9;
    m.stream_samples = {19.5e9, 20.5e9};
    report rep = make_report(make_rows(sizes, sizes.size(), m.caches, m.stream_bps, false), m, 6, 3, "gridtally-sweep");
    rep.width = width;
    return rep;
}

size_t widest_line(const std::string& text)
{
    size_t widest = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        widest = std::max(widest, end - at);
        at = end + 1;
    }
    return widest;
}

// The table fits its width by leaving columns out in the stated order and wrapping its prose;
// without a width it shows every column.
TEST(Table, FitsItsWidthLeavingColumnsOutInOrder)
{
    struct fit_case {
        size_t width;
        std::vector<std::string> shown;
        std::vector<std::string> left_out;
        std::string says;
    };
    const std::vector<fit_case> cases = {
        {0, {"limit%", "GB/s", "cv%", "rows x cols", "fits"}, {}, ""},
        {0, {"place-", "ments"}, {}, ""},
        {120, {"rows x cols", "fits", "col_sums", "penalty [95%]", "speed"}, {"limit%", "GB/s", "cv%", "place-"},
         "left out to fit 120 columns: limit%, GB/s, cv% and placements (--wide shows every column)\n"},
        // Two-digit penalties leave no room for where the working set fits.
        {80, {"penalty [95%]", "speed", "row_sums", "ns/elem"}, {"limit%", "GB/s", "cv%", "rows x cols", "fits", " col_sums "},
         "left out to fit 80 columns: limit%, GB/s, cv%, placements, rows x cols,\n  col_sums' and opt_col_sums' ns/elem and fits in"},
    };
    for (const fit_case& c : cases) {
        const std::string table = write_table(wide_report(c.width));
        if (c.width != 0)
            EXPECT_LE(widest_line(table), c.width) << table;
        else
            EXPECT_GT(widest_line(table), 120u) << table;
        const size_t rows_start = table.find("\n\nworking");
        const std::string body = table.substr(rows_start, table.find("\nmarks:") - rows_start);
        for (const std::string& s : c.shown)
            EXPECT_NE(body.find(s), std::string::npos) << c.width << ": " << s << "\n" << table;
        for (const std::string& s : c.left_out)
            EXPECT_EQ(body.substr(0, body.find("left out")).find(s), std::string::npos) << c.width << ": " << s << "\n" << table;
        if (!c.says.empty())
            EXPECT_NE(table.find(c.says), std::string::npos) << table;
        else
            EXPECT_EQ(table.find("left out"), std::string::npos) << table;
        // Every size has its row, its two-digit penalty whole, and the legend is there.
        EXPECT_NE(table.find("\n64 MiB "), std::string::npos);
        EXPECT_TRUE(std::regex_search(table, std::regex("64 MiB .*\\| +4\\d\\.\\d\\d \\[\\d\\d\\.\\d\\d, \\d\\d\\.\\d\\d\\]"))) << table;
        EXPECT_NE(table.find("marks: ~ "), std::string::npos);
        EXPECT_NE(table.find("intervals: "), std::string::npos);
    }
}

} // namespace
