#include "output/plot_explain.hpp"

#include <algorithm>
#include <sstream>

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

// A layer's column in the data: the size's bytes first, then the parts from the bottom up.
int data_column(const part_info& info)
{
    return 2 + info.stack;
}

} // namespace

std::string explain_plot_script(plot_format format, const std::string& title, const sweep_rows& rows,
                                const std::vector<cache_level>& caches, double box_doublings)
{
    std::ostringstream s;
    s << gnuplot_preamble(format, title)
      << "set logscale x 2\nset yrange [0:*]\n"

      << "set ylabel 'col_sums ns per element: parts stacked (medians of the rounds'' differences)' noenhanced\n"
      << "set grid ytics\nset key below box noenhanced\nset style fill solid 0.85 border -1\n";
    const std::vector<size_row>& r = rows.rows;
    // The marks' names stand above the frame, short and on end, so that none is drawn over a bar
    // or another name; what each TLB's reach is goes under the x axis. A text chart, which cannot
    // turn text on end, names the marks under the axis only.
    const bool text = format == plot_format::text;
    s << gnuplot_size_tics(r);
    if (!text) // the title, with what each TLB's reach is, above the marks' names
        s << "set tmargin " << 9 + rows.tlb_marks.size() << "\nset title offset 0,6\n";
    std::vector<std::string> under = {title};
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
    s << "set xlabel " << gnuplot_quote("working set (matrix bytes)" + (text && !named.empty() ? "; " + named : ""))
      << " noenhanced" << (text ? "\nset key below nobox\n" : " offset 0,0.6\n");
    // The title, one line each: a double-quoted gnuplot string, its own quotes and backslashes escaped.
    std::string xlabel = "\"";
    for (size_t i = 0; i < under.size(); ++i) {
        for (const char c : under[i]) {
            if (c == '"' || c == '\\')
                xlabel += '\\';
            if (static_cast<unsigned char>(c) >= 0x20)
                xlabel += c;
        }
        xlabel += i + 1 < under.size() ? "\\n" : "";
    }
    if (!text)
        s << "set title " << xlabel << "\" noenhanced\n";
    // Columns: bytes; the parts from the bottom of the bar up; col_sums median, min, max.
    const std::vector<const part_info*> stack = layers();
    s << "$parts << EOD\n";
    for (const size_row& row : r) {
        const kernel_cell& col = row.cells[col_sums_index];
        s << row.g.bytes() << ' ';
        for (const part_info* l : stack)
            s << gnuplot_datum((row.parts.*l->member).ns) << ' ';
        s << gnuplot_datum(col.median_ns) << ' ' << gnuplot_datum(col.min_ns) << ' ' << gnuplot_datum(col.max_ns) << '\n';
    }
    s << "EOD\n";
    // A part below zero adds nothing to the stack; one not measured leaves its layer out.
    s << "z(c) = valid(c) ? (column(c) > 0 ? column(c) : 0) : 0\n"
      << "lo(x) = x * 2**(-" << box_doublings / 2 << ")\nhi(x) = x * 2**(" << box_doublings / 2 << ")\n";
    auto any = [&](auto figure) {
        return std::any_of(r.begin(), r.end(), [&](const size_row& row) { return figure(row).has_value(); });
    };
    std::vector<std::string> series;
    std::string base = "0";
    for (const part_info* l : stack) {
        const int column = data_column(*l);
        if (any([&](const size_row& row) { return (row.parts.*l->member).ns; })) {
            std::ostringstream e;
            e << "$parts using 1:(" << base << " + z(" << column << ")):(lo($1)):(hi($1)):(" << base
              << "):(valid(" << column << ") ? " << base << " + z(" << column << ") : 1/0)"
              << " with boxxyerror linecolor rgb '" << l->colour << "' title " << gnuplot_quote(l->plot_title);
            series.push_back(e.str());
        }
        base += " + z(" + std::to_string(column) + ")";
    }
    if (any([](const size_row& row) { return row.cells[col_sums_index].median_ns; })) {
        std::ostringstream e;
        const size_t median = 2 + part_count; // then the fastest and the slowest round
        e << "$parts using 1:" << median
          << (format == plot_format::text ? " with linespoints"
                                          : ":" + std::to_string(median + 1) + ":" + std::to_string(median + 2) +
                                                " with yerrorlines")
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

std::string explain_chart_script(plot_format format, const report& rep)
{
    return explain_plot_script(format, "gridtally-sweep --explain: why col_sums is slow, CPU " +
                                           std::to_string(rep.facts.cpu),
                               rep.rows, rep.facts.caches, 0.8 / rep.steps);
}
