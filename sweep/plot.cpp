/*
 * Turns a sweep's medians into a gnuplot script and runs gnuplot on it. The target string picks
 * the format, the format picks the terminal and line style, and the finished script, with its data
 * inside, goes to gnuplot's standard input through a pipe, so no temporary file is needed. The
 * caller finds the program first and passes its path to the run. Failures to start or to draw come
 * back as a false result with a message, not as exceptions.
 */
#include "plot.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

std::optional<plot_format> plot_format_for(const std::string& target)
{
    if (target == "-")
        return plot_format::text;
    // The check covers the whole target before a suffix is looked at. The cast matters where char
    // is signed: bytes of 0x80 and up, as in UTF-8 names, would otherwise be negative and count as
    // control characters.
    for (const char c : target)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::nullopt;
    auto ends_with = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        // A target no longer than the suffix is refused, so ".png" alone names no picture, and the
        // subtraction below cannot wrap.
        if (target.size() <= n)
            return false;
        std::string tail = target.substr(target.size() - n);
        // Only the copied tail is lowered, so "Plot.PNG" is accepted while the target keeps its
        // own case.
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

std::string gnuplot_quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c;
        // Doubling is how gnuplot writes a quote inside single quotes: it's becomes 'it''s'.
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

std::string plot_script(const std::string& target, plot_format format, const std::string& title,
                        const std::vector<plot_point>& points, const std::vector<cache_level>& caches,
                        double stream_ns)
{
    std::ostringstream s;
    switch (format) {
    case plot_format::png:
        s << "set terminal pngcairo size 1200,720 font ',10'\n";
        break;
    case plot_format::svg:
        s << "set terminal svg size 1200,720 font 'sans,10'\n";
        break;
    case plot_format::text:
        s << "set terminal dumb size 120,36\n";
        break;
    }
    // Without an output file the dumb terminal draws on standard output, which gnuplot inherits
    // from this process.
    if (format != plot_format::text)
        s << "set output " << gnuplot_quote(target) << "\n";
    // The noenhanced settings keep an underscore, as in row_sums, from being drawn as a subscript.
    s << "set title " << gnuplot_quote(title) << " noenhanced\n"
      << "set logscale x 2\nset logscale y 10\n"
      << "set xlabel 'working set (matrix bytes)'\nset ylabel 'ns per element (median)'\n"
      << "set y2label 'penalty: time / row_sums time' noenhanced\nset y2tics\nset ytics nomirror\n"
      << "set logscale y2 10\nset grid xtics ytics\nset key top left box opaque noenhanced\n";
    // Size tics every fourfold step of the working set, labelled as the table labels sizes.
    if (!points.empty()) {
        s << "set xtics (";
        const char* sep = "";
        // Points must be in ascending order of bytes, as front and back serve as the ends. Tics
        // run from half the smallest size to twice the largest: for 8 KiB to 32 KiB, they fall at
        // 4, 16 and 64 KiB. The test for 0 ends the loop if the fourfold step overflows.
        for (uint64_t b = 1; b <= points.back().bytes * 2 && b != 0; b *= 4) {
            if (b * 2 < points.front().bytes)
                continue;
            s << sep << gnuplot_quote(format_bytes(b)) << ' ' << b;
            sep = ", ";
        }
        s << ")\n";
    }
    for (const cache_level& c : caches) {
        s << "set arrow from " << c.bytes << ", graph 0 to " << c.bytes
          << ", graph 1 nohead dashtype 2 linecolor rgb 'gray50'\n"
          << "set label " << gnuplot_quote(c.name() + " " + format_bytes(c.bytes)) << " at " << c.bytes
          << ", graph 0.03 rotate by 90 offset -1,0 textcolor rgb 'gray30' noenhanced\n";
    }
    // The columns of this data block are numbered in the plot command below: 1 is bytes, 2 to 4
    // the three times, 5 and 6 the penalties. A change of order here must be made there too.
    s << "$sweep << EOD\n";
    for (const plot_point& p : points)
        s << p.bytes << ' ' << p.row_ns << ' ' << p.col_ns << ' ' << p.opt_ns << ' ' << p.col_ns / p.row_ns
          << ' ' << p.opt_ns / p.row_ns << '\n';
    s << "EOD\n";
    const bool text = format == plot_format::text;
    const char* line = text ? "lines" : "linespoints";
    // Each penalty line takes its kernel's colour, dashed, against the right-hand axis.
    s << "plot $sweep using 1:2 with " << line << " linewidth 2 linecolor 1 title 'row_sums'"
      << ", $sweep using 1:3 with " << line << " linewidth 2 linecolor 2 title 'col_sums'"
      << ", $sweep using 1:4 with " << line << " linewidth 2 linecolor 3 title 'opt_col_sums'"
      << ", $sweep using 1:5 axes x1y2 with lines linewidth 1.5 dashtype 2 linecolor 2 title 'penalty col_sums / row_sums'"
      << ", $sweep using 1:6 axes x1y2 with lines linewidth 1.5 dashtype 2 linecolor 3 title 'penalty opt_col_sums / row_sums'";
    // A constant in the plot command draws a level line; an unknown limit, given as 0, could not
    // be placed on the logarithmic axis.
    if (stream_ns > 0)
        s << ", " << stream_ns << " with lines dashtype 4 linecolor rgb 'black' title 'streaming read limit'";
    s << "\n";
    // Unsetting the output makes gnuplot finish and close the picture file.
    if (!text)
        s << "unset output\n";
    return s.str();
}

std::string find_gnuplot()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The comparison includes the end of the string so that an empty last entry counts: "/bin:"
    // tries /bin/gnuplot, then ./gnuplot, since an empty PATH entry means the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/gnuplot";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool run_gnuplot(const std::string& gnuplot, const std::string& script, std::string* error)
{
    int fds[2];
    if (pipe(fds) != 0) {
        *error = std::string("cannot make a pipe to gnuplot: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The child must not hold the write end, or it would never see the end of its own input.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char* argv[] = {const_cast<char*>(gnuplot.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, gnuplot.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's read end closed, writing to a gnuplot that has exited fails with EPIPE
    // instead of filling a pipe nobody reads.
    close(fds[0]);
    // posix_spawn returns its error number, so the message uses that and not errno.
    if (spawned != 0) {
        close(fds[1]);
        *error = "cannot run " + gnuplot + ": " + std::strerror(spawned);
        return false;
    }
    // A gnuplot that dies early must not kill the sweep with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // Set only after the spawn, because an ignored signal would be inherited by gnuplot.
    sigaction(SIGPIPE, &ignore, &previous);
    size_t written = 0;
    while (written < script.size()) {
        const ssize_t n = write(fds[1], script.data() + written, script.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A write may take only part of the script, so the next one goes on from here.
        written += static_cast<size_t>(n);
    }
    // Closing comes before the wait: gnuplot reads until end of input, and each process would
    // otherwise wait for the other.
    close(fds[1]);
    sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A script cut short counts as a failure even if gnuplot exits with 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || written < script.size()) {
        *error = "gnuplot failed drawing the plot (see its messages above)";
        return false;
    }
    return true;
}
