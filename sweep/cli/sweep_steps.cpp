#include "cli/sweep_steps.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>

#include "base/signals.hpp"
#include "base/thresholds.hpp"
#include "base/warning_texts.hpp"
#include "cli/early_figure.hpp"
#include "cli/progress.hpp"
#include "cpu_clock.hpp"
#include "output/table_cells.hpp"

namespace {

// When the run began, as main read it: the one start time, handed to measure_planned.
std::chrono::steady_clock::time_point sweep_started;

// Seconds since the run began, for the placements' records.
double seconds_since_start()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - sweep_started).count();
}

// GRIDTALLY_SWEEP_NOISE=F, for tests: a machine made noisy on purpose, the same on every run.
// Each reading of the measurement's clock adds the process CPU time since the last reading times
// a factor drawn log-uniformly from 1 to F by a fixed sequence, so that every timed stretch, and
// with it every round and placement, takes up to F times as long as it did. 0 or no setting: the
// process CPU clock itself.
double clock_noise = 0;

double noisy_cpu_seconds()
{
    static std::mt19937_64 draws(20261225);
    static double last = cpu_seconds();
    static double shown = last;
    const double t = cpu_seconds();
    const double factor = std::pow(clock_noise, std::uniform_real_distribution<double>(0, 1)(draws));
    shown += (t - last) * factor;
    last = t;
    return shown;
}

// The wall seconds between the starts of a size's placements: the options' own, or, for tests,
// fewer: the seconds from 0 up to the options' own that GRIDTALLY_PLACEMENT_SPAN_SECONDS holds,
// so that the suite's many short sweeps of a few sizes do not wait out the machine's drift.
double placement_span(const options& o)
{
    const char* text = std::getenv("GRIDTALLY_PLACEMENT_SPAN_SECONDS");
    if (text == nullptr)
        return o.placement_span;
    char* end = nullptr;
    const double span = std::strtod(text, &end);
    return end != text && *end == '\0' && span >= 0 && span <= o.placement_span ? span : o.placement_span;
}

// F from GRIDTALLY_SWEEP_NOISE if it is a number from 1 to 1000, else 0.
double noise_asked()
{
    const char* text = std::getenv("GRIDTALLY_SWEEP_NOISE");
    if (text == nullptr)
        return 0;
    char* end = nullptr;
    const double f = std::strtod(text, &end);
    return end != text && *end == '\0' && f >= 1 && f <= 1000 ? f : 0;
}

} // namespace

size_t table_width(const options& o)
{
    if (o.wide)
        return 0;
    size_t width = 120;
    winsize w{};
    if (isatty(STDOUT_FILENO) != 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col >= 40)
        width = std::min<size_t>(width, w.ws_col);
    return width;
}

std::vector<size_samples> measure_planned(const options& o, const plan& p, machine& m, run_notes& notes,
                                          const volatile std::sig_atomic_t* stop,
                                          std::chrono::steady_clock::time_point started, double* budget)
{
    sweep_started = started;
    measure_settings settings;
    settings.schedule = p.schedule;
    settings.budget = o.budget;
    settings.budget_factor = o.budget_factor;
    settings.budget_floor = o.budget_floor;
    settings.budget_used = budget;
    settings.min_span = placement_span(o);
    settings.min_stretch = std::max(o.min_time, m.min_stretch);
    settings.retry = o.retry;
    settings.explain = o.explain;
    settings.huge_pages_off = m.huge_pages_off;
    settings.last_level_bytes = m.caches.empty() ? uint64_t{32} << 20 : m.caches.back().bytes;
    settings.reference_top = survey_top_asked();
    settings.stop = stop;
    settings.wall_seconds = seconds_since_start;
    if ((clock_noise = noise_asked()) != 0) {
        settings.now = noisy_cpu_seconds;
        // Said even under --quiet: figures made noisy on purpose must never pass for the machine's.
        notes.warn(text_format("GRIDTALLY_SWEEP_NOISE=%g: the clock is made up to %g times slower on purpose, for "
                               "testing; these figures are not the machine's",
                               clock_noise, clock_noise));
    }
    progress::setup how;
    how.schedule = p.schedule;
    how.min_stretch = settings.min_stretch;
    how.walks = o.explain ? walk_count : kernel_count;
    how.retry = o.retry;
    how.budget = settings.budget;
    how.budget_factor = settings.budget_factor;
    how.budget_floor = settings.budget_floor;
    how.wall = seconds_since_start;
    how.last_level_bytes = m.caches.empty() ? 0 : m.caches.back().bytes;
    how.fd = STDERR_FILENO;
    progress shown(o.quiet                         ? progress_mode::quiet
                   : isatty(STDERR_FILENO) != 0 ? progress_mode::terminal
                                                 : progress_mode::lines,
                   p.grids, how);
    early_figure first(shown, m.caches, p.grids, p.schedule.fixed_passes(), isatty(STDERR_FILENO) != 0, o.quiet,
                       STDERR_FILENO, seconds_since_start, p.schedule.order(p.grids.size()));
    settings.observer = &first;
    const counter_set counters = open_sweep_counters(o, notes);
    settings.counters = o.counters ? &counters : nullptr;
    const cpu_times before = read_cpu_times();
    std::vector<size_samples> samples = measure_sweep(p.grids, settings);
    shown.end(stop == nullptr || *stop == 0);
    if (stop == nullptr || *stop == 0) // the limit at the end of the sweep too, unless asked to stop
        measure_stream_again(m, o.quick ? 3 : 8);
    if (const std::vector<std::string> busy = busy_cpus(before, read_cpu_times(), m.cpu); !busy.empty())
        notes.warn(warning_text::busy_cpus(busy));
    return samples;
}

report form_report(const options& o, const plan& p, const std::vector<size_samples>& samples, machine m,
                   run_notes notes, const char* program, double budget)
{
    // Partial only where a size is not done and no budget ended it: a stop while slow sizes were
    // measured again, after every size was done, leaves a whole sweep.
    const bool lacking = samples.size() < p.grids.size() ||
                         std::any_of(samples.begin(), samples.end(), [&](const size_samples& s) {
                             return s.failure.empty() && !p.schedule.done(s) && s.limit != "budget";
                         });
    sweep_rows rows = make_rows(samples, p.grids.size(), m.caches, m.stream_bps, interrupt_requested() && lacking,
                                &m.ladder, o.precision);
    for (size_row& row : rows.rows)
        row.partial = rows.partial && row.failure.empty() && row.rounds < static_cast<size_t>(o.repetitions);
    if (o.explain)
        rows.tlb_marks = make_tlb_marks(m.dtlb, o.shape, p.hi_bytes);
    if (rows.wide_penalties != 0)
        notes.warn(warning_text::wide_penalties(rows.wide_penalties, rows.wide_sizes, rows.precision));
    if (!rows.slow_sizes.empty())
        notes.warn(warning_text::slow_sizes(rows.slow_sizes));
    report rep = make_report(std::move(rows), std::move(m), o.repetitions, o.steps, program, std::move(notes));
    rep.width = table_width(o);
    rep.min_stretch = std::max(o.min_time, rep.facts.min_stretch);
    rep.placements = std::min(o.placements, o.repetitions);
    rep.max_placements = o.max_placements;
    rep.budget = budget;
    rep.command_line = o.command_line;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char date[40] = "";
    if (gmtime_r(&now, &utc) != nullptr)
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", &utc);
    rep.date = date;
    for (const std::string& failure : rep.checked.failures)
        note(failure);
    return rep;
}
