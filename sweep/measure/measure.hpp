// The measurement: at each size, paired rounds in which the three kernels run back to back on one
// matrix, in an order that rotates from round to round, beside a fixed reference loop that shows
// how fast the machine itself ran, on several placements of the matrix spread over the sweep.
// Only here is the clock read around kernel calls.
#ifndef GRIDTALLY_SWEEP_MEASURE_MEASURE_HPP
#define GRIDTALLY_SWEEP_MEASURE_MEASURE_HPP

#include <array>
#include <optional>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "base/sizes.hpp"
#include "kernel_table.hpp"
#include "machine/counters.hpp"
#include "base/thresholds.hpp"
#include "measure/code_copies.hpp"
#include "measure/placement.hpp"
#include "measure/schedule.hpp"
#include "measure/variants.hpp"

// Where one placement of a size lay and when it was measured.
struct placement_record {
    int pass = 0;              // the pass over the sizes it belongs to, from 0
    layout where;              // its offsets within a page
    uintptr_t matrix_address = 0; // the matrix's first element, as mapped
    // The copy of the kernels' code its rounds ran (measure/code_copies.hpp; 0: the library's own
    // functions) and where each kernel's copy began, in kernel_table's order.
    size_t code_copy = 0;
    std::array<uintptr_t, kernel_count> code_addresses{};
    double at = 0;             // seconds since the sweep began, when its first round began
    std::optional<double> huge_share; // of the matrix's pages backed by huge pages
    std::array<std::optional<uint64_t>, 3> frames; // physical frames of its first, middle and last pages
    size_t rounds = 0;         // complete rounds run on it
    int attempts = 1;          // more than 1 after a slow machine
    // The memory references taken just before its rounds: the seconds of one read of a block
    // held in the last cache level, and of one beyond it; nothing where no block could be had.
    std::optional<double> cache_reference;
    std::optional<double> memory_reference;
    std::optional<double> reference; // the median of its rounds' ALU references
};

// What the rounds at one size gave, before any figure is formed from it.
struct size_samples {
    grid g{0, 0};
    std::array<int64_t, kernel_count> calls{}; // kernel calls planned for each timed stretch
    // Per complete round, each kernel's calls in its stretch: the planned count, or more where the
    // stretch came out shorter than the least time and was run on; empty: always as planned.
    std::vector<std::array<int64_t, kernel_count>> round_calls;
    std::vector<std::array<double, kernel_count>> seconds; // per complete round, each kernel's stretch
    std::vector<double> reference_seconds; // per complete round
    std::vector<size_t> round_placement;   // per complete round, its placement's index below
    std::vector<placement_record> placements; // in the order they were measured
    int attempts = 0;    // the most measurements any placement took; more than 1 after a slow machine
    // Whether every penalty reached the precision asked for (or its placements decide it), and if
    // not, which limit ended its placements: "placements" (--max-placements) or "budget".
    bool reached = false;
    std::string limit;
    std::string failure; // a wrong sum or a matrix that could not be had; empty if none
    bool validated = false;
    // The copies of the kernels' code its placements ran from in turn, the original included: 1
    // when none could be made, with code_refused saying why.
    size_t code_copies = 1;
    std::string code_refused;

    // With --explain: col_sums on the variant matrices, timed in the same rounds; nothing for a
    // variant not measured at this size, with the reason in variant_missing.
    bool explained = false;
    std::array<int64_t, variant_count> variant_calls{};
    std::vector<std::array<std::optional<double>, variant_count>> variant_seconds; // per complete round
    std::vector<std::array<int64_t, variant_count>> variant_round_calls; // as round_calls
    std::array<std::string, variant_count> variant_missing;
    std::optional<double> huge_share; // of the huge-page block backed by 2 MiB pages
    bool counted = false; // asked to count, whatever the kernel granted
    // With --counters: per complete round, per walk (the kernels, then the variants), each event's
    // count over that walk's timed stretch; nothing where it was not counted.
    std::vector<std::vector<std::vector<std::optional<double>>>> counts;

    // The calls in round r's stretch of kernel k, or of variant v.
    int64_t calls_in(size_t r, size_t k) const { return r < round_calls.size() ? round_calls[r][k] : calls[k]; }
    int64_t variant_calls_in(size_t r, size_t v) const
    {
        return r < variant_round_calls.size() ? variant_round_calls[r][v] : variant_calls[v];
    }
};

// The walks of a round, counted in this order: the kernels, then the variants.
inline constexpr size_t walk_count = kernel_count + variant_count;

// What the runner tells whoever watches it, all outside the clock. Each does nothing unless
// overridden.
class measure_observer {
public:
    virtual ~measure_observer() = default;
    // Before a placement of size `size` (its index in the sweep, smallest first, whatever the
    // schedule's order of visiting them) is measured in pass `pass`: attempt
    // 1 the first time, more when it is measured again after a slow machine (again is true when
    // that happens after every pass, against the machine's best speed), with `rounds` rounds.
    virtual void placement_starts(size_t /*size*/, int /*pass*/, int /*attempt*/, bool /*again*/, int /*rounds*/) {}
    // Once that placement's matrix is mapped and filled (its pages had, moved off frames its
    // size had before), before its stretches' calls are found or warmed and its references read.
    virtual void placement_set_up(grid) {}
    // Before the references of round `round` (counted over the size's placements) at g.
    virtual void round_starts(grid, int /*round*/) {}
    // Before each timed stretch; walk is the walk's index: the kernel table's, then the variants'.
    virtual void stretch_starts(grid, size_t /*walk*/, int /*round*/) {}
    // After a placement of size `size` (its index in the sweep) was measured, retries included,
    // in pass `pass` of the schedule; again is true when it is measured again against a faster
    // machine.
    virtual void placement_done(size_t /*size*/, size_t /*sizes*/, int /*pass*/, bool /*again*/, const size_samples&)
    {
    }
};

// Whether a placement or a size whose reference took `reference` seconds (a median) ran slow
// against the fastest reference of the sweep, by factor: the one rule of the retries and of the rows.
bool ran_slow(std::optional<double> reference, double fastest, double factor = slow_machine_factor);

struct measure_settings {
    sweep_schedule schedule; // the passes, the rounds of each, and when a size is done
    // The limits of the precision rule beside the schedule's placements: the budget is wall
    // seconds since the sweep began after which no placement beyond the schedule's fixed passes
    // starts, if given, else budget_factor times the wall time those passes took (0: no limit).
    double budget = 0;
    double budget_factor = 0;
    double budget_floor = 0; // seconds the budget from budget_factor is at least
    double* budget_used = nullptr; // where the budget worked to is written, if given
    // Wall seconds that at least lie between the starts of two placements of one size, so that a
    // sweep of one size or a few samples the machine's drift over seconds as a long sweep does;
    // the sweep waits (sleeping, in slices that the stop ends) where they would lie closer.
    double min_span = 0;
    double min_stretch = default_double("--min-time"); // seconds: a shorter kernel runs several calls per stretch
    int retry = default_int("--retry");
    bool explain = false;
    std::string huge_pages_off;          // why this machine cannot give huge pages; "" if it can
    uint64_t last_level_bytes = 0;       // the last cache level: up to it, column walks start warm
    // The largest block the memory references read, for tests (GRIDTALLY_SURVEY_MIB); 0: twice
    // the last cache level, their own.
    uint64_t reference_top = 0;
    const counter_set* counters = nullptr; // given with --counters; counts when any event is open
    // The seams: the clock read around every stretch and reference, who is told of the progress,
    // what stops the sweep after the stretch under way, and the seed of the placements' offsets.
    double (*now)() = nullptr;             // the process CPU clock unless given
    measure_observer* observer = nullptr;  // may be null
    const volatile std::sig_atomic_t* stop = nullptr; // non-zero once the sweep is to stop; may be null
    uint64_t seed = 0;                     // 0: drawn afresh
    double (*wall_seconds)() = nullptr;    // seconds since the sweep began, for the records; may be null
    void (*pause)(double seconds) = nullptr; // the wait before a placement; a sleep unless given
};

// Each complete round's ratio of kernel k's time per call to row_sums' in the same round, with
// the round's placement; a round in which row_sums took no time is left out.
struct round_ratios {
    std::vector<double> ratios;
    std::vector<size_t> placement;
};
round_ratios penalty_ratios(const size_samples& s, size_t k);

// Whether every penalty of a size is measured to precision: its interval (centre_interval, the
// one rule of intervals) is Student's t over enough placements to say how far a re-run may land
// (fewest_groups_for_t) and lies within +-precision of it, or its placements decide it
// (placement_dominates): more placements would only state that spread more exactly.
bool penalties_reached(const size_samples& s, double precision);

// What one more placement of a size is expected to bring: for each penalty not yet reached as
// penalties_reached judges it, one over the placements it still needs (groups_to_settle: for its
// interval to narrow to +-precision, or for its placements to decide it, the sooner, up to
// max_placements, each new placement with per_placement rounds), or unforeseen_worth where
// neither would within max_placements; summed over its penalties. 0 where every penalty is
// reached, or for a failed size. An estimate of where the sweep's further placements pay most,
// never a rule of done.
double placement_worth(const size_samples& s, double precision, int max_placements, int per_placement);

// What one more placement is worth to a penalty that its spread says would not settle within
// the most placements: its next placement runs the next copy of the code, which may move it
// as no copy so far did. In six default sweeps on a 15-core VM, 17 of 171 such penalties (10 %)
// settled at the next placement (5 of 141 at the fourth, 12 of 30 at the fifth).
inline constexpr double unforeseen_worth = 0.1;

// How a timed stretch reaches the clock and the fill, so that tests can see what lies inside it,
// and the least seconds it must last (0: none).
struct stretch_ops {
    double (*now)();
    void (*fill)(vector_t);
    double at_least = 0;
};

// What a timed stretch took: its seconds and the calls they hold.
struct stretch_time {
    double seconds = 0;
    int64_t calls = 0;
};

// Counting switched on and off around a stretch: ctx is handed to both.
struct stretch_counting {
    void (*start)(const void* ctx);
    void (*stop)(const void* ctx);
    const void* ctx;
};

// Refills vec, then times calls calls of kernel on mat: only the calls lie between the two
// readings. A stretch shorter than ops.at_least runs on, as many calls again as the ones so far
// say are missing, and is read again, until it lasts that long: a machine that ran faster than
// when the calls were counted out still gives a stretch as long as promised. Counting, if given,
// starts after the refill and stops after the last reading, so that its system calls stay out of
// the time and the refill's stores out of the counts.
stretch_time timed_stretch(const stretch_ops& ops, kernel_fn kernel, matrix_t mat, vector_t vec, int64_t calls,
                     const stretch_counting* counting = nullptr);

// How much longer than min_stretch a stretch is planned to last when its calls are counted out:
// the rounds that follow run on other placements and in another order, a little faster at times,
// and a stretch that comes out short runs on.
inline constexpr double stretch_headroom = 1.1;
// The stretches at the count found, the first included, whose shortest settles it.
inline constexpr int calibration_stretches = 3;

// The calls per stretch, found as benchmark runners find their iterations: stretch(calls) times
// a stretch of that many calls; the count grows (tenfold while a stretch is too short to tell,
// else to 1.4 times what the last one says is needed) until a stretch lasts stretch_headroom x
// min_stretch. The shortest of calibration_stretches stretches at that count then scales it to
// what lasts that long. One call that lasts twice as long is taken at once.
int64_t calls_for_stretch(double min_stretch, const std::function<double(int64_t)>& stretch);

// The seconds of the reference loop: fixed ALU work with no memory traffic.
double reference_seconds(double (*now)());

// Measures every size in the schedule's passes: each fixed pass gives every size, in the
// schedule's order, a fresh placement and its share of the rounds, so that each size's rounds are
// spread over the whole sweep and over several placements. Then, one at a time, each further
// placement goes to the size not done where one is worth most per second (the schedule's worth
// over what the size's last placement took), among the sizes whose last placement started
// s.min_span ago if any did, as that size's next pass, with a further pass's rounds; none starts
// after the budget, nor one that the size's last placement says would end beyond it. A placement
// measured while the reference ran slow is measured again, up to s.retry times, keeping the
// fastest attempt; once every pass is done, placements measured before the machine showed its
// best speed are judged again against it. Stops early, with every complete round so far, once
// *s.stop is set. The samples are the sizes that had a placement, smallest first.
std::vector<size_samples> measure_sweep(const std::vector<grid>& grids, const measure_settings& s);

// The first sum of vec that differs from the closed form of the sequential fill, or nothing.
problem check_sums(const kernel_info& k, grid g, const vector_t& vec);

#endif
