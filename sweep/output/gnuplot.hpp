// Running gnuplot, for every picture: found once on PATH, given a script on its standard input
// with no start-up file, in a process group of its own and within a time limit, its picture read
// from its standard output. gnuplot never sees a file name; the scripts are written elsewhere
// (plot.hpp and the files beside it) and know nothing of processes.
#ifndef GRIDTALLY_SWEEP_OUTPUT_GNUPLOT_HPP
#define GRIDTALLY_SWEEP_OUTPUT_GNUPLOT_HPP

#include <chrono>
#include <optional>
#include <string>

#include "base/diagnostics.hpp"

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

// Pictures drawn for the outputs that show them: gnuplot is looked for once, and its absence is
// said once however many outputs wanted a picture.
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

#endif
