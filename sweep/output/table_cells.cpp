/*
 * Turns a finished report into text for output: single figures, the table's columns with their
 * cell functions, the legend lines, the note on a run cut short, and the facts of the run. Missing
 * figures arrive as empty optionals and become a dash, or an empty field for CSV, so that "not
 * measured" never reads as zero. table_columns returns functions rather than strings; the caller
 * applies them to one row at a time, and a second function on some columns explains the marks the
 * first one put in the cell. The legend and the notes walk the same rows again to count what the
 * marks stand for. The functions take the report by const reference, keep no state between calls
 * and print nothing, so their order does not matter.
 */
#include "output/table_cells.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "base/statistics.hpp"
#include "base/thresholds.hpp"
#include "base/warning_texts.hpp"

// The scale is applied before rounding, so a share of 0.034 with scale 100, one decimal and width
// 6 gives "   3.4". The width is a minimum: a longer figure is not cut and pushes the line out.
// The dash is right-aligned to the same width, which keeps columns straight where figures are
// missing.
std::string padded_figure(std::optional<double> v, int width, int decimals, double scale)
{
    if (!v)
        return text_format("%*s", width, "-");
    return text_format("%*.*f", width, decimals, *v * scale);
}

// Six significant digits, not six decimals: 0.12345678 gives 0.123457, and 1234567 gives
// 1.23457e+06. A missing value leaves the field empty rather than writing the dash of the text
// table.
std::string csv_number(std::optional<double> v)
{
    if (!v)
        return "";
    return text_format("%.6g", *v);
}

// Rounds to whole seconds before choosing the unit, so 59.6 becomes 60 and reads "1 min", never
// "60 s". A zero remainder is dropped, and from one hour on the seconds are too: 3725 gives "1 h 2
// min".
std::string format_seconds(double seconds)
{
    const long s = std::lround(seconds);
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min" + (s % 60 != 0 ? " " + std::to_string(s % 60) + " s" : "");
    return std::to_string(s / 3600) + " h" + (s % 3600 / 60 != 0 ? " " + std::to_string(s % 3600 / 60) + " min" : "");
}

// The unpadded counterpart of padded_figure, with the same scaling; for cells whose width is
// settled elsewhere or that get a suffix or brackets added.
std::string fixed_or_dash(std::optional<double> v, int decimals, double scale)
{
    if (!v)
        return "-";
    return text_format("%.*f", decimals, *v * scale);
}

// Gives the range only where placement_dominates is set; a spread that exists without that flag
// still shows as a dash. any_spread tests the same two conditions, so change them together.
// Another overload further down takes the whole sweep and builds a legend sentence.
std::string spread_text(const kernel_cell& c)
{
    if (!c.placement_dominates || !c.placement_spread)
        return "-";
    return text_format("%.2f-%.2f", c.placement_spread->low, c.placement_spread->high);
}

// The strings compared here are the values kept in a row's limit field; placements_text compares
// with "placements" as well. An unknown limit gives an empty text, not an error.
std::string limit_text(const std::string& limit)
{
    return limit == "placements" ? "its placements reached --max-placements"
           : limit == "budget"   ? "the time budget (--budget) was spent"
           : limit == "stopped"  ? "the sweep was stopped"
                                 : "";
}

std::string placements_text(const report& rep)
{
    const sweep_rows& r = rep.rows;
    // Rows without rounds are skipped below and count nowhere. The first measured row sets least,
    // because its starting value of 0 would otherwise win each std::min.
    size_t least = 0;
    size_t most = 0;
    size_t at_most = 0;
    size_t at_budget = 0;
    size_t measured = 0;
    for (const size_row& row : r.rows) {
        if (row.rounds == 0)
            continue;
        least = measured == 0 ? row.placements.size() : std::min(least, row.placements.size());
        most = std::max(most, row.placements.size());
        ++measured;
        // A measured size that did not reach the precision adds to exactly one of the two
        // counters, and one that reached it to neither. That keeps measured - at_most - at_budget
        // from wrapping below zero in unsigned arithmetic.
        at_most += !row.reached && row.limit == "placements" ? 1u : 0u;
        at_budget += !row.reached && row.limit != "placements" ? 1u : 0u;
    }
    std::string t = "placements: " + (least == most ? std::to_string(most) : std::to_string(least) + " to " + std::to_string(most)) +
                    " per size";
    // With no room for extra placements there was no precision to chase, so the sentence ends here
    // and the counts above go unused.
    if (rep.max_placements <= rep.placements)
        return t + " (--placements)";
    t += ", more while a penalty's interval reached beyond +-" + percent_text(r.precision) + " (--precision), up to " +
         std::to_string(rep.max_placements) + " (--max-placements)";
    if (rep.budget > 0)
        t += " and for " + format_seconds(rep.budget) + " (--budget)";
    // With 12 sizes measured, 2 held by --max-placements and 1 by the budget, this says 9 of the
    // 12 reached it, and the next step appends the 2 and the 1.
    t += ": " + std::to_string(measured - at_most - at_budget) + " of " + counted(measured, "size", "sizes") + " reached it";
    if (at_most + at_budget != 0)
        t += "; " + std::to_string(at_most) + " stopped at --max-placements, " + std::to_string(at_budget) +
             " at the budget (~)";
    return t;
}

std::string code_text(const report& rep)
{
    const sweep_rows& r = rep.rows;
    if (r.rows.empty())
        return "code: nothing measured";
    // The first row stands for the whole sweep: its copy count and its reason for a refusal are
    // the ones reported.
    const size_row& row = r.rows.front();
    if (row.code_copies <= 1)
        return "code: every placement ran the library's own kernels" +
               (row.code_refused.empty() ? std::string() : " (" + row.code_refused + ")");
    std::string offsets;
    for (const uint64_t o : code_offsets) {
        // At least three hex digits, so an offset of 64 reads 0x040. Only the offsets come from
        // code_offsets; the words below about ninths, thirds and 256 bytes are fixed text, to be
        // checked whenever that table changes.
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%03llx", static_cast<unsigned long long>(o));
        offsets += (offsets.empty() ? "" : ", ") + std::string(hex);
    }
    return "code: each placement ran the kernels from the next of " + std::to_string(row.code_copies) +
           " copies of their code in turn, the library's own functions first, then the same bytes at page offsets " +
           offsets + " (each kernel's in its own ninth of 128 bytes, every three in a row in different thirds; 256 bytes on "
           "where the library's function lies at one), so that an interval includes where the code lands";
}

// True when at least one cell of a placement spread column would hold something other than a dash.
// Kernel 0 is skipped, as penalties are ratios to it and it has none of its own.
bool any_spread(const sweep_rows& r)
{
    for (const size_row& row : r.rows)
        for (size_t k = 1; k < kernel_count; ++k)
            if (row.cells[k].placement_dominates && row.cells[k].placement_spread)
                return true;
    return false;
}

// Builds the columns in the order they are to appear: the size, each kernel's time, its bandwidth,
// the penalties, the optional parts, then the two speeds and the note. Each entry holds a group
// heading, a column heading, the cell function and, where a cell can carry marks, a function that
// explains them. The cell functions run after this one has returned, so they capture k by value; a
// reference to the loop variable would dangle.
std::vector<table_column> table_columns(bool explained, bool spreads)
{
    std::vector<table_column> c;
    c.push_back({"", "working set", [](const size_row& r) { return format_bytes(r.g.bytes()); }});
    c.push_back({"", "rows x cols",
                 [](const size_row& r) { return grid_text(r.g); }});
    c.push_back({"", "fits in", [](const size_row& r) { return r.fits_in; }});
    c.push_back({"", "placements",
                 [](const size_row& r) {
                     // A size that ended on 10 placements without reaching the precision shows
                     // "10~". The explaining function below uses the same conditions, so a ~ comes
                     // with its reason and a plain count with none.
                     return r.rounds == 0 ? std::string("-")
                                          : std::to_string(r.placements.size()) + (r.reached ? "" : "~");
                 },
                 [](const size_row& r) {
                     return r.reached || r.rounds == 0 ? std::string()
                                                       : "~ did not reach +-" + percent_text(r.precision) + ": " +
                                                             limit_text(r.limit);
                 }});
    for (size_t k = 0; k < kernel_count; ++k) {
        const std::string name = kernel_table[k].name;
        c.push_back({name, "ns/elem", [k](const size_row& r) { return fixed_or_dash(r.cells[k].median_ns, 3); }});
        c.push_back({name, "cv %", [k](const size_row& r) { return fixed_or_dash(r.cells[k].cv, 1, 100); }});
    }
    for (size_t k = 0; k < kernel_count; ++k) {
        const std::string name = kernel_table[k].name;
        c.push_back({name, "GB/s", [k](const size_row& r) { return fixed_or_dash(r.cells[k].gbps, 2); }});
        c.push_back({name, "limit %", [k](const size_row& r) {
                         const auto& s = r.cells[k].share;
                         // The percent sign is added only to a real figure, so a missing share is
                         // "-" and not "-%".
                         return s ? fixed_or_dash(s, 0, 100) + "%" : std::string("-");
                     }});
    }
    for (size_t k = 1; k < kernel_count; ++k) {
        const std::string name = std::string(kernel_table[k].name) + " / row_sums";
        c.push_back({name, "penalty", [k](const size_row& r) { return fixed_or_dash(r.cells[k].penalty, 2); }});
        c.push_back({name, "95% interval", [k](const size_row& r) {
                         const auto& i = r.cells[k].penalty_interval;
                         // The marks go with the figure they are about, as in the text table.
                         return (i ? "[" + fixed_or_dash(i->low, 2) + ", " + fixed_or_dash(i->high, 2) + "]"
                                   : std::string("-")) +
                                (r.cells[k].wide ? "~" : "") +
                                (r.cells[k].code_decides ? "c" : r.cells[k].placement_dominates ? "p" : "");
                     },
                     [k](const size_row& r) {
                         // Mirrors the cell's tests in the same order: ~ can stand with either
                         // letter, but c displaces p, even when both flags are set. A cell such as
                         // "[1.10, 1.42]~p" therefore gets two reasons joined by a semicolon. A
                         // new mark has to be added in both functions.
                         std::string why;
                         if (r.cells[k].wide)
                             why = "~ " + wide_rule_text(r.precision);
                         if (r.cells[k].code_decides)
                             why += (why.empty() ? "" : "; ") + std::string("c ") + code_rule_text() +
                                    ": where the code lands decides it";
                         else if (r.cells[k].placement_dominates)
                             why += (why.empty() ? "" : "; ") + std::string("p ") + placement_rule_text(r.precision) +
                                    ": placement decides it";
                         return why;
                     }});
        if (spreads)
            c.push_back({name, "placement spread", [k](const size_row& r) { return spread_text(r.cells[k]); }});
    }
    if (explained) { // the column walk's cost split into its parts, each with its interval
        c.push_back({"col_sums on 2 MiB pages", "huge pages", [](const size_row& r) {
                         return r.huge_share ? fixed_or_dash(r.huge_share, 0, 100) + "%" : std::string("-");
                     }});
        for (const part_info& info : part_table) {
            // A pointer to member picks the part out of each row's parts, so one function serves
            // every entry of part_table. It is copied out so that the function holds no reference
            // to info.
            const auto member = info.member;
            c.push_back({"col_sums parts, ns/elem", info.heading, [member](const size_row& r) {
                             const part& x = r.parts.*member;
                             return fixed_or_dash(x.ns, 3) +
                                    (x.ci ? " [" + fixed_or_dash(x.ci->low, 3) + ", " + fixed_or_dash(x.ci->high, 3) + "]"
                                          : std::string());
                         }});
        }
    }
    // Each ! on the column of the reference that ran slow.
    c.push_back({"machine", "speed",
                 [](const size_row& r) {
                     // The mark does not depend on the figure: a row flagged slow_alu keeps its !
                     // even if the speed itself is missing.
                     return (r.machine_speed ? fixed_or_dash(r.machine_speed, 0, 100) + "%" : std::string("-")) +
                            (r.slow_alu ? "!" : "");
                 },
                 [](const size_row& r) { return r.slow_alu ? "! measured on a slow machine: " + slow_alu_text() : ""; }});
    c.push_back({"memory", "speed",
                 [](const size_row& r) {
                     return (r.memory_speed ? fixed_or_dash(r.memory_speed, 0, 100) + "%" : std::string("-")) +
                            (r.slow_memory ? "!" : "");
                 },
                 [](const size_row& r) {
                     return r.slow_memory ? "! measured on a slow machine: " + slow_memory_text() : "";
                 }});
    c.push_back({"", "note", [](const size_row& r) { return r.failure.empty() ? "" : "not measured: " + r.failure; }});
    return c;
}

namespace {

// Where the spread comes from, over the sweep: how many placements the intervals rest on, the
// rounds' own spread on one placement, and the range of the placements' medians.
std::string spread_text(const sweep_rows& r, int asked_placements)
{
    std::vector<double> within;
    std::vector<double> between;
    size_t placements = 0;
    // Starts at the largest value so that any size with a penalty lowers it. If none has one, it
    // stays there, the test fewest < placements fails and the wording with a single count is used.
    size_t fewest = SIZE_MAX; // a run stopped early leaves some sizes on fewer placements
    for (const size_row& row : r.rows)
        for (size_t k = 1; k < kernel_count; ++k) {
            const kernel_cell& c = row.cells[k];
            placements = std::max(placements, c.placements);
            if (c.penalty)
                fewest = std::min(fewest, c.placements);
            if (c.within_cv)
                within.push_back(*c.within_cv);
            // Half the range relative to the penalty: medians from 1.1 to 1.3 around a penalty of
            // 1.2 give 0.2 / 2.4, about 8.3 %. The test for a positive penalty keeps the division
            // away from zero.
            if (c.placement_range && c.penalty && *c.penalty > 0)
                between.push_back((c.placement_range->high - c.placement_range->low) / (2 * *c.penalty));
        }
    if (placements < 2)
        return asked_placements > 1 ? "from the rounds on one placement of each size (stopped before a second)"
                                    : "from the rounds on one placement of each size (--placements 1)";
    const auto w = median(within);
    const auto b = median(between);
    // Three wordings: a range of counts when some size has fewer placements than the most,
    // otherwise "medians" from fewest_groups_for_t placements on, and "rounds" below that.
    const std::string how_many =
        fewest < placements
            ? "from " + std::to_string(fewest) + " to " + std::to_string(placements) +
                  " placements per size (fewer where the stop left a size short; below " +
                  std::to_string(fewest_groups_for_t) + ", their rounds' own interval)"
            : (placements >= fewest_groups_for_t ? "from the medians of " : "from the rounds of ") +
                  std::to_string(placements) + " placements per size";
    return how_many + ", spread over the sweep; " +
           "a penalty's rounds on one placement vary by " + (w ? text_format("%.1f %%", *w * 100) : std::string("-")) +
           ", its placements' medians by +-" + (b ? text_format("%.1f %%", *b * 100) : std::string("-")) +
           " (medians over the penalties)";
}

// What the interval rule did over the sweep: each kind it gave, with how many penalties got it.
std::string interval_rule_text(const sweep_rows& r)
{
    // Indexed by the value of interval_kind, so the array needs a slot for every enumerator; a
    // kind added there needs a larger array here and a place in the sentence. The three counts add
    // up to the number of penalties in the sweep.
    std::array<size_t, 3> kinds{};
    for (const size_row& row : r.rows)
        for (size_t k = 1; k < kernel_count; ++k)
            if (row.cells[k].penalty)
                ++kinds[static_cast<size_t>(row.cells[k].penalty_interval_kind)];
    const size_t t = kinds[static_cast<size_t>(interval_kind::groups)];
    const size_t rounds = kinds[static_cast<size_t>(interval_kind::rounds)];
    const size_t none = kinds[static_cast<size_t>(interval_kind::none)];
    return t_interval_rule_text() + " (" + counted(t, "penalty", "penalties") + "); " + rounds_interval_rule_text() +
           " (" + std::to_string(rounds) + "); " + no_interval_rule_text() + " (" + std::to_string(none) + ")";
}

} // namespace

std::vector<legend_line> legend_lines(const report& rep)
{
    const sweep_rows& r = rep.rows;
    // The denominator of the ~ line: penalties actually computed, not sizes times kernels, since a
    // size that failed may have none.
    size_t penalties = 0;
    for (const size_row& row : r.rows)
        for (size_t k = 1; k < kernel_count; ++k)
            penalties += row.cells[k].penalty ? 1u : 0u;
    // The number beside each text is the length of its lead-in: 9 for "marks: ~ ", 12 for
    // "placements: ", 15 for "interval rule: ". Two of those lead-ins are written in
    // placements_text and code_text, so rewording them there means changing the number here.
    return {
        {"marks: ~ " + std::to_string(r.wide_penalties) + " of " + counted(penalties, "penalty", "penalties") + ": " +
             wide_rule_text(r.precision) + (rep.max_placements > rep.placements ? " when the limits were reached" : ""),
         9},
        {"       p " + counted(r.placement_penalties, "penalty", "penalties") + ": " + placement_rule_text(r.precision) +
             ": the figure depends on where the matrix and the code land, a finding, not noise; its spread is " +
             spread_rule_text() + ", the interval in brackets the centre's",
         9},
        {"       c " + counted(r.code_penalties, "penalty", "penalties") + " (in place of p" +
             (r.code_sizes.empty() ? std::string() : ", at " + listed(r.code_sizes)) + "): " + code_rule_text() +
             ": where the code lands decides the figure more than the walk order does",
         9},
        {"       ! " + std::to_string(r.slow_sizes.size()) + " of " + counted(r.rows.size(), "size", "sizes") +
             ": on the column of the reference that ran slow, " + slow_alu_text() + ", or " + slow_memory_text() +
             " (!m on machine speed when the table has no room for memory speed); " + counted(r.retried_sizes, "size", "sizes") +
             " measured again after a slow machine",
         9},
        {placements_text(rep), 12},
        {code_text(rep), 6},
        {"intervals: " + spread_text(r, rep.placements), 11},
        {"interval rule: " + interval_rule_text(r), 15},
    };
}

std::string partial_text(const report& rep)
{
    const sweep_rows& r = rep.rows;
    if (!r.partial)
        return "";
    // The short sizes in groups of the same rounds and placements, in sweep order.
    struct group {
        size_t rounds;
        size_t placements;
        std::vector<const size_row*> rows;
    };
    // The groups hold pointers into the report's own rows, which stay put because the report is
    // const here and outlives this call.
    std::vector<group> groups;
    size_t short_sizes = 0;
    for (const size_row& row : r.rows) {
        if (!row.partial)
            continue;
        ++short_sizes;
        // Counts only placements on which a round was completed; a record with zero rounds may be
        // in the list when the run ended early.
        const size_t placed = static_cast<size_t>(std::count_if(row.placements.begin(), row.placements.end(),
                                                                [](const placement_record& p) { return p.rounds > 0; }));
        // Compares with the last group only, so equal counts that are separated by a different
        // short size form two groups, and sweep order is kept. Complete sizes were skipped above
        // and do not split a group.
        if (groups.empty() || groups.back().rounds != row.rounds || groups.back().placements != placed)
            groups.push_back({row.rounds, placed, {}});
        groups.back().rows.push_back(&row);
    }
    std::string text = std::to_string(r.rows.size()) + " of " + std::to_string(r.planned_sizes) + " sizes measured, " +
                       std::to_string(short_sizes) + " of them short of their " +
                       counted(static_cast<size_t>(rep.rounds), "round", "rounds");
    for (size_t i = 0; i < groups.size(); ++i) {
        const group& g = groups[i];
        // A group of one is named by its grid alone; a larger one gives its number of sizes with
        // the first and last grid.
        text += (i == 0 ? ": " : ", ") + counted(g.rounds, "round", "rounds") + " on " +
                counted(g.placements, "placement", "placements") + " at " +
                (g.rows.size() == 1 ? grid_text(g.rows.front()->g)
                                    : counted(g.rows.size(), "size", "sizes") + " (" + grid_text(g.rows.front()->g) +
                                          " to " + grid_text(g.rows.back()->g) + ")");
    }
    return text;
}

// Returns label and value pairs in display order. The date, the operating system's kernel, the
// compiler and the command line are dropped when empty, while a missing CPU model is spelled out,
// so callers should look facts up by label and not by position.
std::vector<std::pair<std::string, std::string>> run_facts(const report& rep)
{
    const machine& m = rep.facts;
    std::vector<std::pair<std::string, std::string>> f;
    if (!rep.date.empty())
        f.emplace_back("date", rep.date);
    f.emplace_back("CPU model", m.cpu_model.empty() ? "not named in /proc/cpuinfo" : m.cpu_model);
    f.emplace_back("CPU", std::to_string(m.cpu) + (m.pinned ? " (pinned)" : " (not pinned)"));
    if (!m.os_kernel.empty())
        f.emplace_back("kernel", m.os_kernel);
    if (!m.compiler.empty())
        f.emplace_back("compiler", m.compiler);
    f.emplace_back("kernel flags", m.kernel_flags);
    if (!rep.command_line.empty())
        f.emplace_back("command line", rep.command_line);
    for (const cache_level& c : m.caches)
        f.emplace_back(c.name() + " cache", format_bytes(c.bytes));
    f.emplace_back("rounds per size", std::to_string(rep.rounds));
    return f;
}
