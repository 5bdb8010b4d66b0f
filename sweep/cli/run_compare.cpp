// gridtally-sweep --compare: check the outputs, read every saved run, match them, write each
// output. Nothing is measured, so nothing here pins the process or reads a clock.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/run_compare.hpp"

#include "cli/outputs.hpp"
#include "compare/compare.hpp"
#include "output/output_file.hpp"

namespace {

constexpr int status_refused = 2;
constexpr int status_no_plot = 3;
constexpr int status_lost_output = 4;

int refuse(const std::string& message)
{
    std::fprintf(stderr, "gridtally-sweep: %s\n", message.c_str());
    return status_refused;
}

void note_lost(const std::string& output, const std::string& why, int* lost)
{
    std::fprintf(stderr, "gridtally-sweep: %s: %s\n", output.c_str(), why.c_str());
    *lost = status_lost_output;
}

// Nothing is measured, so a Ctrl-C ends the comparison at once, with no half-written file left.
void on_interrupt(int)
{
    remove_pending_output();
    _exit(130);
}

// The whole content of path, or nothing with *error set.
std::optional<std::string> read_whole(const std::string& path, std::string* error)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *error = "it is a directory";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    return s.str();
}

// Draws the picture; "" with a message printed (and *no_plot set) when it cannot be drawn.
std::string draw(plot_format format, const compare_table& t, const std::string& option, int* no_plot)
{
    const std::string gnuplot = find_gnuplot();
    if (gnuplot.empty()) {
        std::fprintf(stderr, "gridtally-sweep: %s needs gnuplot, which is not installed (Debian: apt-get install "
                             "gnuplot-nox); the rest of the results are complete\n", option.c_str());
        *no_plot = status_no_plot;
        return "";
    }
    std::string picture;
    std::string error;
    if (!run_gnuplot(gnuplot, compare_plot_script(format, t), &picture, &error)) {
        std::fprintf(stderr, "gridtally-sweep: %s: %s\n", option.c_str(), error.c_str());
        *no_plot = status_no_plot;
        return "";
    }
    return picture;
}

} // namespace

int run_compare(const options& o, bool stdout_closed)
{
    plan p;
    if (!o.plot_target.empty()) {
        p.format = plot_format_for(o.plot_target);
        if (!p.format)
            return refuse("--plot " + o.plot_target + ": give a .png or .svg file name, or - for a text chart");
    }
    if (stdout_closed) {
        std::fprintf(stderr, "gridtally-sweep: standard output is closed: the table has nowhere to go\n");
        return status_lost_output;
    }
    if (const auto problem = check_outputs(o, p))
        return refuse(*problem);
    // An output that is also an input would replace a saved run with its own comparison.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--csv", &o.csv_path}, {"--markdown", &o.markdown_path}, {"--html", &o.html_path}, {"--plot", &o.plot_target}};
    for (const auto& [option, path] : outputs) {
        if (path->empty() || *path == "-")
            continue;
        const auto out = identify_output(*path);
        for (const std::string& in : o.compare_paths)
            if (out && identify_output(in) == out)
                return refuse(std::string(option) + " " + *path + " is also the --compare file " + in +
                              ": give the output a file of its own");
    }

    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    // One file given twice would be compared with itself, under two names.
    for (size_t a = 0; a < o.compare_paths.size(); ++a)
        for (size_t b = a + 1; b < o.compare_paths.size(); ++b) {
            const auto first = identify_output(o.compare_paths[a]);
            if (first && first == identify_output(o.compare_paths[b]))
                return refuse("--compare " + o.compare_paths[a] + " and " + o.compare_paths[b] +
                              " are the same file: give each run once");
        }

    std::vector<saved_run> runs;
    for (const std::string& path : o.compare_paths) {
        std::string error;
        const std::optional<std::string> text = read_whole(path, &error);
        if (!text)
            return refuse("--compare " + path + ": cannot read: " + error);
        std::optional<saved_run> run = read_saved_run(path, *text, &error);
        if (!run)
            return refuse("--compare " + path + ": not a sweep's JSON file: " + error);
        runs.push_back(std::move(*run));
    }
    std::string error;
    const std::optional<compare_table> t = compare_runs(runs, o.labels, &error);
    if (!t)
        return refuse("--compare: " + error);

    int lost = 0;
    int no_plot = 0;
    if (const std::string why = write_stream(stdout, write_compare_table(*t)); !why.empty())
        note_lost("standard output", why, &lost);
    if (!o.csv_path.empty())
        if (const std::string why = write_output(o.csv_path, write_compare_csv(*t)); !why.empty())
            note_lost("--csv " + o.csv_path, why, &lost);
    if (!o.markdown_path.empty())
        if (const std::string why = write_output(o.markdown_path, write_compare_markdown(*t)); !why.empty())
            note_lost("--markdown " + o.markdown_path, why, &lost);
    if (p.format) {
        const std::string picture = draw(*p.format, *t, "--plot " + o.plot_target, &no_plot);
        if (!picture.empty()) {
            const std::string why = *p.format == plot_format::text ? write_stream(stdout, picture)
                                                                   : write_output(o.plot_target, picture);
            if (!why.empty())
                note_lost(*p.format == plot_format::text ? "standard output" : "--plot " + o.plot_target, why, &lost);
        }
    }
    if (!o.html_path.empty()) {
        const std::string svg = draw(plot_format::svg, *t, "--html " + o.html_path, &no_plot);
        if (const std::string why = write_output(o.html_path, write_compare_html(*t, svg)); !why.empty())
            note_lost("--html " + o.html_path, why, &lost);
    }
    if (std::fclose(stdout) != 0 && lost == 0)
        note_lost("standard output", std::strerror(errno), &lost);
    return lost != 0 ? lost : no_plot;
}
