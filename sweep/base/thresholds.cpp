#include "base/thresholds.hpp"

#include <cmath>

std::string percent_text(double fraction)
{
    return std::to_string(std::lround(fraction * 100)) + " %";
}

std::string wide_rule_text()
{
    return "a 95 % interval reaching beyond +-" + percent_text(penalty_precision) + " of the penalty";
}

std::string slow_rule_text()
{
    return "the ALU reference more than " + percent_text(slow_machine_above) + " slow, or memory more than " +
           percent_text(slow_memory_above);
}

std::string slow_alu_text()
{
    return "the ALU reference (machine speed) more than " + percent_text(slow_machine_above) + " slow";
}

std::string slow_memory_text()
{
    return "the memory reference (memory speed: a block beyond the last cache) more than " +
           percent_text(slow_memory_above) + " slow";
}

std::string placement_rule_text()
{
    return "the placements' medians spread beyond +-" + percent_text(penalty_precision) +
           ", twice the rounds' own spread";
}
