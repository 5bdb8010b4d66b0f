/*
 * Lays out columns as a text table with two heading lines, leaving out columns until it fits a
 * width. Each column carries a drop rank, and fitted_table lowers the highest rank allowed until
 * the line is narrow enough, then pads, joins and trims the cells and names what went. Widths are
 * counted in bytes, so columns line up only for text with one byte per character.
 */
#include "output/fitted_table.hpp"

#include <algorithm>

#include "base/text_wrap.hpp"

namespace {

size_t column_width(const fitted_column& c)
{
    size_t w = std::max({c.min_width, c.top.size(), c.bottom.size()});
    for (const std::string& cell : c.cells)
        w = std::max(w, cell.size());
    return w;
}

// right puts the padding in front, which aligns the text to the right; text that is too long is
// returned whole, never cut.
std::string padded(const std::string& text, size_t width, bool right)
{
    if (text.size() >= width)
        return text;
    const std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

std::string trimmed(std::string line)
{
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line + "\n";
}

// The pointers lead into columns, which must outlive the result.
std::vector<const fitted_column*> kept(const std::vector<fitted_column>& columns, int last)
{
    std::vector<const fitted_column*> k;
    for (const fitted_column& c : columns)
        if (c.drop <= last)
            k.push_back(&c);
    return k;
}

size_t line_width(const std::vector<const fitted_column*>& cols)
{
    size_t w = 0;
    // The gaps must match the separators fitted_table writes, " | " between sections and " "
    // within one: widths 5 and 4, then 6 in a new section, make 5 + 1 + 4 + 3 + 6 = 19.
    for (size_t i = 0; i < cols.size(); ++i)
        w += (i == 0 ? 0 : cols[i]->section != cols[i - 1]->section ? 3 : 1) + column_width(*cols[i]);
    return w;
}

} // namespace

std::string left_out_line(const std::vector<std::string>& left_out, size_t width)
{
    if (left_out.empty())
        return "";
    std::string names;
    for (size_t i = 0; i < left_out.size(); ++i)
        names += (i == 0 ? "" : i + 1 == left_out.size() ? " and " : ", ") + left_out[i];
    return wrapped("left out to fit " + std::to_string(width) + " columns: " + names + " (--wide shows every column)",
                   width, 2);
}

std::string fitted_table(const std::vector<fitted_column>& columns, size_t width, const std::vector<std::string>& tails)
{
    int last = 0;
    for (const fitted_column& c : columns)
        last = std::max(last, c.drop);
    const int all = last;
    std::vector<const fitted_column*> cols = kept(columns, last);
    // Columns of one rank go together, highest rank first. Rank 0 stays even if the table is still
    // too wide, and width 0 means no limit.
    while (width != 0 && last > 0 && line_width(cols) > width)
        cols = kept(columns, --last);
    size_t lines = 0;
    // Counted over the dropped columns too, so the number of rows does not depend on the width.
    for (const fitted_column& c : columns)
        lines = std::max(lines, c.cells.size());
    std::vector<std::string> text(lines + 2);
    for (size_t i = 0; i < cols.size(); ++i) {
        const fitted_column& c = *cols[i];
        const std::string sep = i == 0 ? "" : c.section != cols[i - 1]->section ? " | " : " ";
        const size_t w = column_width(c);
        text[0] += sep + padded(c.top, w, c.right);
        text[1] += sep + padded(c.bottom, w, c.right);
        for (size_t l = 0; l < lines; ++l)
            text[l + 2] += sep + padded(l < c.cells.size() ? c.cells[l] : "", w, c.right);
    }
    std::string t;
    for (size_t l = 0; l < text.size(); ++l) {
        const bool tail = l >= 2 && l - 2 < tails.size() && !tails[l - 2].empty();
        // trimmed ends its line with a newline, which is cut off before the tail is added and put
        // back after. Tails are not part of the width fitted above.
        t += tail ? trimmed(trimmed(text[l]).substr(0, trimmed(text[l]).size() - 1) + "  " + tails[l - 2]) : trimmed(text[l]);
    }
    std::vector<std::string> left_out;
    for (int rank = all; rank > last; --rank)
        for (const fitted_column& c : columns)
            if (c.drop == rank) {
                const std::string name = !c.name.empty() ? c.name : c.top + (c.bottom.empty() ? "" : " " + c.bottom);
                // Columns that share a name are listed once.
                if (std::find(left_out.begin(), left_out.end(), name) == left_out.end())
                    left_out.push_back(name);
            }
    t += left_out_line(left_out, width);
    return t;
}
