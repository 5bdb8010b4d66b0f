/*
 * Turns the sweep's settings into pass counts and answers from them how a size is to be measured.
 * The constructor fixes every count; the other methods only read them, taking a size's samples as
 * an argument, so the same samples get the same answer whoever asks.
 */
#include "measure/schedule.hpp"

#include <algorithm>
#include <numeric>

#include "base/sizes.hpp"

#include "measure/measure.hpp"

// max_placements_ is initialised from passes_, so passes_ must stay declared before it in the
// class.
sweep_schedule::sweep_schedule(int rounds, int placements, int max_placements, double precision, bool spread)
    : rounds_(rounds),
      placements_(placements),
      passes_(std::max(1, std::min(placements, rounds))),
      max_placements_(std::max(passes_, max_placements)),
      precision_(precision),
      spread_(spread)
{
    if (passes_ <= 1) // one fixed layout, or one round: no interval over placements to narrow
        max_placements_ = passes_;
}

int sweep_schedule::rounds_in_pass(int pass) const
{
    const int p = pass < passes_ ? pass : 0;
    // 15 rounds over 4 passes give 4, 4, 4 and 3.
    return rounds_ / passes_ + (p < rounds_ % passes_ ? 1 : 0);
}

std::vector<size_t> sweep_schedule::order(size_t sizes) const
{
    if (spread_)
        return spread_order(sizes);
    std::vector<size_t> in_size_order(sizes);
    std::iota(in_size_order.begin(), in_size_order.end(), size_t{0});
    return in_size_order;
}

bool sweep_schedule::done(const size_samples& s) const
{
    if (s.seconds.size() < static_cast<size_t>(std::max(0, rounds_)))
        return false;
    if (max_placements_ <= passes_) // no precision rule: every round of every pass
        return true;
    const auto taken = static_cast<int>(s.placements.size());
    return taken >= passes_ && (taken >= max_placements_ || penalties_reached(s, precision_));
}

double sweep_schedule::worth(const size_samples& s) const
{
    if (max_placements_ <= passes_ || done(s))
        return 0;
    // passes_ is the index of the first further pass, which rounds_in_pass maps to pass 0.
    return placement_worth(s, precision_, max_placements_, rounds_in_pass(passes_));
}
