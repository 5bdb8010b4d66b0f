// gridtally-sweep's command line, read into options and checked, with nothing else done: no file
// is touched and the process is not moved.
#ifndef GRIDTALLY_SWEEP_CLI_PARSE_HPP
#define GRIDTALLY_SWEEP_CLI_PARSE_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/options.hpp"
#include "base/sizes.hpp"


// What the command line asks for: options to run with, or the status to end with (ok after --help
// or --version, refused after a refused option, its one message already on standard error).
struct parse_result {
    options opts;
    std::optional<exit_status> status;
};

// cpu_count is the number of CPUs the machine has, for the range of --cpu.
parse_result parse_options(int argc, const char* const* argv, int cpu_count);

#endif
