/*
 * Builds the report of a sweep, wording its results once as text. The rows are checked against
 * their recorded failures and condensed into a headline, while the machine's facts give the
 * streaming limit, the page mode and the latency ladder's description. Rows, facts and notes are
 * then owned by the report, so the order of reading and moving them matters.
 */
#include "results/report.hpp"

#include <utility>

#include "base/sizes.hpp"
#include "base/text.hpp"

namespace {

// ", the best of 2 measurements (28.90, 29.30 GB/s, at the start and the end of the sweep)":
// the streaming limit's spread; "" for one measurement.
std::string stream_spread(const machine& m)
{
    if (m.stream_samples.size() < 2)
        return "";
    std::string each;
    for (const double bps : m.stream_samples)
        each += (each.empty() ? "" : ", ") + text_format("%.2f", bps / 1e9);
    return text_format(", the best of %zu measurements (", m.stream_samples.size()) + each +
           " GB/s, at the start and the end of the sweep)";
}

} // namespace

// The loads the streaming read limit used ("AVX-512 64-byte loads"), and its figure with 8-byte
// scalar loads ("; with 8-byte scalar loads 22.50 GB/s", or "" if not measured).
std::string stream_loads(const machine& m)
{
    if (m.stream_width.empty())
        return "-O3 sum";
    return m.stream_width + text_format(" %u-byte loads", m.stream_width_bytes);
}

std::string stream_scalar(const machine& m)
{
    return m.stream_scalar_bps > 0 ? text_format("; with 8-byte scalar loads %.2f GB/s", m.stream_scalar_bps / 1e9) : "";
}

std::string stream_limit_text(const machine& m)
{
    if (m.stream_bps <= 0)
        return "not measured (no block for it could be had)";
    // Rates are held in bytes per second and shown in units of 1e9, so 28.9e9 prints as 28.90
    // GB/s.
    return text_format("%.2f GB/s = %.3f ns per element (one core, %s)", m.stream_bps / 1e9, m.stream_ns(),
                       stream_loads(m).c_str()) +
           stream_spread(m) + stream_scalar(m);
}
validation validate(const sweep_rows& r)
{
    validation v;
    size_t wrong = 0;
    size_t unmeasured = 0;
    for (const size_row& row : r.rows) {
        if (row.failure.empty())
            continue;
        // Rounds tell the two kinds of failure apart: a size that ran but failed had wrong sums,
        // while one with no rounds was never measured.
        const bool measured = row.rounds > 0;
        v.failures.push_back((measured ? "validation failed: " : "not measured: ") + row.failure);
        ++(measured ? wrong : unmeasured);
    }
    // One failure of either kind decides the line, before completeness is looked at.
    if (wrong + unmeasured != 0) {
        v.line = "validation: FAILED:";
        if (wrong != 0)
            v.line += " wrong sums at " + counted(wrong, "size", "sizes");
        // The comma is needed only after a first clause: "wrong sums at 2 sizes, 1 size could not
        // be measured".
        if (unmeasured != 0)
            v.line += std::string(wrong != 0 ? "," : "") + " " + counted(unmeasured, "size", "sizes") + " could not be measured";
        v.line += " (see the messages on standard error)\n";
    } else if (r.rows.size() == r.planned_sizes && !r.partial) {
        // Claimed only when nothing failed, the row count equals the plan and the sweep is not
        // marked partial.
        v.line = "validation: every sum of every kernel at every size matches its closed form\n";
    } else {
        // Nothing failed here, but the sweep stopped short, so the line gives both counts and
        // vouches only for the sizes measured. With no rows at all it still reads as a match, of 0
        // sizes.
        v.line = "validation: every sum of the " + std::to_string(r.rows.size()) + " sizes measured (of " +
                 std::to_string(r.planned_sizes) + ") matches its closed form\n";
    }
    return v;
}

namespace {

std::string ns_text(double ns)
{
    // Keeps about three significant digits: 4.567 gives 4.57, 45.67 gives 45.7 and 456.7 gives
    // 457. The choice is made before rounding, so 9.999 prints as 10.00.
    return text_format(ns < 10 ? "%.2f" : ns < 100 ? "%.1f" : "%.0f", ns);
}

} // namespace

latency_text describe_ladder(const latency_ladder& ladder)
{
    latency_text t;
    if (ladder.points.empty())
        return t;
    const std::string pages = ladder.huge ? "2 MiB pages" : "4 KiB pages";
    // A ladder can have points but no edges; the edges text then stays empty while the heading and
    // entries are still formed.
    if (!ladder.edges.empty()) {
        t.edges = "cache edges measured by a dependent load chase (" + pages +
                  (ladder.huge ? ", so that no page walk steps" : ", TLB misses included") + "): ";
        for (const cache_edge& e : ladder.edges) {
            t.edges += e.name + " " + ns_text(e.ns) + " ns ";
            // A measured size of 0 stands for a level after which no step was found, so no size is
            // printed for it.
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
    // The bar announces the second figure of each entry; when huge pages were unavailable, the
    // reason takes its place.
    t.heading += ladder.huge_off.empty() ? " | the median on 2 MiB pages" : "; no 2 MiB pages: " + ladder.huge_off;
    t.heading += text_format(" (%.1f s)", ladder.seconds);
    for (const ladder_point& p : ladder.points) {
        std::string e = format_bytes(p.bytes) + ": " + ns_text(p.median_ns);
        // A single placement has no spread, so the range is left out. In full an entry reads like
        // "32 KiB: 1.25 (1.20-1.31) | 1.22".
        if (p.ns.size() > 1)
            e += " (" + ns_text(p.min_ns) + "-" + ns_text(p.max_ns) + ")";
        if (p.huge_median_ns)
            e += " | " + ns_text(*p.huge_median_ns);
        t.entries.push_back(e);
    }
    return t;
}

report make_report(sweep_rows rows, machine facts, int rounds, int steps, std::string program, run_notes notes)
{
    report r;
    // The check and the headline read the rows, so both must come before the move below empties
    // them.
    r.checked = validate(rows);
    r.result = make_headline(rows);
    r.rows = std::move(rows);
    r.stream_limit = stream_limit_text(facts);
    r.huge_pages = facts.huge_pages_off.empty() ? thp_mode_name(facts.thp) : "not measured: " + facts.huge_pages_off;
    // The two texts above read facts and must be formed before this move; the ladder is described
    // afterwards from the report's own copy.
    r.facts = std::move(facts);
    r.notes = std::move(notes);
    r.latency = describe_ladder(r.facts.ladder);
    r.rounds = rounds;
    r.steps = steps;
    r.program = std::move(program);
    return r;
}
