#include "results/report.hpp"

#include <utility>

#include "base/sizes.hpp"
#include <cstdarg>
#include <cstdio>

validation validate(const sweep_rows& r)
{
    validation v;
    size_t wrong = 0;
    size_t unmeasured = 0;
    for (const size_row& row : r.rows) {
        if (row.failure.empty())
            continue;
        const bool measured = row.rounds > 0;
        v.failures.push_back((measured ? "validation failed: " : "not measured: ") + row.failure);
        ++(measured ? wrong : unmeasured);
    }
    if (wrong + unmeasured != 0) {
        v.line = "validation: FAILED:";
        if (wrong != 0)
            v.line += " wrong sums at " + counted(wrong, "size", "sizes");
        if (unmeasured != 0)
            v.line += std::string(wrong != 0 ? "," : "") + " " + counted(unmeasured, "size", "sizes") + " could not be measured";
        v.line += " (see the messages on standard error)\n";
    } else if (r.rows.size() == r.planned_sizes && !r.partial) {
        v.line = "validation: every sum of every kernel at every size matches its closed form\n";
    } else {
        v.line = "validation: every sum of the " + std::to_string(r.rows.size()) + " sizes measured (of " +
                 std::to_string(r.planned_sizes) + ") matches its closed form\n";
    }
    return v;
}

namespace {

__attribute__((format(printf, 1, 2))) std::string text_format(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string ns_text(double ns)
{
    return text_format(ns < 10 ? "%.2f" : ns < 100 ? "%.1f" : "%.0f", ns);
}

} // namespace

latency_text describe_ladder(const latency_ladder& ladder)
{
    latency_text t;
    if (ladder.points.empty())
        return t;
    const std::string pages = ladder.huge ? "2 MiB pages" : "4 KiB pages";
    if (!ladder.edges.empty()) {
        t.edges = "cache edges measured by a dependent load chase (" + pages +
                  (ladder.huge ? ", so that no page walk steps" : ", TLB misses included") + "): ";
        for (const cache_edge& e : ladder.edges) {
            t.edges += e.name + " " + ns_text(e.ns) + " ns ";
            t.edges += e.measured > 0 ? "up to " + format_bytes(e.measured) : std::string("with no step after it");
            t.edges += " (/sys: " + format_bytes(e.reported);
            if (e.shared && e.well_below)
                t.edges += ", shared with other CPUs: the measured edge lies well below it";
            t.edges += "), ";
        }
        t.edges += "memory " + ns_text(ladder.memory_ns) + " ns; \"fits in\" is the level by the measured edges";
    }
    t.heading = text_format("latency ladder, ns per dependent load over a random cycle of cache lines, %d working sets "
                            "per doubling: the median (least-most) of %s on 4 KiB pages",
                            ladder.steps, counted(static_cast<size_t>(ladder.placements), "fresh placement",
                                                  "fresh placements").c_str());
    t.heading += ladder.huge_off.empty() ? " | the median on 2 MiB pages" : "; no 2 MiB pages: " + ladder.huge_off;
    t.heading += text_format(" (%.1f s)", ladder.seconds);
    for (const ladder_point& p : ladder.points) {
        std::string e = format_bytes(p.bytes) + ": " + ns_text(p.median_ns);
        if (p.ns.size() > 1)
            e += " (" + ns_text(p.min_ns) + "-" + ns_text(p.max_ns) + ")";
        if (p.huge_median_ns)
            e += " | " + ns_text(*p.huge_median_ns);
        t.entries.push_back(e);
    }
    return t;
}

report make_report(sweep_rows rows, machine facts, int rounds, int steps, std::string program)
{
    report r;
    r.checked = validate(rows);
    r.result = make_headline(rows);
    r.rows = std::move(rows);
    r.facts = std::move(facts);
    r.latency = describe_ladder(r.facts.ladder);
    r.rounds = rounds;
    r.steps = steps;
    r.program = std::move(program);
    return r;
}
