#include <algorithm>
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

#include "base/text_wrap.hpp"
#include "compare/compare.hpp"
#include "output/plot.hpp"

namespace {

// Each run's colour and point shape, so that the runs stay apart on a grey print and for a reader
// who cannot tell two of the colours apart; the kernel is the line's dashes. Beyond the eighth run
// both repeat.
constexpr const char* run_colours[] = {"#1b6ca8", "#d7301f", "#238b45", "#7a0177",
                                       "#e08214", "#525252", "#00a0b0", "#b8860b"};
constexpr int run_points[] = {7, 5, 9, 13, 11, 6, 4, 8}; // filled circle, square, triangle, diamond, ...
constexpr size_t run_styles = sizeof run_points / sizeof run_points[0];

// One series of a panel: a run's kernel, its value's column in the data block (low and high
// follow it), and whether it has bars (some size has an interval).
struct series_of {
    size_t run;
    size_t kernel;
    size_t column; // the value's; low and high follow it
    bool bars;
};

// The terminal line of a gnuplot preamble with its canvas EXTRA taller ("size W,H" with H + EXTRA),
// and the height it had.
std::pair<std::string, double> taller(std::string preamble, int extra)
{
    const size_t line_end = preamble.find('\n');
    const size_t size = preamble.find(" size ");
    const size_t comma = size == std::string::npos ? std::string::npos : preamble.find(',', size);
    if (comma == std::string::npos || comma > line_end)
        return {preamble, 0};
    size_t end = comma + 1;
    while (end < preamble.size() && std::isdigit(static_cast<unsigned char>(preamble[end])))
        ++end;
    const int height = std::stoi(preamble.substr(comma + 1, end - comma - 1));
    return {preamble.replace(comma + 1, end - comma - 1, std::to_string(height + extra)), height};
}

} // namespace

std::string compare_plot_script(plot_format format, const compare_table& t)
{
    const bool text = format == plot_format::text;
    std::ostringstream s;
    std::string pre = gnuplot_preamble(format, "");
    if (text) // a taller chart: two panels
        pre = "set terminal dumb size 100,50\n" + pre.substr(pre.find('\n') + 1);
    std::string title = "gridtally-sweep --compare: " + std::to_string(t.labels.size()) +
                        " runs, ns per element (median) and the penalties over row_sums";
    for (const std::string& h : t.headlines) { // the result under the title, within the frame it is centred over
        std::string lines = wrapped(h, text ? 98 : 100, 0);
        lines.pop_back();
        title += "\n" + lines;
    }
    // The title over both panels takes 15 to 16 pixels a line in a picture (17 are given), a row
    // in a text chart: the picture leaves room for four lines above the upper panel and its key,
    // the text chart for one above its keys' rows. The canvas grows at the top by the lines beyond,
    // so that the panels keep their size and the title never runs into them or their keys: every
    // height on the screen below is one on the canvas of the first height, from its foot.
    const int title_lines = static_cast<int>(std::count(title.begin(), title.end(), '\n')) + 1;
    const int extra = text ? std::max(0, title_lines - 1) : 17 * std::max(0, title_lines - 4);
    const auto [sized, first_height] = taller(pre, extra);
    const auto up = [&, first = first_height](double y) { return first > 0 ? y * first / (first + extra) : y; };
    s << sized.substr(0, sized.find("set title")); // the title goes over both panels
    uint64_t lo = UINT64_MAX;
    uint64_t hi = 0;
    for (const compare_row& row : t.rows) {
        lo = std::min(lo, row.g.bytes());
        hi = std::max(hi, row.g.bytes());
    }
    // The first run's cache levels, within the sizes compared; a text chart names them in its x label.
    std::string named;
    std::vector<cache_level> within;
    for (const cache_level& c : t.caches)
        if (!t.rows.empty() && c.bytes >= lo && c.bytes <= hi) {
            within.push_back(c);
            named += (named.empty() ? "" : ", ") + c.name() + " " + format_bytes(c.bytes);
        }
    // Columns: bytes; for each run its kernels' medians with their intervals (value, low, high), in
    // the kernel table's order; then for each run the penalties of the kernels after row_sums, the
    // same way.
    const size_t runs = t.labels.size();
    const auto median_column = [&](size_t i, size_t k) { return 2 + 3 * (i * kernel_count + k); };
    const auto penalty_column = [&](size_t i, size_t k) {
        return 2 + 3 * (runs * kernel_count + i * (kernel_count - 1) + (k - 1));
    };
    const auto datum3 = [](std::optional<double> v, std::optional<interval> range) {
        return ' ' + gnuplot_datum(v) + ' ' + gnuplot_datum(range ? std::optional(range->low) : std::nullopt) + ' ' +
               gnuplot_datum(range ? std::optional(range->high) : std::nullopt);
    };
    s << "$compare << EOD\n";
    for (const compare_row& row : t.rows) {
        s << row.g.bytes();
        for (size_t i = 0; i < runs; ++i)
            for (size_t k = 0; k < kernel_count; ++k)
                s << datum3(row.runs[k][i].median_ns, row.runs[k][i].median_interval);
        for (size_t i = 0; i < runs; ++i)
            for (size_t k = 1; k < kernel_count; ++k)
                s << datum3(row.runs[k][i].penalty, row.runs[k][i].penalty_ci);
        s << '\n';
    }
    s << "EOD\n";
    const auto panel = [&](bool penalties) {
        // Only the runs' kernels with a figure at some size: gnuplot refuses a series with no point.
        std::vector<series_of> list;
        for (size_t i = 0; i < runs; ++i)
            for (size_t k = penalties ? 1 : 0; k < kernel_count; ++k) {
                bool any = false;
                bool bars = false;
                for (const compare_row& row : t.rows) {
                    const compare_cell& c = row.runs[k][i];
                    any = any || (penalties ? c.penalty : c.median_ns).has_value();
                    bars = bars || (penalties ? c.penalty_ci : c.median_interval).has_value();
                }
                if (any)
                    list.push_back({i, k, penalties ? penalty_column(i, k) : median_column(i, k), bars && !text});
            }
        std::ostringstream p;
        p << "plot ";
        const char* sep = "";
        // A picture's key names each run once, by its colour and shape, and each kernel once, by
        // its dashes; a text chart, in one colour, names every series.
        if (!text) {
            for (size_t i = 0; i < runs; ++i) {
                p << sep << "keyentry with linespoints linewidth 2 linecolor rgb '" << run_colours[i % run_styles]
                  << "' pointtype " << run_points[i % run_styles] << " pointsize 0.7 title " << gnuplot_quote(t.labels[i]);
                sep = ", ";
            }
            for (size_t k = penalties ? 1 : 0; k < kernel_count; ++k)
                p << sep << "keyentry with lines linewidth 2 linecolor rgb 'black' dashtype " << k + 1 << " title "
                  << gnuplot_quote(std::string(kernel_table[k].name) + (penalties ? " / row_sums" : ""));
        }
        for (const series_of& e : list) {
            p << sep << "$compare using 1:" << e.column;
            if (e.bars) // the interval as bars
                p << ':' << e.column + 1 << ':' << e.column + 2 << " with yerrorlines";
            else
                p << " with linespoints";
            if (text)
                p << " pointtype " << e.run * kernel_count + e.kernel + 1 << " title "
                  << gnuplot_quote("run " + std::to_string(e.run + 1) + ": " + kernel_table[e.kernel].name);
            else
                p << " linewidth 2 linecolor rgb '" << run_colours[e.run % run_styles] << "' dashtype " << e.kernel + 1
                  << " pointtype " << run_points[e.run % run_styles] << " pointsize 0.7 notitle";
            sep = ", ";
        }
        if (penalties)
            p << sep << "1 with lines dashtype 3 linecolor rgb 'gray40' title 'no penalty'";
        else if (list.empty() && text)
            p << "1 notitle";
        return p.str() + "\n";
    };
    // Two panels over one x axis, ns per element above and the penalties below, each on its own
    // scale; the keys to the right of the data (a text chart's above each panel's frame).
    const double right = text ? 0.98 : 0.64;
    const auto key_at = [&](double top) {
        std::ostringstream k;
        if (text)
            k << "set key at screen 0.11, screen " << up(top) << " left top horizontal Left reverse noenhanced samplen 2\n";
        else
            k << "set key at screen " << right + 0.01 << ", graph 1 left top vertical Left reverse noenhanced samplen 3 box\n";
        return k.str();
    };
    s << "set multiplot title " << gnuplot_quote_lines(title) << " noenhanced\n"
      << "set logscale x 2\nset logscale y 10\nset grid xtics ytics\n" << (text ? "set mytics 1\n" : "set mytics 10\n")
      << "set lmargin at screen " << (text ? 0.11 : 0.08) << "\nset rmargin at screen " << right << "\n";
    if (!text)
        s << gnuplot_cache_marks(within, "graph 0.98 rotate by 90 right", false);
    // The upper panel: its x tics unlabelled, the lower one's labels serve both.
    s << key_at(0.965) << "set tmargin at screen " << up(text ? 0.90 : 0.92) << "\nset bmargin at screen "
      << up(text ? 0.62 : 0.54) << "\n"
      << (t.rows.empty() ? "" : gnuplot_size_tics(lo, hi, false)) << "unset xlabel\n"
      << "set ylabel '" << (text ? "ns/elem" : "ns per element (median, bars: 97.5 %)") << "'\n"
      << panel(false);
    if (!text) // the cache levels' names once, in the upper panel
        s << "unset label\n";
    s << key_at(0.55) << "set tmargin at screen " << up(0.50) << "\nset bmargin at screen " << up(text ? 0.12 : 0.09)
      << "\n"
      << (t.rows.empty() ? "" : gnuplot_size_tics(lo, hi))
      << "set xlabel " << gnuplot_quote("working set (matrix bytes)" + (named.empty() ? "" : "; run 1's caches: " + named))
      << " noenhanced\n"
      << "set ylabel "
      << gnuplot_quote(text ? "penalty" : "penalty over row_sums (bars: 95 %)")
      << " noenhanced\n"
      << panel(true) << "unset multiplot\n";
    if (!text)
        s << "unset output\n";
    return s.str();
}
