// gridtally-sweep: the traversal penalty of the three sum kernels across matrix sizes. The steps
// run in order: parse the options, plan the sizes, prepare (outputs, CPU, machine survey),
// measure the paired rounds, form the rows, and write each output from those rows.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/outputs.hpp"
#include "cli/parse.hpp"
#include "cli/plan.hpp"
#include "cli/run_compare.hpp"
#include "machine/survey.hpp"
#include "measure/measure.hpp"
#include "measure/progress.hpp"
#include "output/output_file.hpp"
#include "output/plot.hpp"
#include "output/plot_explain.hpp"
#include "output/table_cells.hpp"
#include "output/writers.hpp"
#include "results/rows.hpp"

volatile std::sig_atomic_t interrupted = 0;

namespace {

const auto sweep_started = std::chrono::steady_clock::now();

double seconds_since_start()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - sweep_started).count();
}

// Exit statuses, most serious first when several apply.
constexpr int status_wrong = 1;       // a sum differs from its closed form, or a matrix cannot be had
constexpr int status_refused = 2;     // a bad option, or an output that cannot be written
constexpr int status_no_plot = 3;     // gnuplot missing or failing; everything else written
constexpr int status_lost_output = 4; // an output could not be written completely
constexpr int status_interrupted = 130;

int refuse(const std::string& message)
{
    std::fprintf(stderr, "gridtally-sweep: %s\n", message.c_str());
    return status_refused;
}

void say(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// The first Ctrl-C lets the sweep finish the stretch under way and write what it measured; the
// second ends it at once, removing any half-written temporary file.
void on_interrupt(int)
{
    if (interrupted != 0) {
        remove_pending_output();
        say("\ngridtally-sweep: interrupted again: stopped\n");
        _exit(status_interrupted);
    }
    interrupted = 1;
    say("\ngridtally-sweep: interrupted: writing what was measured (Ctrl-C again to stop at once)\n");
}

// The validation line for the table, and each failure on standard error: a wrong sum, or a size
// that could not be measured at all because its matrix could not be had.
std::string validation(const sweep_rows& r, int* status)
{
    size_t wrong = 0;
    size_t unmeasured = 0;
    for (const size_row& row : r.rows) {
        if (row.failure.empty())
            continue;
        const bool measured = row.rounds > 0;
        std::fprintf(stderr, "gridtally-sweep: %s%s\n", measured ? "validation failed: " : "not measured: ",
                     row.failure.c_str());
        ++(measured ? wrong : unmeasured);
    }
    if (wrong + unmeasured != 0) {
        *status = status_wrong;
        std::string line = "validation: FAILED:";
        if (wrong != 0)
            line += " wrong sums at " + counted(wrong, "size", "sizes");
        if (unmeasured != 0)
            line += std::string(wrong != 0 ? "," : "") + " " + counted(unmeasured, "size", "sizes") + " could not be measured";
        return line + " (see the messages on standard error)\n";
    }
    if (r.rows.size() == r.planned_sizes && !r.partial)
        return "validation: every sum of every kernel at every size matches its closed form\n";
    return "validation: every sum of the " + std::to_string(r.rows.size()) + " sizes measured (of " +
           std::to_string(r.planned_sizes) + ") matches its closed form\n";
}

void note_lost(const std::string& output, const std::string& why, int* lost)
{
    std::fprintf(stderr, "gridtally-sweep: %s: %s\n", output.c_str(), why.c_str());
    *lost = status_lost_output;
}

} // namespace

int main(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    const int closed = reserve_standard_descriptors();
    const long cpus = sysconf(_SC_NPROCESSORS_CONF);
    const parse_result parsed = parse_options(argc, argv, static_cast<int>(cpus > 0 ? cpus : 1));
    if (parsed.exit_status && *parsed.exit_status == 0 && (closed & 2) != 0) { // --help or --version, unseen
        std::fprintf(stderr, "gridtally-sweep: standard output is closed: nothing could be written\n");
        return status_lost_output;
    }
    if (parsed.exit_status)
        return *parsed.exit_status;
    const options& o = parsed.opts;
    if (!o.compare_paths.empty())
        return run_compare(o, (closed & 2) != 0);
    std::string error;
    const std::optional<plan> p = make_plan(o, &error);
    if (!p)
        return refuse(error);
    if ((closed & 2) != 0) {
        std::fprintf(stderr, "gridtally-sweep: standard output is closed: the table has nowhere to go\n");
        return status_lost_output;
    }
    if (const auto problem = check_outputs(o, *p))
        return refuse(*problem);
    if (const auto problem = pin_cpu(o))
        return refuse(*problem);

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);

    machine m = survey_machine(o);
    measure_settings settings;
    settings.rounds = o.repetitions;
    settings.placements = o.placements;
    settings.min_stretch = std::max(o.min_time, m.min_stretch);
    settings.retry = o.retry;
    progress shown(o.quiet                         ? progress_mode::quiet
                   : isatty(STDERR_FILENO) != 0 ? progress_mode::terminal
                                                 : progress_mode::lines,
                   p->grids, o.repetitions, o.placements, settings.min_stretch);
    settings.observer = &shown;
    settings.stop = &interrupted;
    settings.wall_seconds = seconds_since_start;
    settings.explain = o.explain;
    settings.huge_pages_off = m.huge_pages_off;
    settings.last_level_bytes = m.caches.empty() ? uint64_t{32} << 20 : m.caches.back().bytes;
    const counter_set counters = open_sweep_counters(o, m);
    settings.counters = o.counters ? &counters : nullptr;
    const cpu_times before = read_cpu_times();
    const std::vector<size_samples> samples = measure_sweep(p->grids, settings);
    shown.end();
    const std::vector<std::string> busy = busy_cpus(before, read_cpu_times(), m.cpu);
    if (!busy.empty()) {
        std::string list;
        for (const std::string& b : busy)
            list += (list.empty() ? "" : ", ") + b;
        warn(m, "other CPUs were busy during the sweep (" + list + "): they share the caches and the memory");
    }
    sweep_rows rows = make_rows(samples, p->grids.size(), m.caches, m.stream_bps, interrupted != 0);
    if (o.explain)
        rows.tlb_marks = make_tlb_marks(m.dtlb, o.shape, p->hi_bytes);
    if (!rows.noisy_sizes.empty()) {
        std::string list;
        for (const std::string& s : rows.noisy_sizes)
            list += (list.empty() ? "" : ", ") + s;
        warn(m, counted(rows.noisy_sizes.size(), "size is", "sizes are") + " noisy (cv above 3 %, a penalty interval " +
                    "beyond +-5 % or a slow machine): " + list);
    }

    int wrong = 0;
    int lost = 0;
    const std::string checked = validation(rows, &wrong);
    const std::string table = write_table(rows, o, m) + checked;
    if (const std::string why = write_stream(stdout, table); !why.empty())
        note_lost("standard output", why, &lost);
    if (!o.csv_path.empty())
        if (const std::string why = write_output(o.csv_path, write_csv(rows)); !why.empty())
            note_lost("--csv " + o.csv_path, why, &lost);
    if (!o.json_path.empty())
        if (const std::string why = write_output(o.json_path, write_json(rows, o, m, argv[0])); !why.empty())
            note_lost("--json " + o.json_path, why, &lost);
    if (!o.markdown_path.empty())
        if (const std::string why = write_output(o.markdown_path, write_markdown(rows)); !why.empty())
            note_lost("--markdown " + o.markdown_path, why, &lost);

    int no_plot = 0;
    const bool drawable = std::any_of(rows.rows.begin(), rows.rows.end(),
                                      [](const size_row& row) { return row.cells[0].median_ns.has_value(); });
    if (p->format && !drawable) {
        std::fprintf(stderr, "gridtally-sweep: --plot %s: nothing was measured to draw; the file is left as it was\n",
                     o.plot_target.c_str());
    } else if (p->format) {
        const std::string gnuplot = find_gnuplot();
        std::string picture;
        if (gnuplot.empty()) {
            std::fprintf(stderr, "gridtally-sweep: --plot needs gnuplot, which is not installed "
                                 "(Debian: apt-get install gnuplot-nox); the rest of the results are complete\n");
            no_plot = status_no_plot;
        } else if (!run_gnuplot(gnuplot,
                                plot_script(*p->format, "gridtally-sweep: ns per element, CPU " + std::to_string(m.cpu),
                                            rows, m.caches, m.stream_ns()),
                                &picture, &error)) {
            std::fprintf(stderr, "gridtally-sweep: --plot %s: %s\n", o.plot_target.c_str(), error.c_str());
            no_plot = status_no_plot;
        } else if (*p->format == plot_format::text) {
            if (const std::string why = write_stream(stdout, picture); !why.empty())
                note_lost("standard output", why, &lost);
        } else if (const std::string why = write_output(o.plot_target, picture); !why.empty()) {
            note_lost("--plot " + o.plot_target, why, &lost);
        }
    }
    if (!p->explain_plot.empty() || (o.explain && p->format == plot_format::text)) {
        std::string picture;
        const std::string script = explain_plot_script(*p->format, "gridtally-sweep --explain: why col_sums is slow, CPU " +
                                                       std::to_string(m.cpu), rows, m.caches, 0.8 / o.steps);
        const std::string target = *p->format == plot_format::text ? "-" : p->explain_plot;
        if (!drawable || no_plot != 0) {
            // nothing measured, or no gnuplot: already said
        } else if (!run_gnuplot(find_gnuplot(), script, &picture, &error)) {
            std::fprintf(stderr, "gridtally-sweep: --plot %s (its --explain picture): %s\n", target.c_str(), error.c_str());
            no_plot = status_no_plot;
        } else if (const std::string why = *p->format == plot_format::text ? write_stream(stdout, picture)
                                                                           : write_output(target, picture);
                   !why.empty()) {
            note_lost(*p->format == plot_format::text ? "standard output" : "--plot " + target, why, &lost);
        }
    }
    if (!o.html_path.empty()) {
        // The page's picture is drawn as SVG whatever --plot asks for; without gnuplot the page
        // still holds everything else.
        std::vector<std::string> pictures;
        if (drawable) {
            const std::string gnuplot = find_gnuplot();
            std::string svg;
            if (gnuplot.empty()) {
                std::fprintf(stderr, "gridtally-sweep: --html %s: the picture needs gnuplot, which is not installed "
                                     "(Debian: apt-get install gnuplot-nox); the page holds everything else\n",
                             o.html_path.c_str());
                no_plot = status_no_plot;
            } else if (!run_gnuplot(gnuplot,
                                    plot_script(plot_format::svg, "gridtally-sweep: ns per element, CPU " +
                                                std::to_string(m.cpu), rows, m.caches, m.stream_ns()),
                                    &svg, &error)) {
                std::fprintf(stderr, "gridtally-sweep: --html %s: %s\n", o.html_path.c_str(), error.c_str());
                no_plot = status_no_plot;
            } else {
                pictures.push_back(svg);
                // With --explain, the parts of the column walk as a second picture.
                std::string parts;
                if (o.explain &&
                    run_gnuplot(gnuplot,
                                explain_plot_script(plot_format::svg, "gridtally-sweep --explain: why col_sums is slow, CPU " +
                                                    std::to_string(m.cpu), rows, m.caches, 0.8 / o.steps),
                                &parts, &error))
                    pictures.push_back(parts);
                else if (o.explain)
                    std::fprintf(stderr, "gridtally-sweep: --html %s (its --explain picture): %s\n", o.html_path.c_str(),
                                 error.c_str());
            }
        }
        if (const std::string why = write_output(o.html_path, write_html(rows, o, m, pictures, checked)); !why.empty())
            note_lost("--html " + o.html_path, why, &lost);
    }
    if (std::fclose(stdout) != 0 && lost == 0)
        note_lost("standard output", std::strerror(errno), &lost);

    if (!o.quiet)
        std::fprintf(stderr, "gridtally-sweep: %s in %.1f s\n", rows.partial ? "interrupted" : "done",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (wrong != 0)
        return wrong;
    if (lost != 0)
        return lost;
    if (rows.partial || interrupted != 0) // also a Ctrl-C while the outputs were written: say so
        return status_interrupted;
    return no_plot;
}
