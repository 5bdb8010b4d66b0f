#include <cstdio>

#include "base/thresholds.hpp"
#include "base/warning_texts.hpp"
#include "output/markup.hpp"
#include "output/table_cells.hpp"
#include "output/writers.hpp"

std::string html_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string inline_svg(const std::string& svg)
{
    const size_t start = svg.find("<svg");
    if (start == std::string::npos)
        return "";
    return svg.substr(start);
}

std::string html_page_start(const std::string& title)
{
    // Everything the page needs is in it: no script, no external style sheet, font or image.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(title) +
           "</title>\n<style>\n"
           "body { font-family: sans-serif; margin: 1.5em; color: #111; background: #fff; }\n"
           "h1 { font-size: 1.4em; } h2 { font-size: 1.15em; margin-top: 1.5em; }\n"
           "dl { display: grid; grid-template-columns: max-content auto; gap: 0.2em 1em; }\n"
           "dt { font-weight: bold; } dd { margin: 0; }\n"
           "figure { margin: 0; } figure svg { max-width: 100%; height: auto; border: 1px solid #ddd; }\n"
           "table { border-collapse: collapse; font-size: 0.85em; }\n"
           "th, td { border: 1px solid #ccc; padding: 0.2em 0.5em; } td { white-space: nowrap; }\n"
           "th { background: #eef; } td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
           "tbody tr:nth-child(even) { background: #f6f6f6; }\n"
           ".warnings li { color: #8a4b00; }\n"
           "</style>\n</head>\n<body>\n";
}

std::string html_page_end()
{
    return "</body>\n</html>\n";
}

namespace {

std::string item(const std::string& name, const std::string& value)
{
    return "<dt>" + html_escape(name) + "</dt><dd>" + html_escape(value) + "</dd>\n";
}

// The table with a heading row of groups (one cell spanning each run of columns that share a
// group) above the columns' own headings, and one <tr class="size"> per size.
std::string table(const sweep_rows& r)
{
    const std::vector<table_column> columns = table_columns(r.explained);
    std::string t = "<table>\n<thead>\n<tr>";
    for (size_t i = 0; i < columns.size();) {
        size_t span = 1;
        while (i + span < columns.size() && columns[i + span].group == columns[i].group)
            ++span;
        t += "<th" + (span > 1 ? " colspan=\"" + std::to_string(span) + "\"" : std::string()) + ">" +
             html_escape(columns[i].group) + "</th>";
        i += span;
    }
    t += "</tr>\n<tr>";
    for (const table_column& c : columns)
        t += "<th>" + html_escape(c.head) + "</th>";
    t += "</tr>\n</thead>\n<tbody>\n";
    for (const size_row& row : r.rows) {
        t += "<tr class=\"size\">";
        for (const table_column& c : columns)
            t += (c.head == "fits in" || c.head == "note" ? "<td>" : "<td class=\"n\">") + html_escape(c.cell(row)) +
                 "</td>";
        t += "</tr>\n";
    }
    return t + "</tbody>\n</table>\n";
}

} // namespace

std::string write_html(const report& rep, const std::vector<std::string>& pictures)
{
    const sweep_rows& r = rep.rows;
    const machine& m = rep.facts;
    const std::string lo = r.rows.empty() ? "-" : format_bytes(r.rows.front().g.bytes());
    const std::string hi = r.rows.empty() ? "-" : format_bytes(r.rows.back().g.bytes());
    const std::string title = "gridtally-sweep: " + std::to_string(r.rows.size()) + " sizes, " + lo + " to " + hi +
                              ", CPU " + std::to_string(m.cpu);
    std::string page = html_page_start(title);
    page += "<h1>" + html_escape(title) + "</h1>\n";
    page += "<p>How the time to sum a row-major matrix by rows, down its columns and by columns in storage order "
            "changes as the matrix outgrows each cache level.</p>\n";

    page += "<h2>Machine</h2>\n<dl class=\"machine\">\n";
    page += item("CPU", std::to_string(m.cpu) + (m.pinned ? " (pinned)" : " (not pinned)"));
    for (const cache_level& c : m.caches)
        page += item(c.name() + " cache", format_bytes(c.bytes));
    char stream[128] = "not measured";
    if (m.stream_bps > 0)
        std::snprintf(stream, sizeof stream, "%.2f GB/s = %.3f ns per element (one core, -O3 sum)", m.stream_bps / 1e9,
                      m.stream_ns());
    page += item("streaming read limit", stream + stream_spread(m));
    page += item("kernel flags", m.kernel_flags);
    page += item("rounds per size", std::to_string(rep.rounds));
    if (r.partial)
        page += item("interrupted", std::to_string(r.rows.size()) + " of " + std::to_string(r.planned_sizes) +
                                        " sizes measured; the last may have fewer rounds");
    page += "</dl>\n";

    page += "<h2>Warnings</h2>\n";
    if (m.warnings.empty()) {
        page += "<p>none</p>\n";
    } else {
        page += "<ul class=\"warnings\">\n";
        for (const std::string& w : m.warnings)
            page += "<li>" + html_escape(w) + "</li>\n";
        page += "</ul>\n";
    }

    // Each picture as gnuplot drew it; later pictures (a decomposition, say) follow the first.
    page += "<h2>Pictures</h2>\n";
    if (pictures.empty())
        page += "<p>none drawn (nothing measured to draw, or no gnuplot: see standard error)</p>\n";
    for (const std::string& svg : pictures)
        page += "<figure>\n" + inline_svg(svg) + "\n</figure>\n";

    page += "<h2>Table</h2>\n" + table(r);
    page += "<p>~ " + html_escape(wide_rule_text()) + "; p " + html_escape(placement_rule_text()) + "; ! " +
            html_escape(slow_rule_text()) + "; - not measured.</p>\n";
    if (!r.placement_sizes.empty())
        page += "<p class=\"finding\">Placement decides " + counted(r.placement_penalties, "penalty", "penalties") +
                " (p), at " + html_escape(listed(r.placement_sizes)) +
                ": there the figure depends on where the matrix lands in memory, which is a finding, not noise.</p>\n";
    page += "<p class=\"validation\">" + html_escape(rep.checked.line) + "</p>\n";
    return page + html_page_end();
}
