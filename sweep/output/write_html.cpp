/*
 * Builds the report as a single HTML page that carries its own style sheet and has the pictures
 * inlined as SVG. write_html puts the sections together in reading order, taking cells, legends
 * and facts from the shared table code and escaping text from the report as it goes into the
 * markup. The pictures pass through inline_svg, which makes their ids distinct within the page and
 * rewrites their tooltips from the sweep's figures. html_page_start leaves the body open, so a
 * page begun with it has to be finished with html_page_end.
 */
#include <algorithm>
#include <cstdio>
#include <optional>

#include "base/thresholds.hpp"
#include "base/warning_texts.hpp"
#include "output/markup.hpp"
#include "output/table_cells.hpp"
#include "output/writers.hpp"

// Works one character at a time, so the ampersands it writes are not escaped again. Both kinds of
// quote are covered, which lets the result stand in an attribute value as well as in text. Apply
// it once per text: a second pass would turn &amp; into &amp;amp;.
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

// Drops whatever precedes the svg element, such as an XML declaration or a doctype, which have no
// place inside an HTML body. Text without such an element gives an empty string.
std::string inline_svg(const std::string& svg)
{
    const size_t start = svg.find("<svg");
    if (start == std::string::npos)
        return "";
    return svg.substr(start);
}

// Pictures inlined in one page share a single id space, so equal ids in two of them would make
// references in the second resolve to the first. The prefix is put on the ids and on the
// references alike: with picture2_, id=\"a\" becomes id=\"picture2_a\" and url(#a) becomes
// url(#picture2_a).
std::string inline_svg(const std::string& svg, const std::string& prefix,
                       const std::vector<std::pair<std::string, std::string>>& titles)
{
    std::string in = inline_svg(svg);
    // One pass for the definitions and two for the references, each over the result of the one
    // before. The href pattern also matches inside xlink:href. Leaving out a pattern would
    // separate references from their renamed targets.
    for (const char* attribute : {"id=\"", "href=\"#", "url(#"}) {
        std::string out;
        const std::string a = attribute;
        size_t from = 0;
        // The search runs over the unchanged text while the new one grows in out, so the positions
        // stay valid; from marks the end of what has been copied, and the rest is added after the
        // loop.
        for (size_t at = in.find(a); at != std::string::npos; at = in.find(a, at + a.size())) {
            out += in.substr(from, at + a.size() - from) + prefix;
            from = at + a.size();
        }
        in = out + in.substr(from);
    }
    std::string out;
    size_t from = 0;
    for (size_t at = in.find("<title>"); at != std::string::npos; at = in.find("<title>", at + 1)) {
        const size_t end = in.find("</title>", at);
        // A title that is never closed ends the rewriting, and the remaining text is copied as it
        // stands.
        if (end == std::string::npos)
            break;
        const std::string said = in.substr(at + 7, end - at - 7);
        // Three outcomes: unset keeps the title as it is, an empty string removes the element, and
        // any other text replaces it.
        std::optional<std::string> instead;
        // The titles inside the SVG are already escaped, so the key is escaped before comparing; a
        // plain key holding an ampersand would never match. If a key occurs twice, the later entry
        // wins.
        for (const auto& [key, value] : titles)
            if (html_escape(key) == said)
                instead = value;
        // Drops gnuplot's generated plot names where no better text is known, as they would show
        // up as meaningless tooltips.
        if (!instead && said.rfind("gnuplot_plot_", 0) == 0)
            instead = "";
        // from is left where it was, so the kept title is copied along with the next stretch of
        // text.
        if (!instead)
            continue;
        // The new text is escaped here, so titles must hold plain text. The 7 and 8 used around
        // here are the lengths of the opening and closing title tags.
        out += in.substr(from, at - from) + (instead->empty() ? "" : "<title>" + html_escape(*instead) + "</title>");
        from = end + 8;
        at = end;
    }
    return out + in.substr(from);
}

// Takes the title as plain text and escapes it itself; the body is left open for the caller's
// sections.
std::string html_page_start(const std::string& title)
{
    // Everything the page needs is in it: no script, no external style sheet, font or image.
    // On any width the page itself never scrolls sideways: the table scrolls inside a box of its
    // own, its first column held in view (on a narrow screen in a smaller type, so that the first
    // penalty is in view beside the size), and each picture shrinks to the width with its legend,
    // whole (up to the size gnuplot drew it at), its border within the width too, so that its frame
    // shows no scroll bar of its own. A marked cell is highlighted on every row: the
    // rule comes after the even rows' shade and outranks it.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" + html_escape(title) +
           "</title>\n<style>\n"
           "body { font-family: sans-serif; margin: 1.5em; color: #111; background: #fff; }\n"
           "@media (max-width: 600px) { body { margin: 0.6em; } }\n"
           "h1 { font-size: 1.4em; overflow-wrap: anywhere; } h2 { font-size: 1.15em; margin-top: 1.5em; }\n"
           "p, li { overflow-wrap: anywhere; }\n"
           "dl { display: grid; grid-template-columns: max-content minmax(0, 1fr); gap: 0.2em 1em; }\n"
           "dt { font-weight: bold; } dd { margin: 0; overflow-wrap: anywhere; }\n"
           "figure { margin: 0 0 1em 0; max-width: 100%; overflow-x: auto; }\n"
           "figure svg { display: block; max-width: calc(100% - 2px); height: auto; border: 1px solid #ddd; }\n"
           "figcaption { margin-top: 0.4em; overflow-wrap: anywhere; }\n"
           ".scroll { max-width: 100%; overflow-x: auto; border: 1px solid #ccc; }\n"
           "table { border-collapse: separate; border-spacing: 0; font-size: 0.85em; }\n"
           "th, td { border-right: 1px solid #ccc; border-bottom: 1px solid #ccc; padding: 0.2em 0.5em; }\n"
           "td { white-space: nowrap; }\n"
           "@media (max-width: 600px) { table { font-size: 0.75em; } th, td { padding: 0.2em 0.3em; } }\n"
           "th { background: #eef; } td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
           "tbody tr:nth-child(even) td { background: #f6f6f6; } tbody td { background: #fff; }\n"
           "th:first-child, td:first-child { position: sticky; left: 0; z-index: 1; }\n"
           "tbody td.marked, tbody tr:nth-child(even) td.marked { background: #ffe8b3; font-weight: bold; }\n"
           ".warnings li { color: #8a4b00; }\n"
           "</style>\n</head>\n<body>\n";
}

std::string html_page_end()
{
    return "</body>\n</html>\n";
}

namespace {

// What a picture's tooltip says of each plot, by the plot's title in the key: the kernel or
// penalty and its figures at the first and last size and at its highest.
std::vector<std::pair<std::string, std::string>> picture_titles(const report& rep)
{
    std::vector<std::pair<std::string, std::string>> titles;
    const std::vector<size_row>& rows = rep.rows.rows;
    // Adds one tooltip for a plot, or none if no size has a figure for it. Sizes without a figure
    // are skipped, so first and last mean measured ones: 1.20, none, 3.50, 2.10 gives first 1.20,
    // last 2.10, highest 3.50.
    const auto span = [&](const std::string& name, const char* what, auto figure, int decimals) {
        std::string first;
        std::string last;
        std::string top;
        double highest = 0;
        for (const size_row& row : rows)
            if (const std::optional<double> v = figure(row)) {
                const std::string at = fixed_or_dash(v, decimals) + " at " + format_bytes(row.g.bytes());
                if (first.empty())
                    first = at;
                last = at;
                // A strict comparison, so among equal figures the earliest size is the one named
                // as highest.
                if (*v > highest) {
                    highest = *v;
                    top = at;
                }
            }
        if (!first.empty())
            titles.emplace_back(name, name + ": " + what + " " + first + ", " + last + "; highest " + top);
    };
    for (size_t k = 0; k < kernel_count; ++k)
        span(kernel_table[k].name, "median ns per element", [k](const size_row& row) { return row.cells[k].median_ns; }, 3);
    // Starts at 1 because the penalties are ratios to row_sums, which has none of its own.
    for (size_t k = 1; k < kernel_count; ++k)
        span(std::string(kernel_table[k].name) + " / row_sums", "penalty",
             [k](const size_row& row) { return row.cells[k].penalty; }, 2);
    if (rep.facts.stream_bps > 0)
        titles.emplace_back("streaming read limit",
                            "streaming read limit: " + fixed_or_dash(rep.facts.stream_ns(), 3) + " ns per element");
    // The names are matched against the titles in the SVG by inline_svg, so they must be spelled
    // exactly as the plots' titles are; a mismatch leaves the picture's own title in place.
    titles.emplace_back("no penalty", "no penalty: 1, the time of row_sums");
    titles.emplace_back("Gnuplot", ""); // the whole picture's: its parts say more
    return titles;
}

std::string item(const std::string& name, const std::string& value)
{
    return "<dt>" + html_escape(name) + "</dt><dd>" + html_escape(value) + "</dd>\n";
}

// The column walk set against a miss, per size: what each element is, where one column's lines
// are held, the latency of the matrix's level, the misses per element to it and those in flight.
std::string against_a_miss(const sweep_rows& r)
{
    // One size with a description of its miss is enough to show the section, and then all sizes
    // are listed in it. Without any, the empty string leaves out the heading too.
    bool any = false;
    for (const size_row& row : r.rows)
        any = any || !row.col_miss.empty();
    if (!any)
        return "";
    std::string t = "<h2>The column walk against a miss</h2>\n<p>Each element of a column is a new line once a row is "
                    "64 bytes long, a new page once it is 4 KiB; in flight is the latency of the level the matrix runs "
                    "from times the misses per element to it (1/16 where a nearer level holds one column's lines), over "
                    "col_sums' ns per element.</p>\n<div class=\"scroll\">\n<table>\n<tr><th>working set</th><th>rows x cols</th><th>each "
                    "element</th><th>latency ns</th><th>misses per element</th><th>col_sums ns/elem</th><th>in "
                    "flight</th></tr>\n";
    // The figures go in unescaped, being digits or a dash; the text cells are escaped.
    for (const size_row& row : r.rows)
        t += "<tr><td>" + html_escape(format_bytes(row.g.bytes())) + "</td><td>" + html_escape(grid_text(row.g)) +
             "</td><td>" + html_escape(row.col_element + (row.col_miss.empty() ? "" : ", " + row.col_miss)) +
             "</td><td>" + fixed_or_dash(row.level_ns, 2) + "</td><td>" + fixed_or_dash(row.misses_per_element, 4) +
             "</td><td>" + fixed_or_dash(row.cells[col_sums_index].median_ns, 3) + "</td><td>" +
             fixed_or_dash(row.misses_in_flight, 1) + "</td></tr>\n";
    return t + "</table>\n</div>\n";
}

// The table with a heading row of groups (one cell spanning each run of columns that share a
// group) above the columns' own headings, and one <tr class="size"> per size.
std::string table(const sweep_rows& r)
{
    // The penalties first after the size, so that a narrow screen shows them without scrolling.
    std::vector<table_column> columns = table_columns(r.explained, any_spread(r));
    // Moves the ungrouped size columns and the penalty groups to the front, and leaves the rest,
    // with the note, behind them. It has to be the stable form: the order within both halves is
    // kept, so columns of one group stay side by side for the spanning headings below.
    std::stable_partition(columns.begin(), columns.end(), [](const table_column& c) {
        const std::string tail = " / row_sums";
        // The length is tested before the subtraction, which would wrap for a short name:
        // \"row_sums\" has 8 characters against the tail's 11 and is rejected there, while
        // \"col_sums / row_sums\" passes and its tail is compared.
        return c.group.empty() ? c.head != "note"
                               : c.group.size() > tail.size() && c.group.compare(c.group.size() - tail.size(), tail.size(), tail) == 0;
    });
    std::string t = "<table>\n<thead>\n<tr>";
    // i advances by the whole run at the end of the body. Groups \"\", \"\", \"a\", \"a\", \"a\"
    // give a blank heading over 2 columns and one over 3, so the spans add up to the number of
    // columns in the row beneath.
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
        for (const table_column& c : columns) {
            // why is an empty function for columns that have no marks, and calling an empty
            // std::function throws, hence the test first.
            const std::string why = c.why ? c.why(row) : "";
            const bool words = c.head == "fits in" || c.head == "note";
            // Columns of words stay left-aligned and figures get class n. A marked cell carries
            // its reason in the title attribute, which browsers show on hover; the style sheet
            // highlights it through the marked class.
            t += std::string(why.empty() ? (words ? "<td>" : "<td class=\"n\">")
                                         : "<td class=\"n marked\" title=\"" + html_escape(why) + "\">") +
                 html_escape(c.cell(row)) + "</td>";
        }
        t += "</tr>\n";
    }
    return "<div class=\"scroll\">\n" + t + "</tbody>\n</table>\n</div>\n";
}

} // namespace

std::string write_html(const report& rep, const std::vector<std::string>& pictures)
{
    const sweep_rows& r = rep.rows;
    const machine& m = rep.facts;
    // Takes the first and last row as the range, which relies on the rows being in order of size.
    // The test for no rows comes first because front() and back() are undefined on an empty
    // vector.
    const std::string lo = r.rows.empty() ? "-" : format_bytes(r.rows.front().g.bytes());
    const std::string hi = r.rows.empty() ? "-" : format_bytes(r.rows.back().g.bytes());
    const std::string title = "gridtally-sweep: " + std::to_string(r.rows.size()) + " sizes, " + lo + " to " + hi +
                              ", CPU " + std::to_string(m.cpu);
    std::string page = html_page_start(title);
    page += "<h1>" + html_escape(title) + "</h1>\n";
    // The same sentence returns below as the caption of the first picture.
    if (!rep.result.sentence.empty())
        page += "<p class=\"headline\"><strong>" + html_escape(rep.result.sentence) + "</strong></p>\n";
    page += "<p>How the time to sum a row-major matrix by rows, down its columns and by columns in storage order "
            "changes as the matrix outgrows each cache level.</p>\n";

    page += "<h2>Machine</h2>\n<dl class=\"machine\">\n";
    for (const auto& [name, value] : run_facts(rep))
        page += item(name, value);
    // Shown on every page, whereas the cache edges and the interruption appear only when there is
    // something to say about them.
    page += item("streaming read limit", rep.stream_limit);
    if (!rep.latency.edges.empty())
        page += item("cache edges", rep.latency.edges);
    if (r.partial)
        page += item("interrupted", partial_text(rep));
    page += "</dl>\n";

    // The heading stays even without warnings, so that a reader sees that there were none.
    page += "<h2>Warnings</h2>\n";
    if (rep.notes.warnings.empty()) {
        page += "<p>none</p>\n";
    } else {
        page += "<ul class=\"warnings\">\n";
        for (const std::string& w : rep.notes.warnings)
            page += "<li>" + html_escape(w) + "</li>\n";
        page += "</ul>\n";
    }

    // Each picture as gnuplot drew it; later pictures (a decomposition, say) follow the first.
    page += "<h2>Pictures</h2>\n";
    if (pictures.empty())
        page += "<p>none drawn (nothing measured to draw, or no gnuplot: see standard error)</p>\n";
    const auto titles = picture_titles(rep);
    // The position in the list makes the id prefix, picture1_, picture2_ and so on, which is what
    // keeps the ids of different pictures apart. All pictures share one list of titles; entries
    // that match nothing in a picture have no effect.
    for (size_t i = 0; i < pictures.size(); ++i)
        page += "<figure>\n" + inline_svg(pictures[i], "picture" + std::to_string(i + 1) + "_", titles) +
                (i == 0 && !rep.result.sentence.empty() ? "\n<figcaption>" + html_escape(rep.result.sentence) + "</figcaption>"
                                                        : "") +
                "\n</figure>\n";

    page += "<h2>Table</h2>\n" + table(r);
    page += "<p class=\"legend\">";
    // Each legend line ends in a break because the paragraph would otherwise run them together;
    // the fixed sentence on dashes and marks closes it.
    for (const legend_line& l : legend_lines(rep))
        page += html_escape(l.text) + "<br>\n";
    page += "- not measured; marked cells are highlighted, their reason shown when pointed at.</p>\n";
    // Placement and code each get a paragraph only if they decided a penalty at some size; both
    // can appear.
    if (!r.placement_sizes.empty())
        page += "<p class=\"finding\">Placement decides " + counted(r.placement_penalties, "penalty", "penalties") +
                " (p), at " + html_escape(listed(r.placement_sizes)) +
                ": there the figure depends on where the matrix lands in memory, which is a finding, not noise.</p>\n";
    if (!r.code_sizes.empty())
        page += "<p class=\"finding\">Where the code lands decides " + counted(r.code_penalties, "penalty", "penalties") +
                " (c), at " + html_escape(listed(r.code_sizes)) +
                ": the same instructions at other addresses move the figure more than the walk order does, so "
                "there the penalty describes where the kernels' code landed rather than the order of the walk.</p>\n";
    page += against_a_miss(r);
    // An empty heading means there is no ladder to show, so the whole section is left out.
    if (!rep.latency.heading.empty()) {
        page += "<h2>Latency ladder</h2>\n<p>" + html_escape(rep.latency.heading) + ":</p>\n<p class=\"ladder\">";
        for (size_t i = 0; i < rep.latency.entries.size(); ++i)
            page += (i == 0 ? "" : ", ") + html_escape(rep.latency.entries[i]);
        page += "</p>\n";
    }
    page += "<p class=\"validation\">" + html_escape(rep.checked.line) + "</p>\n";
    return page + html_page_end();
}
