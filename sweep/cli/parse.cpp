#include "cli/parse.hpp"

#include <CLI/CLI.hpp>

#include "base/diagnostics.hpp"
#include "output/output_file.hpp"
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <cstdio>

namespace {

// CLI11 checks whose messages state what the option accepts, in the option's own terms.
CLI::Validator count_in(int64_t lo, int64_t hi, const std::string& what)
{
    return CLI::Validator(
        [lo, hi, what](std::string& text) -> std::string {
            int64_t value = 0;
            if (!CLI::detail::lexical_cast(text, value) || value < lo || value > hi)
                return "'" + text + "': give " + what;
            return "";
        },
        what);
}

// Above 0 and at most hi, written as a plain decimal: "nan", "inf", "-0" and hex floats are refused.
CLI::Validator seconds_up_to(double hi, const std::string& what)
{
    return CLI::Validator(
        [hi, what](std::string& text) -> std::string {
            double value = 0;
            const bool plain = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.') &&
                               text.find_first_not_of("0123456789.eE+-") == std::string::npos;
            if (!plain || !CLI::detail::lexical_cast(text, value) || !(value > 0 && value <= hi))
                return "'" + text + "': give " + what;
            return "";
        },
        what);
}

// --compare reads saved runs, so an option that shapes a measurement has nothing to act on there.
problem check_compare_options(const CLI::App& app, bool comparing, size_t labels, size_t files)
{
    if (!comparing)
        return labels == 0 ? std::nullopt
                           : problem("--label names the runs of --compare: give it with --compare");
    if (files < 2)
        return "--compare needs two or more sweep JSON files (saved with --json)";
    if (labels != 0 && labels != files)
        return "--label was given " + std::to_string(labels) + (labels == 1 ? " time" : " times") + " for " +
               std::to_string(files) + " --compare files: give one per file, in order";
    for (const char* name : {"--min", "--max", "--rows", "--cols", "--steps", "--repetitions", "--placements",
                             "--min-time", "--retry", "--cpu", "--quick", "--json", "--explain", "--counters"})
        if (app.count(name) != 0)
            return std::string("--compare reads saved runs and measures nothing: ") + name + " is not taken with it";
    return std::nullopt;
}

} // namespace

parse_result parse_options(int argc, const char* const* argv, int cpu_count)
{
    parse_result result;
    options& o = result.opts;
    CLI::App app{"gridtally-sweep: how the cost of walking a row-major matrix by rows, down its columns "
                 "and by columns in storage order changes as the matrix outgrows each cache level. Each "
                 "round times the three kernels back to back on one matrix, in an order that rotates."};
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast); // the last one given counts
    int64_t fixed_rows = 0;
    int64_t fixed_cols = 0;
    int cpu = 0;
    constexpr int64_t max_count = int64_t{1} << 40;
    app.add_option("--min", o.min_text, "smallest matrix: a side such as 16, or a working set such as 4K")
        ->capture_default_str();
    auto* max_opt = app.add_option("--max", o.max_text, "largest matrix: a side such as 8192, or a working set such as 256M")
                        ->capture_default_str();
    auto* rows_opt = app.add_option("--rows", fixed_rows, "hold the row count at N (wide matrices); a side then means columns")
                         ->check(count_in(1, max_count, "a row count from 1 to 2^40"));
    auto* cols_opt = app.add_option("--cols", fixed_cols, "hold the column count at N (tall matrices); a side then means rows")
                         ->check(count_in(1, max_count, "a column count from 1 to 2^40"));
    rows_opt->excludes(cols_opt);
    auto* steps_opt = app.add_option("--steps", o.steps, "sizes per doubling of the working set")
                          ->check(count_in(1, 16, "a whole number of sizes per doubling from 1 to 16"))
                          ->capture_default_str();
    auto* reps_opt = app.add_option("--repetitions", o.repetitions, "paired rounds of the three kernels at each size")
                         ->check(count_in(1, 1000, "a whole number of rounds from 1 to 1000"))
                         ->capture_default_str();
    app.add_option("--placements", o.placements,
                   "fresh placements of each matrix in memory, one per pass over the sizes; 1 for one fixed layout")
        ->check(count_in(1, 1000, "a whole number of placements from 1 to 1000"))
        ->capture_default_str();
    auto* time_opt = app.add_option("--min-time", o.min_time, "seconds each kernel's timed stretch runs at least")
                         ->check(seconds_up_to(60.0, "seconds above 0 and at most 60, such as 0.005"))
                         ->capture_default_str();
    app.add_option("--retry", o.retry, "measure a size again up to N times if the machine ran slow meanwhile")
        ->check(count_in(0, 10, "a number of retries from 0 to 10"))
        ->capture_default_str();
    auto* cpu_opt = app.add_option("--cpu", cpu, "pin the sweep to this CPU")
                        ->check(count_in(0, std::max(0, cpu_count - 1),
                                        "a CPU number from 0 to " + std::to_string(std::max(0, cpu_count - 1))));
    const CLI::Validator named([](std::string& text) { return text.empty() ? std::string("give a file name") : ""; },
                               "FILE");
    app.add_option("--json", o.json_path, "write the runs as Google Benchmark's JSON to FILE")->check(named);
    app.add_option("--csv", o.csv_path, "write one line per size and kernel to FILE")->check(named);
    app.add_option("--plot", o.plot_target, "draw the picture: FILE.png, FILE.svg, or - for a text chart")
        ->check(named);
    app.add_flag("--quick", o.quick, "a short sweep: 16 x 16 to 512 x 512, 2 sizes per doubling, 7 rounds of stretches of 1 ms or more (a second or two)");
    app.set_version_flag("--version", "gridtally-sweep " GRIDTALLY_VERSION "\n", "print the version and exit");
    app.add_option("--html", o.html_path, "write one self-contained page of the results to FILE")->check(named);
    app.add_option("--markdown", o.markdown_path, "write the table as a Markdown table to FILE")->check(named);
    app.add_flag("--wide", o.wide, "every column of the table; without it the table fits 120 columns, or a narrower "
                                   "terminal, leaving out in turn each kernel's limit%, GB/s and cv%, the rows x cols, "
                                   "the column walks' ns/elem and the fits in");
    app.add_flag("--quiet", o.quiet, "no progress and no notes on standard error; warnings stay");
    auto* compare_opt = app.add_option("--compare", o.compare_paths,
                                       "set saved --json runs side by side (two or more files); measures nothing")
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* label_opt = app.add_option("--label", o.labels, "name a --compare run in the outputs (once per file, in order)")
                          ->check(CLI::Validator([](std::string& text) { return text.empty() ? std::string("give a label") : ""; },
                                                 "NAME"))
                          ->expected(1)
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--explain", o.explain, "split col_sums' cost into parts: also walk the columns of the same "
                                         "matrix on 2 MiB pages and of one with 16 more columns, in the same rounds (9 "
                                         "rounds unless --repetitions is given)");
    app.add_flag("--counters", o.counters, "count L1D, last-level and dTLB read misses per element (perf_event_open, "
                                           "where the kernel grants them)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& e) { // a ParseError too, so caught first
        // Checked like every other output: a version that was not written is no success.
        const problem why = write_stream(stdout, e.what());
        result.status = why ? report_lost("standard output", *why) : exit_status::ok;
        return result;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) { // --help, checked as the version is
            errno = 0;
            app.exit(e);
            std::cout.flush();
            const int error = errno;
            const problem why = write_stream(stdout, "");
            result.status = exit_status::ok;
            if (why || !std::cout)
                result.status = report_lost("standard output",
                                            why ? *why : error != 0 ? std::strerror(error) : "cannot write");
            return result;
        }
        std::string message = e.what();
        result.status = refuse(message);
        return result;
    }
    for (const std::string& extra : app.remaining()) {
        if (extra.rfind("--benchmark_", 0) == 0)
            result.status = refuse("'" + extra + "': Google Benchmark options are not taken: the sweep runs "
                                   "its own paired rounds (see --help)");
        else
            result.status = refuse("unknown argument '" + extra + "' (see --help)");
        return result;
    }
    if (const problem why = check_compare_options(app, compare_opt->count() != 0, label_opt->count(),
                                                  o.compare_paths.size())) {
        result.status = refuse(*why);
        return result;
    }
    if (o.quick) { // the quick sweep's own defaults, for whatever was not given
        if (max_opt->count() == 0)
            o.max_text = "512";
        if (steps_opt->count() == 0)
            o.steps = 2;
        if (reps_opt->count() == 0)
            o.repetitions = 7;
        if (time_opt->count() == 0)
            o.min_time = 0.001;
    }
    // Five walks a round instead of three, two of them as long as col_sums: fewer rounds keep an
    // --explain sweep within twice the time of one without, retries after a slow machine
    // included, and nine still give a 95 % interval (the 2nd to the 8th value).
    if (o.explain && !o.quick && reps_opt->count() == 0)
        o.repetitions = 9;
    if (cpu_opt->count() != 0)
        o.cpu = cpu;
    if (rows_opt->count() != 0)
        o.shape = {sweep_shape::kind::fixed_rows, fixed_rows};
    else if (cols_opt->count() != 0)
        o.shape = {sweep_shape::kind::fixed_cols, fixed_cols};
    return result;
}
