// The result of a sweep in one sentence: per cache level, the range of the column walk's penalty
// over row_sums away from power-of-two widths, and the spikes at those widths named as such.
// Formed once with the rows; every output prints the sentence and none forms it again.
#ifndef GRIDTALLY_SWEEP_RESULTS_HEADLINE_HPP
#define GRIDTALLY_SWEEP_RESULTS_HEADLINE_HPP

#include <string>
#include <vector>

#include "base/sizes.hpp"
#include "base/statistics.hpp"
#include "results/rows.hpp"

// Whether a row of cols elements is a power-of-two number of them, from 64 on: rows that many
// bytes apart map onto the same few cache sets, so the column walk evicts what it has just read.
bool power_of_two_width(int64_t cols);

// col_sums' penalty at the sizes of one cache level (the level the working set fits in).
struct level_range {
    std::string level;     // "L1d", "L2", "L3", "memory"
    interval range;        // lowest and highest penalty away from the spikes
    size_t sizes = 0;      // the sizes that range is formed from
    bool every_width_a_power_of_two = false; // no size away from them: the range is over all
};

// A power-of-two width whose penalty stands above both its nearest neighbours away from such
// widths by more than twice the stated precision (their own spread and its own).
struct penalty_spike {
    grid g{0, 0};
    std::string level;
    double penalty = 0;
};

struct headline {
    std::vector<level_range> levels; // smallest level first, as the sweep met them
    std::vector<penalty_spike> spikes;
    std::string sentence; // "result: ...", no newline; "" when no penalty was measured
};

headline make_headline(const sweep_rows& r);

// A penalty rounded to two significant digits, as the headlines give it: 0.78, 4.3, 14.
std::string headline_figure(double v);

#endif
