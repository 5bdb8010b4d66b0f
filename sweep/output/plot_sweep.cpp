#include "output/plot_sweep.hpp"

#include <algorithm>
#include <sstream>

#include "base/text_wrap.hpp"

namespace {

// A mark at a working set of the picture: a cache level's size or where the column walk leaves a
// TLB's reach.
struct size_mark {
    uint64_t bytes;
    std::string label;
    bool tlb;
};

// The marks as vertical lines across the panel and, when labelled, their names at its top edge,
// each hanging down from it so that no two overprint unless their sizes nearly meet. A text
// chart names them in its x label instead: it cannot turn text on end.
std::string mark_lines(const std::vector<size_mark>& marks, bool labelled, bool text)
{
    std::ostringstream s;
    s << "unset arrow\nunset label\n";
    for (const size_mark& m : marks) {
        // A text chart rounds to whole characters: ends short of the frame keep the line inside it.
        s << "set arrow from " << m.bytes << ", graph " << (text ? 0.04 : 0) << " to " << m.bytes << ", graph "
          << (text ? 0.96 : 1) << " nohead back dashtype "
          << (m.tlb ? 3 : 2) << " linecolor rgb '" << (m.tlb ? "#8c510a" : "gray50") << "'\n";
        if (labelled && !text)
            s << "set label " << gnuplot_quote(m.label) << " at " << m.bytes
              << ", graph 0.98 rotate by 90 right offset -0.8,0 textcolor rgb '" << (m.tlb ? "#8c510a" : "gray30")
              << "' noenhanced\n";
    }
    return s.str();
}

} // namespace

std::string plot_script(plot_format format, const std::string& title, const sweep_rows& rows,
                        const std::vector<cache_level>& caches, double stream_ns, size_t text_columns)
{
    const bool text = format == plot_format::text;
    std::ostringstream s;
    std::string pre = gnuplot_preamble(format, title);
    if (text) // as wide as it may be, and no wider than 100 columns
        pre = "set terminal dumb size " + std::to_string(std::clamp<size_t>(text_columns, 60, 100)) + ",40\n" +
              pre.substr(pre.find('\n') + 1);
    pre = pre.substr(0, pre.find("set title")); // the title goes over both panels
    s << pre;
    const std::vector<size_row>& r = rows.rows;
    std::vector<size_mark> marks;
    std::string named;
    // Only the marks within the sizes measured: one beyond them would be drawn outside the panel.
    const auto within = [&](uint64_t bytes) { return within_sweep(rows, bytes); };
    for (const cache_level& c : caches) {
        if (!within(c.bytes))
            continue;
        marks.push_back({c.bytes, c.name() + " " + format_bytes(c.bytes), false});
        named += (named.empty() ? "" : ", ") + c.name() + " " + format_bytes(c.bytes);
    }
    for (const tlb_mark& t : rows.tlb_marks)
        if (t.beyond && within(t.beyond->bytes())) {
            marks.push_back({t.beyond->bytes(), t.name + " reach", true});
            named += (named.empty() ? "" : ", ") + t.name + " reach " + format_bytes(t.beyond->bytes());
        }
    // Columns: bytes; per kernel median, min, max (2-10); per column kernel penalty, low, high (11-16).
    s << "$sweep << EOD\n";
    for (const size_row& row : r) {
        s << row.g.bytes();
        for (const kernel_cell& c : row.cells)
            s << ' ' << gnuplot_datum(c.median_ns) << ' ' << gnuplot_datum(c.min_ns) << ' ' << gnuplot_datum(c.max_ns);
        for (size_t k = 1; k < kernel_count; ++k) {
            const kernel_cell& c = row.cells[k];
            s << ' ' << gnuplot_datum(c.penalty) << ' '
              << gnuplot_datum(c.penalty_interval ? std::optional(c.penalty_interval->low) : std::nullopt) << ' '
              << gnuplot_datum(c.penalty_interval ? std::optional(c.penalty_interval->high) : std::nullopt);
        }
        s << '\n';
    }
    s << "EOD\n";
    // Two panels over one x axis: ns per element above, the penalties below, each on a scale of
    // its own; the legends stand to the right of the data.
    // A text chart keeps 11 columns for its y labels and puts each legend in a row above its
    // panel, so that the data have the width; a picture puts them to the right.
    const double columns = static_cast<double>(std::clamp<size_t>(text_columns, 60, 100));
    const double right = text ? 1 - 2 / columns : 0.78;
    const auto key_at = [&](double top) {
        std::ostringstream k;
        if (text)
            k << "set key at screen " << 11 / columns << ", screen " << top << " left top horizontal maxrows 2 Left reverse"
              << " noenhanced samplen 2 width 1\n";
        else
            k << "set key at screen " << right + 0.01 << ", graph 1 left top vertical Left reverse noenhanced samplen 3 box\n";
        return k.str();
    };
    s << "set multiplot title " << gnuplot_quote_lines(title) << " noenhanced\n"
      << "set logscale x 2\nset logscale y 10\nset grid xtics ytics\n" << (text ? "set mytics 1\n" : "set mytics 10\n")
      << "set lmargin at screen " << (text ? 11 / columns : 0.08) << "\nset rmargin at screen " << right << "\n"
      << key_at(0.965);
    // A series with no measured point at all is left out: gnuplot refuses to draw it.
    auto any = [&](auto figure) {
        return std::any_of(r.begin(), r.end(), [&](const size_row& row) { return figure(row).has_value(); });
    };
    const char* kernel_points[] = {"7", "5", "9"}; // filled circle, square, triangle
    const char* kernel_colours[] = {"#1b6ca8", "#d7301f", "#238b45"};
    const char* penalty_points[] = {"", "4", "8"};  // open square, open triangle
    const char* penalty_colours[] = {"", "#7a0177", "#e08214"};
    std::vector<std::string> series;
    for (size_t k = 0; k < kernel_count; ++k) {
        if (!any([k](const size_row& row) { return row.cells[k].median_ns; }))
            continue;
        const size_t col = 2 + 3 * k;
        std::ostringstream e;
        if (text)
            e << "$sweep using 1:" << col << " with linespoints pointtype " << k + 1;
        else
            e << "$sweep using 1:" << col << ':' << col + 1 << ':' << col + 2 << " with yerrorlines pointtype "
              << kernel_points[k] << " pointsize 0.7";
        e << " linewidth 2 linecolor rgb '" << kernel_colours[k] << "' title " << gnuplot_quote(kernel_table[k].name);
        series.push_back(e.str());
    }
    if (stream_ns > 0) {
        std::ostringstream e;
        e << stream_ns << " with lines dashtype 4 linewidth 1.5 linecolor rgb 'black' title 'streaming read limit'";
        series.push_back(e.str());
    }
    // The upper panel: its x tics unlabelled, the lower one's labels serve both.
    s << "set tmargin at screen " << (text ? 0.88 : 0.92) << "\nset bmargin at screen " << (text ? 0.56 : 0.54) << "\n"
      << (r.empty() ? "" : gnuplot_size_tics(r.front().g.bytes(), r.back().g.bytes(), false)) << "unset xlabel\n"
      << "set ylabel '" << (text ? "ns/elem" : "ns per element (bars: fastest to slowest round)") << "'\n"
      << mark_lines(marks, true, text);
    s << "plot ";
    for (size_t i = 0; i < series.size(); ++i)
        s << (i == 0 ? "" : ", ") << series[i];
    if (series.empty())
        s << "1 notitle";
    s << "\n";

    series.clear();
    for (size_t k = 1; k < kernel_count; ++k) {
        if (!any([k](const size_row& row) { return row.cells[k].penalty; }))
            continue;
        const size_t col = 11 + 3 * (k - 1);
        const std::string name = std::string(kernel_table[k].name) + " / row_sums";
        std::ostringstream e;
        const bool bars = !text && any([k](const size_row& row) { return row.cells[k].penalty_interval; });
        if (bars) // the intervals as bars: fewer than six rounds give none
            e << "$sweep using 1:" << col << ':' << col + 1 << ':' << col + 2 << " with yerrorlines";
        else
            e << "$sweep using 1:" << col << " with linespoints";
        e << " pointtype " << (text ? std::to_string(k + 3) : penalty_points[k]) << " pointsize 0.9 linewidth 2"
          << " linecolor rgb '" << penalty_colours[k] << "' title " << gnuplot_quote(name);
        series.push_back(e.str());
    }
    series.push_back("1 with lines dashtype 3 linecolor rgb 'gray40' title 'no penalty'");
    s << key_at(0.54) << "set tmargin at screen " << (text ? 0.46 : 0.50) << "\nset bmargin at screen "
      << (text ? 0.12 : 0.09) << "\n"
      << gnuplot_size_tics(r)
      << "set xlabel " << gnuplot_quote(text ? "working set (matrix bytes)" + (named.empty() ? "" : "; " + named)
                                             : "working set (matrix bytes)")
      << " noenhanced\n"
      << "set ylabel "
      << gnuplot_quote(text ? "penalty" : "penalty over row_sums in the same round (bars: 95% interval)")
      << " noenhanced\n"
      << mark_lines(marks, false, text);
    s << "plot ";
    for (size_t i = 0; i < series.size(); ++i)
        s << (i == 0 ? "" : ", ") << series[i];
    s << "\nunset multiplot\n";
    if (!text)
        s << "unset output\n";
    return s.str();
}

std::string chart_script(plot_format format, const report& rep)
{
    // The result under the title, on lines as wide as the picture holds.
    const size_t columns = format == plot_format::text ? (rep.width == 0 ? 100 : std::clamp<size_t>(rep.width, 60, 100)) : 170;
    std::string title = "gridtally-sweep: ns per element, CPU " + std::to_string(rep.facts.cpu);
    if (!rep.result.sentence.empty())
        title += "\n" + wrapped(rep.result.sentence, columns - 2, 0);
    while (!title.empty() && title.back() == '\n')
        title.pop_back();
    return plot_script(format, title, rep.rows,
                       rep.facts.caches, rep.facts.stream_ns(), rep.width == 0 ? 100 : rep.width);
}

bool drawable(const report& rep)
{
    return std::any_of(rep.rows.rows.begin(), rep.rows.rows.end(),
                       [](const size_row& row) { return row.cells[0].median_ns.has_value(); });
}
