// What no sweep writes, for each reader of saved runs (its JSON and its CSV) alike: the figures
// one entry gives and the one check of them.
#ifndef GRIDTALLY_SWEEP_COMPARE_SAVED_FIGURES_HPP
#define GRIDTALLY_SWEEP_COMPARE_SAVED_FIGURES_HPP

#include <optional>

#include "base/diagnostics.hpp"
#include "base/statistics.hpp"

struct saved_figures {
    const char* ns_name;             // the file's name of the ns figure: "ns_per_element"
    std::optional<double> ns;        // ns per element
    std::optional<double> penalty;   // penalty_vs_row_sums
    std::optional<double> low;       // penalty_ci_low
    std::optional<double> high;      // penalty_ci_high
};

// Why no sweep writes these figures, as "has a penalty_vs_row_sums of 0, which no measurement
// gives" (to follow the entry's name); nothing when a sweep can. A sweep writes an ns per
// element from a femtosecond to a second, a penalty above 0 and up to a million, and its interval
// whole, with positive ends, low to high, around the penalty, however wide.
problem impossible_figures(const saved_figures& f);

// The same for a penalty's placement spread (placement_spread_low and _high), which runs saved
// before it was written lack: both ends or neither, positive, low to high. It need not hold the
// penalty. And the spread as an interval, nothing where the file gives none.
problem impossible_spread(std::optional<double> low, std::optional<double> high);
std::optional<interval> saved_spread(std::optional<double> low, std::optional<double> high);

#endif
