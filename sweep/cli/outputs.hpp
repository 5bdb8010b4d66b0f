// The outputs a run is asked for, in one table: each output's option, its file, its writer (the
// sweep's and --compare's) and the pictures gnuplot draws for it. The same table is checked
// before anything is measured, and then written, in its order.
#ifndef GRIDTALLY_SWEEP_CLI_OUTPUTS_HPP
#define GRIDTALLY_SWEEP_CLI_OUTPUTS_HPP

#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/options.hpp"
#include "cli/plan.hpp"
#include "compare/compare.hpp"
#include "results/report.hpp"

// A picture gnuplot draws: the chart of ns per element, or --explain's parts of col_sums.
enum class picture { chart, explain_chart };

struct output {
    std::string option; // "--csv"; "" for the table on standard output
    std::string aside;  // what the option's file is, where it is not the option's own: " (its --explain picture)"
    std::string path;   // the file, or "-" for standard output
    // The whole text from the sweep's report and the pictures drawn for it; none where the
    // output is its picture.
    std::string (*write)(const report& rep, const std::vector<std::string>& pictures) = nullptr;
    // Likewise from --compare's table; none where --compare takes no such output.
    std::string (*write_compare)(const compare_table& t, const std::vector<std::string>& pictures) = nullptr;
    std::vector<picture> pictures; // drawn in order; an --explain picture only once the chart before it was
    plot_format format = plot_format::svg;
    bool on_standard_output = false; // its path reaches the file standard output is open on

    bool to_standard_output() const { return path == "-" || on_standard_output; }
    bool is_picture() const { return write == nullptr && write_compare == nullptr; }
};

// Every output the options ask for, the table on standard output first.
std::vector<output> asked_outputs(const options& o, const plan& p);

// An output whose target is standard output ("-", /dev/stdout, or the very file, pipe or terminal
// standard output is open on; not a device that discards, such as /dev/null) is written to
// standard output alone: the table is taken out of outputs, which is said once on standard error.
// The text chart of --plot - stays under the table. Two outputs on standard output are refused.
// Then every output is checked, as check_outputs does.
problem prepare_outputs(std::vector<output>& outputs, const std::vector<std::string>& inputs = {});

// Refuses an output that cannot be written or that reaches one file under two options, or one
// that is also an input (a --compare file). Creates nothing.
problem check_outputs(const std::vector<output>& outputs, const std::vector<std::string>& inputs = {});

// Writes every output, each complete or not at all, then closes standard output; the status of
// what could not be drawn or written, each said on standard error.
exit_status write_outputs(const std::vector<output>& outputs, const report& rep);
exit_status write_outputs(const std::vector<output>& outputs, const compare_table& t);

#endif
