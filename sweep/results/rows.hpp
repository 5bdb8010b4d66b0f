// The sweep's results as rows, one per size: every figure that any output shows, formed once
// from the measured rounds. The writers read these rows and compute nothing themselves.
#ifndef GRIDTALLY_SWEEP_RESULTS_ROWS_HPP
#define GRIDTALLY_SWEEP_RESULTS_ROWS_HPP

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/sizes.hpp"
#include "base/statistics.hpp"
#include "kernel_table.hpp"
#include "machine/caches.hpp"
#include "machine/counters.hpp"
#include "machine/latency.hpp"
#include "measure/measure.hpp"
#include "results/explain.hpp"
#include "results/tlb_reach.hpp"

// One kernel at one size. A figure that was not measured is nothing and prints as "-".
struct kernel_cell {
    std::vector<double> seconds; // each round's timed stretch
    std::vector<double> ns;      // ns per element, one per round
    std::vector<size_t> placement_of; // per round above, its placement's index in the row's placements
    std::optional<double> median_ns;
    std::optional<double> min_ns;
    std::optional<double> max_ns;
    std::optional<double> cv; // a fraction; needs two rounds
    std::optional<double> gbps;  // matrix bytes read per second at the median, GB/s
    std::optional<double> share; // of the streaming read limit
    // The median over rounds of this kernel's time over row_sums' time in the same round, with its
    // 95 % interval (1, 1, 1 for row_sums itself).
    std::optional<double> penalty;
    std::optional<interval> penalty_interval;
    interval_kind penalty_interval_kind = interval_kind::none; // which rule gave it (base/statistics.hpp)
    int64_t calls_per_stretch = 0; // as planned; a stretch that came out short ran on
    std::vector<int64_t> calls;    // each round's calls in its stretch
    // The matrix the walk read: the size's own, or a variant's wider one; and the seconds of one
    // call at the median, fastest and slowest round's ns per element (0 where not measured), as
    // Google Benchmark's aggregates give a time.
    grid walked{0, 0};
    double median_call_seconds = 0;
    double min_call_seconds = 0;
    double max_call_seconds = 0;
    // Where the spread comes from. With several placements the interval is formed from the
    // placements' own medians (they are what a re-run changes); placement_range is the lowest
    // and highest of those medians, within_cv the penalties' spread over the rounds of one placement.
    size_t placements = 0;
    std::optional<interval> placement_range;
    std::optional<double> within_cv;
    // Where one new placement (of the matrix and of the code) is expected to put the penalty: the
    // 95 % prediction interval over the placements' medians (group_prediction_interval), from
    // three placements on. The interval above is the centre's, which more placements narrow; this
    // one stays as wide as the placements spread. The table shows it where placement decides (p).
    std::optional<interval> placement_spread;
    bool wide = false;                // the penalty's interval reaches beyond the stated precision, and
                                      // placement does not decide it (then its spread is stated)
    bool placement_dominates = false; // where the matrix and the code land decide it (base/statistics' rule)
    // Where the code lands decides the penalty: it depends on placement as above, its placements
    // ran the kernels from two or more copies of their code, and their medians spread further
    // than the walk order moves the penalty from 1 (code_decides in base/statistics).
    bool code_decides = false;
    // Wide, or measured while the machine ran slow: what the cell's CSV line and JSON median mark.
    bool noisy_or_slow = false;
    // With --counters: each event per element read, the median over rounds; nothing if not counted.
    std::array<std::optional<double>, counter_count> counts;
};

struct size_row {
    grid g{0, 0};
    // The level the working set runs from: by the latency ladder's measured edges where it has
    // them (fits_in_by_edges), else by /sys's sizes; and the level by /sys's sizes alone.
    std::string fits_in;
    std::string fits_in_reported;
    bool fits_in_by_edges = false;
    // The latency of one load served by that level, from the ladder; nothing without its edges.
    std::optional<double> level_ns;
    // The column walk set against a miss. Each element of a column is a new line when a row is a
    // line long at least, a new page when it is a page long at least; the lines of one column
    // (64 bytes times the rows) stay for the next columns while they fit the first level
    // (col_lines_kept), and col_served_from and col_served_ns name the level that holds them (at
    // most the matrix's own). Where that level is nearer than the matrix's, a line fetched from
    // the matrix's level serves the next 15 columns too: misses_per_element is 1/16, else 1.
    // misses_in_flight is the latency of the matrix's level (level_ns) times misses_per_element
    // over col_sums' ns per element: how many misses the walk keeps under way at once. Nothing
    // where a row is shorter than a line, the matrix is in the first level, or without edges.
    bool col_new_line = false;
    bool col_new_page = false;
    bool col_lines_kept = false;
    std::string col_served_from;
    std::optional<double> col_served_ns;
    std::optional<double> misses_per_element;
    std::optional<double> misses_in_flight;
    // The same in words: "new page", "new line" or "same line"; and "lines kept in L1d" or
    // "its lines held in L2" ("" without the ladder's edges).
    std::string col_element;
    std::string col_miss;
    std::array<kernel_cell, kernel_count> cells;
    // The reference loop's median at the size where it ran fastest over its median at this size:
    // 1 when the machine ran at its best speed of the sweep, 0.5 when it ran twice as slow.
    std::optional<double> machine_speed;
    // The same for the memory references: a block held in the last cache level and one beyond it,
    // which see the contention of the shared caches and memory that the ALU loop cannot.
    std::optional<double> cache_speed;
    std::optional<double> memory_speed;
    bool slow = false; // the ALU reference ran more than 10 % slow, or the memory one 25 %
    bool slow_alu = false;    // which of them: the mark stands on that reference's own column
    bool slow_memory = false;
    std::vector<placement_record> placements;
    size_t code_copies = 1; // the copies of the kernels' code the placements ran in turn, the original included
    std::string code_refused; // why only the original ran, where it did
    int attempts = 0;
    size_t rounds = 0;
    // Whether every penalty reached the sweep's precision (or its placements decide it); if not,
    // the limit that ended its placements: "placements", "budget" or "stopped".
    bool reached = false;
    std::string limit;
    double precision = penalty_precision; // the sweep's, which its cells' marks state
    bool partial = false; // the run was stopped before this size had every round asked for
    bool validated = false;
    std::string failure;

    // With --explain: col_sums on each variant matrix (per element of that matrix; its penalty is
    // per element too), why a variant was not measured, and the column walk's parts.
    bool explained = false;
    std::array<kernel_cell, variant_count> variants;
    std::array<std::string, variant_count> variant_missing;
    std::optional<double> huge_share;
    decomposition parts;
};

struct sweep_rows {
    std::vector<size_row> rows;
    size_t planned_sizes = 0;
    bool partial = false; // interrupted before every size had its rounds: some size_row is partial, or missing
    // What the marks found, each kind counted on its own; sizes as "R x C", in sweep order.
    size_t wide_penalties = 0;            // ~: an interval beyond the stated precision
    std::vector<std::string> wide_sizes;  // the sizes of those penalties
    std::vector<std::string> slow_sizes;  // !: measured while the machine ran slow
    size_t placement_penalties = 0;       // p: a penalty that depends on where the matrix lands
    std::vector<std::string> placement_sizes;
    size_t code_penalties = 0;            // c: of those, where the code lands decides it
    std::vector<std::string> code_sizes;
    size_t retried_sizes = 0;
    double precision = penalty_precision; // the half-width, a fraction, each size was measured down to
    std::vector<std::string> unreached_sizes; // sizes whose placements ended before every penalty reached it
    size_t most_placements = 0;
    bool explained = false; // measured with --explain
    bool counted = false;   // measured with --counters, whatever the kernel granted
    std::vector<tlb_mark> tlb_marks; // with --explain: where the data TLBs stop covering a column walk
};

// stream_bps is the streaming read limit in bytes per second, 0 if unknown; stopped_early says the
// sweep was stopped before it measured everything it planned.
// ladder, if given and with edges, sets where each size fits and the latency of that level;
// precision is the half-width, as a share, beyond which a penalty's interval is marked wide.
sweep_rows make_rows(const std::vector<size_samples>& samples, size_t planned_sizes,
                     const std::vector<cache_level>& caches, double stream_bps, bool stopped_early,
                     const latency_ladder* ladder = nullptr, double precision = penalty_precision);

#endif
