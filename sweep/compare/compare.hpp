// --compare: saved sweep runs (the JSON that --json writes) side by side. Nothing is measured:
// each file is read into a saved_run, the runs are matched size by size into a compare_table
// (pure), and one writer per output lays that table out, as the sweep's writers lay out its rows.
#ifndef GRIDTALLY_SWEEP_COMPARE_COMPARE_HPP
#define GRIDTALLY_SWEEP_COMPARE_COMPARE_HPP

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/sizes.hpp"
#include "base/statistics.hpp"
#include "kernel_table.hpp"
#include "output/plot.hpp"

// One kernel at one size as a saved run holds it.
struct saved_cell {
    std::vector<double> ns;           // ns per element, one per round
    std::optional<double> median_ns;  // the run's own median
    bool noisy = false;               // the run marked it (its median's "noisy": ~ or !)
    std::optional<double> penalty;    // over row_sums, with its 95 % interval, as the run gave them
    std::optional<interval> penalty_ci;
    // The placements its size took and whether it reached the run's precision (--precision);
    // nothing in a run saved before sizes said so.
    std::optional<double> placements;
    std::optional<bool> reached;
    // Its marks one by one (~ and p, c counting as p), and where one new placement is expected to
    // put it (placement_spread_low and _high); nothing, or false, in a run saved before they were.
    bool wide = false;
    bool placement_decides = false;
    std::optional<interval> placement_spread;
    std::string failure;              // why it was not measured, if it was not
    size_t rounds = 0; // how many rounds, where the file counts them without giving each (a CSV)
};

struct saved_run {
    std::string path;
    std::string label; // from the context: host, CPU and date
    std::string host;
    std::string date;
    std::string rounds; // as the context gives it, "" if it does not
    // The precision the run asked for (--precision, a fraction), as its context gives it; nothing
    // in a run saved before sweeps said so, or in a CSV.
    std::optional<double> precision;
    bool partial = false; // the run was stopped before every size had its rounds
    bool variants_left_out = false; // it holds --explain's variant walks, which are not compared
    std::vector<grid> sizes; // in the file's order
    std::vector<cache_level> caches; // as its context names them, smallest first
    std::map<std::pair<int64_t, int64_t>, std::array<saved_cell, kernel_count>> cells;
};

// The run that text (the content of path) holds, or why it is not sweep JSON: not JSON, no
// gridtally_* context entry, no benchmarks, or a benchmark that is not one of the sweep's; a
// file nested deeper, or holding a size or a time no sweep writes, is refused too. The names
// and the host are printable text.
result<saved_run> read_saved_run(const std::string& path, const std::string& text);

// text as it was, or, when it begins as a gzip file does, the text it inflates to (the reference
// run is kept compressed); why not, for a damaged or cut gzip file or one that inflates beyond
// limit bytes.
result<std::string> inflated(std::string text, size_t limit);

// Whether text begins as the CSV that --csv writes does.
bool looks_like_sweep_csv(const std::string& text);

// The same from that CSV: each size's medians, rounds and penalties with their intervals, each
// round's figures not being in it; no context, so the file names the run. Refused as the JSON is,
// and a line whose fields do not match the header, or a file not ended by a line break.
result<saved_run> read_saved_csv(const std::string& path, const std::string& text);

// The confidence of each run's median interval: two independent runs' intervals both hold with
// probability at least this squared, 95 %, and then so does the ratio's range formed from them.
inline constexpr double median_confidence_for_ratio = 0.974679434480896; // sqrt(0.95)

// One run's figures for one kernel at one size.
struct compare_cell {
    std::optional<double> median_ns;
    size_t rounds = 0;
    std::optional<interval> median_interval; // at median_confidence_for_ratio
    // This run's median over the first run's, and where that ratio lies with 95 % confidence:
    // from this run's lowest plausible median over the first run's highest, to the reverse.
    std::optional<double> ratio;
    std::optional<interval> ratio_range;
    bool differs = false; // the ratio's range leaves out 1: the runs disagree on this figure
    // The penalty over row_sums as this run gave it, and whether it agrees with the first run's:
    // the ratio of the two penalties, from this run's interval over the first's, includes 1.
    std::optional<double> penalty;
    std::optional<interval> penalty_ci;
    std::optional<interval> penalty_ratio_range;
    bool penalty_differs = false;
    bool noisy = false; // as the run marked it: an interval beyond the precision, or a slow machine
    std::optional<double> placements; // as the run gave them for its size
    std::optional<bool> reached;
    bool wide = false;                // as saved_cell
    bool placement_decides = false;
    std::optional<interval> placement_spread;
};

struct compare_row {
    grid g{0, 0};
    std::array<std::vector<compare_cell>, kernel_count> runs; // runs[k][i]: kernel k in run i
};

struct compare_table {
    std::vector<std::string> labels; // one per run, distinct
    std::vector<std::string> paths;
    std::vector<std::string> rounds; // asked for, as each run's context gives it
    std::vector<bool> partial;       // per run: stopped before every size had its rounds
    // Per run, the fewest and the most rounds any kernel at a compared size really has.
    std::vector<std::pair<size_t, size_t>> rounds_held;
    std::vector<compare_row> rows;   // the sizes every run has, in the first run's order
    std::vector<cache_level> caches; // the first run's, for the picture's marks
    size_t left_out = 0;             // sizes that some run lacks
    bool variants_left_out = false;  // some run holds --explain's variant walks: left out
    // Each later run's penalties against the first run's: how many could be compared, and the
    // ones that differ, as "col_sums 1024 x 1024 (run 2)".
    size_t penalties_compared = 0;
    std::vector<std::string> penalties_differing;
    size_t figures_compared = 0; // ns per element, likewise
    size_t figures_differing = 0;
    // Each later run against the first in one sentence: per kernel its ns per element and per
    // column walk its penalty, as the geometric mean of the sizes' ratios with its 95 % interval
    // ("result: run 2's row_sums is 1.31 times [1.27, 1.35] run 1's, ..."). Formed once, with the table.
    std::vector<std::string> headlines;
    // The columns the text table may take, leaving columns out to fit; 0 for every column.
    size_t width = 0;
    // The re-run analysis: every later run's penalties (the kernels after row_sums, at every size)
    // set against the first run's, by the sweep's own rules.
    struct reruns_against_first {
        size_t compared = 0;      // later penalties where the first run has one with its interval
        size_t inside = 0;        // of them, medians inside the first run's interval
        size_t with_interval = 0; // of them, those with an interval of their own
        size_t overlapping = 0;   // of those, intervals that overlap the first run's
        // The median half-width of every run's penalty intervals, as a share of the penalty: at
        // every size, and at the sizes larger than the first run's L2 (l2_bytes, 0 if it names none).
        std::optional<double> half_width;
        std::optional<double> half_width_beyond_l2;
        uint64_t l2_bytes = 0;
        // The precision a later penalty is held to: the first run's own (--precision), else
        // penalty_precision.
        double precision = penalty_precision;
        // Split by the first run's mark on the penalty ([0] unmarked, [1] marked noisy): the later
        // penalties, and those further from the first run's than that precision.
        size_t by_mark[2] = {0, 0};
        size_t beyond_precision[2] = {0, 0};
        // The same split by whether the first run's size reached its precision ([0] reached,
        // [1] not), over the sizes whose run says so.
        size_t by_reached[2] = {0, 0};
        size_t beyond_by_reached[2] = {0, 0};
        // The same split by the first run's own marks on the penalty: [0] neither ~ nor p, [1] ~
        // without p, [2] p (or c); over the runs that write them one by one.
        size_t by_kind[3] = {0, 0, 0};
        size_t beyond_by_kind[3] = {0, 0, 0};
        // Of the later penalties whose first run marked p and stated its placement spread, those
        // inside that spread: where one new placement was expected to land.
        size_t with_spread = 0;
        size_t inside_spread = 0;
        // Per run, over the compared sizes whose run says so: the placements they took (median,
        // fewest, most) and how many of those sizes reached the run's precision.
        struct placements_of_run {
            size_t sizes = 0;
            std::optional<double> median;
            double fewest = 0;
            double most = 0;
            size_t reached = 0;
        };
        std::vector<placements_of_run> placements;
    } reruns;
};

// The overall ratio of figures compared size by size: the geometric mean of the ratios, and
// exp(mean +- t(n-1) sd / sqrt(n)) over their logarithms (nothing for fewer than two).
struct overall_ratio {
    double ratio = 0;
    std::optional<interval> range;
    size_t sizes = 0;
};
std::optional<overall_ratio> geometric_mean_ratio(const std::vector<double>& ratios);

// "N of M penalties agree within their ranges; K differ: ..." (the differing named while few).
std::string agreement_line(const compare_table& t);

// The re-run analysis in lines: "re-runs against run 1: ...".
std::vector<std::string> rerun_lines(const compare_table& t);

// The runs matched by rows x cols; labels, when given, name the runs in order. Why not, when no
// size is in every run.
result<compare_table> compare_runs(const std::vector<saved_run>& runs, const std::vector<std::string>& labels);

// The writers, one per output, each returning the whole text.
std::string write_compare_table(const compare_table& t);
std::string write_compare_csv(const compare_table& t);
std::string write_compare_markdown(const compare_table& t);
std::string write_compare_html(const compare_table& t, const std::string& svg_picture);

// The gnuplot script of the picture of every run (compare/plot_compare.cpp): ns per element above,
// the penalties below, each run in a colour and point shape of its own, each kernel in its dashes.
std::string compare_plot_script(plot_format format, const compare_table& t);

#endif
