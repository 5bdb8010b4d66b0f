// gridtally-sweep: the traversal penalty of the three sum kernels across matrix sizes. The steps
// run in order: parse the options, plan the sizes, check the outputs, survey the machine,
// measure the paired rounds, form the report, and write each output from it.
#include <unistd.h>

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

} // namespace

int main(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    const bool stdout_closed = (reserve_standard_descriptors() & 2) != 0;
    const parse_result parsed = parse_options(argc, argv, cpu_count());
    if (parsed.status == exit_status::ok && stdout_closed) // --help or --version, unseen
        return exit_code(report_lost("standard output is closed", "nothing could be written"));
    if (parsed.status)
        return exit_code(*parsed.status);
    const options& o = parsed.opts;
    if (!o.compare_paths.empty())
        return exit_code(run_compare(o, stdout_closed));

    const result<plan> p = make_plan(o);
    if (!p)
        return exit_code(refuse(p.why()));
    if (stdout_closed)
        return exit_code(report_lost("standard output is closed", "the table has nowhere to go"));
    const std::vector<output> outputs = asked_outputs(o, *p);
    if (const problem why = check_outputs(outputs))
        return exit_code(refuse(*why));
    if (const problem why = pin_cpu(o))
        return exit_code(refuse(*why));
    install_interrupt(&interrupted);

    machine m = survey_machine(o);
    const std::vector<size_samples> samples = measure_planned(o, *p, m, &interrupted);
    const report rep = form_report(o, *p, samples, std::move(m), argv[0]);
    exit_status status = rep.checked.wrong() ? exit_status::wrong : exit_status::ok;
    status = worse(status, write_outputs(outputs, rep));

    if (!o.quiet)
        note(std::string(rep.rows.partial ? "interrupted" : "done") + " in " + seconds_since(started) + " s");
    if (rep.rows.partial || interrupt_requested()) // also a Ctrl-C while the outputs were written: say so
        status = worse(status, exit_status::interrupted);
    return exit_code(status);
}
