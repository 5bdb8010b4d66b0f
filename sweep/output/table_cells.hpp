// The sweep's table as columns of text cells, for the writers that lay it out cell by cell
// (Markdown, HTML). Each figure is formatted as the text table formats it, "-" where it was not
// measured; the writers only place and escape these cells.
#ifndef GRIDTALLY_SWEEP_OUTPUT_TABLE_CELLS_HPP
#define GRIDTALLY_SWEEP_OUTPUT_TABLE_CELLS_HPP

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sizes.hpp"
#include "base/text.hpp"
#include "results/report.hpp"
#include "results/rows.hpp"

struct table_column {
    std::string group; // the heading over a run of columns ("row_sums"), "" for none
    std::string head;  // the column's own heading ("ns/elem")
    std::function<std::string(const size_row&)> cell;
    // Why the cell is marked (its legend's words), "" where it is not; none for a column of no marks.
    std::function<std::string(const size_row&)> why = nullptr;
};

// Every column of the table, in the text table's order; with explained, also the column walk's
// parts (--explain), each with its 95 % interval.
// With spreads, a placement spread column after each penalty's interval (as the text table has
// one where any_spread).
std::vector<table_column> table_columns(bool explained = false, bool spreads = true);

// Whether some penalty of the sweep is decided by placement and states its spread: the tables
// have spread columns only then.
bool any_spread(const sweep_rows& r);

// A p (or c) penalty's placement spread as the tables write it, "0.71-2.33"; "-" where placement
// does not decide the penalty or no spread was formed.
std::string spread_text(const kernel_cell& c);

// One line of the legend under a table, and where its continuation lines start when it is wrapped.
struct legend_line {
    std::string text;
    size_t indent;
};

// The legend of the marks, a line per mark with its count and its rule, then where the intervals
// come from: under the text table, the Markdown table and the page's table alike.
std::vector<legend_line> legend_lines(const report& rep);

// What an interrupted run measured, "" for a whole one: "4 of 5 sizes measured, 3 of them short
// of their 6 rounds: 3 rounds on 1 placement at 2 sizes (64 x 64 to 128 x 128), ...", each short
// size counted with the rounds and placements it really has.
std::string partial_text(const report& rep);

// The run's header as names and values: when, on what CPU, kernel and compiler, from what
// command line, the caches and the rounds.
std::vector<std::pair<std::string, std::string>> run_facts(const report& rep);

// Why a size's placements ended before it reached the precision: its limit ("placements",
// "budget", "stopped") in the user's words.
std::string limit_text(const std::string& limit);

// "placements: 3 to 12 per size, more while ...: 50 of 55 sizes reached it; ..." for the legends.
std::string placements_text(const report& rep);
// The copies of the kernels' code the placements ran, or why only the library's own ran.
std::string code_text(const report& rep);

// "90 s", "2 min", "1 min 30 s".
std::string format_seconds(double seconds);

// v with decimals places after scaling, right-aligned in width characters, or "-" there if it
// was not measured.
std::string padded_figure(std::optional<double> v, int width, int decimals, double scale = 1);

// v as a CSV field: six significant digits, or empty if it was not measured.
std::string csv_number(std::optional<double> v);

// v with decimals places after scaling, or "-" if it was not measured.
std::string fixed_or_dash(std::optional<double> v, int decimals, double scale = 1);

#endif
