#include "cli/sweep_steps.hpp"

#include <unistd.h>

#include <algorithm>

#include "base/signals.hpp"
#include "base/thresholds.hpp"
#include "base/warning_texts.hpp"
#include "measure/progress.hpp"

std::vector<size_samples> measure_planned(const options& o, const plan& p, machine& m)
{
    measure_settings settings;
    settings.rounds = o.repetitions;
    settings.min_stretch = std::max(o.min_time, m.min_stretch);
    settings.retry = o.retry;
    settings.slow_factor = slow_machine_factor;
    settings.stretch_starts = progress_stretch;
    settings.explain = o.explain;
    settings.huge_pages_off = m.huge_pages_off;
    settings.last_level_bytes = m.caches.empty() ? uint64_t{32} << 20 : m.caches.back().bytes;
    progress_begin(o.quiet                         ? progress_mode::quiet
                   : isatty(STDERR_FILENO) != 0 ? progress_mode::terminal
                                                 : progress_mode::lines,
                   p.grids, o.repetitions, settings.min_stretch);
    const counter_set counters = open_sweep_counters(o, m);
    settings.counters = o.counters ? &counters : nullptr;
    const cpu_times before = read_cpu_times();
    std::vector<size_samples> samples = measure_sweep(p.grids, settings, progress_size_done);
    progress_end();
    if (const std::vector<std::string> busy = busy_cpus(before, read_cpu_times(), m.cpu); !busy.empty())
        warn(m, warning_text::busy_cpus(busy));
    return samples;
}

report form_report(const options& o, const plan& p, const std::vector<size_samples>& samples, machine m,
                   const char* program)
{
    sweep_rows rows = make_rows(samples, p.grids.size(), m.caches, m.stream_bps, slow_machine_factor,
                                interrupt_requested());
    if (o.explain)
        rows.tlb_marks = make_tlb_marks(m.dtlb, o.shape, p.hi_bytes);
    if (!rows.noisy_sizes.empty())
        warn(m, warning_text::noisy_sizes(rows.noisy_sizes));
    report rep = make_report(std::move(rows), std::move(m), o.repetitions, o.steps, program);
    for (const std::string& failure : rep.checked.failures)
        note(failure);
    return rep;
}
