// The sweep's picture, drawn by gnuplot: nanoseconds per element against working-set size.
#ifndef GRIDTALLY_SWEEP_PLOT_HPP
#define GRIDTALLY_SWEEP_PLOT_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sweep_plan.hpp"

// The medians at one size, in nanoseconds per element.
struct plot_point {
    uint64_t bytes;
    double row_ns;
    double col_ns;
    double opt_ns;
};

enum class plot_format { png, svg, text };

// The format a --plot target asks for: "-" for a text chart, a .png or a .svg path. Nothing for
// any other target, or for a path with a control character (which could end gnuplot's command).
std::optional<plot_format> plot_format_for(const std::string& target);

// text as one gnuplot string literal: single-quoted, so nothing in it is interpreted, with each
// quote doubled. text holds no control character.
std::string gnuplot_quote(const std::string& text);

// The whole gnuplot script, data included; stream_ns is the streaming read limit in ns per
// element (0 if unknown).
std::string plot_script(const std::string& target, plot_format format, const std::string& title,
                        const std::vector<plot_point>& points, const std::vector<cache_level>& caches,
                        double stream_ns);

// The gnuplot on PATH, or "" if there is none.
std::string find_gnuplot();

// Runs gnuplot on the script; false with *error set if it cannot be run or fails.
bool run_gnuplot(const std::string& gnuplot, const std::string& script, std::string* error);

#endif
