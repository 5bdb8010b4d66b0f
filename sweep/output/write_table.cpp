#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "base/statistics.hpp"

#include "base/text_wrap.hpp"
#include "base/thresholds.hpp"
#include "output/explain_writers.hpp"
#include "output/fitted_table.hpp"
#include "output/table_cells.hpp"
#include "output/writers.hpp"

namespace {

// One column of the text table. The columns of one section stand between the same bars, and a
// group's title spans its columns. Where the table has to fit a width, the columns of the highest
// drop rank go first, rank by rank; rank 0 always stays.
struct text_column {
    int section;
    std::string top;    // the group's title, or the column's first heading line
    std::string bottom; // the column's own heading
    bool grouped;       // top spans the run of columns with the same top
    size_t width;
    int drop;
    bool right; // figures are right-aligned, words left
    std::function<std::string(const size_row&)> cell;
};

// The widest penalty or interval bound as "%.2f" writes it, at least 4 ("1.23").
int penalty_digits(const sweep_rows& r)
{
    size_t w = 4;
    for (const size_row& row : r.rows)
        for (size_t k = 1; k < kernel_count; ++k) {
            const kernel_cell& c = row.cells[k];
            for (const std::optional<double> v : {c.penalty, c.penalty_interval ? std::optional(c.penalty_interval->low) : std::nullopt,
                                                  c.penalty_interval ? std::optional(c.penalty_interval->high) : std::nullopt})
                if (v)
                    w = std::max(w, text_format("%.2f", *v).size());
        }
    return static_cast<int>(w);
}

// The widest p penalty's spread cell, at least as wide as the heading's "spread"; 0 where no
// penalty has one (any_spread).
size_t spread_width(const sweep_rows& r)
{
    if (!any_spread(r))
        return 0;
    size_t w = 0;
    for (const size_row& row : r.rows)
        for (size_t k = 1; k < kernel_count; ++k)
            if (row.cells[k].placement_dominates && row.cells[k].placement_spread)
                w = std::max(w, spread_text(row.cells[k]).size());
    return w == 0 ? 0 : std::max<size_t>(w, 6);
}

// The drop ranks, in the order the columns go when the table must fit: each kernel's share of
// the streaming limit, then its GB/s, its cv, the memory reference's speed, the placements each
// size took (a ~ there when it did not reach the precision, as on its penalties), the matrix's
// shape, the column walks' ns/elem (the penalties say how they stand to row_sums), where the
// working set fits, and last the p penalties' placement spreads (the legend then says where
// they are).
enum drop_rank {
    keep = 0,
    spread_rank,
    fits_rank,
    walk_ns_rank,
    shape_rank,
    placements_rank,
    memory_rank,
    cv_rank,
    gbps_rank,
    limit_rank
};

// The columns, with those of a rank above last to be left out: a slow memory reference, whose own
// column then goes, is marked !m on the machine speed.
std::vector<text_column> text_columns(const sweep_rows& r, int last = limit_rank)
{
    std::vector<text_column> c;
    c.push_back({0, "working", "set", false, 8, keep, false, [](const size_row& row) { return format_bytes(row.g.bytes()); }});
    c.push_back({0, "rows x cols", "", false, 13, shape_rank, false, [](const size_row& row) { return grid_text(row.g); }});
    c.push_back({0, "fits", "in", false, 6, fits_rank, false, [](const size_row& row) { return row.fits_in; }});
    c.push_back({0, "place-", "ments", false, 6, placements_rank, true, [](const size_row& row) {
                     return row.rounds == 0 ? std::string("-")
                                            : std::to_string(row.placements.size()) + (row.reached ? " " : "~");
                 }});
    for (size_t k = 0; k < kernel_count; ++k) {
        const std::string name = kernel_table[k].name;
        c.push_back({1, name, "ns/elem", true, 7, k == 0 ? keep : walk_ns_rank, true,
                     [k](const size_row& row) { return padded_figure(row.cells[k].median_ns, 7, 3); }});
        c.push_back({1, name, "cv%", true, 5, cv_rank, true,
                     [k](const size_row& row) { return padded_figure(row.cells[k].cv, 5, 1, 100); }});
    }
    for (size_t k = 0; k < kernel_count; ++k) {
        const std::string name = kernel_table[k].name;
        c.push_back({2, name, "GB/s", true, 6, gbps_rank, true,
                     [k](const size_row& row) { return padded_figure(row.cells[k].gbps, 6, 2); }});
        c.push_back({2, name, "limit%", true, 6, limit_rank, true, [k](const size_row& row) {
                         const auto& s = row.cells[k].share;
                         return s ? padded_figure(s, 3, 0, 100) + "%" : std::string("-");
                     }});
    }
    const int d = penalty_digits(r);
    const size_t sw = spread_width(r);
    for (size_t k = 1; k < kernel_count; ++k) {
        const std::string name = std::string(kernel_table[k].name) + "/row_sums";
        c.push_back({3, name, "penalty [95%]", true, static_cast<size_t>(3 * d + 7), keep, true, [k, d](const size_row& row) {
                         const kernel_cell& x = row.cells[k];
                         const auto& i = x.penalty_interval;
                         // The marks close up on the bracket, two columns whichever stand.
                         std::string marks = std::string(x.wide ? "~" : "") +
                                             (x.code_decides ? "c" : x.placement_dominates ? "p" : "");
                         marks.resize(2, ' ');
                         return padded_figure(x.penalty, d, 2) + " [" +
                                padded_figure(i ? std::optional(i->low) : std::nullopt, d, 2) + ", " +
                                padded_figure(i ? std::optional(i->high) : std::nullopt, d, 2) + "]" + marks;
                     }});
        if (sw != 0)
            c.push_back({3, name, "spread", true, sw, spread_rank, true,
                         [k](const size_row& row) { return spread_text(row.cells[k]); }});
    }
    // Each ! on the column of the reference that ran slow; the column as wide as its widest cell
    // ("  85%!!m" where both ran slow and memory speed is left out).
    const bool memory_shown = last >= memory_rank;
    const auto speed = [memory_shown](const size_row& row) {
        return (row.machine_speed ? padded_figure(row.machine_speed, 4, 0, 100) + "%" : std::string("    -")) +
               (row.slow_alu ? "!" : "") + (row.slow_memory && !memory_shown ? "!m" : "");
    };
    size_t speed_width = 5;
    for (const size_row& row : r.rows)
        speed_width = std::max(speed_width, speed(row).size());
    c.push_back({4, "machine", "speed", false, speed_width, keep, false, speed});
    c.push_back({4, "memory", "speed", false, 5, memory_rank, false, [](const size_row& row) {
                     return (row.memory_speed ? padded_figure(row.memory_speed, 4, 0, 100) + "%" : std::string("    -")) +
                            (row.slow_memory ? "!" : "");
                 }});
    return c;
}

// The column's cell padded to its width.
std::string fitted(const text_column& c, const std::string& text)
{
    if (text.size() >= c.width)
        return text;
    const std::string pad(c.width - text.size(), ' ');
    return c.right ? pad + text : text + pad;
}

// The width of the table's lines with these columns.
size_t line_width(const std::vector<text_column>& cols)
{
    size_t w = 0;
    for (size_t i = 0; i < cols.size(); ++i)
        w += (i == 0 ? 0 : cols[i].section != cols[i - 1].section ? 3 : 1) + cols[i].width;
    return w;
}

// Each group's title fits over its columns: the last of them widens to hold it.
void widen_for_titles(std::vector<text_column>& cols)
{
    for (size_t i = 0; i < cols.size();) {
        size_t j = i + 1;
        if (cols[i].grouped)
            while (j < cols.size() && cols[j].grouped && cols[j].top == cols[i].top && cols[j].section == cols[i].section)
                ++j;
        size_t span = 0;
        for (size_t x = i; x < j; ++x)
            span += cols[x].width + (x == i ? 0 : 1);
        const size_t need = std::max(cols[i].top.size(), j == i + 1 ? cols[i].bottom.size() : 0);
        if (need > span)
            cols[j - 1].width += need - span;
        i = j;
    }
}

std::string trimmed(std::string line)
{
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + "\n";
}

// The columns left after every rank above `last` was dropped, each group's title fitted.
std::vector<text_column> kept_columns(const sweep_rows& r, int last)
{
    std::vector<text_column> cols;
    for (text_column& c : text_columns(r, last))
        if (c.drop <= last)
            cols.push_back(std::move(c));
    widen_for_titles(cols);
    return cols;
}

// The rows under their two heading lines, with the columns that fit in width (0: every column),
// then the headline and a line naming what was left out.
std::string table_body(const sweep_rows& r, const std::string& headline, size_t width)
{
    int last = limit_rank;
    std::vector<text_column> cols = kept_columns(r, last);
    while (width != 0 && last > keep && line_width(cols) > width)
        cols = kept_columns(r, --last);
    std::vector<std::string> left_out;
    for (int rank = limit_rank; rank > last; --rank)
        for (const text_column& c : text_columns(r))
            if (c.drop == rank) {
                const std::string name = c.drop == walk_ns_rank      ? "col_sums' and opt_col_sums' ns/elem"
                                         : c.drop == placements_rank ? "placements"
                                         : c.drop == spread_rank     ? "the p penalties' spreads"
                                         : c.grouped                 ? c.bottom
                                                                    : c.top + (c.bottom.empty() ? "" : " " + c.bottom);
                if (std::find(left_out.begin(), left_out.end(), name) == left_out.end())
                    left_out.push_back(name);
            }
    std::string top;
    std::string bottom;
    for (size_t i = 0; i < cols.size(); ++i) {
        const bool new_section = i != 0 && cols[i].section != cols[i - 1].section;
        const std::string sep = i == 0 ? "" : new_section ? " | " : " ";
        const bool continues = cols[i].grouped && i != 0 && !new_section && cols[i - 1].grouped && cols[i - 1].top == cols[i].top;
        bottom += sep + fitted(text_column{0, "", "", false, cols[i].width, keep, cols[i].right, nullptr}, cols[i].bottom);
        if (!continues) { // a figure's own title stands over its right edge, a group's at its left
            const bool alone = cols[i].right && (i + 1 == cols.size() || cols[i + 1].top != cols[i].top);
            top.resize(bottom.size() - cols[i].width - sep.size(), ' ');
            top += (new_section ? " | " : i == 0 ? "" : " ") +
                   (alone ? std::string(cols[i].width - std::min(cols[i].width, cols[i].top.size()), ' ') : "") + cols[i].top;
        }
    }
    std::string t = trimmed(top) + trimmed(bottom);
    for (const size_row& row : r.rows) {
        std::string line;
        for (size_t i = 0; i < cols.size(); ++i)
            line += (i == 0 ? "" : cols[i].section != cols[i - 1].section ? " | " : " ") + fitted(cols[i], cols[i].cell(row));
        if (!row.failure.empty()) {
            const std::string why = "not measured: " + row.failure;
            line = width != 0 && line.size() + 2 + why.size() > width ? trimmed(line) + "  " + why : line + "  " + why;
        }
        t += trimmed(line);
    }
    if (!headline.empty()) // the result, where the eye leaves the rows
        t += wrapped(headline, width, 8);
    t += left_out_line(left_out, width);
    return t;
}

} // namespace

std::string write_table(const report& rep)
{
    const sweep_rows& r = rep.rows;
    const machine& m = rep.facts;
    const size_t w = rep.width;
    std::string t;
    const std::string lo = r.rows.empty() ? "-" : format_bytes(r.rows.front().g.bytes());
    const std::string hi = r.rows.empty() ? "-" : format_bytes(r.rows.back().g.bytes());
    size_t least = 0;
    size_t most = 0;
    for (const size_row& row : r.rows) {
        least = least == 0 ? row.rounds : std::min(least, row.rounds);
        most = std::max(most, row.rounds);
    }
    const std::string rounds = least != 0 && least != most ? std::to_string(least) + " to " + std::to_string(most) + " rounds"
                                                          : counted(static_cast<size_t>(rep.rounds), "round", "rounds");
    std::string head = text_format("gridtally-sweep: %s, %s to %s, %s of the three kernels%s; CPU %d%s",
                                   counted(r.rows.size(), "size", "sizes").c_str(), lo.c_str(), hi.c_str(),
                                   rounds.c_str(),
                                   r.explained ? " and the two column-walk variants" : "", m.cpu,
                                   m.pinned ? "" : " (not pinned)");
    for (const cache_level& c : m.caches)
        head += ", " + c.name() + " " + format_bytes(c.bytes);
    t += wrapped(head, w, 2);
    t += wrapped("streaming read limit: " + rep.stream_limit, w, 2);
    if (!rep.latency.edges.empty())
        t += wrapped(rep.latency.edges, w, 2);
    if (r.partial)
        t += wrapped("interrupted: " + partial_text(rep), w, 2);
    t += "\n";
    t += table_body(r, rep.result.sentence, w);
    t += "\n";
    for (const legend_line& l : legend_lines(rep))
        t += wrapped(l.text, w, l.indent);
    if (!rep.latency.heading.empty()) {
        t += "\n" + wrapped(rep.latency.heading + ":", w, 2);
        // In columns, so that no entry breaks across lines.
        size_t cell = 0;
        for (const std::string& e : rep.latency.entries)
            cell = std::max(cell, e.size() + 3);
        const size_t across = w == 0 ? 6 : std::max<size_t>(1, (w - 2) / std::max<size_t>(cell, 1));
        for (size_t i = 0; i < rep.latency.entries.size(); ++i) {
            const std::string& e = rep.latency.entries[i];
            const bool last = (i + 1) % across == 0 || i + 1 == rep.latency.entries.size();
            t += (i % across == 0 ? "  " : "") + e + (last ? "\n" : std::string(cell - e.size(), ' '));
        }
    }
    // The warnings once more where the eye ends up, however far the rows scrolled them away.
    for (const std::string& warning : rep.notes.warnings)
        t += wrapped("warning: " + warning, w, 9);
    return t + write_explain_table(rep) + write_counters_table(rep) + rep.checked.line;
}
