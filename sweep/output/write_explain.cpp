/*
 * Writes two optional blocks of the text output, the explanation of the column walk's cost and the
 * hardware counters, each returned as a string that is empty when the sweep did not ask for it.
 * The explanation prints a key first, then a table of the parts, then notes on what was missing,
 * and ends with a second table that sets the walk against cache misses. Its tables are filled
 * column by column and handed to fitted_table with the report's width, while the counters table is
 * laid out here with fixed widths. In both, headings and cells are produced by separate loops that
 * have to agree in order and width.
 */
#include <array>
#include <cstdio>

#include "base/text_wrap.hpp"
#include "base/warning_texts.hpp"
#include "output/explain_writers.hpp"
#include "output/fitted_table.hpp"
#include "output/table_cells.hpp"

namespace {

// The column walk set against a miss: per size, what each element is, where its load is served
// from and at what latency, and how many of those loads the walk keeps in flight. Where it must
// fit, the rows x cols go first, then what each element is; the figures stay.
std::string against_a_miss(const report& rep)
{
    const size_t w = rep.width;
    std::string t = "\n" + wrapped("the column walk against a miss: each element of a column is a new line once a row is 64 "
                                   "bytes long, a new page once it is 4 KiB; a column's lines stay for the next columns "
                                   "while 64 bytes x the rows fit the first level, else in the level named; in flight = "
                                   "the latency of the level the matrix runs from (the ladder's) x the misses per element "
                                   "to it (1/16 where a nearer level holds a column's lines, else 1) / col_sums' ns per "
                                   "element: how many misses the walk keeps under way",
                                   w, 2);
    // The fourth value ranks what gives way when the width is short: the highest goes first, so
    // rows x cols (2) before the element's description (1), and 0 stays. The text near the end
    // names what was left out, and is empty for columns that stay.
    std::vector<fitted_column> cols = {
        {0, "working", "set", 0, false, {}, "", 10},
        {0, "rows x cols", "", 2, false, {}, "rows x cols", 13},
        {1, "each element", "", 1, false, {}, "what each element is", 0},
        {1, "latency", "ns", 0, true, {}, "", 10},
        {1, "misses", "per elem", 0, true, {}, "", 9},
        {1, "col_sums", "ns/elem", 0, true, {}, "", 11},
        {1, "in flight", "", 0, true, {}, "", 9},
    };
    for (const size_row& row : rep.rows.rows) {
        // c steps through cols in the order they were declared, so a column added or moved above
        // needs its push at the same place here.
        size_t c = 0;
        cols[c++].cells.push_back(format_bytes(row.g.bytes()));
        cols[c++].cells.push_back(grid_text(row.g));
        cols[c++].cells.push_back(row.col_element + (row.col_miss.empty() ? "" : ", " + row.col_miss));
        // The widths passed for the figures repeat the last value of their columns above (10, 9,
        // 11, 9); change both together.
        cols[c++].cells.push_back(padded_figure(row.level_ns, 10, 2));
        cols[c++].cells.push_back(padded_figure(row.misses_per_element, 9, 4));
        cols[c++].cells.push_back(padded_figure(row.cells[col_sums_index].median_ns, 11, 3));
        // Worked out before this point and only formatted here. By the key's formula, 80 ns of
        // latency x 0.0625 misses per element / 0.5 ns per element gives 10.0 misses in flight.
        cols[c++].cells.push_back(padded_figure(row.misses_in_flight, 9, 1));
    }
    return t + fitted_table(cols, w);
}

} // namespace

std::string write_explain_table(const report& rep)
{
    const sweep_rows& r = rep.rows;
    const machine& m = rep.facts;
    if (!r.explained)
        return "";
    const size_t w = rep.width;
    // Each part is a median of differences taken within a round, and medians do not add up
    // exactly, so the printed parts may miss the printed col_sums figure by a little.
    std::string t = "\n" + wrapped("why the column walk is slow (--explain): col_sums' ns per element in parts, each the "
                                   "median of the rounds' own differences [95 % interval]",
                                   w, 2);
    t += wrapped("  storage order = row_sums; pages = col_sums - col_sums on 2 MiB pages; sets = col_sums - col_sums on "
                 "rows 16 columns longer;", w, 2);
    // The last part is a remainder: with col_sums at 5 ns, storage order 1, pages 1.5 and sets
    // 0.5, the cache lines get 2. Whatever the other three do not catch therefore lands in it.
    t += wrapped("  cache lines = what is left (col_sums - the other three). The padded walk is per element of its own "
                 "wider matrix.", w, 2);
    // An empty huge_pages_off means that 2 MiB pages could be tried; otherwise it holds the
    // reason, given once here for the whole sweep.
    if (!m.huge_pages_off.empty())
        t += wrapped("  2 MiB pages: not measured: " + m.huge_pages_off + "; the page part and the rest show -", w, 4);
    else
        t += wrapped("  2 MiB pages: transparent huge pages '" + rep.huge_pages +
                         "'; huge% is the share of the block the kernel backed with them (/proc/self/smaps)",
                     w, 4);
    // Stands in for the loop below, which prints nothing when there are no marks.
    if (r.tlb_marks.empty())
        t += "  data TLBs: not named by cpuid\n";
    // The reach is the memory the entries can map at once: 1536 entries x 4 KiB = 6 MiB. beyond is
    // unset when no size of the sweep has a column walk that touches more pages than that.
    for (const tlb_mark& x : r.tlb_marks)
        t += wrapped("  " + x.name + ": " + std::to_string(x.entries) + " entries x 4 KiB = " + format_bytes(x.reach_bytes) +
                         " of reach; " +
                         (x.beyond ? "one column walk's pages exceed it from " + grid_text(*x.beyond) + " (" +
                                         format_bytes(x.beyond->bytes()) + ") on"
                                   : std::string("no column walk of this sweep exceeds it")),
                     w, 4);
    // The first walk is col_sums on the sweep's own matrix, 4 KiB pages and unpadded rows, as in
    // the table above. Where the table must fit, the walks go first, then the parts' intervals,
    // then the rows x cols; the parts themselves stay. Each part's heading takes two lines and
    // its figure no more room than it needs, so that at 120 columns the intervals stay beside
    // the rows x cols.
    std::vector<fitted_column> cols = {
        {0, "working", "set", 0, false, {}, "", 8},
        {0, "rows x cols", "", 1, false, {}, "", 11},
        {1, "col_sums on", "4 KiB pages", 3, true, {}, "col_sums' ns/elem", 11},
        {1, "2 MiB pages", "ns/elem", 3, true, {}, "the two variants' ns/elem and huge%", 8},
        {1, "", "huge%", 3, true, {}, "the two variants' ns/elem and huge%", 6},
        {1, "padded rows", "ns/elem", 3, true, {}, "the two variants' ns/elem and huge%", 11},
    };
    // "storage order" over two lines, "cache lines (rest)" as "lines (rest)": the key above names them.
    const std::array<std::pair<const char*, const char*>, part_count> headings = {
        {{"storage", "order"}, {"pages", ""}, {"sets", ""}, {"lines", "(rest)"}}};
    // Two columns per part follow the six fixed ones, so part p has its figure at index 6 + 2p and
    // its interval at 7 + 2p. headings is matched to part_table by position only, so reordering
    // the parts means reordering the headings.
    for (size_t p = 0; p < part_count; ++p) {
        // Rank 0 keeps the figure at any width, while its interval below has rank 2 and can be
        // dropped.
        cols.push_back({2, headings[p].first, headings[p].second, 0, true, {}, "", 6});
        cols.push_back({2, "ns/elem", "[95% interval]", 2, false, {}, "the parts' intervals", 0});
    }
    // tails gets an entry for every row, an empty one where nothing failed, so that it stays in
    // step with the table's rows. The other two lists hold only the sizes concerned and are
    // printed under the table.
    std::vector<std::string> tails;
    std::vector<std::string> padded_missing;
    std::vector<std::string> no_huge;
    for (const size_row& row : r.rows) {
        size_t c = 0;
        cols[c++].cells.push_back(format_bytes(row.g.bytes()));
        cols[c++].cells.push_back(grid_text(row.g));
        cols[c++].cells.push_back(padded_figure(row.cells[col_sums_index].median_ns, 11, 3));
        cols[c++].cells.push_back(padded_figure(row.variants[pages_variant].median_ns, 8, 3));
        // The share is a fraction scaled to percent: 0.97 becomes 97 right-aligned in 5
        // characters, and the sign fills the column's sixth.
        cols[c++].cells.push_back(padded_figure(row.huge_share, 5, 0, 100) + "%");
        cols[c++].cells.push_back(padded_figure(row.variants[sets_variant].median_ns, 11, 3));
        for (const part_info& info : part_table) {
            const part& p = row.parts.*info.member;
            cols[c++].cells.push_back(padded_figure(p.ns, 6, 3));
            // The brackets are written even without an interval, with a dash for each bound.
            // Bounds padded to 6 make the text 16 characters long, which keeps the rows aligned.
            cols[c++].cells.push_back("[" + padded_figure(p.ci ? std::optional(p.ci->low) : std::nullopt, 6, 3) + ", " +
                                      padded_figure(p.ci ? std::optional(p.ci->high) : std::nullopt, 6, 3) + "]");
        }
        tails.push_back(row.failure.empty() ? "" : "not measured: " + row.failure);
        // Only where huge pages were available in general: if they were off altogether, the key
        // has already given the reason and repeating it per size would add nothing.
        if (m.huge_pages_off.empty() && !row.variant_missing[pages_variant].empty())
            no_huge.push_back(grid_text(row.g) + " (" + row.variant_missing[pages_variant] + ")");
        if (!row.variant_missing[sets_variant].empty())
            padded_missing.push_back(wrapped("  padded walk not measured at " + grid_text(row.g) + ": " +
                                                 row.variant_missing[sets_variant], w, 4));
    }
    t += "\n" + fitted_table(cols, w, tails);
    for (const std::string& line : padded_missing)
        t += line;
    // These sizes are joined into one paragraph with their count, unlike the padded walks, which
    // get a line of their own each.
    if (!no_huge.empty()) {
        std::string said = text_format("2 MiB pages not measured at %zu sizes, their page part and rest show -:", no_huge.size());
        for (const std::string& s : no_huge)
            said += " " + s;
        t += wrapped(said, w, 2);
    }
    return t + against_a_miss(rep);
}

std::string write_counters_table(const report& rep)
{
    if (!rep.rows.counted)
        return "";
    const sweep_rows& r = rep.rows;
    struct column {
        std::string name;
        size_t kernel;  // index into cells, or kernel_count + variant
    };
    // The kernels first, then the variants, numbered on from kernel_count so that one index can
    // name a cell of either array.
    std::vector<column> columns;
    for (size_t k = 0; k < kernel_count; ++k)
        columns.push_back({kernel_table[k].name, k});
    if (r.explained)
        for (size_t v = 0; v < variant_count; ++v)
            columns.push_back({variant_table[v].name, kernel_count + v});
    // The return type is spelled out because a lambda would otherwise return the cell by value and
    // copy it on each lookup.
    const auto cell_of = [](const size_row& row, const column& c) -> const kernel_cell& {
        return c.kernel < kernel_count ? row.cells[c.kernel] : row.variants[c.kernel - kernel_count];
    };
    // Only the events that something counted have a column; the others are named in one line.
    std::vector<size_t> events;
    // An event is kept as soon as one cell of any size has a count for it; single gaps then show
    // as a dash in its column.
    for (size_t e = 0; e < counter_count; ++e) {
        bool any = false;
        for (const size_row& row : r.rows)
            for (const column& c : columns)
                any = any || cell_of(row, c).counts[e].has_value();
        if (any)
            events.push_back(e);
    }
    std::string refused;
    std::vector<std::pair<std::string, std::string>> each; // event, the kernel's reason
    // An entry reads as event, colon, reason, and is split at the first ": ". Without one the
    // whole text is taken as the event and the reason stays empty.
    for (const std::string& u : rep.notes.uncounted) {
        refused += (refused.empty() ? "" : "; ") + u;
        const size_t colon = u.find(": ");
        each.emplace_back(u.substr(0, colon), colon == std::string::npos ? "" : u.substr(colon + 2));
    }
    // With no event left there is no table to draw, only a line saying why. This return also keeps
    // events non-empty for the width computed below, which would wrap around at zero.
    if (events.empty()) {
        const std::string why = warning_text::uncounted(each, counter_count);
        // Cuts the shared warning text after its first ": ", since this line already has its own
        // lead-in.
        return "\n" + wrapped("hardware counters (--counters): " +
                                   (each.empty() ? std::string("nothing was counted (no complete round)")
                                                 : why.substr(why.find(": ") + 2)),
                               rep.width, 2);
    }
    std::string t = "\nhardware counters per element read (--counters): the median of the rounds, user space only, "
                    "counted around the same timed stretches\n";
    if (!refused.empty())
        t += "  not counted: " + refused + "\n";
    // Each event takes 9 characters, a space and 8 for the figure. The name row starts with \" |
    // \", one character longer than the \" |\" of the other rows, hence the minus one: for 2
    // events, 3 + 17 equals 2 + 18.
    const size_t width = 9 * events.size() - 1;
    t += text_format("\n%-10s %-13s", "working", "rows x cols");
    for (const column& c : columns)
        t += text_format(" | %-*s", static_cast<int>(width), c.name.c_str());
    t += text_format("\n%-10s %-13s", "set", "");
    for (size_t i = 0; i < columns.size(); ++i) {
        t += " |";
        // The labels are picked by the event's index and not by its place in events, so they must
        // stay in the order of counts.
        for (const size_t e : events)
            t += text_format(" %8s", std::array<const char*, counter_count>{"L1D", "LLC", "dTLB"}[e]);
    }
    t += "\n";
    for (const size_row& row : r.rows) {
        t += text_format("%-10s %-13s", format_bytes(row.g.bytes()).c_str(), grid_text(row.g).c_str());
        for (const column& c : columns) {
            t += " |";
            // Width 8 plus the space matches the headings; a different width here needs the 9
            // above changed as well.
            for (const size_t e : events)
                t += " " + padded_figure(cell_of(row, c).counts[e], 8, 4);
        }
        t += "\n";
    }
    return t;
}
