// The pieces that the Markdown and HTML writers share between the sweep's table and the
// comparison of saved runs: escaping, a Markdown table, and an SVG picture fit to go inline.
#ifndef GRIDTALLY_SWEEP_OUTPUT_MARKUP_HPP
#define GRIDTALLY_SWEEP_OUTPUT_MARKUP_HPP

#include <string>
#include <utility>
#include <vector>

// text as one Markdown table cell: pipes and backslashes escaped, line breaks as spaces, and
// "-" for an empty cell so that no column collapses. Free text (from a saved run or the command
// line) has emphasis, link and image markup escaped as well.
std::string markdown_cell(const std::string& text, bool free_text = false);

// A GitHub Markdown table: the header row, the separator (right-aligned where right[i]), and
// one line per row; every cell goes through markdown_cell, the header's as free text when
// free_header.
std::string markdown_table(const std::vector<std::string>& header, const std::vector<bool>& right,
                           const std::vector<std::vector<std::string>>& rows, bool free_header = false);

// text with &, <, >, " and ' replaced by entities, fit for element content and quoted attributes.
std::string html_escape(const std::string& text);

// An SVG document as gnuplot writes it, without the XML declaration, the doctype and any comment
// before the <svg> element, so that it can stand inside an HTML page; "" if it holds no <svg>.
std::string inline_svg(const std::string& svg);

// The same for one of several pictures on a page: every id, and every reference to one, begins
// with prefix, so that no two pictures share an id; and each <title> (the tooltip) that is
// gnuplot's own name of a plot ("gnuplot_plot_3"), or one of the keys of titles, is replaced by
// what titles says of that plot ("" for a plot left without a tooltip).
std::string inline_svg(const std::string& svg, const std::string& prefix,
                       const std::vector<std::pair<std::string, std::string>>& titles);

// The page's opening up to <body> (title escaped, the style sheet inline) and its closing.
std::string html_page_start(const std::string& title);
std::string html_page_end();

#endif
