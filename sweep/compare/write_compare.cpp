#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "base/text.hpp"
#include "base/text_wrap.hpp"
#include "compare/compare.hpp"
#include "output/fitted_table.hpp"
#include "output/markup.hpp"
#include "output/table_cells.hpp"

namespace {

std::string run_name(size_t i)
{
    return "run " + std::to_string(i + 1);
}

// A figure with its range, marked * where the runs differ on it.
std::string with_range(std::optional<double> value, std::optional<interval> range, bool differs)
{
    if (!value)
        return "-";
    return fixed_or_dash(value, 2) +
           (range ? " [" + fixed_or_dash(range->low, 2) + ", " + fixed_or_dash(range->high, 2) + "]" : " [-]") +
           (differs ? "*" : "");
}

// A ratio with its range, marked where the range leaves out 1.
std::string ratio_text(const compare_cell& c)
{
    return with_range(c.ratio, c.ratio_range, c.differs);
}

// A run's penalty with its interval, marked where it disagrees with the first run's, and ~ where
// its size did not reach the run's precision.
std::string penalty_text(const compare_cell& c)
{
    return with_range(c.penalty, c.penalty_ci, c.penalty_differs) + (c.penalty && c.reached == false ? "~" : "");
}

// What a cell's marks say, for the page to show where the cell is pointed at; "" for a cell with
// none. ratio: the cell is a ratio, whose * is of its range.
std::string marks_said(const std::string& cell, bool ratio)
{
    const bool short_of_precision = !cell.empty() && cell.back() == '~';
    const std::string figure = short_of_precision ? cell.substr(0, cell.size() - 1) : cell;
    std::string why;
    if (!figure.empty() && figure.back() == '*')
        why = ratio ? "* the runs differ: the ratio's range leaves out 1"
                    : "* the runs differ: the penalty's interval misses run 1's";
    if (short_of_precision)
        why += (why.empty() ? "" : "; ") + std::string("~ the run's size did not reach its precision (--precision) within its limits");
    return why;
}

std::string about_runs(const compare_table& t)
{
    return std::to_string(t.labels.size()) + " runs, " + std::to_string(t.rows.size()) + " sizes in every run, " +
           std::to_string(t.left_out) + " left out (not in every run)" +
           (t.variants_left_out ? "; the three kernels compared, --explain's col_sums variants left out" : "");
}

// A CSV field of text from a saved run (a label, a file name), quoted when it holds a comma, a
// quote or a line break. One that a spreadsheet would take for a formula (it starts with =, +,
// -, @, a tab or a carriage return) starts with a ' instead, which shows it as the text it is.
std::string csv_field(std::string v)
{
    if (!v.empty() && std::string("=+-@\t\r").find(v[0]) != std::string::npos)
        v.insert(0, "'");
    if (v.find_first_of(",\"\n\r") == std::string::npos)
        return v;
    std::string q = "\"";
    for (const char c : v)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

const char* const ratio_note = "ratio: each run's median ns per element over run 1's, at the same size and kernel; "
                               "[range]: where the ratio lies with at least 95 % confidence, from the two medians' "
                               "intervals over their rounds (each at 97.5 %); penalty: over row_sums, with the run's "
                               "own 95 % interval; * the runs differ: a ratio's range leaves out 1, or a penalty's "
                               "interval misses run 1's; ~ the run's size did not reach its precision "
                               "(--precision) within its limits; - without enough rounds";

// "vm, CPU 5, 2026-12-22 06:43 (r1.json, 7 rounds)": the run's label with its file and rounds,
// the file named once even where the label already names it to tell two runs apart.
std::string run_heading(const compare_table& t, size_t i)
{
    std::string label = t.labels[i];
    const std::string named = " (" + t.paths[i] + ")";
    if (label.size() > named.size() && label.compare(label.size() - named.size(), named.size(), named) == 0)
        label.resize(label.size() - named.size());
    std::string rounds = t.rounds[i].empty() ? "" : ", " + t.rounds[i] + " rounds";
    // A stopped run: the rounds its sizes really have, out of those asked for.
    if (i < t.partial.size() && t.partial[i] && i < t.rounds_held.size()) {
        const auto [fewest, most] = t.rounds_held[i];
        rounds = ", partial: " + std::to_string(fewest) + (fewest == most ? "" : " to " + std::to_string(most)) +
                 (t.rounds[i].empty() ? "" : " of " + t.rounds[i]) + " rounds per size";
    }
    return label + " (" + t.paths[i] + rounds + ")";
}

} // namespace

namespace {

// The table within t.width: every run's ratio and penalties stay, the rows x cols and then the ns
// per element go first; where even that is too wide, the ns per element and the penalties stand
// in two tables one above the other, and where one of those is still too wide (three runs or
// more), its runs are shared out over as many tables, each as many runs as fit, in order.
std::string fitted_compare(const compare_table& t)
{
    const auto table = [&](bool ns, bool penalties, size_t first, size_t last) {
        std::vector<fitted_column> cols = {{0, "working", "set", 0, false, {}, ""},
                                           {0, "rows x cols", "", 2, false, {}, ""},
                                           {0, "kernel", "", 0, false, {}, ""}};
        for (size_t i = first; i < last; ++i) {
            const int section = static_cast<int>(i) + 1;
            if (ns)
                cols.push_back({section, run_name(i), "ns/elem", 1, true, {}, "ns/elem"});
            if (ns && i > 0)
                cols.push_back({section, run_name(i) + " / run 1", "ratio [95% range]", 0, false, {}, ""});
            if (penalties)
                cols.push_back({section, run_name(i), "penalty [95%]", 0, false, {}, ""});
        }
        for (const compare_row& row : t.rows)
            for (size_t k = penalties && !ns ? 1 : 0; k < kernel_count; ++k) {
                const auto& cells = row.runs[k];
                size_t c = 0;
                cols[c++].cells.push_back(format_bytes(row.g.bytes()));
                cols[c++].cells.push_back(grid_text(row.g));
                cols[c++].cells.push_back(kernel_table[k].name);
                for (size_t i = first; i < last && i < cells.size(); ++i) {
                    if (ns)
                        cols[c++].cells.push_back(fixed_or_dash(cells[i].median_ns, 3));
                    if (ns && i > 0)
                        cols[c++].cells.push_back(ratio_text(cells[i]));
                    if (penalties)
                        cols[c++].cells.push_back(k == 0 ? "" : penalty_text(cells[i]));
                }
            }
        return fitted_table(cols, t.width);
    };
    const auto widest = [](const std::string& text) {
        size_t w = 0;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            w = std::max(w, end - at);
            at = end + 1;
        }
        return w;
    };
    const size_t runs = t.labels.size();
    const std::string one = table(true, true, 0, runs);
    if (widest(one) <= t.width)
        return one;
    // The runs of one kind of figure in tables of as many runs as fit (at least one each).
    const auto shared_out = [&](bool ns) {
        std::string out;
        for (size_t first = 0; first < runs;) {
            size_t last = runs;
            std::string part = table(ns, !ns, first, last);
            while (last > first + 1 && widest(part) > t.width)
                part = table(ns, !ns, first, --last);
            out += (out.empty() ? "" : "\n") + part;
            first = last;
        }
        return out;
    };
    return shared_out(true) + "\n" + shared_out(false);
}

} // namespace

std::string write_compare_table(const compare_table& t)
{
    const size_t w = t.width;
    std::string out = wrapped("gridtally-sweep --compare: " + about_runs(t), w, 2);
    for (size_t i = 0; i < t.labels.size(); ++i)
        out += wrapped(run_name(i) + ": " + run_heading(t, i), w, 7);
    out += wrapped(ratio_note, w, 2) + "\n";
    if (w != 0) {
        out += fitted_compare(t) + "\n";
        for (const std::string& h : t.headlines)
            out += wrapped(h, w, 8);
        out += wrapped(agreement_line(t), w, 2);
        for (const std::string& line : rerun_lines(t))
            out += wrapped(line, w, 2);
        return out;
    }
    // Each piece formatted whole: a saved run's interval may have ends of any size.
    out += text_format("%-10s %-13s %-13s | %-9s %-23s", "working", "rows x cols", "kernel", run_name(0).c_str(), "");
    for (size_t i = 1; i < t.labels.size(); ++i)
        out += text_format(" | %-9s %-24s %-23s", run_name(i).c_str(), (run_name(i) + " / run 1").c_str(), "");
    while (out.back() == ' ')
        out.pop_back();
    out += text_format("\n%-10s %-13s %-13s | %-9s %-23s", "set", "", "", "ns/elem", "penalty [95%]");
    for (size_t i = 1; i < t.labels.size(); ++i)
        out += text_format(" | %-9s %-24s %-23s", "ns/elem", "ratio [95% range]", "penalty [95%]");
    while (out.back() == ' ')
        out.pop_back();
    out += "\n";
    for (const compare_row& row : t.rows) {
        for (size_t k = 0; k < kernel_count; ++k) {
            const auto& cells = row.runs[k];
            out += text_format("%-10s %-13s %-13s | %9s %-23s", format_bytes(row.g.bytes()).c_str(),
                               grid_text(row.g).c_str(), kernel_table[k].name, fixed_or_dash(cells[0].median_ns, 3).c_str(),
                               k == 0 ? "" : penalty_text(cells[0]).c_str());
            for (size_t i = 1; i < cells.size(); ++i)
                out += text_format(" | %9s %-24s %-23s", fixed_or_dash(cells[i].median_ns, 3).c_str(),
                                   ratio_text(cells[i]).c_str(), k == 0 ? "" : penalty_text(cells[i]).c_str());
            while (out.back() == ' ') // the last column's padding
                out.pop_back();
            out += "\n";
        }
    }
    out += "\n";
    for (const std::string& h : t.headlines)
        out += h + "\n";
    out += agreement_line(t) + "\n";
    for (const std::string& line : rerun_lines(t))
        out += line + "\n";
    return out;
}

std::string write_compare_csv(const compare_table& t)
{
    std::string csv = "rows,cols,working_set_bytes,kernel,run,label,file,median_ns_per_element,rounds,ratio_to_run_1,"
                      "ratio_low,ratio_high,differs,penalty,penalty_ci_low,penalty_ci_high,penalty_differs,"
                      "placements,reached_precision\n";
    for (const compare_row& row : t.rows)
        for (size_t k = 0; k < kernel_count; ++k)
            for (size_t i = 0; i < row.runs[k].size(); ++i) {
                const compare_cell& c = row.runs[k][i];
                const auto& range = c.ratio_range;
                csv += std::to_string(row.g.rows) + "," + std::to_string(row.g.cols) + "," +
                       std::to_string(row.g.bytes()) + "," + kernel_table[k].name + "," + std::to_string(i + 1) + "," +
                       csv_field(t.labels[i]) + "," + csv_field(t.paths[i]) + "," + csv_number(c.median_ns) + "," +
                       (c.median_ns ? std::to_string(c.rounds) : "") + "," + csv_number(c.ratio) + "," +
                       csv_number(range ? std::optional(range->low) : std::nullopt) + "," +
                       csv_number(range ? std::optional(range->high) : std::nullopt) + "," +
                       (c.differs ? "yes" : "no") + "," + csv_number(c.penalty) + "," +
                       csv_number(c.penalty_ci ? std::optional(c.penalty_ci->low) : std::nullopt) + "," +
                       csv_number(c.penalty_ci ? std::optional(c.penalty_ci->high) : std::nullopt) + "," +
                       (c.penalty_differs ? "yes" : "no") + "," + csv_number(c.placements) + "," +
                       (c.reached ? (*c.reached ? "yes" : "no") : "") + "\n";
            }
    return csv;
}

namespace {

// The compare table's header and cells, shared by the Markdown and HTML writers.
std::vector<std::string> compare_header(const compare_table& t)
{
    std::vector<std::string> h = {"working set", "rows x cols", "kernel", t.labels[0] + " ns/elem",
                                  t.labels[0] + " penalty [95%]"};
    for (size_t i = 1; i < t.labels.size(); ++i) {
        h.push_back(t.labels[i] + " ns/elem");
        h.push_back(t.labels[i] + " / " + t.labels[0] + " [95% range]");
        h.push_back(t.labels[i] + " penalty [95%]");
    }
    return h;
}

std::vector<std::vector<std::string>> compare_cells(const compare_table& t)
{
    std::vector<std::vector<std::string>> lines;
    for (const compare_row& row : t.rows)
        for (size_t k = 0; k < kernel_count; ++k) {
            const auto& cells = row.runs[k];
            std::vector<std::string> l = {format_bytes(row.g.bytes()), grid_text(row.g), kernel_table[k].name,
                                          fixed_or_dash(cells[0].median_ns, 3), k == 0 ? "-" : penalty_text(cells[0])};
            for (size_t i = 1; i < cells.size(); ++i) {
                l.push_back(fixed_or_dash(cells[i].median_ns, 3));
                l.push_back(ratio_text(cells[i]));
                l.push_back(k == 0 ? "-" : penalty_text(cells[i]));
            }
            lines.push_back(l);
        }
    return lines;
}

} // namespace

std::string write_compare_markdown(const compare_table& t)
{
    const std::vector<std::string> header = compare_header(t);
    std::vector<bool> right(header.size(), true);
    right[2] = false; // the kernel's name
    // The runs, the result and the agreement above the table, the key to its figures and marks below it.
    std::string md = "## gridtally-sweep --compare: " + markdown_cell(about_runs(t)) + "\n\n";
    for (size_t i = 0; i < t.labels.size(); ++i)
        md += "- " + run_name(i) + ": " + markdown_cell(run_heading(t, i), true) + "\n";
    md += "\n";
    for (const std::string& h : t.headlines)
        md += "**" + markdown_cell(h) + "**\n\n";
    md += markdown_cell(agreement_line(t)) + "\n\n";
    return md + markdown_table(header, right, compare_cells(t), true) + "\n" + markdown_cell(ratio_note, true) + "\n";
}

std::string write_compare_html(const compare_table& t, const std::string& svg_picture)
{
    const std::string title = "gridtally-sweep --compare: " + about_runs(t);
    std::string page = html_page_start(title) + "<h1>" + html_escape(title) + "</h1>\n";
    for (const std::string& h : t.headlines)
        page += "<p class=\"headline\"><strong>" + html_escape(h) + "</strong></p>\n";
    page += "<p class=\"agreement\">" + html_escape(agreement_line(t)) + "</p>\n";
    for (const std::string& line : rerun_lines(t))
        page += "<p class=\"reruns\">" + html_escape(line) + "</p>\n";
    page += "<h2>Runs</h2>\n<dl class=\"runs\">\n";
    for (size_t i = 0; i < t.labels.size(); ++i)
        page += "<dt>" + html_escape(run_name(i)) + "</dt><dd>" + html_escape(run_heading(t, i)) + "</dd>\n";
    page += "</dl>\n<h2>Picture</h2>\n";
    page += svg_picture.empty() ? "<p>none drawn (gnuplot is needed for it)</p>\n"
                                : "<figure>\n" + inline_svg(svg_picture, "compare_", {{"Gnuplot", ""}}) + "\n</figure>\n";
    page += "<h2>Table</h2>\n<p>" + html_escape(ratio_note) + "</p>\n<div class=\"scroll\">\n<table>\n<thead>\n<tr>";
    for (const std::string& h : compare_header(t))
        page += "<th>" + html_escape(h) + "</th>";
    page += "</tr>\n</thead>\n<tbody>\n";
    // A marked cell is highlighted as on the sweep's page, what its marks say shown where it is
    // pointed at. After run 1's figures each run has three columns: its ns, its ratio, its penalty.
    for (const auto& line : compare_cells(t)) {
        page += "<tr class=\"size\">";
        for (size_t i = 0; i < line.size(); ++i) {
            const std::string why = marks_said(line[i], i >= 5 && (i - 5) % 3 == 1);
            page += (!why.empty() ? "<td class=\"n marked\" title=\"" + html_escape(why) + "\">"
                     : i == 2     ? "<td>"
                                  : "<td class=\"n\">") +
                    html_escape(line[i]) + "</td>";
        }
        page += "</tr>\n";
    }
    return page + "</tbody>\n</table>\n</div>\n" + html_page_end();
}
