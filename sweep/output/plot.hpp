// What every picture's gnuplot script shares: the formats a --plot target may ask for, quoting,
// the preamble, missing values, and the size tics and cache marks along the x axis. Each picture's
// own script is written beside this one (plot_sweep, plot_explain, and --compare's plot_compare);
// gnuplot itself is run by gnuplot.hpp.
#ifndef GRIDTALLY_SWEEP_OUTPUT_PLOT_HPP
#define GRIDTALLY_SWEEP_OUTPUT_PLOT_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/sizes.hpp"
#include "machine/caches.hpp"
#include "results/rows.hpp"

enum class plot_format { png, svg, text };

// The format a --plot target asks for: "-" for a text chart, a name ending in .png or .svg.
std::optional<plot_format> plot_format_for(const std::string& target);

// The refusal of a --plot target that asks for no format plot_format_for knows.
std::string plot_format_refusal(const std::string& target);

// text as one gnuplot string literal: single-quoted, so nothing in it is interpreted, with each
// quote doubled and control characters left out.
std::string gnuplot_quote(const std::string& text);

// Text of several lines, split at each '\n', as one gnuplot string expression ('a'."\n".'b') for
// a title of more than one line; each line quoted as gnuplot_quote quotes it.
std::string gnuplot_quote_lines(const std::string& text);

// The pieces every picture's script shares: the terminal for format, drawing to standard output,
// '-' as the missing value, and the title.
std::string gnuplot_preamble(plot_format format, const std::string& title);

// One data field, "-" (the missing value of gnuplot_preamble) when not measured.
std::string gnuplot_datum(std::optional<double> v);

// Whether bytes lies within the working sets the rows measured: a mark beyond them would be drawn
// outside the picture.
bool within_sweep(const sweep_rows& rows, uint64_t bytes);

// Size tics every fourfold step of the working set from lo to hi bytes, labelled as the table
// labels sizes (or unlabelled, for a panel above another that leaves them to the lower one).
std::string gnuplot_size_tics(uint64_t lo, uint64_t hi, bool labelled = true);
// The same from the first size of rows to the last; nothing for no size.
std::string gnuplot_size_tics(const std::vector<size_row>& rows);

// A dashed line at each cache level's size with its name and size beside it: label_at places the
// label ("graph 0.03 rotate by 90"), and in_front draws both over the data.
std::string gnuplot_cache_marks(const std::vector<cache_level>& caches, const char* label_at, bool in_front);

#endif
