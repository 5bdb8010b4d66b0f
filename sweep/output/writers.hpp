// One writer per output, each reading the same rows and computing no figure of its own. Each
// returns the whole text of its output; main writes it out and checks that it arrived.
#ifndef GRIDTALLY_SWEEP_WRITERS_HPP
#define GRIDTALLY_SWEEP_WRITERS_HPP

#include <string>
#include <vector>

#include "base/options.hpp"
#include "machine/survey.hpp"
#include "results/rows.hpp"

// The table for standard output, with its heading and summary.
std::string write_table(const sweep_rows& r, const options& o, const machine& m);

// One line per size and kernel; a figure that was not measured leaves its field empty.
std::string write_csv(const sweep_rows& r);

// Google Benchmark's JSON: its context (with the sweep's own entries) and, per size and kernel,
// one run per round and the aggregates, so that Google Benchmark's tools can read it.
std::string write_json(const sweep_rows& r, const options& o, const machine& m, const char* program);

// The table as a GitHub Markdown table: the header row, the separator, one row per size.
std::string write_markdown(const sweep_rows& r);

// One self-contained page: the machine, the warnings, each picture (an SVG document as gnuplot
// draws it) inline, the table and the validation line.
std::string write_html(const sweep_rows& r, const options& o, const machine& m, const std::vector<std::string>& pictures,
                       const std::string& validation);

#endif
