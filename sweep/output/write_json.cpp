#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>

#include "base/text.hpp"
#include "output/writers.hpp"

namespace {

using run = benchmark::BenchmarkReporter::Run;

// A walk's runs at one size. Its name carries the rounds asked for (--repetitions), the same at
// every size and in every sweep run so: Google Benchmark's tools match two runs by name, and the
// precision rule gives each size as many rounds as its placements took, which `repetitions` says.
run base_run(const size_row& row, const char* walk, size_t family, int asked, int rounds)
{
    run r;
    r.run_name.function_name = std::string(walk) + "/rows:" + std::to_string(row.g.rows) +
                               "/cols:" + std::to_string(row.g.cols);
    r.run_name.repetitions = "repeats:" + std::to_string(asked);
    r.family_index = static_cast<int64_t>(family);
    r.per_family_instance_index = 0;
    r.repetitions = rounds;
    r.repetition_index = 0; // Google Benchmark leaves it unset; the runs of the rounds set their own
    r.time_unit = benchmark::kNanosecond;
    r.statistics = nullptr;
    return r;
}

// An aggregate over the rounds: its time is per call, as in the runs it summarises.
run aggregate(run r, const char* name, std::optional<double> ns_per_element, double seconds)
{
    r.run_type = run::RT_Aggregate;
    r.aggregate_name = name;
    r.repetition_index = run::no_repetition_index;
    r.iterations = 1;
    r.real_accumulated_time = seconds;
    r.cpu_accumulated_time = seconds;
    if (ns_per_element)
        r.counters["ns_per_element"] = *ns_per_element;
    return r;
}

// The column walk's parts on col_sums' median: each part's ns per element and its interval.
void add_parts(run* med, const decomposition& d)
{
    for (const part_info& info : part_table) {
        const part& p = d.*info.member;
        if (p.ns)
            med->counters[std::string(info.field) + "_ns"] = *p.ns;
        if (p.ci) {
            med->counters[std::string(info.field) + "_ci_low"] = p.ci->low;
            med->counters[std::string(info.field) + "_ci_high"] = p.ci->high;
        }
    }
}

// The sweep's entries of the context, by key: Google Benchmark lists its custom context in
// key order, and so does this.
std::map<std::string, std::string> sweep_context(const report& rep)
{
    const sweep_rows& r = rep.rows;
    const machine& m = rep.facts;
    std::map<std::string, std::string> c;
    char stream_text[32];
    std::snprintf(stream_text, sizeof stream_text, "%.3f", m.stream_bps / 1e9);
    c["gridtally_stream_read_GBps"] = stream_text;
    std::string samples;
    for (const double bps : m.stream_samples) {
        std::snprintf(stream_text, sizeof stream_text, "%.3f", bps / 1e9);
        samples += (samples.empty() ? "" : ",") + std::string(stream_text);
    }
    c["gridtally_stream_read_GBps_each"] = samples; // in the order measured: the start, the end
    c["gridtally_stream_read_width"] = m.stream_width;
    c["gridtally_stream_read_width_bytes"] = std::to_string(m.stream_width_bytes);
    std::snprintf(stream_text, sizeof stream_text, "%.3f", m.stream_scalar_bps / 1e9);
    c["gridtally_stream_read_scalar_GBps"] = stream_text;
    c["gridtally_cpu"] = std::to_string(m.cpu);
    c["gridtally_pinned"] = m.pinned ? "yes" : "no";
    for (const cache_level& level : m.caches)
        c["gridtally_cache_" + level.name()] = std::to_string(level.bytes);
    c["gridtally_kernel_flags"] = m.kernel_flags;
    c["gridtally_cpu_model"] = m.cpu_model;
    c["gridtally_os_kernel"] = m.os_kernel;
    c["gridtally_compiler"] = m.compiler;
    c["gridtally_command_line"] = rep.command_line;
    c["gridtally_rounds"] = std::to_string(rep.rounds);
    char rule_text[48];
    std::snprintf(rule_text, sizeof rule_text, "%.6g", r.precision);
    c["gridtally_precision"] = rule_text;
    c["gridtally_placements"] = std::to_string(rep.placements);
    c["gridtally_max_placements"] = std::to_string(rep.max_placements);
    if (!r.rows.empty()) {
        c["gridtally_code_copies"] = std::to_string(r.rows.front().code_copies);
        if (!r.rows.front().code_refused.empty())
            c["gridtally_code_refused"] = r.rows.front().code_refused;
    }
    std::snprintf(rule_text, sizeof rule_text, "%.6g", rep.budget);
    c["gridtally_budget_s"] = rule_text;
    if (rep.min_stretch > 0) {
        std::snprintf(stream_text, sizeof stream_text, "%.9g", rep.min_stretch);
        c["gridtally_min_time_s"] = stream_text;
    }
    c["gridtally_partial"] = r.partial ? "yes" : "no";
    c["gridtally_result"] = rep.result.sentence;
    std::string warnings;
    for (const std::string& w : rep.notes.warnings)
        warnings += (warnings.empty() ? "" : "; ") + w;
    c["gridtally_warnings"] = warnings;
    // The latency ladder: per working set "BYTES:MEDIAN:MIN:MAX[:HUGE]" in ns, and each level's
    // measured edge (0 where no step) and latency.
    const latency_ladder& l = m.ladder;
    if (!l.points.empty()) {
        std::string ladder;
        for (const ladder_point& p : l.points) {
            std::snprintf(stream_text, sizeof stream_text, ":%.3f:%.3f:%.3f", p.median_ns, p.min_ns, p.max_ns);
            ladder += (ladder.empty() ? "" : ",") + std::to_string(p.bytes) + stream_text;
            if (p.huge_median_ns) {
                std::snprintf(stream_text, sizeof stream_text, ":%.3f", *p.huge_median_ns);
                ladder += stream_text;
            }
        }
        c["gridtally_latency_ladder"] = ladder;
        c["gridtally_latency_placements"] = std::to_string(l.placements);
        c["gridtally_latency_huge_pages"] = l.huge_off.empty() ? "yes" : "no: " + l.huge_off;
        c["gridtally_latency_edges_from"] = l.huge ? "2 MiB pages" : "4 KiB pages";
        for (const cache_edge& e : l.edges) {
            c["gridtally_cache_" + e.name + "_measured"] = std::to_string(e.measured);
            std::snprintf(stream_text, sizeof stream_text, "%.3f", e.ns);
            c["gridtally_latency_" + e.name + "_ns"] = stream_text;
        }
        if (!l.edges.empty()) {
            std::snprintf(stream_text, sizeof stream_text, "%.3f", l.memory_ns);
            c["gridtally_latency_memory_ns"] = stream_text;
        }
    }
    c["gridtally_explain"] = r.explained ? "yes" : "no";
    if (r.explained) {
        c["gridtally_huge_pages"] = rep.huge_pages;
        for (const tlb_mark& t : r.tlb_marks) {
            const std::string key = t.name == "L1 dTLB" ? "gridtally_dtlb_l1" : "gridtally_dtlb_l2";
            c[key + "_entries"] = std::to_string(t.entries);
            if (t.beyond)
                c[key + "_exceeded_from"] = grid_text(*t.beyond, "x");
        }
    }
    if (r.counted) {
        std::string uncounted;
        for (const std::string& u : rep.notes.uncounted)
            uncounted += (uncounted.empty() ? "" : "; ") + u;
        c["gridtally_uncounted"] = uncounted;
    }
    return c;
}

// The library's context, as its reporter writes it.
std::string reported_context()
{
    std::ostringstream out;
    std::ostringstream err;
    benchmark::JSONReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&err);
    reporter.ReportContext(benchmark::BenchmarkReporter::Context());
    return out.str();
}

// "2026-12-22T06:30:50+00:00", the library's form of the date.
std::string local_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[40] = "";
    if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0)
        return "";
    std::string date = text;
    if (date.size() >= 5)
        date.insert(date.size() - 2, ":");
    return date;
}

// The context the library's survey of the machine gives, or, where that survey cannot read the
// machine (it ends the process when a file under /sys/devices/system/cpu cannot be read), the
// date, host name and program without the survey's figures. The survey is first tried in a child
// process: the library keeps what it found, so once the child came through, so does this one.
std::string library_context(const std::string& program)
{
    static int survey_works = -1;
    if (survey_works < 0) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            // As many descriptors free as the process has: a survey that runs out of them
            // fails here as it would there.
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
                if (null > STDERR_FILENO)
                    close(null);
            }
            (void)reported_context();
            _exit(0);
        }
        int status = 0;
        if (child > 0)
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        survey_works = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
    }
    if (survey_works == 1)
        return reported_context();
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    return "{\n  \"context\": {\n    \"date\": \"" + json_string_content(local_date()) + "\",\n    \"host_name\": \"" +
           json_string_content(host) + "\",\n    \"executable\": \"" + json_string_content(program) + "\"\n  },\n  \"benchmarks\": [\n";
}

// Google Benchmark's context as its reporter writes it, with the sweep's entries after its own.
// They are set into its text rather than added to the library's global context, which keeps
// every key it is given once and refuses it a second time, so that a report can be written any
// number of times in one process.
std::string context_json(const report& rep)
{
    benchmark::BenchmarkReporter::Context::executable_name = rep.program.c_str();
    std::string text = library_context(rep.program);
    const std::string end = "\n  },\n";
    const size_t at = text.find(end);
    if (at == std::string::npos)
        return text;
    std::string entries;
    for (const auto& [key, value] : sweep_context(rep))
        entries += ",\n    \"" + json_string_content(key) + "\": \"" + json_string_content(value) + "\"";
    return text.insert(at, entries);
}

} // namespace

namespace {

// Where a round's matrix lay: which placement of the size, its pass over the sizes, its offset
// within a page, the copy of the kernels' code it ran and where each kernel's copy began in its
// page, when it was measured, and what the kernel says of its pages.
void add_placement(run* r, size_t index, const placement_record& p)
{
    r->counters["placement"] = static_cast<double>(index);
    r->counters["placement_pass"] = p.pass;
    r->counters["placement_offset"] = static_cast<double>(p.where.matrix_offset);
    for (size_t k = 0; k < kernel_count; ++k)
        r->counters[std::string("placement_") + kernel_table[k].name + "_offset"] =
            static_cast<double>(p.where.vector_offsets[k]);
    r->counters["placement_code_copy"] = static_cast<double>(p.code_copy);
    for (size_t k = 0; k < kernel_count; ++k)
        r->counters[std::string("placement_") + kernel_table[k].name + "_code_offset"] =
            static_cast<double>(p.code_addresses[k] % 4096);
    r->counters["placement_at_s"] = p.at;
    r->counters["placement_attempts"] = p.attempts;
    if (p.huge_share)
        r->counters["placement_huge_share"] = *p.huge_share;
    if (p.frames[0])
        r->counters["placement_first_frame"] = static_cast<double>(*p.frames[0]);
    if (p.cache_reference)
        r->counters["cache_reference_s"] = *p.cache_reference;
    if (p.memory_reference)
        r->counters["memory_reference_s"] = *p.memory_reference;
}

// Where a median's spread comes from, and its marks.
void add_spread(run* med, const size_row& row, const kernel_cell& c)
{
    med->counters["placements"] = static_cast<double>(c.placements);
    if (c.placement_range) {
        med->counters["placement_median_low"] = c.placement_range->low;
        med->counters["placement_median_high"] = c.placement_range->high;
    }
    if (c.within_cv)
        med->counters["within_placement_cv"] = *c.within_cv;
    if (c.placement_spread) { // where one new placement is expected to put the penalty
        med->counters["placement_spread_low"] = c.placement_spread->low;
        med->counters["placement_spread_high"] = c.placement_spread->high;
    }
    med->counters["wide"] = c.wide ? 1 : 0;
    med->counters["placement_dominates"] = c.placement_dominates ? 1 : 0;
    med->counters["code_decides"] = c.code_decides ? 1 : 0;
    med->counters["slow"] = row.slow ? 1 : 0;
    // Per size: whether its placements ended with every penalty within the precision, and if
    // not, at which limit (1 at --max-placements, 2 at the budget, 3 stopped).
    med->counters["reached_precision"] = row.reached ? 1 : 0;
    if (!row.reached)
        med->counters["limit"] = row.limit == "placements" ? 1 : row.limit == "budget" ? 2 : 3;
    med->counters["size_placements"] = static_cast<double>(row.placements.size());
    if (row.cache_speed)
        med->counters["cache_speed"] = *row.cache_speed;
    if (row.memory_speed)
        med->counters["memory_speed"] = *row.memory_speed;
}

} // namespace

std::string write_json(const report& rep)
{
    const sweep_rows& r = rep.rows;
    std::ostringstream out;
    out << context_json(rep);
    std::ostringstream err;
    benchmark::JSONReporter reporter;
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&err);
    size_t family = 0;
    for (const size_row& row : r.rows) {
        // The kernels, then with --explain col_sums on each variant matrix, whose element count is its own.
        const size_t walks = kernel_count + (r.explained ? variant_count : 0);
        for (size_t k = 0; k < walks; ++k, ++family) {
            const bool variant = k >= kernel_count;
            const size_t v = variant ? k - kernel_count : 0;
            const kernel_cell& c = variant ? row.variants[v] : row.cells[k];
            const run base = base_run(row, variant ? variant_table[v].name : kernel_table[k].name, family, rep.rounds,
                                      static_cast<int>(c.seconds.size()));
            std::vector<run> runs;
            const std::string missing = !row.failure.empty() ? row.failure
                                        : variant && !row.variant_missing[v].empty() ? "not measured: " + row.variant_missing[v]
                                                                                       : "";
            if (!missing.empty()) {
                run failed = base;
                failed.error_occurred = true;
                failed.error_message = missing;
                runs.push_back(failed);
            }
            for (size_t i = 0; i < c.seconds.size(); ++i) {
                run each = base;
                each.repetition_index = static_cast<int64_t>(i);
                each.iterations = i < c.calls.size() ? c.calls[i] : c.calls_per_stretch;
                each.real_accumulated_time = c.seconds[i];
                each.cpu_accumulated_time = c.seconds[i];
                each.counters["ns_per_element"] = c.ns[i];
                each.counters["calls_per_stretch"] = static_cast<double>(each.iterations);
                each.counters["validated"] = row.validated ? 1 : 0;
                if (i < c.placement_of.size() && c.placement_of[i] < row.placements.size())
                    add_placement(&each, c.placement_of[i], row.placements[c.placement_of[i]]);
                runs.push_back(each);
            }
            if (c.median_ns) {
                run med = aggregate(base, "median", c.median_ns, c.median_call_seconds);
                // The size as numbers, as its name gives it, so that a reader need not parse the name.
                med.counters["rows"] = static_cast<double>(row.g.rows);
                med.counters["cols"] = static_cast<double>(row.g.cols);
                med.counters["bytes"] = static_cast<double>(row.g.bytes());
                if (c.penalty)
                    med.counters["penalty_vs_row_sums"] = *c.penalty;
                if (c.penalty_interval) {
                    med.counters["penalty_ci_low"] = c.penalty_interval->low;
                    med.counters["penalty_ci_high"] = c.penalty_interval->high;
                }
                if (c.gbps)
                    med.counters["read_GBps"] = *c.gbps;
                if (row.machine_speed)
                    med.counters["machine_speed"] = *row.machine_speed;
                if (row.level_ns)
                    med.counters["level_latency_ns"] = *row.level_ns;
                if (k == col_sums_index) {
                    med.counters["col_new_line"] = row.col_new_line ? 1 : 0;
                    med.counters["col_new_page"] = row.col_new_page ? 1 : 0;
                    med.counters["col_lines_kept"] = row.col_lines_kept ? 1 : 0;
                    if (row.col_served_ns)
                        med.counters["col_served_ns"] = *row.col_served_ns;
                    if (row.misses_per_element)
                        med.counters["misses_per_element"] = *row.misses_per_element;
                    if (row.misses_in_flight)
                        med.counters["misses_in_flight"] = *row.misses_in_flight;
                }
                med.counters["noisy"] = c.noisy_or_slow ? 1 : 0;
                add_spread(&med, row, c);
                med.counters["attempts"] = row.attempts;
                med.counters["partial"] = row.partial ? 1 : 0; // fewer rounds than asked: the run was stopped
                for (size_t e = 0; e < counter_count; ++e)
                    if (c.counts[e])
                        med.counters[std::string(cache_events[e].field) + "_per_element"] = *c.counts[e];
                if (variant) {
                    med.counters["walked_cols"] = static_cast<double>(c.walked.cols);
                    if (v == pages_variant && row.huge_share)
                        med.counters["huge_page_share"] = *row.huge_share;
                }
                if (r.explained && k == col_sums_index)
                    add_parts(&med, row.parts);
                runs.push_back(med);
                runs.push_back(aggregate(base, "min", c.min_ns, c.min_call_seconds));
                runs.push_back(aggregate(base, "max", c.max_ns, c.max_call_seconds));
                if (c.cv) {
                    run cv = aggregate(base, "cv", std::nullopt, 0);
                    cv.aggregate_unit = benchmark::StatisticUnit::kPercentage;
                    cv.real_accumulated_time = *c.cv;
                    cv.cpu_accumulated_time = *c.cv;
                    runs.push_back(cv);
                }
            }
            reporter.ReportRuns(runs);
        }
    }
    reporter.Finalize();
    // The library writes its strings (the host name, the program's name) as it finds them.
    return json_strings_mended(out.str());
}
