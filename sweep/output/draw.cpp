/*
 * Builds the gnuplot scripts for a report's charts and runs gnuplot on them. The script functions
 * only turn a report into text; painter::draw takes such a script and returns the picture. A
 * painter remembers between calls where gnuplot is and whether any picture failed, so one object
 * should serve all outputs of a run.
 */
#include "output/draw.hpp"

#include <algorithm>

#include "base/text_wrap.hpp"
#include "output/plot.hpp"
#include "output/plot_explain.hpp"

namespace {

// What gnuplot wrote to its standard error, a line at a time after the output it is about; the
// first few lines, which say what went wrong, and how many more there were.
void say_gnuplot_messages(const std::string& output, const std::string& messages)
{
    constexpr int shown = 10;
    int lines = 0;
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos)
            end = messages.size();
        const std::string line = messages.substr(start, end - start);
        start = end + 1;
        // Blank lines are neither shown nor counted: 12 lines with text print 10, then "2 more
        // lines".
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        if (++lines <= shown)
            note(output + ": gnuplot: " + line);
    }
    if (lines > shown)
        note(output + ": gnuplot: " + std::to_string(lines - shown) + " more lines");
}

} // namespace

std::optional<std::string> painter::draw(const std::string& script, const std::string& output, const std::string& option)
{
    // After the first call an empty gnuplot_ means that the search found nothing, so neither the
    // search nor the note is repeated.
    if (!looked_) {
        looked_ = true;
        gnuplot_ = find_gnuplot();
        if (gnuplot_.empty())
            note(option + " needs gnuplot, which is not installed (Debian: apt-get install gnuplot-nox); the rest of "
                          "the results are complete");
    }
    if (gnuplot_.empty()) {
        // Set on each call; nothing sets it back to ok, so one failure outlasts later successes.
        status_ = exit_status::no_plot;
        return std::nullopt;
    }
    std::string messages;
    result<std::string> picture = run_gnuplot(gnuplot_, script, &messages);
    // Said before the result is looked at, so that warnings about a picture that was drawn appear
    // too.
    say_gnuplot_messages(output, messages);
    if (!picture) {
        note(output + ": " + picture.why());
        status_ = exit_status::no_plot;
        return std::nullopt;
    }
    return std::move(*picture);
}

std::string chart_script(plot_format format, const report& rep)
{
    // The result under the title, on lines as wide as the picture holds.
    const size_t columns = format == plot_format::text ? (rep.width == 0 ? 100 : std::clamp<size_t>(rep.width, 60, 100)) : 170;
    std::string title = "gridtally-sweep: ns per element, CPU " + std::to_string(rep.facts.cpu);
    if (!rep.result.sentence.empty())
        title += "\n" + wrapped(rep.result.sentence, columns - 2, 0);
    // A trailing newline would add an empty line to the title.
    while (!title.empty() && title.back() == '\n')
        title.pop_back();
    // The width passed on is not clamped like the title's: 200 stays 200 while a text title wraps
    // for 100 columns. Only 0 is replaced.
    return plot_script(format, title, rep.rows,
                       rep.facts.caches, rep.facts.stream_ns(), rep.width == 0 ? 100 : rep.width);
}

std::string explain_chart_script(plot_format format, const report& rep)
{
    return explain_plot_script(format, "gridtally-sweep --explain: why col_sums is slow, CPU " +
                                           std::to_string(rep.facts.cpu),
                               rep.rows, rep.facts.caches, 0.8 / rep.steps);
}

// One row with a median in its first cell is enough; a report without rows gives false.
bool drawable(const report& rep)
{
    return std::any_of(rep.rows.rows.begin(), rep.rows.rows.end(),
                       [](const size_row& row) { return row.cells[0].median_ns.has_value(); });
}
