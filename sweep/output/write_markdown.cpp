#include <algorithm>

#include "output/markup.hpp"
#include "output/table_cells.hpp"
#include "output/writers.hpp"

std::string markdown_cell(const std::string& text, bool free_text)
{
    if (text.empty())
        return "-";
    // A cell is text, never markup: a pipe would end it, a backquote start code, and Markdown
    // renders HTML tags. Free text (a label, a host name) might hold any markup, so emphasis
    // (* _ ~), links and images ([ ] !) are escaped in it too; the sweep's own cells hold none.
    std::string cell;
    for (const char c : text) {
        const bool markup = c == '*' || c == '_' || c == '~' || c == '[' || c == ']' || c == '!';
        if (c == '|' || c == '\\' || c == '`' || (free_text && markup))
            cell += '\\';
        if (c == '<')
            cell += "&lt;";
        else if (c == '>')
            cell += "&gt;";
        else if (c == '&')
            cell += "&amp;";
        else
            cell += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
    return cell;
}

std::string markdown_table(const std::vector<std::string>& header, const std::vector<bool>& right,
                           const std::vector<std::vector<std::string>>& rows, bool free_header)
{
    auto line = [](const std::vector<std::string>& cells, bool free_text) {
        std::string l = "|";
        for (const std::string& c : cells)
            l += " " + markdown_cell(c, free_text) + " |";
        return l + "\n";
    };
    std::string t = line(header, free_header) + "|";
    for (size_t i = 0; i < header.size(); ++i)
        t += i < right.size() && right[i] ? " ---: |" : " --- |";
    t += "\n";
    for (const auto& r : rows)
        t += line(r, false);
    return t;
}

std::string write_markdown(const report& rep)
{
    const sweep_rows& r = rep.rows;
    std::vector<table_column> columns = table_columns(r.explained, any_spread(r));
    // The note column only when some size has a note.
    if (std::none_of(r.rows.begin(), r.rows.end(), [](const size_row& row) { return !row.failure.empty(); }))
        columns.pop_back();
    std::vector<std::string> header;
    std::vector<bool> right;
    for (const table_column& c : columns) {
        header.push_back(c.group.empty() ? c.head : c.group + " " + c.head);
        // Figures line up on the right; the size's names and the note read from the left.
        right.push_back(c.head != "fits in" && c.head != "note");
    }
    std::vector<std::vector<std::string>> lines;
    for (const size_row& row : r.rows) {
        std::vector<std::string> cells;
        for (const table_column& c : columns)
            cells.push_back(c.cell(row));
        lines.push_back(cells);
    }
    // The run's header above the table, the legend of its marks and the validation below it.
    const std::string lo = r.rows.empty() ? "-" : format_bytes(r.rows.front().g.bytes());
    const std::string hi = r.rows.empty() ? "-" : format_bytes(r.rows.back().g.bytes());
    std::string t = "## gridtally-sweep: " + markdown_cell(counted(r.rows.size(), "size", "sizes") + ", " + lo + " to " + hi) +
                    "\n\n";
    if (!rep.result.sentence.empty())
        t += "**" + markdown_cell(rep.result.sentence) + "**\n\n";
    for (const auto& [name, value] : run_facts(rep))
        t += "- " + markdown_cell(name) + ": " + markdown_cell(value) + "\n";
    t += "- streaming read limit: " + markdown_cell(rep.stream_limit) + "\n";
    if (!rep.latency.edges.empty())
        t += "- cache edges: " + markdown_cell(rep.latency.edges) + "\n";
    if (r.partial)
        t += "- interrupted: " + markdown_cell(partial_text(rep)) + "\n";
    t += "\n" + markdown_table(header, right, lines) + "\n";
    for (const legend_line& l : legend_lines(rep)) {
        std::string text = l.text;
        text.erase(0, text.find_first_not_of(' '));
        t += "- " + markdown_cell(text) + "\n";
    }
    for (const std::string& warning : rep.notes.warnings)
        t += "- warning: " + markdown_cell(warning, true) + "\n";
    std::string checked = rep.checked.line;
    while (!checked.empty() && checked.back() == '\n')
        checked.pop_back();
    return t + "\n" + markdown_cell(checked) + "\n";
}
