/*
 * Puts the rules' numeric limits into words for legends and warnings. The limits come from named
 * constants or from a precision passed in, and percentages go through percent_text, so a changed
 * constant changes the text with it. The 95 % levels are plain words in the strings and have to be
 * edited by hand along with the rule. The results are phrases without a full stop, since callers
 * set them into longer sentences.
 */
#include "base/thresholds.hpp"

#include <cmath>

#include "base/statistics.hpp"

std::string percent_text(double fraction)
{
    // Rounding to whole tenths first leaves only integers to split: 0.025 gives 25, hence 2 and 5,
    // "2.5 %"; 0.05 gives 50, whose remainder 0 is dropped, "5 %".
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

std::string slow_alu_text()
{
    return "the ALU reference (machine speed) more than " + percent_text(slow_machine_above) + " slow";
}

std::string slow_memory_text()
{
    return "the memory reference (memory speed: a block beyond the last cache) more than " +
           percent_text(slow_memory_above) + " slow";
}

std::string code_rule_text()
{
    return "as p, and its placements, each running the kernels from its own copy of their code at another "
           "address, spread it by a larger factor than the walk order moves it from 1";
}

std::string placement_rule_text(double precision)
{
    return "the placements' medians spread beyond +-" + percent_text(precision) +
           ", further than the rounds' own spread explains (F test at 95 %)";
}

std::string spread_rule_text()
{
    return "where one new placement of the matrix and the code is expected to put the penalty (the 95 % "
           "prediction interval over the placements' medians: Student's t on their logarithms times "
           "sqrt(1 + 1/n), from " + std::to_string(fewest_groups_for_spread) + " placements on)";
}

std::string t_interval_rule_text()
{
    return "Student's t over " + std::to_string(fewest_groups_for_t) +
           " or more placements' medians, never further beyond the lowest and highest of them than the factor "
           "between them";
}

std::string rounds_interval_rule_text()
{
    return "with fewer placements, the rounds' own 95 % interval of the median, widened to each placement's "
           "median: within the lowest and highest round, and silent on how far other placements may land";
}

std::string no_interval_rule_text()
{
    // The count is searched for with the same function that yields the ranks, so the text follows
    // it. All n rounds fall on one side of the median with chance 2 x 0.5^n: 0.063 for 5, 0.031
    // for 6, so 6 is the first to reach 95 %.
    size_t n = 1;
    while (!median_interval_ranks(n)) // the fewest rounds whose extremes cover the median at 95 %
        ++n;
    return "none from fewer placements and fewer than " + std::to_string(n) + " rounds";
}
