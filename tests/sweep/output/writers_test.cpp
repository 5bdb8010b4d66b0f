// The writers on rows formed from known rounds: each figure whole, the marks where the rows put
// them, the JSON's context, the table's fit, the streaming limit's one sentence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/statistics.hpp"
#include "base/thresholds.hpp"
#include "measure/measure.hpp"
#include "output/markup.hpp"
#include "output/table_cells.hpp"
#include "output/writers.hpp"
#include "results/headline.hpp"
#include "results/rows.hpp"
#include "known_rounds.hpp"
#include "sweep_files.hpp"
#include "text_pattern.hpp"

namespace {

// However many digits a figure has, it is printed whole.
TEST(Figures, CellsHoldEveryDigit)
{
    EXPECT_EQ(fixed_or_dash(1e308, 3).size(), 309u + 4);
    EXPECT_EQ(padded_figure(1e20, 7, 3), "100000000000000000000.000");
    EXPECT_EQ(padded_figure(std::nullopt, 7, 3), "      -");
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
// penalty that placement does not decide, p (with its spread, and no ~ however wide the centre's
// interval) on one that it does, ! on the speed of a slow size.
TEST(Rows, MarksSitOnTheirFiguresAndTheLegendCountsEachKind)
{
    // Four placements of two rounds each (the fewest that give Student's t): col_sums / row_sums
    // 2, 2, 3 and 3 (each round of a placement alike: placement decides it, and its interval is
    // wide); opt_col_sums / row_sums 0.6 and 1.4, then 0.8 and 1.6, twice over (the placements'
    // medians 1 and 1.2 differ by less than their rounds do: wide, and not placement's doing).
    const std::array<double, kernel_count> two_a = {1e-6, 2e-6, 0.6e-6};
    const std::array<double, kernel_count> two_b = {1e-6, 2e-6, 1.4e-6};
    const std::array<double, kernel_count> three_a = {1e-6, 3e-6, 0.8e-6};
    const std::array<double, kernel_count> three_b = {1e-6, 3e-6, 1.6e-6};
    const std::array<double, kernel_count> two = {1e-6, 2e-6, 1e-6};
    size_samples s = samples_of({8, 8}, {1, 1, 1}, {two_a, two_b, two_a, two_b, three_a, three_b, three_a, three_b},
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
    EXPECT_FALSE(col.wide);
    EXPECT_TRUE(col.placement_dominates);
    EXPECT_TRUE(r.rows[0].cells[2].wide);
    EXPECT_FALSE(r.rows[0].cells[2].placement_dominates);
    EXPECT_EQ(r.wide_penalties, 1u);
    EXPECT_EQ(r.placement_penalties, 1u);
    EXPECT_EQ(r.slow_sizes, std::vector<std::string>{"16 x 16"});
    // Where one new placement lands: medians 2, 2, 3 and 3, Student's t(3) on their logarithms
    // times sqrt(1 + 1/4), about their geometric mean sqrt(6).
    const double sd = std::log(1.5) / 2 * std::sqrt(4.0 / 3);
    const double half = 3.182 * sd * std::sqrt(1.25);
    ASSERT_TRUE(col.placement_spread.has_value());
    EXPECT_NEAR(col.placement_spread->low, std::sqrt(6.0) * std::exp(-half), 1e-9);
    EXPECT_NEAR(col.placement_spread->high, std::sqrt(6.0) * std::exp(half), 1e-9);
    const std::string spread = text_format("%.2f-%.2f", col.placement_spread->low, col.placement_spread->high);
    const std::string table = write_table(make_report(r, machine{}, 8, 3, "gridtally-sweep"));
    // The spread beside the p penalty, none beside the ~ one.
    const text_pattern marked_row("256 B +8 x 8 .*\\]p +" + spread + " .*\\]~  +- \\| +100% +-\n");
    EXPECT_TRUE(marked_row.found_in(table)) << table;
    // At 80 columns the spreads give way, and the line under the table says so.
    report narrow = make_report(r, machine{}, 8, 3, "gridtally-sweep");
    narrow.width = 80;
    const std::string fitted = write_table(narrow);
    EXPECT_EQ(fitted.find(spread), std::string::npos) << fitted;
    EXPECT_NE(text_pattern("\n +").replace(fitted, " ").find("the p penalties' spreads"), std::string::npos) << fitted;
    // The CSV and the JSON give it under its own names, beside the fields they gave before.
    const std::string csv = write_csv(make_report(r, machine{}, 8, 3, "gridtally-sweep"));
    EXPECT_NE(csv.find(",code_decides,code_copies,placement_spread_low,placement_spread_high\n"), std::string::npos) << csv;
    EXPECT_TRUE(text_pattern("\n8,8,256,memory,col_sums,.*,[0-9]+," + text_format("%.6g", col.placement_spread->low) +
                             "," + text_format("%.6g", col.placement_spread->high) + "\n")
                    .found_in(csv))
        << csv;
    // (read back from both by --compare: CompareRuns.APlacementSpreadReadsBackAndHoldsTheReRuns)
    EXPECT_TRUE(text_pattern("1 KiB +16 x 16 .*\\| +67%! +-\n").found_in(table)) << table;
    EXPECT_NE(table.find("marks: ~ 1 of 4 penalties: a 95 % interval reaching beyond +-5 % of the penalty\n"),
              std::string::npos) << table;
    EXPECT_NE(table.find("       p 1 penalty: the placements' medians spread"), std::string::npos) << table;
    EXPECT_NE(table.find("       ! 1 of 2 sizes: "), std::string::npos) << table;
    EXPECT_NE(table.find("intervals: from the medians of 4 placements per size"), std::string::npos) << table;
}

// c replaces p where the placements ran different copies of the kernels' code and their medians
// spread the penalty by a larger factor than the walk order moves it from 1; where every
// placement ran one copy, or the walk order moves it further, p stays.
TEST(Rows, CodeMarksWhereMovingTheCodeMovesAPenaltyMoreThanTheWalkOrder)
{
    struct mark_case {
        const char* name;
        double low, high;             // col_sums / row_sums on placements 0-1 and 2-3
        std::vector<size_t> copies;   // the code copy each placement ran
        bool code;
    };
    const std::vector<mark_case> cases = {
        {"four copies, spread beyond the walk order", 1.0, 1.5, {0, 1, 2, 3}, true},
        {"four copies, below 1", 0.6, 1.0, {0, 1, 2, 3}, true},
        {"one copy only", 1.0, 1.5, {0, 0, 0, 0}, false},
        {"the walk order moves it further", 2.0, 3.0, {0, 1, 2, 3}, false},
        {"below 1, the walk order moves it further", 0.5, 0.6, {0, 1, 2, 3}, false},
    };
    for (const mark_case& m : cases) {
        SCOPED_TRACE(m.name);
        const std::array<double, kernel_count> low = {1e-6, m.low * 1e-6, 1e-6};
        const std::array<double, kernel_count> high = {1e-6, m.high * 1e-6, 1e-6};
        size_samples s = samples_of({8, 8}, {1, 1, 1}, {low, low, low, low, high, high, high, high},
                                    std::vector<double>(8, 1e-3));
        s.round_placement = {0, 0, 1, 1, 2, 2, 3, 3};
        s.placements.resize(4);
        for (size_t p = 0; p < 4; ++p)
            s.placements[p].code_copy = m.copies[p];
        const sweep_rows r = make_rows({s}, 1, {}, 0, false);
        const kernel_cell& col = r.rows[0].cells[col_sums_index];
        EXPECT_TRUE(col.placement_dominates);
        EXPECT_EQ(col.code_decides, m.code);
        EXPECT_FALSE(r.rows[0].cells[2].code_decides);
        EXPECT_EQ(r.code_penalties, m.code ? 1u : 0u);
        const std::string table = write_table(make_report(r, machine{}, 8, 3, "gridtally-sweep"));
        EXPECT_TRUE(text_pattern(m.code ? "8 x 8 .*\\]c  " : "8 x 8 .*\\]p  ").found_in(table)) << table;
        EXPECT_EQ(table.find("       c 1 penalty (in place of p, at 8 x 8): ") != std::string::npos, m.code) << table;
        const std::string csv = write_csv(make_report(r, machine{}, 8, 3, "gridtally-sweep"));
        EXPECT_EQ(csv.find(",yes,1,") != std::string::npos, m.code) << csv;
    }
}

// A ! stands on the column of the reference that ran slow, and that column is in the table (on
// machine speed as !m where memory speed is left out to fit, !!m where both ran slow, and the
// table still fits every width); the warnings are repeated after the table and in the Markdown.
TEST(Rows, EachSlowMarkNamesItsReference)
{
    const std::vector<std::array<double, kernel_count>> rounds(4, {1e-6, 2e-6, 1e-6});
    std::vector<size_samples> sizes;
    // The ALU reference: as fast, as fast, slow, slow. The memory reference: as fast, slow, as
    // fast, slow.
    const double alu[] = {1e-3, 1e-3, 1.5e-3, 1.5e-3};
    const double memory[] = {1e-3, 1.5e-3, 1e-3, 1.5e-3};
    for (int i = 0; i < 4; ++i) {
        size_samples s = samples_of({8 << i, 8 << i}, {1, 1, 1}, rounds, std::vector<double>(4, alu[i]));
        s.round_placement = {0, 0, 1, 1};
        s.placements.resize(2);
        for (placement_record& p : s.placements)
            p.memory_reference = memory[i];
        sizes.push_back(s);
    }
    const sweep_rows r = make_rows(sizes, 3, {}, 0, false);
    EXPECT_FALSE(r.rows[1].slow_alu);
    EXPECT_TRUE(r.rows[1].slow_memory);
    EXPECT_TRUE(r.rows[2].slow_alu);
    EXPECT_FALSE(r.rows[2].slow_memory);
    run_notes notes;
    notes.warnings = {"a warning of the run"};
    report rep = make_report(r, machine{}, 4, 3, "gridtally-sweep", notes);
    const std::string wide = write_table(rep);
    EXPECT_TRUE(text_pattern("\n1 KiB +16 x 16 .*\\| +100% +67%!\n").found_in(wide)) << wide;
    EXPECT_TRUE(text_pattern("\n4 KiB +32 x 32 .*\\| +67%! +100%\n").found_in(wide)) << wide;
    rep.width = 80; // memory speed left out: its mark moves to machine speed, named
    const std::string narrow = write_table(rep);
    const size_t heading = narrow.find("\n\nworking");
    EXPECT_EQ(narrow.substr(heading, narrow.find("\n256 B ") - heading).find("memory"), std::string::npos) << narrow;
    EXPECT_TRUE(text_pattern("\n1 KiB .*\\| +100%!m\n").found_in(narrow)) << narrow;
    EXPECT_TRUE(text_pattern("\n4 KiB .*\\| +67%!\n").found_in(narrow)) << narrow;
    EXPECT_NE(narrow.find("left out to fit 80 columns: limit%, GB/s, cv%, memory speed,"), std::string::npos) << narrow;
    EXPECT_TRUE(text_pattern("\n16 KiB .*\\| +67%!!m\n").found_in(narrow)) << narrow;
    for (size_t width = 80; width <= 140; ++width) { // at each width where a column has to go
        rep.width = width;
        EXPECT_LE(widest_line(write_table(rep)), width) << write_table(rep);
    }
    // The legend names both references, and the warnings follow it.
    for (const std::string& table : {wide, narrow}) {
        EXPECT_TRUE(text_pattern("the ALU\\s+reference \\(machine speed\\)").found_in(table)) << table;
        EXPECT_TRUE(text_pattern("the memory reference\\s+\\(memory speed").found_in(table)) << table;
        const size_t warning = table.find("\nwarning: a warning of the run\n");
        EXPECT_GT(warning, table.find("\nmarks: ")) << table;
        EXPECT_NE(warning, std::string::npos) << table;
    }
    // The page marks the memory speed's cell with its reason, the Markdown names the warning.
    const std::string page = write_html(rep, {});
    EXPECT_NE(page.find("<td class=\"n marked\" title=\"! measured on a slow machine: the memory reference (memory speed"),
              std::string::npos);
    EXPECT_NE(page.find("<th>speed</th><th>speed</th>"), std::string::npos);
    const std::string md = write_markdown(rep);
    EXPECT_NE(md.find("| memory speed |"), std::string::npos) << md;
    EXPECT_NE(md.find("| 67%! |"), std::string::npos) << md;
    EXPECT_NE(md.find("\n- warning: a warning of the run\n"), std::string::npos) << md;
}

// The streaming read limit is worded once, in the report, and the table, the page and the
// Markdown each print that sentence; unmeasured, each says so.
TEST(Report, TheStreamingLimitIsOneSentenceInEveryOutput)
{
    std::vector<std::array<double, kernel_count>> rounds(3, {1e-6, 2e-6, 1e-6});
    const sweep_rows r = make_rows({samples_of({4, 4}, {1, 1, 1}, rounds, std::vector<double>(3, 1e-3))}, 1, {}, 0, false);
    machine m;
    m.stream_bps = 2.5e10;
    m.stream_samples = {2.4e10, 2.5e10};
    const report measured = make_report(r, m, 3, 3, "gridtally-sweep");
    EXPECT_NE(measured.stream_limit.find("25.00 GB/s = 0.160 ns per element"), std::string::npos) << measured.stream_limit;
    EXPECT_NE(measured.stream_limit.find("the best of 2 measurements (24.00, 25.00 GB/s"), std::string::npos)
        << measured.stream_limit;
    const report unmeasured = make_report(r, machine{}, 3, 3, "gridtally-sweep");
    EXPECT_NE(unmeasured.stream_limit.find("not measured"), std::string::npos);
    for (const report* rep : {&measured, &unmeasured}) {
        const std::string sentence = rep->stream_limit;
        EXPECT_NE(write_table(*rep).find("streaming read limit: " + sentence), std::string::npos) << write_table(*rep);
        EXPECT_NE(write_html(*rep, {}).find(html_escape(sentence)), std::string::npos);
        EXPECT_NE(write_markdown(*rep).find("- streaming read limit: " + markdown_cell(sentence)), std::string::npos)
            << write_markdown(*rep);
    }
}

// The JSON context is the report's: written twice in one process, it is written the same (but for
// the date of each write), with the sweep's entries in key order after Google Benchmark's own.
TEST(Json, WrittenTwiceInOneProcessTheSame)
{
    std::vector<std::array<double, kernel_count>> rounds(3, {1e-6, 2e-6, 1e-6});
    const sweep_rows r = make_rows({samples_of({4, 4}, {1, 1, 1}, rounds, std::vector<double>(3, 1e-3))}, 1, {}, 0, false);
    machine m;
    m.cpu = 3;
    run_notes n;
    n.warnings = {"a \"quoted\" warning", "a back\\slash"};
    // The date is the clock's at each write, which may have passed a second between them.
    const auto undated = [](const std::string& json) {
        return text_pattern("\"date\": \"[^\"]*\"").replace_first(json, "\"date\": \"\"");
    };
    const std::string first = write_json(make_report(r, m, 3, 3, "gridtally-sweep", n));
    EXPECT_EQ(undated(write_json(make_report(r, m, 3, 3, "gridtally-sweep", n))), undated(first));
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

// Each run's name carries the rounds asked for, the same at every size however many rounds its
// placements took (Google Benchmark's tools match runs by name); repetitions says how many it had.
TEST(Json, NamesCarryTheRoundsAskedForAtEverySize)
{
    const std::vector<std::array<double, kernel_count>> four(4, {1e-6, 2e-6, 1e-6});
    const std::vector<std::array<double, kernel_count>> nine(9, {1e-6, 2e-6, 1e-6});
    const sweep_rows r = make_rows({samples_of({4, 4}, {1, 1, 1}, four, std::vector<double>(4, 1e-3)),
                                    samples_of({8, 8}, {1, 1, 1}, nine, std::vector<double>(9, 1e-3))},
                                   1, {}, 0, false);
    const std::string json = write_json(make_report(r, machine{}, 6, 3, "gridtally-sweep"));
    const text_pattern name("\"run_name\": \"[a-z_]+/rows:(\\d+)/cols:\\d+/repeats:(\\d+)\",\\s*\"run_type\": \"iteration\",\\s*"
                            "\"repetitions\": (\\d+)");
    std::map<std::string, std::set<std::string>> repetitions; // per rows, the repetitions written
    size_t runs = 0;
    for (const text_match& m : name.every_match(json)) {
        EXPECT_EQ(m[2], "6") << m[0];
        repetitions[m[1]].insert(m[3]);
        ++runs;
    }
    EXPECT_EQ(runs, (4 + 9) * kernel_count);
    EXPECT_EQ(repetitions["4"], std::set<std::string>{"4"});
    EXPECT_EQ(repetitions["8"], std::set<std::string>{"9"});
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
    EXPECT_NE(csv.find("\n4,4,64,memory,col_sums,,,,,0,,,,,,,1,1,no,no,no,,,,,no,no,no,,,memory,,same line,no,,,,,no,,no,1,,\n"), std::string::npos) << csv;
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
         "left out to fit 120 columns: limit%, GB/s, cv%, memory speed and placements (--wide shows every column)\n"},
        // Two-digit penalties leave no room for where the working set fits.
        {80, {"penalty [95%]", "speed", "row_sums", "ns/elem"}, {"limit%", "GB/s", "cv%", "rows x cols", "fits", " col_sums "},
         "left out to fit 80 columns: limit%, GB/s, cv%, memory speed, placements, rows x\n  cols, col_sums' and opt_col_sums' ns/elem and fits in"},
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
            EXPECT_EQ(body.substr(0, std::min(body.find("left out"), body.find("\nresult: "))).find(s), std::string::npos)
                << c.width << ": " << s << "\n" << table;
        if (!c.says.empty())
            EXPECT_NE(table.find(c.says), std::string::npos) << table;
        else
            EXPECT_EQ(table.find("left out"), std::string::npos) << table;
        // Every size has its row, its two-digit penalty whole, and the legend is there.
        EXPECT_NE(table.find("\n64 MiB "), std::string::npos);
        EXPECT_TRUE(text_pattern("64 MiB .*\\| +4\\d\\.\\d\\d \\[\\d\\d\\.\\d\\d, \\d\\d\\.\\d\\d\\]").found_in(table)) << table;
        EXPECT_NE(table.find("marks: ~ "), std::string::npos);
        EXPECT_NE(table.find("intervals: "), std::string::npos);
    }
}

// Rows of col_sums penalties only, each as (rows, cols, the level it fits in, the penalty; 0: not
// measured), for the headline.
sweep_rows penalty_rows(const std::vector<std::tuple<int64_t, int64_t, std::string, double>>& sizes)
{
    sweep_rows r;
    for (const auto& [rows, cols, level, penalty] : sizes) {
        size_row row;
        row.g = {rows, cols};
        row.fits_in = level;
        if (penalty > 0)
            row.cells[col_sums_index].penalty = penalty;
        else
            row.failure = "no matrix";
        r.rows.push_back(row);
    }
    r.planned_sizes = r.rows.size();
    return r;
}

// The headline gives each level's range away from power-of-two widths and names as spikes only
// the power-of-two widths that stand above their neighbours.
TEST(Headline, RangesPerLevelAndSpikesNamedAsSuch)
{
    struct headline_case {
        const char* what;
        std::vector<std::tuple<int64_t, int64_t, std::string, double>> sizes;
        std::string sentence;
    };
    const std::vector<headline_case> cases = {
        {"a spike in L3 and one beyond it, left out of their levels' ranges",
         {{40, 40, "L1d", 0.78},
          {100, 100, "L1d", 1.04},
          {300, 300, "L2", 1.5},
          {400, 400, "L2", 4.26},
          {900, 900, "L3", 4.5},
          {1024, 1024, "L3", 13.5},
          {1200, 1200, "L3", 9.84},
          {7000, 7000, "memory", 13.9},
          {8192, 8192, "memory", 21.3},
          {9000, 9000, "memory", 14.6}},
         "result: col_sums takes 0.78 to 1.0 times row_sums' time in L1d, 1.5 to 4.3 times in L2, 4.5 to 9.8 times in "
         "L3 and 14 to 15 times beyond the caches; spikes where rows lie a power of two apart and share cache sets: 14 "
         "times at 1024x1024 (L3), 21 times at 8192x8192 (memory)"},
        {"a power-of-two width less than 10 % above its neighbours is no spike, and a failed size counts for nothing",
         {{100, 100, "L2", 2.0}, {128, 128, "L2", 2.3}, {150, 150, "L2", 2.2}, {180, 180, "L2", 0}},
         "result: col_sums takes 2.0 to 2.2 times row_sums' time in L2; no spike at a power-of-two width"},
        {"every width a power of two (--cols 1024): the range is over them all, and none is called a spike",
         {{16, 1024, "L2", 3.0}, {64, 1024, "L3", 9.0}, {128, 1024, "L3", 30.0}},
         "result: col_sums takes 3.0 times row_sums' time in L2 (every width there a power of two) and 9.0 to 30 times "
         "in L3 (every width there a power of two); no spike at a power-of-two width"},
        {"a level whose one size is a spike has no range of its own",
         {{100, 100, "L1d", 1.0}, {128, 128, "L2", 2.1}},
         "result: col_sums takes 1.0 times row_sums' time in L1d; spikes where rows lie a power of two apart and "
         "share cache sets: 2.1 times at 128x128 (L2)"},
        {"nothing measured", {{100, 100, "L2", 0}}, ""},
    };
    for (const headline_case& c : cases)
        EXPECT_EQ(make_headline(penalty_rows(c.sizes)).sentence, c.sentence) << c.what;
    // A power-of-two width more than 10 % above its neighbours whose own interval reaches down to
    // them is no spike: a second run may well find it level with them (128 x 128 was named in one
    // of two busy default sweeps, 1.46 [1.16, 1.78] beside 1.31, and not in the other at 1.43).
    struct interval_case {
        interval spike_interval;
        bool spike;
    };
    for (const interval_case& c : {interval_case{{1.9, 2.9}, false}, interval_case{{2.3, 2.5}, true}}) {
        sweep_rows r = penalty_rows({{100, 100, "L2", 2.0}, {128, 128, "L2", 2.4}, {150, 150, "L2", 2.1}});
        r.rows[1].cells[col_sums_index].penalty_interval = c.spike_interval;
        EXPECT_EQ(make_headline(r).sentence.find("2.4 times at 128x128 (L2)") != std::string::npos, c.spike)
            << make_headline(r).sentence;
    }
    EXPECT_FALSE(power_of_two_width(32)); // too narrow for rows to alias in any cache
    EXPECT_TRUE(power_of_two_width(64));
    EXPECT_FALSE(power_of_two_width(1000));
}

// Every output of the sweep prints the report's one sentence; none forms its own.
TEST(Headline, EveryOutputPrintsTheReportsSentence)
{
    report rep = wide_report(120);
    ASSERT_FALSE(rep.result.sentence.empty());
    rep.result.sentence = "result: as the report says it"; // what the writers print is the report's
    const std::string table = write_table(rep);
    // The first line after the rows.
    const size_t last_row = table.find("\n64 MiB ");
    ASSERT_NE(last_row, std::string::npos) << table;
    EXPECT_EQ(table.substr(table.find('\n', last_row + 1) + 1, 30), "result: as the report says it\n") << table;
    EXPECT_NE(write_markdown(rep).find("\n**result: as the report says it**\n"), std::string::npos);
    const std::string page = write_html(rep, {"<svg></svg>"});
    const size_t top = page.find("<p class=\"headline\"><strong>result: as the report says it</strong></p>");
    EXPECT_LT(top, page.find("<h2>")) << page;
    EXPECT_NE(page.find("<figcaption>result: as the report says it</figcaption>"), std::string::npos);
    EXPECT_NE(write_json(rep).find("\"gridtally_result\": \"result: as the report says it\""), std::string::npos);
}

} // namespace

// The column walk set against a miss: what each element is, whether one column's lines stay in
// the first level, the level that holds them, and the latency of the level the matrix runs from
// times the misses per element to it (1/16 where a nearer level holds a column's lines) over the
// walk's ns per element: the misses it keeps in flight.
TEST(Rows, TheColumnWalkIsSetAgainstTheLatencyOfTheLevelItWaitsOn)
{
    latency_ladder l;
    l.edges = {{"L1d", 48 << 10, 40 << 10, 1.2, false, false},
               {"L2", 1 << 20, 1 << 20, 4.5, false, false},
               {"L3", 32 << 20, 12 << 20, 15, true, true}};
    l.memory_ns = 150;
    const struct {
        grid g;
        double col_ns; // col_sums' ns per element
        const char* element;
        bool kept;
        const char* served; // "" where each element is no miss
        std::optional<double> in_flight;
    } cases[] = {
        {{8, 8}, 1, "same line", true, "", std::nullopt},            // rows of 32 bytes: neighbours on one line
        {{64, 64}, 1, "new line", true, "L1d", std::nullopt},          // a 16 KiB matrix in the L1d: no miss
        {{256, 256}, 1, "new line", true, "L1d", 4.5 / 16 / 1},        // 256 KiB in the L2; a column's 16 KiB of lines kept in the L1d
        {{1024, 1024}, 2, "new page", false, "L2", 15.0 / 16 / 2},     // 4 MiB in the L3; a column's 64 KiB of lines in the L2
        {{4096, 4096}, 5, "new page", false, "L2", 150.0 / 16 / 5},    // 64 MiB: the memory; 256 KiB of lines: the L2
        {{32768, 256}, 5, "new line", false, "L3", 150.0 / 16 / 5},    // 32 MiB: the memory; 2 MiB of lines: the L3
        {{262144, 64}, 10, "new line", false, "memory", 150.0 / 10},   // 64 MiB; 16 MiB of lines: beyond the L3, one miss each
    };
    for (const auto& c : cases) {
        const int64_t elements = c.g.rows * c.g.cols;
        const double col_seconds = c.col_ns * static_cast<double>(elements) * 1e-9;
        const size_samples s = samples_of(c.g, {1, 1, 1}, {{col_seconds, col_seconds, col_seconds}}, {1e-3});
        const sweep_rows r = make_rows({s}, 1, {}, 0, false, &l);
        const size_row& row = r.rows.at(0);
        EXPECT_EQ(row.col_element, c.element) << grid_text(c.g);
        EXPECT_EQ(row.col_lines_kept, c.kept) << grid_text(c.g);
        EXPECT_EQ(row.col_served_from, c.served) << grid_text(c.g);
        ASSERT_EQ(row.misses_in_flight.has_value(), c.in_flight.has_value()) << grid_text(c.g);
        if (c.in_flight) {
            EXPECT_NEAR(*row.misses_in_flight, *c.in_flight, 1e-6) << grid_text(c.g);
        }
    }
}
