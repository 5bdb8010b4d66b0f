// --explain's picture: col_sums' ns per element stacked by part across sizes, with the cache
// levels and the reach of the data TLBs marked. Its script only: gnuplot.hpp runs it.
#ifndef GRIDTALLY_SWEEP_OUTPUT_PLOT_EXPLAIN_HPP
#define GRIDTALLY_SWEEP_OUTPUT_PLOT_EXPLAIN_HPP

#include <optional>
#include <string>
#include <vector>

#include "base/sizes.hpp"
#include "machine/caches.hpp"
#include "machine/tlb.hpp"
#include "output/plot.hpp"
#include "results/report.hpp"
#include "results/rows.hpp"

// The file of the --explain picture for a --plot target: "x.png" -> "x-explain.png".
std::string explain_plot_path(const std::string& plot_target);

// The whole gnuplot script of the picture, data included; box_doublings is the width of a
// size's bar in doublings of the working set. A part that was not measured is left out, and one
// below zero is drawn as nothing (the table shows its value).
std::string explain_plot_script(plot_format format, const std::string& title, const sweep_rows& rows,
                                const std::vector<cache_level>& caches, double box_doublings);

// --explain's picture of a report.
std::string explain_chart_script(plot_format format, const report& rep);

// The --explain picture's result in one line: at the largest size with every part measured,
// col_sums' ns per element and its two largest parts with their shares ("" where no size has
// them all).
std::string explain_headline(const sweep_rows& rows);

#endif
