/*
 * Breaks text greedily at its spaces, word by word, and asks a terminal for the width to break at.
 */
#include "base/text_wrap.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

std::string wrapped(const std::string& text, size_t width, size_t indent)
{
    if (width == 0 || text.size() <= width)
        return text + "\n";
    std::string out;
    // Text of nothing but spaces gives npos, which min turns into the full length: the loop is
    // skipped and the spaces stay.
    const size_t lead = std::min(text.find_first_not_of(' '), text.size());
    std::string line = text.substr(0, lead);
    size_t at = lead;
    bool fresh = true; // no word on the line yet
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the joining space. At width 5, "aa bb" fits (2 + 1 + 2), and a following "cc"
        // starts a new line.
        if (!fresh && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = std::string(indent, ' ') + word;
        } else {
            line += (fresh ? "" : " ") + word;
        }
        fresh = false;
        at = end + 1;
    }
    return out + line + "\n";
}

size_t terminal_columns(int fd)
{
    winsize w{};
    return isatty(fd) != 0 && ioctl(fd, TIOCGWINSZ, &w) == 0 ? w.ws_col : 0;
}
