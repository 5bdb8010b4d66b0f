#include "base/thresholds.hpp"

#include <cmath>

std::string percent_text(double fraction)
{
    const long tenths = std::lround(fraction * 1000);
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " %";
}

std::string wide_rule_text(double precision)
{
    return "a 95 % interval reaching beyond +-" + percent_text(precision) + " of the penalty";
}

std::string slow_rule_text()
{
    return "the ALU reference more than " + percent_text(slow_machine_above) + " slow, or memory more than " +
           percent_text(slow_memory_above);
}

std::string placement_rule_text()
{
    return "the placements' medians spread beyond +-" + percent_text(penalty_precision) +
           ", twice the rounds' own spread";
}
