#include "output/plot.hpp"

#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

bool within_sweep(const sweep_rows& rows, uint64_t bytes)
{
    const std::vector<size_row>& r = rows.rows;
    return !r.empty() && bytes >= r.front().g.bytes() && bytes <= r.back().g.bytes();
}

std::optional<plot_format> plot_format_for(const std::string& target)
{
    if (target == "-")
        return plot_format::text;
    auto ends_with = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        if (target.size() <= n)
            return false;
        std::string tail = target.substr(target.size() - n);
        for (char& c : tail)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return tail == suffix;
    };
    if (ends_with(".png"))
        return plot_format::png;
    if (ends_with(".svg"))
        return plot_format::svg;
    return std::nullopt;
}

std::string plot_format_refusal(const std::string& target)
{
    return "--plot " + target + ": give a .png or .svg file name, or - for a text chart";
}

std::string gnuplot_quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            continue;
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

std::string gnuplot_quote_lines(const std::string& text)
{
    std::string expression;
    size_t from = 0;
    for (;;) {
        const size_t end = text.find('\n', from);
        expression += gnuplot_quote(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            return expression;
        expression += ".\"\\n\".";
        from = end + 1;
    }
}

std::string gnuplot_datum(std::optional<double> v)
{
    if (!v)
        return "-";
    std::ostringstream s;
    s.precision(6);
    s << *v;
    return s.str();
}

std::string gnuplot_preamble(plot_format format, const std::string& title)
{
    std::string s;
    switch (format) {
    case plot_format::png:
        s = "set terminal pngcairo size 1200,860 font ',10'\n";
        break;
    case plot_format::svg:
        s = "set terminal svg size 1200,860 font 'sans,10'\n";
        break;
    case plot_format::text:
        s = "set terminal dumb size 100,44\n";
        break;
    }
    return s + "set output\n" // standard output
               "set datafile missing '-'\n"
               "set title " + gnuplot_quote(title) + " noenhanced\n";
}

namespace {

// The size tics, with or without their labels (a panel above another leaves them to the lower).
std::string size_tics(uint64_t lo, uint64_t hi, bool labelled)
{
    // Every fourfold step from the first size on, and the last size itself, so that the axis ends
    // where the data does; the range holds both ends with a little room.
    std::string s = "set xtics (";
    const char* sep = "";
    uint64_t last = 0;
    for (uint64_t b = 1; b <= hi && b != 0; b *= 4) {
        if (b < lo)
            continue;
        if (last != 0 && 2 * hi < 3 * b && hi != b) // too close to the last size's own tic
            break;
        s += sep + gnuplot_quote(labelled ? format_bytes(b) : "") + ' ' + std::to_string(b);
        sep = ", ";
        last = b;
    }
    if (last != hi)
        s += sep + gnuplot_quote(labelled ? format_bytes(hi) : "") + ' ' + std::to_string(hi);
    std::ostringstream range;
    range << ")\nset xrange [" << static_cast<double>(lo) / 1.15 << ":" << static_cast<double>(hi) * 1.15 << "]\n";
    return s + range.str();
}

} // namespace

std::string gnuplot_size_tics(uint64_t lo, uint64_t hi, bool labelled)
{
    return size_tics(lo, hi, labelled);
}

std::string gnuplot_size_tics(const std::vector<size_row>& rows)
{
    return rows.empty() ? "" : gnuplot_size_tics(rows.front().g.bytes(), rows.back().g.bytes());
}

std::string gnuplot_cache_marks(const std::vector<cache_level>& caches, const char* label_at, bool in_front)
{
    std::ostringstream s;
    for (const cache_level& c : caches)
        s << "set arrow from " << c.bytes << ", graph 0 to " << c.bytes << ", graph 1 nohead dashtype 2 linecolor rgb 'gray50'"
          << (in_front ? " front" : "") << "\n"
          << "set label " << gnuplot_quote(c.name() + " " + format_bytes(c.bytes)) << " at " << c.bytes << ", "
          << label_at << " offset -1,0 textcolor rgb 'gray30' " << (in_front ? "front " : "") << "noenhanced\n";
    return s.str();
}
