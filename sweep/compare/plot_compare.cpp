#include <algorithm>
#include <cstdint>
#include <sstream>

#include "compare/compare.hpp"
#include "output/plot.hpp"

std::string compare_plot_script(plot_format format, const compare_table& t)
{
    const bool text = format == plot_format::text;
    std::ostringstream s;
    s << gnuplot_preamble(format, "gridtally-sweep --compare: ns per element (median) of " +
                                      std::to_string(t.labels.size()) + " runs")
      << "set logscale x 2\nset logscale y 10\n"
      << "set ylabel 'ns per element" << (text ? "" : " (median; bars: its 97.5 % interval)") << "'\n"
      << "set grid xtics ytics\n"
      << (text ? "set key below horizontal noenhanced\n"
               : "set rmargin at screen 0.64\nset key at screen 0.65, graph 1 left top Left reverse box noenhanced\n");
    uint64_t lo = UINT64_MAX;
    uint64_t hi = 0;
    for (const compare_row& row : t.rows) {
        lo = std::min(lo, row.g.bytes());
        hi = std::max(hi, row.g.bytes());
    }
    if (!t.rows.empty())
        s << gnuplot_size_tics(lo, hi);
    // The first run's cache levels, within the sizes compared; a text chart names them in its x label.
    std::string named;
    std::vector<cache_level> within;
    for (const cache_level& c : t.caches)
        if (!t.rows.empty() && c.bytes >= lo && c.bytes <= hi) {
            within.push_back(c);
            named += (named.empty() ? "" : ", ") + c.name() + " " + format_bytes(c.bytes);
        }
    if (!text)
        s << gnuplot_cache_marks(within, "graph 0.98 rotate by 90 right", false);
    s << "set xlabel " << gnuplot_quote("working set (matrix bytes)" + (named.empty() ? "" : "; run 1's caches: " + named))
      << " noenhanced\n";
    // Columns: bytes, then for each run its kernels' medians with their intervals, in the kernel
    // table's order.
    s << "$compare << EOD\n";
    for (const compare_row& row : t.rows) {
        s << row.g.bytes();
        for (size_t i = 0; i < t.labels.size(); ++i)
            for (size_t k = 0; k < kernel_count; ++k) {
                const compare_cell& c = row.runs[k][i];
                s << ' ' << gnuplot_datum(c.median_ns) << ' '
                  << gnuplot_datum(c.median_interval ? std::optional(c.median_interval->low) : std::nullopt) << ' '
                  << gnuplot_datum(c.median_interval ? std::optional(c.median_interval->high) : std::nullopt);
            }
        s << '\n';
    }
    s << "EOD\nplot ";
    const char* sep = "";
    for (size_t i = 0; i < t.labels.size(); ++i)
        for (size_t k = 0; k < kernel_count; ++k) {
            bool any = false; // gnuplot refuses a series with no point at all
            bool bars = false;
            for (const compare_row& row : t.rows) {
                any = any || row.runs[k][i].median_ns.has_value();
                bars = bars || row.runs[k][i].median_interval.has_value();
            }
            if (!any)
                continue;
            const size_t col = 2 + 3 * (i * kernel_count + k);
            s << sep << "$compare using 1:" << col;
            if (text)
                s << " with linespoints pointtype " << i * kernel_count + k + 1;
            else if (bars) // the run's colour, the kernel's dashes and points, the interval as bars
                s << ':' << col + 1 << ':' << col + 2 << " with yerrorlines";
            else
                s << " with linespoints";
            if (!text)
                s << " linewidth 2 linecolor " << i + 1 << " dashtype " << k + 1 << " pointtype "
                  << (k == 0 ? 7 : k == 1 ? 5 : 9) << " pointsize 0.7";
            s << " title " << gnuplot_quote(t.labels[i] + ": " + kernel_table[k].name);
            sep = ", ";
        }
    s << "\n";
    if (!text)
        s << "unset output\n";
    return s.str();
}
