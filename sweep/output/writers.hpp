// One writer per output, each taking the one report of the sweep and computing no figure of its
// own. Each returns the whole text of its output; the table of outputs writes it out and checks
// that it arrived.
#ifndef GRIDTALLY_SWEEP_OUTPUT_WRITERS_HPP
#define GRIDTALLY_SWEEP_OUTPUT_WRITERS_HPP

#include <string>
#include <vector>

#include "results/report.hpp"

// The table for standard output, with its heading and summary, ending with the validation line.
std::string write_table(const report& rep);

// One line per size and walk; a figure that was not measured leaves its field empty.
std::string write_csv(const report& rep);

// Google Benchmark's JSON: its context (with the sweep's own entries) and, per size and walk,
// one run per round and the aggregates, so that Google Benchmark's tools can read it.
std::string write_json(const report& rep);

// The table as a GitHub Markdown table: the header row, the separator, one row per size.
std::string write_markdown(const report& rep);

// One self-contained page: the machine, the warnings, each picture (an SVG document as gnuplot
// draws it) inline, the table and the validation line.
std::string write_html(const report& rep, const std::vector<std::string>& pictures);

#endif
