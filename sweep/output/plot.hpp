// The sweep's picture, drawn by gnuplot: nanoseconds per element against working-set size, with
// the spread of the rounds, and the penalties with their intervals. gnuplot never sees a file
// name: it writes the picture to its standard output, and the sweep writes that into the file.
#ifndef GRIDTALLY_SWEEP_PLOT_HPP
#define GRIDTALLY_SWEEP_PLOT_HPP

#include <chrono>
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

// The pieces every picture's script shares: the terminal for format, drawing to standard output,
// '-' as the missing value, and the title.
std::string gnuplot_preamble(plot_format format, const std::string& title);

// One data field, "-" (the missing value of gnuplot_preamble) when not measured.
std::string gnuplot_datum(std::optional<double> v);

// Whether bytes lies within the working sets the rows measured: a mark beyond them would be drawn
// outside the picture.
bool within_sweep(const sweep_rows& rows, uint64_t bytes);

// Size tics every fourfold step of the working set from lo to hi bytes, labelled as the table
// labels sizes.
std::string gnuplot_size_tics(uint64_t lo, uint64_t hi);
// The same from the first size of rows to the last; nothing for no size.
std::string gnuplot_size_tics(const std::vector<size_row>& rows);

// A dashed line at each cache level's size with its name and size beside it: label_at places the
// label ("graph 0.03 rotate by 90"), and in_front draws both over the data.
std::string gnuplot_cache_marks(const std::vector<cache_level>& caches, const char* label_at, bool in_front);

// The whole gnuplot script, data included; stream_ns is the streaming read limit in ns per
// element (0 if unknown). A figure that was not measured is left out of the picture.
// Two panels over one x axis, ns per element above and the penalties below; a text chart is
// text_columns wide, from 60 to 100.
std::string plot_script(plot_format format, const std::string& title, const sweep_rows& rows,
                        const std::vector<cache_level>& caches, double stream_ns, size_t text_columns = 100);

// The gnuplot on PATH, or "" if there is none.
std::string find_gnuplot();

// The longest that gnuplot is given for one picture (the largest takes well under a second):
// 60 s, or the whole seconds from 1 to 60 that GRIDTALLY_GNUPLOT_SECONDS holds, which the tests
// set so as not to wait a minute for a gnuplot that never ends.
inline constexpr std::chrono::seconds gnuplot_default_time_limit{60};
std::chrono::seconds gnuplot_time_limit();

// Runs gnuplot on the script, without any start-up file: what it writes to its standard output,
// or why it cannot be run, failed or did not finish in gnuplot_time_limit. What it writes to its
// standard error (a pipe, never the terminal) is left in messages.
result<std::string> run_gnuplot(const std::string& gnuplot, const std::string& script, std::string* messages = nullptr);

#endif
