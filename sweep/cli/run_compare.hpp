// gridtally-sweep --compare: saved runs set side by side; nothing is measured.
#ifndef GRIDTALLY_SWEEP_CLI_RUN_COMPARE_HPP
#define GRIDTALLY_SWEEP_CLI_RUN_COMPARE_HPP

#include "base/diagnostics.hpp"
#include "base/options.hpp"

// --compare from start to end: its exit status.
exit_status run_compare(const options& o, bool stdout_closed);

#endif
