// Progress of the sweep on standard error, a view of the measurement: it watches the runner and
// is handed its schedule, never working out the passes or rounds itself. On a terminal: one line,
// rewritten in place, with the count, the size and kernel being measured, the time so far and an
// estimate of the time left. Elsewhere: one line per size measured. With --quiet: nothing.
#ifndef GRIDTALLY_SWEEP_CLI_PROGRESS_HPP
#define GRIDTALLY_SWEEP_CLI_PROGRESS_HPP

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "base/sizes.hpp"
#include "kernel_table.hpp"
#include "measure/measure.hpp"
#include "measure/schedule.hpp"

enum class progress_mode { quiet, lines, terminal };

// What each kernel's call costs per matrix element, in seconds, as last measured.
using element_rates = std::array<double, kernel_count>;

// The rates of a measured size: each kernel's median seconds per call over its elements. Nothing
// for a size with no complete round.
std::optional<element_rates> rates_of(const size_samples& s);

// The seconds that rounds rounds of a size of elements elements are expected to take: in every
// round each kernel runs one timed stretch of at least min_stretch seconds, longer once its calls
// take longer (its rate times the elements).
double expected_seconds(uint64_t elements, double rounds, double min_stretch, const element_rates& rates);

// The seconds left: what is left of the size under way (rounds_done of rounds done) and every
// size after it (grids[next + 1] on), each at the rates of the size measured last, times
// correction (how much longer than expected that size took, for the work around the stretches).
double seconds_left(const std::vector<grid>& grids, size_t next, int rounds_done, int rounds, double min_stretch,
                    const element_rates& rates, double correction);

// "45 s", "3 min 05 s", "2 h 07 min".
std::string format_duration(double seconds);

// The terminal's line: "[3/25] 256 x 256 col_sums round 4/15, 12 s elapsed, about 34 s left",
// with "estimating the time left" until a size has been measured, the pass ("pass 2/8 ") before
// the round when the sizes are measured in more than one pass (beyond the passes, where pass is
// above passes, the size's placement instead: "placement 9 "), and "again 2/3 " before it while
// a placement is measured again after a slow machine (attempt 2 of at most 3).
std::string progress_line(size_t index, size_t total, grid g, const char* kernel, int round, int rounds,
                          double elapsed, std::optional<double> left, int pass = 1, int passes = 1, int attempt = 1,
                          int attempts = 1);

// The same line cut to width columns (0: as it is): the elapsed time goes first, then the pass,
// the round, the kernel, the attempt and the size; the count and the time left stay to the last,
// and the time left is what is cut last of all. While a size is measured again after every pass
// (again), "measured again against a faster machine" stands where the time left would, and is
// cut as it would be, and the pass is the size's placement ("placement 2").
std::string fitted_progress_line(size_t width, size_t index, size_t total, grid g, const char* kernel, int round,
                                 int rounds, double elapsed, std::optional<double> left, int pass = 1, int passes = 1,
                                 int attempt = 1, int attempts = 1, bool again = false);

// The sweep's progress, as the runner's observer: made before measuring, ended (or destroyed)
// after it. On a terminal it rewrites one line on fd; elsewhere it writes a line per size there.
// Its count is of the pass, in the schedule's order (in a further pass and after every pass, of
// the sizes smallest first).
// The time left is a model of every stretch still to run, the sizes still to come in the pass
// being those after the one under way in the schedule's order (each size at the rates it was
// last measured at, or before it is between those of the nearest sizes measured below and above
// it, its column walk at a line per element beyond the last level and at the widest measured
// power-of-two width's penalty where its own width is one), times how much longer the
// stretches done lately took on the clock than that model says of them (at the rates known
// now), plus each placement's time outside its stretches, each part by what it scales with:
// - the mapping and the fill, up to the placement's being set up: a time per placement and per
//   element, as the placements done so far took it, apart for a size's first placement (on
//   frames none of its placements had), a later one (on some of its size's earlier frames,
//   whose pages are moved off them, more with every pass) and an attempt after a slow machine
//   (on nearly all the frames its size just freed); until a few later ones show theirs, the
//   retry's;
// - the calls outside the stretches, at the stretches' seconds per modelled second: on a size's
//   first placement those that find the stretches' calls (one call of a walk at least twice the
//   runner's goal, else about four stretches' worth), on a later one a call of each walk shorter
//   than four stretches (the warming);
// - the rest (the references, the line): a time per placement, apart for a size's first.
// The stretches are told apart from the time around them by the clock at each one's start and
// end, not by a fit of whole placements, which cannot tell them apart while every placement is
// at the stretches' floor. What the model learns as the sweep goes, the work of the last quarter
// of the time so far counting most: the retries after a slow machine per first attempt, which
// the placements still to come are expected to have too, and the placements that ran slow
// against the fastest machine seen so far, which are measured again after every pass (and as
// large a share of the placements still to come). Beyond the fixed passes the precision rule
// may give a size more placements, one per further pass, until it is done, has its most
// placements or the budget is spent: the model counts those placements of every size not yet
// done, as many as the budget leaves time for after the fixed passes' projected end (the
// budget is an upper bound of them).
class progress final : public measure_observer {
public:
    struct setup {
        sweep_schedule schedule; // the measurement's, as it was handed to the runner
        double min_stretch = default_double("--min-time");
        size_t walks = kernel_count; // timed walks per round: the kernels, and --explain's variants
        int retry = default_int("--retry"); // attempts after the first, at most
        // The budget of the further passes, as the runner has it: wall seconds since the sweep
        // began (budget), else factor times the fixed passes' wall time, at least floor; 0 and
        // 0: no limit.
        double budget = 0;
        double budget_factor = 0;
        double budget_floor = 0;
        // The last cache level's bytes (0: not known). A size beyond it not yet measured is
        // modelled with col_sums reading a whole cache line per element, line_bytes over the
        // element's 4 bytes times row_sums' time, unless the sizes measured say more.
        uint64_t last_level_bytes = 0;
        double line_bytes = 64;
        double (*now)() = nullptr;   // seconds on a steady clock; the steady clock unless given
        double (*wall)() = nullptr;  // the budget's clock, seconds since the sweep began; else now() since made
        int fd = 2;                  // where the progress goes
    };
    progress(progress_mode mode, const std::vector<grid>& grids, const setup& how);
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;
    ~progress() override;

    void placement_starts(size_t size, int pass, int attempt, bool again, int rounds) override;
    void placement_set_up(grid g) override;
    void round_starts(grid g, int round) override;
    void stretch_starts(grid g, size_t walk, int round) override;
    void placement_done(size_t size, size_t sizes, int pass, bool again, const size_samples& s) override;
    // Closes the line on a terminal; after a whole sweep (whole), with the total in it.
    void end(bool whole = false);
    // The seconds left as the model has it now; nothing before a size has been measured.
    std::optional<double> seconds_left_now() const;

private:
    // The model's seconds for `rounds` rounds of size i.
    double modelled(size_t i, double rounds) const;
    // The model's seconds of measuring again, after every pass, the placements seen so far to
    // run slow that come after placement `pass` of size `size` in the order they are measured
    // again (sizes in order, each size's placements by pass), each with its rounds once.
    struct work {
        double model = 0;   // the model's seconds of the stretches
        double placements = 0;
        double elements = 0; // the matrix elements of those placements, summed
        double sized = 0;    // of the placements, those that are their size's first
        double sized_elements = 0; // and their elements
        double calls = 0;    // the model's seconds of their calls outside the stretches
        double warming = 0;  // the same, were every one of them a later placement (a retry's)
    };
    // Adds a placements of size i, each with rounds rounds, `first` if that size's first.
    void add(work* w, size_t i, double rounds, bool first, double count = 1) const;
    // The model's seconds of the calls outside the stretches of a placement of size i: those
    // that find the stretches' calls on the size's first (first), else those that warm them.
    double calls_outside(size_t i, bool first) const;
    work rejudged(size_t size, int pass) const;
    // What the work takes on the clock, as the placements done so far took it: seconds per
    // modelled second of the stretches, and of the time outside them, seconds per placement and
    // per matrix element.
    struct time_model {
        double per_second = 1;
        // The set-up: a size's first placement's, a later first attempt's, and an attempt's
        // after a slow machine.
        double first_per_placement = 0;
        double first_per_element = 0;
        double per_placement = 0;
        double per_element = 0;
        double retry_per_placement = 0;
        double retry_per_element = 0;
        // The rest, beyond the calls outside the stretches: a later placement's, a size's first's.
        double rest = 0;
        double first_rest = 0;
    };
    // The work's seconds on the clock, as first attempts or as attempts after a slow machine.
    double cost(const time_model& t, const work& w, bool retries) const;
    // done: the model's seconds of the work done, for the plain ratio before any stretch was timed.
    time_model time_of_work(double done) const;
    double elements(size_t i) const;
    // Where size i comes in pass `pass`'s order, from 0, and which size comes at place `at`.
    size_t position(size_t i, int pass) const;
    size_t nth(size_t at, int pass) const;
    // The rates the model takes for size i (nothing before any size is measured).
    std::optional<element_rates> rates_for(size_t i) const;
    // The weight of work done at `at` seconds since the start: the last quarter of the time so
    // far counts most.
    double recency(double at) const;
    // The stretch under way is over: its clock time goes to the placement's time in stretches.
    void end_stretch();
    // The model's seconds of the further passes' placements still possible: for every size not
    // yet done, its further placements up to the most, beyond those it has (and beyond the one
    // under way, for the size measured now).
    work further_work() const;
    // The wall seconds left to the further passes once the fixed ones end `fixed_end` seconds
    // (on the budget's clock) from the sweep's start: the budget's room, or no limit.
    double budget_room(double fixed_end) const;
    double wall() const;
    // The placement under way is over: its rounds go to the work done.
    void close_placement();
    void draw(const std::string& line);
    double now() const;
    void write(const std::string& text) const;

    progress_mode mode_;
    std::vector<grid> grids_;
    setup how_;
    double start_ = 0;
    double drawn_ = 0;
    std::vector<std::optional<element_rates>> rates_; // per size, as last measured
    std::optional<element_rates> last_rates_;         // of the size measured last
    // Where the sweep is: the placement under way and the rounds of it done.
    size_t size_ = 0;
    int pass_ = 0;
    int attempt_ = 1;
    bool rejudging_ = false; // after every pass, measuring again against the best speed
    int placement_rounds_ = 0;
    int rounds_done_ = 0;
    bool round_started_ = false;
    size_t walks_started_ = 0; // in the round under way
    // The placements done so far, retries included, for the correction: each with the seconds it
    // took on the clock and of them the seconds within its stretches, set against the model of
    // it at the rates known when asked (a size's first placement closes before its rates are
    // known, on the guess of a size measured below it); and of them the model's seconds of
    // first attempts and of the attempts after a slow machine.
    struct done_placement {
        size_t size = 0;
        int rounds = 0;
        double real = 0;
        double in_stretches = 0;
        double setup = 0;   // of the real seconds, those until the placement was set up
        bool sized = false; // the size's first: its stretches' calls were found then, outside them
        bool retry = false; // an attempt after a slow machine
        double at = 0;      // its end, in seconds since the start
        // A first attempt, or an attempt after a slow machine (neither while measuring again).
        double firsts = 0;
        double retries = 0;
    };
    std::vector<done_placement> done_;
    double in_stretches_ = 0; // of the placement under way
    double stretch_start_ = 0;
    bool stretch_open_ = false;
    bool sizing_ = false; // the placement under way is its size's first
    double setup_ = -1; // of the placement under way, its set-up's seconds once set up
    bool placement_open_ = false;
    // Per size, its placements as last seen: their rounds, the median of their references and
    // their attempts, for the measuring again after every pass.
    struct seen_placement {
        int pass = 0;
        int rounds = 0;
        std::optional<double> reference;
        int attempts = 1;
    };
    std::vector<std::vector<seen_placement>> seen_;
    std::vector<bool> done_sizes_; // the schedule's rule says no more placements (or it failed)
    double budget_ = 0;            // the further passes' budget once the fixed passes set it
    double fastest_ = 0; // the fastest reference seen; 0 before any
    double placement_start_ = 0;
    bool line_open_ = false;
    size_t pass_unmeasured_ = 0; // sizes of the pass under way whose matrix could not be had
    std::vector<size_t> order_;    // the sizes in the order each fixed pass visits them (the schedule's)
    std::vector<size_t> position_; // and each size's place in it
};

#endif
