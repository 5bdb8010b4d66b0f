// The rules that mark a figure, as numbers; the legends and warnings that name them are written
// from these, so that the text cannot drift from the rule.
#ifndef GRIDTALLY_SWEEP_BASE_THRESHOLDS_HPP
#define GRIDTALLY_SWEEP_BASE_THRESHOLDS_HPP

#include <string>

// The precision a penalty is stated to unless the sweep asks for another (--precision): a 95 %
// interval reaching further than this either side of the penalty marks it as wide (~). The same
// precision is how far a penalty's placements' medians must spread for placement to decide it (p).
inline constexpr double penalty_precision = 0.05;
// A size is measured on a slow machine (!) when its ALU reference loop ran more than this slower
// than at the fastest size of the sweep ...
inline constexpr double slow_machine_above = 0.10;
inline constexpr double slow_machine_factor = 1 + slow_machine_above;
// ... or its read of a block beyond the last cache level more than this slower: such reads vary
// more from one minute to the next on a quiet machine, so only a larger slowdown says that
// something else shared the memory.
inline constexpr double slow_memory_above = 0.25;
inline constexpr double slow_memory_factor = 1 + slow_memory_above;

// A fraction as the legends write it, to a tenth of a percent: 0.05 -> "5 %", 0.025 -> "2.5 %".
std::string percent_text(double fraction);

// The legend's words for each mark.
// "a 95 % interval reaching beyond +-5 % of the penalty"
std::string wide_rule_text(double precision = penalty_precision);
std::string slow_rule_text();      // "the ALU reference more than 10 % slow, or memory more than 25 %"
std::string slow_alu_text();       // "the ALU reference (machine speed) more than 10 % slow"
std::string slow_memory_text();    // "the memory reference (memory speed: a block beyond the last cache) more than 25 % slow"
// "the placements' medians spread beyond +-5 %, further than the rounds' own spread explains (F test at 95 %)"
std::string placement_rule_text(double precision = penalty_precision);
// What a p penalty's spread is: "where one new placement ... is expected to put the penalty: ..."
std::string spread_rule_text();
// "as p, and the placements, each running the kernels from its own copy of their code, ..."
std::string code_rule_text();
// Which interval a penalty gets (centre_interval, base/statistics.hpp), kind by kind.
std::string t_interval_rule_text();      // "Student's t over 4 or more placements' medians, ..."
std::string rounds_interval_rule_text(); // "with fewer placements, the rounds' own interval of the median, ..."
std::string no_interval_rule_text();     // "none from fewer than 6 rounds"

#endif
