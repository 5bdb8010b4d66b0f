// The sweep's schedule: how many passes go over the sizes, the rounds each pass gives a size,
// and the rule that says a size is done. The measurement asks it what to measure next; whoever
// watches the measurement is handed the same value and never works it out again.
#ifndef GRIDTALLY_SWEEP_MEASURE_SCHEDULE_HPP
#define GRIDTALLY_SWEEP_MEASURE_SCHEDULE_HPP

#include <cstddef>
#include <vector>

#include "base/settings.hpp"

struct size_samples;

class sweep_schedule {
public:
    // rounds: per size, over its first `placements` placements. placements: fresh placements
    // every size gets, one per pass over the sizes, so at most one per round; 1 for one fixed
    // layout. max_placements and precision: the precision rule, which gives a size one more
    // placement in each further pass while any of its penalties' intervals reaches beyond
    // +-precision (a fraction), up to max_placements; at or below placements, none. spread: each
    // fixed pass visits the sizes in spread_order (base/sizes.hpp), else smallest first.
    explicit sweep_schedule(int rounds = default_int("--repetitions"), int placements = default_int("--placements"),
                            int max_placements = 0, double precision = 0.05, bool spread = false);

    int rounds() const { return rounds_; }
    // The passes a size takes part in at most: the fixed ones, then one per further placement it
    // may get. The sweep may make more further passes, each over the sizes worth a placement.
    int passes() const { return max_placements_; }
    // The passes every size gets.
    int fixed_passes() const { return passes_; }
    int max_placements() const { return max_placements_; }
    double precision() const { return precision_; }
    // One placement asked for: every round on one fixed layout.
    bool fixed_layout() const { return placements_ <= 1; }
    // The rounds pass `pass` (from 0) gives a size: the rounds shared out over the fixed passes,
    // the first passes taking one more where they do not divide evenly; a further pass gives
    // the first pass's.
    int rounds_in_pass(int pass) const;
    // The order in which each fixed pass visits `sizes` sizes (held smallest first), as their
    // indices: spread over the range, or smallest first. The further placements go one at a
    // time by their worth (below), and the sizes' figures are kept and written smallest first
    // whatever the order.
    std::vector<size_t> order(size_t sizes) const;
    bool spread() const { return spread_; }

    // Whether a size needs no more measuring: the one rule of "done", asked before each pass
    // gives the size a placement and when the report judges a stopped sweep. A size is done once
    // it has its fixed passes' placements and either every penalty reached the precision (the
    // interval rule of base/statistics, asked through penalties_reached, not restated) or it
    // has max_placements. The time budget is a limit of the run, not of the size: it ends the
    // further passes without making a size done.
    bool done(const size_samples& s) const;

    // What one more placement of a size not done is expected to bring (placement_worth, at the
    // schedule's precision and most placements, with a further pass's rounds): the order in
    // which further passes give their placements, never whether a size is done.
    double worth(const size_samples& s) const;

private:
    int rounds_;
    int placements_;
    int passes_;
    int max_placements_;
    double precision_;
    bool spread_;
};

#endif
