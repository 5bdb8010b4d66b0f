// The sweep's schedule: how many passes go over the sizes, the rounds each pass gives a size,
// and the rule that says a size is done. The measurement asks it what to measure next; whoever
// watches the measurement is handed the same value and never works it out again.
#ifndef GRIDTALLY_SWEEP_MEASURE_SCHEDULE_HPP
#define GRIDTALLY_SWEEP_MEASURE_SCHEDULE_HPP

#include "base/settings.hpp"

struct size_samples;

class sweep_schedule {
public:
    // rounds: per size, over all its placements. placements: fresh placements per size, one per
    // pass over the sizes, so at most one per round; 1 for one fixed layout.
    explicit sweep_schedule(int rounds = default_int("--repetitions"), int placements = default_int("--placements"));

    int rounds() const { return rounds_; }
    int passes() const { return passes_; }
    // One placement asked for: every round on one fixed layout.
    bool fixed_layout() const { return placements_ <= 1; }
    // The rounds pass `pass` (from 0) gives a size: the rounds shared out over the passes, the
    // first passes taking one more where they do not divide evenly.
    int rounds_in_pass(int pass) const;

    // Whether a size needs no more measuring: the one rule of "done", asked before each pass
    // gives the size a placement and when the report judges a stopped sweep. Today a size is
    // done once it has every round of every pass. A precision target changes this rule alone:
    // a size is then done once the interval each of its penalties gets (the interval rule of
    // base/statistics, asked here, not restated) is narrow enough, or a limit is reached.
    bool done(const size_samples& s) const;

private:
    int rounds_;
    int placements_;
    int passes_;
};

#endif
