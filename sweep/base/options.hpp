// What the command line asks of the sweep, as read and checked by the command line's parser.
#ifndef GRIDTALLY_SWEEP_BASE_OPTIONS_HPP
#define GRIDTALLY_SWEEP_BASE_OPTIONS_HPP

#include <optional>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "base/sizes.hpp"

struct options {
    // Defaults from the table of settings; the parser sets those of --quick and --explain.
    std::string min_text = default_text("--min");
    std::string max_text = default_text("--max");
    // Whether --min and --max were given: a bound left at its default follows the ones given.
    bool min_given = false;
    bool max_given = false;
    sweep_shape shape;
    int steps = default_int("--steps");
    int repetitions = default_int("--repetitions"); // paired rounds per size over its first `placements` placements
    int placements = default_int("--placements");   // fresh placements every size's matrix gets, one per pass over the sizes
    // Sizes whose penalties' 95 % intervals reach beyond +-precision (a fraction) get one more
    // placement per pass, up to max_placements, while the budget lasts: wall seconds from the
    // start if given (--budget), else budget_factor times what the first `placements` passes took.
    double precision = default_double("--precision") / 100;
    int max_placements = default_int("--max-placements");
    double budget = 0;
    double budget_factor = 1.2;
    double budget_floor = 10; // seconds the default budget is at least, for a sweep of one size or a few
    // Wall seconds that at least lie between the starts of two placements of one size, so that a
    // sweep of one size or a few samples the machine's drift over seconds as a long sweep does.
    double placement_span = 1;
    double min_time = default_double("--min-time"); // seconds each kernel's timed stretch runs at least
    int retry = default_int("--retry");             // extra attempts at a size measured while the machine ran slow
    std::optional<int> cpu;
    std::string json_path;
    std::string csv_path;
    std::string plot_target;
    std::string html_path;     // one self-contained page: the machine, the warnings, the pictures, the table
    std::string markdown_path; // the table as a Markdown table
    bool quick = false;
    bool quiet = false; // no progress and no notes; warnings stay
    bool wide = false;  // every column of the table, however wide
    std::string command_line; // the program and its arguments, each quoted where the shell would need it
    // --compare: saved sweep JSON files to set side by side; nothing is measured.
    std::vector<std::string> compare_paths;
    std::vector<std::string> labels; // one per compare file, in order
    bool explain = false;  // also walk the columns of the two variant matrices and split the cost
    bool counters = false; // count cache and TLB read misses around the timed stretches
};

#endif
