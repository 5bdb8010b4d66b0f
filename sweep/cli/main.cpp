// gridtally-sweep: the traversal penalty of the three sum kernels across matrix sizes. The steps
// run in order: parse the options, plan the sizes, check the outputs, survey the machine,
// measure the paired rounds, form the report, and write each output from it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "base/diagnostics.hpp"
#include "base/signals.hpp"
#include "cli/outputs.hpp"
#include "cli/parse.hpp"
#include "cli/plan.hpp"
#include "cli/run_compare.hpp"
#include "cli/sweep_steps.hpp"
#include "machine/survey.hpp"
#include "measure/measure.hpp"
#include "output/output_file.hpp"

namespace {

// Set by the first Ctrl-C: the measurement stops after the stretch under way.
volatile std::sig_atomic_t interrupted = 0;

int cpu_count()
{
    const long cpus = sysconf(_SC_NPROCESSORS_CONF);
    return static_cast<int>(cpus > 0 ? cpus : 1);
}

// "2.5": the seconds since start, to a tenth.
std::string seconds_since(std::chrono::steady_clock::time_point start)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return text;
}

// The library's own messages (a matrix that cannot be allocated) go to standard output, as its
// programs specify; in the sweep, standard output holds the table alone, so while the kernels are
// measured the library's lines go to standard error.
class library_lines_to_standard_error {
public:
    library_lines_to_standard_error()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ >= 0)
            dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~library_lines_to_standard_error()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    library_lines_to_standard_error(const library_lines_to_standard_error&) = delete;
    library_lines_to_standard_error& operator=(const library_lines_to_standard_error&) = delete;

private:
    int saved_ = -1;
};

// Whether any kernel was measured at any size.
bool anything_measured(const std::vector<size_samples>& samples)
{
    return std::any_of(samples.begin(), samples.end(), [](const size_samples& s) { return !s.seconds.empty(); });
}

} // namespace

int main(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    // A reader that goes away (a pager quit early) makes a write fail with EPIPE, and a file-size
    // limit makes one fail with EFBIG: each is then a lost output, said and counted, while the
    // other outputs are still written, rather than the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const int closed = reserve_standard_descriptors();
    const bool stdout_closed = (closed & 2) != 0;
    if ((closed & 4) != 0)
        standard_error_closed_at_start();
    const parse_result parsed = parse_options(argc, argv, cpu_count());
    if (parsed.status == exit_status::ok && stdout_closed) // --help or --version, unseen
        return exit_code(report_lost("standard output is closed", "nothing could be written"));
    if (parsed.status)
        return exit_code(*parsed.status);
    const options& o = parsed.opts;
    if (!o.compare_paths.empty())
        return exit_code(worse(run_compare(o, stdout_closed),
                               standard_error_lost() ? exit_status::lost_output : exit_status::ok));

    const result<plan> p = make_plan(o);
    if (!p)
        return exit_code(refuse(p.why()));
    if (stdout_closed)
        return exit_code(report_lost("standard output is closed", "the table has nowhere to go"));
    std::vector<output> outputs = asked_outputs(o, *p);
    if (const problem why = prepare_outputs(outputs))
        return exit_code(refuse(*why));
    if (const problem why = pin_cpu(o))
        return exit_code(refuse(*why));
    install_interrupt(&interrupted);

    run_notes notes;
    machine m = survey_machine(o, notes);
    std::vector<size_samples> samples;
    double budget = 0;
    {
        const library_lines_to_standard_error library_lines;
        samples = measure_planned(o, *p, m, notes, &interrupted, started, &budget);
    }
    // Nothing measured (a stop before the first size, or no matrix that could be had): no output
    // would hold a figure, so every target keeps what it held.
    if (!anything_measured(samples)) {
        exit_status status = exit_status::ok;
        for (const size_samples& s : samples)
            if (!s.failure.empty()) {
                note("not measured: " + s.failure);
                status = exit_status::wrong;
            }
        if (interrupt_requested()) {
            note("stopped before any size was measured: every output is left as it was");
            status = worse(status, interrupt_status());
        } else {
            note("no size could be measured: every output is left as it was");
        }
        if (standard_error_lost())
            status = worse(status, exit_status::lost_output);
        return exit_code(status);
    }
    const report rep = form_report(o, *p, samples, std::move(m), std::move(notes), argv[0], budget);
    exit_status status = rep.checked.wrong() ? exit_status::wrong : exit_status::ok;
    status = worse(status, write_outputs(outputs, rep));

    if (!o.quiet)
        note(std::string(rep.rows.partial ? "interrupted" : "done") + " in " + seconds_since(started) + " s");
    if (rep.rows.partial || interrupt_requested()) // also a Ctrl-C while the outputs were written: say so
        status = worse(status, interrupt_status());
    if (standard_error_lost())
        status = worse(status, exit_status::lost_output);
    return exit_code(status);
}
