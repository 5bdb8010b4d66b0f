// The sweep's picture: nanoseconds per element against working-set size, with the spread of the
// rounds, and the penalties with their intervals, in two panels over one x axis.
#ifndef GRIDTALLY_SWEEP_OUTPUT_PLOT_SWEEP_HPP
#define GRIDTALLY_SWEEP_OUTPUT_PLOT_SWEEP_HPP

#include <string>
#include <vector>

#include "machine/caches.hpp"
#include "output/plot.hpp"
#include "results/report.hpp"
#include "results/rows.hpp"

// The whole gnuplot script, data included; stream_ns is the streaming read limit in ns per
// element (0 if unknown). A figure that was not measured is left out of the picture.
// Two panels over one x axis, ns per element above and the penalties below; a text chart is
// text_columns wide, from 60 to 100.
std::string plot_script(plot_format format, const std::string& title, const sweep_rows& rows,
                        const std::vector<cache_level>& caches, double stream_ns, size_t text_columns = 100);

// The sweep's picture of a report.
std::string chart_script(plot_format format, const report& rep);

// Whether anything was measured to draw.
bool drawable(const report& rep);

#endif
