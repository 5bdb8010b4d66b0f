// The rules that mark a figure as doubtful, as numbers; the legends and warnings that name them
// are written from these, so that the text cannot drift from the rule.
#ifndef GRIDTALLY_SWEEP_BASE_THRESHOLDS_HPP
#define GRIDTALLY_SWEEP_BASE_THRESHOLDS_HPP

#include <string>

// A cell is noisy when its rounds vary by more than this (coefficient of variation) ...
inline constexpr double noisy_cv_above = 0.03;
// ... or when its penalty's 95 % interval reaches more than this either side of the penalty.
inline constexpr double noisy_interval_beyond = 0.05;
// A size is measured on a slow machine when the reference loop ran more than this slower than
// at its fastest size of the sweep.
inline constexpr double slow_machine_above = 0.10;
inline constexpr double slow_machine_factor = 1 + slow_machine_above;

// A fraction as the legends write it: 0.03 -> "3 %".
std::string percent_text(double fraction);

// "cv above 3 % or a penalty interval beyond +-5 %": the noisy rule as the legends give it.
std::string noisy_rule_text();

#endif
