// One writer per output, each reading the same rows and computing no figure of its own. Each
// returns the whole text of its output; main writes it out and checks that it arrived.
#ifndef GRIDTALLY_SWEEP_WRITERS_HPP
#define GRIDTALLY_SWEEP_WRITERS_HPP

#include <string>

#include "parse.hpp"
#include "prepare.hpp"
#include "rows.hpp"

// The table for standard output, with its heading and summary.
std::string write_table(const sweep_rows& r, const options& o, const machine& m);

// One line per size and kernel; a figure that was not measured leaves its field empty.
std::string write_csv(const sweep_rows& r);

// Google Benchmark's JSON: its context (with the sweep's own entries) and, per size and kernel,
// one run per round and the aggregates, so that Google Benchmark's tools can read it.
std::string write_json(const sweep_rows& r, const options& o, const machine& m, const char* program);

#endif
