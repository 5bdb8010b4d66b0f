#include "measure/schedule.hpp"

#include <algorithm>

#include "measure/measure.hpp"

sweep_schedule::sweep_schedule(int rounds, int placements)
    : rounds_(rounds), placements_(placements), passes_(std::max(1, std::min(placements, rounds)))
{
}

int sweep_schedule::rounds_in_pass(int pass) const
{
    return rounds_ / passes_ + (pass < rounds_ % passes_ ? 1 : 0);
}

bool sweep_schedule::done(const size_samples& s) const
{
    return s.seconds.size() >= static_cast<size_t>(std::max(0, rounds_));
}
