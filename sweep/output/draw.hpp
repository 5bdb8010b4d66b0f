// Pictures drawn by gnuplot for the outputs that show them: gnuplot is looked for once, and its
// absence is said once however many outputs wanted a picture.
#ifndef GRIDTALLY_SWEEP_OUTPUT_DRAW_HPP
#define GRIDTALLY_SWEEP_OUTPUT_DRAW_HPP

#include <optional>
#include <string>

#include "base/diagnostics.hpp"
#include "output/plot.hpp"
#include "results/report.hpp"

class painter {
public:
    // The picture the script draws, or nothing with the reason said on standard error: output
    // names what it is for ("--plot x.png"), option the option that asked for it ("--plot").
    std::optional<std::string> draw(const std::string& script, const std::string& output, const std::string& option);
    // no_plot once a picture could not be drawn, else ok.
    exit_status status() const { return status_; }

private:
    bool looked_ = false;
    std::string gnuplot_;
    exit_status status_ = exit_status::ok;
};

// The sweep's pictures of a report: ns per element against the working set, and with --explain
// col_sums' cost stacked by part.
std::string chart_script(plot_format format, const report& rep);
std::string explain_chart_script(plot_format format, const report& rep);

// Whether anything was measured to draw.
bool drawable(const report& rep);

#endif
