// Prose broken into lines that fit a width, for the table's legends, the help and the lines on a
// terminal.
#ifndef GRIDTALLY_SWEEP_BASE_TEXT_WRAP_HPP
#define GRIDTALLY_SWEEP_BASE_TEXT_WRAP_HPP

#include <string>

// text as lines of at most width characters (0: one line), broken at spaces, each line after the
// first indented by indent, with its newline. The text's own leading spaces stay; a word longer
// than the width stands on a line of its own.
std::string wrapped(const std::string& text, size_t width, size_t indent);

// The columns of the terminal that fd writes to; 0 where fd is no terminal or the terminal does
// not say its width.
size_t terminal_columns(int fd);

#endif
