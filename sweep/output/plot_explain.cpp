#include "output/plot_explain.hpp"

#include <algorithm>
#include <sstream>

#include "base/text.hpp"

std::string explain_plot_path(const std::string& plot_target)
{
    const size_t dot = plot_target.rfind('.');
    const size_t slash = plot_target.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return plot_target + "-explain";
    return plot_target.substr(0, dot) + "-explain" + plot_target.substr(dot);
}

namespace {

// The parts from the bottom of a bar up.
std::vector<const part_info*> layers()
{
    std::vector<const part_info*> l;
    for (const part_info& info : part_table)
        l.push_back(&info);
    std::sort(l.begin(), l.end(), [](const part_info* a, const part_info* b) { return a->stack < b->stack; });
    return l;
}

// Lines as one double-quoted gnuplot string, a line each: its own quotes and backslashes escaped,
// control characters left out.
std::string gnuplot_lines(const std::vector<std::string>& lines)
{
    std::string quoted = "\"";
    for (size_t i = 0; i < lines.size(); ++i) {
        for (const char c : lines[i]) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            if (static_cast<unsigned char>(c) >= 0x20)
                quoted += c;
        }
        quoted += i + 1 < lines.size() ? "\\n" : "";
    }
    return quoted + "\"";
}

} // namespace

std::string explain_plot_script(plot_format format, const std::string& title, const sweep_rows& rows,
                                const std::vector<cache_level>& caches, double box_doublings)
{
    std::ostringstream s;
    s << gnuplot_preamble(format, title)
      << "set logscale x 2\n"
      << "set ylabel 'col_sums ns per element: parts stacked (medians of the rounds'' differences)' noenhanced\n"
      << "set grid ytics\nset style fill solid 0.85 border -1\n";
    const bool text = format == plot_format::text;
    // The key in a box of its own at the foot of the picture, clear of the x axis's label: a key
    // "below" is laid out by gnuplot's own guess of the font and meets the label.
    if (text)
        s << "set key below nobox noenhanced\n";
    else
        s << "set key at screen 0.5, screen 0.015 center bottom horizontal maxrows 3 box noenhanced\n"
             "set bmargin at screen 0.17\n";
    const std::vector<size_row>& r = rows.rows;
    // Each part is a box at each size: those above zero stacked up from the axis in the layers'
    // order, those below zero stacked down from it, so that the stack above less the stack below
    // is what the parts add up to (the measured cost, within the medians' own spread). Each layer
    // is its own block of data, holding only the sizes where its part was measured.
    const std::vector<const part_info*> stack = layers();
    bool below_zero = false;
    std::vector<std::string> blocks(stack.size());
    for (const size_row& row : r) {
        double up = 0;
        double down = 0;
        for (size_t i = 0; i < stack.size(); ++i) {
            const std::optional<double> ns = (row.parts.*stack[i]->member).ns;
            if (!ns)
                continue;
            const double from = *ns >= 0 ? up : down;
            const double to = from + *ns;
            (*ns >= 0 ? up : down) = to;
            below_zero = below_zero || *ns < 0;
            std::ostringstream line;
            line << row.g.bytes() << ' ' << gnuplot_datum(std::min(from, to)) << ' ' << gnuplot_datum(std::max(from, to))
                 << '\n';
            blocks[i] += line.str();
        }
    }
    s << "set yrange [" << (below_zero ? "*" : "0") << ":*]\n";
    // The marks' names stand above the frame, short and on end, so that none is drawn over a bar
    // or another name; what each TLB's reach is goes under the x axis. A text chart, which cannot
    // turn text on end, names the marks under the axis only.
    s << gnuplot_size_tics(r);
    if (!text) // the title, with what each TLB's reach is, above the marks' names
        s << "set tmargin " << 9 + rows.tlb_marks.size() + (below_zero ? 1 : 0) << "\nset title offset 0,6\n";
    std::vector<std::string> under; // the title's lines: the heading, then the result
    for (size_t from = 0; from <= title.size();) {
        const size_t end = std::min(title.find('\n', from), title.size());
        under.push_back(title.substr(from, end - from));
        from = end + 1;
    }
    const char* below_said = "a part below zero hangs below the axis: the parts above it less those below add up to the cost";
    if (below_zero)
        under.push_back(below_said);
    std::string named;
    const auto within = [&](uint64_t bytes) { return within_sweep(rows, bytes); };
    for (const cache_level& c : caches) {
        if (!within(c.bytes))
            continue;
        s << "set arrow from " << c.bytes << ", graph " << (text ? 0.04 : 0) << " to " << c.bytes << ", graph "
          << (text ? 0.96 : 1) << " nohead dashtype 2 linecolor rgb 'gray50' front\n";
        if (!text)
            s << "set label " << gnuplot_quote(c.name() + " " + format_bytes(c.bytes)) << " at " << c.bytes
              << ", graph 1.02 rotate by 90 left textcolor rgb 'gray30' noenhanced\n";
        named += (named.empty() ? "" : ", ") + c.name() + " " + format_bytes(c.bytes);
    }
    for (const tlb_mark& t : rows.tlb_marks) {
        if (!t.beyond || !within(t.beyond->bytes()))
            continue;
        const uint64_t at = t.beyond->bytes();
        s << "set arrow from " << at << ", graph " << (text ? 0.04 : 0) << " to " << at << ", graph " << (text ? 0.96 : 1)
          << " nohead dashtype 3 linewidth 2 linecolor rgb '#8172b3' front\n";
        if (!text)
            s << "set label " << gnuplot_quote(t.name + " reach") << " at " << at
              << ", graph 1.02 rotate by 90 left textcolor rgb '#5a4a9a' noenhanced\n";
        under.push_back(t.name + ": " + std::to_string(t.entries) + " x 4 KiB = " + format_bytes(t.reach_bytes) +
                        " of reach; a column walk's pages exceed it from " + grid_text(*t.beyond));
    }
    // A text chart has no room for the title's lines: the marks and what a part below zero means
    // go in its x label, a line each.
    std::vector<std::string> xlabel = {"working set (matrix bytes)" + (text && !named.empty() ? "; " + named : "")};
    if (text && below_zero)
        xlabel.push_back(below_said);
    s << "set xlabel " << gnuplot_lines(xlabel) << " noenhanced\n";
    if (!text)
        s << "set title " << gnuplot_lines(under) << " noenhanced\n";
    for (size_t i = 0; i < stack.size(); ++i)
        if (!blocks[i].empty())
            s << "$part" << i << " << EOD\n" << blocks[i] << "EOD\n";
    // Columns: bytes; col_sums median, min, max.
    s << "$measured << EOD\n";
    for (const size_row& row : r) {
        const kernel_cell& col = row.cells[col_sums_index];
        s << row.g.bytes() << ' ' << gnuplot_datum(col.median_ns) << ' ' << gnuplot_datum(col.min_ns) << ' '
          << gnuplot_datum(col.max_ns) << '\n';
    }
    s << "EOD\n";
    s << "lo(x) = x * 2**(-" << box_doublings / 2 << ")\nhi(x) = x * 2**(" << box_doublings / 2 << ")\n";
    if (below_zero) // the axis the parts below zero hang from
        s << "set xzeroaxis linetype -1 linewidth 1\n";
    std::vector<std::string> series;
    for (size_t i = 0; i < stack.size(); ++i) {
        if (blocks[i].empty())
            continue;
        std::ostringstream e;
        e << "$part" << i << " using 1:(($2 + $3) / 2):(lo($1)):(hi($1)):2:3 with boxxyerror linecolor rgb '"
          << stack[i]->colour << "' title " << gnuplot_quote(stack[i]->plot_title);
        series.push_back(e.str());
    }
    if (std::any_of(r.begin(), r.end(), [](const size_row& row) { return row.cells[col_sums_index].median_ns.has_value(); })) {
        std::ostringstream e;
        e << "$measured using 1:2"
          << (format == plot_format::text ? " with linespoints" : ":3:4 with yerrorlines")
          << " pointtype 7 pointsize 0.5 linewidth 1.5 linecolor rgb 'black' "
             "title 'col_sums measured (median, bars: fastest to slowest round)'";
        series.push_back(e.str());
    }
    s << "plot ";
    for (size_t i = 0; i < series.size(); ++i)
        s << (i == 0 ? "" : ", ") << series[i];
    s << "\n";
    if (!text)
        s << "unset output\n";
    return s.str();
}

std::string explain_headline(const sweep_rows& rows)
{
    // The largest size whose every part was measured.
    const size_row* at = nullptr;
    for (const size_row& row : rows.rows) {
        bool whole = row.cells[col_sums_index].median_ns.has_value();
        for (const part_info& info : part_table)
            whole = whole && (row.parts.*info.member).ns.has_value();
        if (whole)
            at = &row;
    }
    if (at == nullptr)
        return "";
    std::vector<const part_info*> order;
    for (const part_info& info : part_table)
        order.push_back(&info);
    std::stable_sort(order.begin(), order.end(), [&](const part_info* a, const part_info* b) {
        return *(at->parts.*a->member).ns > *(at->parts.*b->member).ns;
    });
    const double whole = *at->cells[col_sums_index].median_ns;
    const auto said = [&](const part_info* p) {
        const double ns = *(at->parts.*p->member).ns;
        const std::string name = p->heading;
        return name.substr(0, name.find(" (")) + " (" + text_format("%.2f", ns) + " ns" +
               (whole > 0 ? text_format(", %.0f %%", 100 * ns / whole) : std::string()) + ")";
    };
    return "result: at " + grid_text(at->g) + " (" + format_bytes(at->g.bytes()) + ") col_sums takes " +
           text_format("%.2f", whole) + " ns per element, most of it " + said(order[0]) + ", then " + said(order[1]);
}

std::string explain_chart_script(plot_format format, const report& rep)
{
    // The picture's own result under the title, as the sweep's picture has its own.
    std::string title = "gridtally-sweep --explain: why col_sums is slow, CPU " + std::to_string(rep.facts.cpu);
    if (const std::string h = explain_headline(rep.rows); !h.empty())
        title += "\n" + h;
    return explain_plot_script(format, title, rep.rows, rep.facts.caches, 0.8 / rep.steps);
}
