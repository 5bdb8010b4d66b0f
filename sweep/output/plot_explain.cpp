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
      << "set xlabel 'working set (matrix bytes)'\n"
      << "set ylabel 'col_sums ns per element: parts stacked (medians of the rounds'' differences)' noenhanced\n"
      << "set grid ytics\nset key below box noenhanced\nset style fill solid 0.85 border -1\n";
    const std::vector<size_row>& r = rows.rows;
    s << gnuplot_size_tics(r) << gnuplot_cache_marks(caches, "graph 0.97 rotate by 90 right", true);
    for (const tlb_mark& t : rows.tlb_marks) {
        if (!t.beyond)
            continue;
        const uint64_t at = t.beyond->bytes();
        s << "set arrow from " << at << ", graph 0 to " << at << ", graph 1 nohead dashtype 3 linewidth 2 linecolor rgb '#8172b3' front\n"
          << "set label " << gnuplot_quote(t.name + " " + std::to_string(t.entries) + " x 4 KiB = " + format_bytes(t.reach_bytes) +
                                           ": a column walk's pages exceed it from " + grid_text(*t.beyond))
          << " at " << at << ", graph 0.97 rotate by 90 right offset 1.5,0 textcolor rgb '#5a4a9a' front noenhanced\n";
    }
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
    if (format != plot_format::text)
        s << "unset output\n";
    return s.str();
}
