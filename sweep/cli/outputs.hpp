// The outputs a sweep is asked for, checked before anything is measured.
#ifndef GRIDTALLY_SWEEP_CLI_OUTPUTS_HPP
#define GRIDTALLY_SWEEP_CLI_OUTPUTS_HPP

#include <optional>
#include <string>

#include "base/options.hpp"
#include "cli/plan.hpp"

// Refuses outputs that cannot be written or that reach one file under two options; the one line
// of the refusal, or nothing. Creates nothing.
std::optional<std::string> check_outputs(const options& o, const plan& p);

#endif
