#include "results/report.hpp"

#include <utility>

#include "base/text.hpp"

namespace {

// ", the median of 2 measurements (28.90, 29.30 GB/s, at the start and the end of the sweep)":
// the streaming limit's spread; "" for one measurement.
std::string stream_spread(const machine& m)
{
    if (m.stream_samples.size() < 2)
        return "";
    std::string each;
    for (const double bps : m.stream_samples)
        each += (each.empty() ? "" : ", ") + text_format("%.2f", bps / 1e9);
    return text_format(", the median of %zu measurements (", m.stream_samples.size()) + each +
           " GB/s, at the start and the end of the sweep)";
}

} // namespace

std::string stream_limit_text(const machine& m)
{
    if (m.stream_bps <= 0)
        return "not measured (no block for it could be had)";
    return text_format("%.2f GB/s = %.3f ns per element (one core, -O3 sum)", m.stream_bps / 1e9, m.stream_ns()) +
           stream_spread(m);
}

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

report make_report(sweep_rows rows, machine facts, int rounds, int steps, std::string program, run_notes notes)
{
    report r;
    r.checked = validate(rows);
    r.rows = std::move(rows);
    r.stream_limit = stream_limit_text(facts);
    r.huge_pages = facts.huge_pages_off.empty() ? thp_mode_name(facts.thp) : "not measured: " + facts.huge_pages_off;
    r.facts = std::move(facts);
    r.notes = std::move(notes);
    r.rounds = rounds;
    r.steps = steps;
    r.program = std::move(program);
    return r;
}
