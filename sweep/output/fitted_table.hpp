// A text table that fits a width by leaving columns out, rank by rank, as the sweep's own table
// does: for the tables that follow it (--explain's parts) and for --compare's.
#ifndef GRIDTALLY_SWEEP_OUTPUT_FITTED_TABLE_HPP
#define GRIDTALLY_SWEEP_OUTPUT_FITTED_TABLE_HPP

#include <string>
#include <vector>

struct fitted_column {
    int section;        // columns of one section stand between the same bars
    std::string top;    // its first heading line
    std::string bottom; // its second
    int drop;           // 0 always stays; where the table must fit, the highest rank goes first
    bool right;         // figures right-aligned, words left
    std::vector<std::string> cells; // one per line of the table
    std::string name = ""; // how the line of what was left out names it ("" for top and bottom)
    size_t min_width = 0;
};

// The heading lines and the rows, each column as wide as its widest text, the columns that fit
// in width (0: all of them), then a line naming what was left out ("left out to fit 80 columns:
// ... (--wide shows every column)"), wrapped to the width.
// A row's tail, where not empty, follows its line after two spaces and counts for no column's
// width ("not measured: ...").
std::string fitted_table(const std::vector<fitted_column>& columns, size_t width,
                         const std::vector<std::string>& tails = {});

// The line naming the columns left out to fit width ("" where none was), wrapped to it: the
// sweep's table ends with it too.
std::string left_out_line(const std::vector<std::string>& left_out, size_t width);

#endif
