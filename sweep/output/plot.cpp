#include "output/plot.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

extern char** environ;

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

std::string gnuplot_size_tics(uint64_t lo, uint64_t hi)
{
    return size_tics(lo, hi, true);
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

namespace {

// A mark at a working set of the picture: a cache level's size or where the column walk leaves a
// TLB's reach.
struct size_mark {
    uint64_t bytes;
    std::string label;
    bool tlb;
};

// The marks as vertical lines across the panel and, when labelled, their names at its top edge,
// each hanging down from it so that no two overprint unless their sizes nearly meet. A text
// chart names them in its x label instead: it cannot turn text on end.
std::string mark_lines(const std::vector<size_mark>& marks, bool labelled, bool text)
{
    std::ostringstream s;
    s << "unset arrow\nunset label\n";
    for (const size_mark& m : marks) {
        // A text chart rounds to whole characters: ends short of the frame keep the line inside it.
        s << "set arrow from " << m.bytes << ", graph " << (text ? 0.04 : 0) << " to " << m.bytes << ", graph "
          << (text ? 0.96 : 1) << " nohead back dashtype "
          << (m.tlb ? 3 : 2) << " linecolor rgb '" << (m.tlb ? "#8c510a" : "gray50") << "'\n";
        if (labelled && !text)
            s << "set label " << gnuplot_quote(m.label) << " at " << m.bytes
              << ", graph 0.98 rotate by 90 right offset -0.8,0 textcolor rgb '" << (m.tlb ? "#8c510a" : "gray30")
              << "' noenhanced\n";
    }
    return s.str();
}

} // namespace

std::string plot_script(plot_format format, const std::string& title, const sweep_rows& rows,
                        const std::vector<cache_level>& caches, double stream_ns, size_t text_columns)
{
    const bool text = format == plot_format::text;
    std::ostringstream s;
    std::string pre = gnuplot_preamble(format, title);
    if (text) // as wide as it may be, and no wider than 100 columns
        pre = "set terminal dumb size " + std::to_string(std::clamp<size_t>(text_columns, 60, 100)) + ",40\n" +
              pre.substr(pre.find('\n') + 1);
    pre = pre.substr(0, pre.find("set title")); // the title goes over both panels
    s << pre;
    const std::vector<size_row>& r = rows.rows;
    std::vector<size_mark> marks;
    std::string named;
    // Only the marks within the sizes measured: one beyond them would be drawn outside the panel.
    const auto within = [&](uint64_t bytes) { return within_sweep(rows, bytes); };
    for (const cache_level& c : caches) {
        if (!within(c.bytes))
            continue;
        marks.push_back({c.bytes, c.name() + " " + format_bytes(c.bytes), false});
        named += (named.empty() ? "" : ", ") + c.name() + " " + format_bytes(c.bytes);
    }
    for (const tlb_mark& t : rows.tlb_marks)
        if (t.beyond && within(t.beyond->bytes())) {
            marks.push_back({t.beyond->bytes(), t.name + " reach", true});
            named += (named.empty() ? "" : ", ") + t.name + " reach " + format_bytes(t.beyond->bytes());
        }
    // Columns: bytes; per kernel median, min, max (2-10); per column kernel penalty, low, high (11-16).
    s << "$sweep << EOD\n";
    for (const size_row& row : r) {
        s << row.g.bytes();
        for (const kernel_cell& c : row.cells)
            s << ' ' << gnuplot_datum(c.median_ns) << ' ' << gnuplot_datum(c.min_ns) << ' ' << gnuplot_datum(c.max_ns);
        for (size_t k = 1; k < kernel_count; ++k) {
            const kernel_cell& c = row.cells[k];
            s << ' ' << gnuplot_datum(c.penalty) << ' '
              << gnuplot_datum(c.penalty_interval ? std::optional(c.penalty_interval->low) : std::nullopt) << ' '
              << gnuplot_datum(c.penalty_interval ? std::optional(c.penalty_interval->high) : std::nullopt);
        }
        s << '\n';
    }
    s << "EOD\n";
    // Two panels over one x axis: ns per element above, the penalties below, each on a scale of
    // its own; the legends stand to the right of the data.
    // A text chart keeps 11 columns for its y labels and puts each legend in a row above its
    // panel, so that the data have the width; a picture puts them to the right.
    const double columns = static_cast<double>(std::clamp<size_t>(text_columns, 60, 100));
    const double right = text ? 1 - 2 / columns : 0.78;
    const auto key_at = [&](double top) {
        std::ostringstream k;
        if (text)
            k << "set key at screen " << 11 / columns << ", screen " << top << " left top horizontal maxrows 2 Left reverse"
              << " noenhanced samplen 2 width 1\n";
        else
            k << "set key at screen " << right + 0.01 << ", graph 1 left top vertical Left reverse noenhanced samplen 3 box\n";
        return k.str();
    };
    s << "set multiplot title " << gnuplot_quote(title) << " noenhanced\n"
      << "set logscale x 2\nset logscale y 10\nset grid xtics ytics\n" << (text ? "set mytics 1\n" : "set mytics 10\n")
      << "set lmargin at screen " << (text ? 11 / columns : 0.08) << "\nset rmargin at screen " << right << "\n"
      << key_at(0.965);
    // A series with no measured point at all is left out: gnuplot refuses to draw it.
    auto any = [&](auto figure) {
        return std::any_of(r.begin(), r.end(), [&](const size_row& row) { return figure(row).has_value(); });
    };
    const char* kernel_points[] = {"7", "5", "9"}; // filled circle, square, triangle
    const char* kernel_colours[] = {"#1b6ca8", "#d7301f", "#238b45"};
    const char* penalty_points[] = {"", "4", "8"};  // open square, open triangle
    const char* penalty_colours[] = {"", "#7a0177", "#e08214"};
    std::vector<std::string> series;
    for (size_t k = 0; k < kernel_count; ++k) {
        if (!any([k](const size_row& row) { return row.cells[k].median_ns; }))
            continue;
        const size_t col = 2 + 3 * k;
        std::ostringstream e;
        if (text)
            e << "$sweep using 1:" << col << " with linespoints pointtype " << k + 1;
        else
            e << "$sweep using 1:" << col << ':' << col + 1 << ':' << col + 2 << " with yerrorlines pointtype "
              << kernel_points[k] << " pointsize 0.7";
        e << " linewidth 2 linecolor rgb '" << kernel_colours[k] << "' title " << gnuplot_quote(kernel_table[k].name);
        series.push_back(e.str());
    }
    if (stream_ns > 0) {
        std::ostringstream e;
        e << stream_ns << " with lines dashtype 4 linewidth 1.5 linecolor rgb 'black' title 'streaming read limit'";
        series.push_back(e.str());
    }
    // The upper panel: its x tics unlabelled, the lower one's labels serve both.
    s << "set tmargin at screen " << (text ? 0.88 : 0.92) << "\nset bmargin at screen " << (text ? 0.56 : 0.54) << "\n"
      << (r.empty() ? "" : size_tics(r.front().g.bytes(), r.back().g.bytes(), false)) << "unset xlabel\n"
      << "set ylabel '" << (text ? "ns/elem" : "ns per element (bars: fastest to slowest round)") << "'\n"
      << mark_lines(marks, true, text);
    s << "plot ";
    for (size_t i = 0; i < series.size(); ++i)
        s << (i == 0 ? "" : ", ") << series[i];
    if (series.empty())
        s << "1 notitle";
    s << "\n";

    series.clear();
    for (size_t k = 1; k < kernel_count; ++k) {
        if (!any([k](const size_row& row) { return row.cells[k].penalty; }))
            continue;
        const size_t col = 11 + 3 * (k - 1);
        const std::string name = std::string(kernel_table[k].name) + " / row_sums";
        std::ostringstream e;
        const bool bars = !text && any([k](const size_row& row) { return row.cells[k].penalty_interval; });
        if (bars) // the intervals as bars: fewer than six rounds give none
            e << "$sweep using 1:" << col << ':' << col + 1 << ':' << col + 2 << " with yerrorlines";
        else
            e << "$sweep using 1:" << col << " with linespoints";
        e << " pointtype " << (text ? std::to_string(k + 3) : penalty_points[k]) << " pointsize 0.9 linewidth 2"
          << " linecolor rgb '" << penalty_colours[k] << "' title " << gnuplot_quote(name);
        series.push_back(e.str());
    }
    series.push_back("1 with lines dashtype 3 linecolor rgb 'gray40' title 'no penalty'");
    s << key_at(0.54) << "set tmargin at screen " << (text ? 0.46 : 0.50) << "\nset bmargin at screen "
      << (text ? 0.12 : 0.09) << "\n"
      << gnuplot_size_tics(r)
      << "set xlabel " << gnuplot_quote(text ? "working set (matrix bytes)" + (named.empty() ? "" : "; " + named)
                                             : "working set (matrix bytes)")
      << " noenhanced\n"
      << "set ylabel "
      << gnuplot_quote(text ? "penalty" : "penalty over row_sums in the same round (bars: 95% interval)")
      << " noenhanced\n"
      << mark_lines(marks, false, text);
    s << "plot ";
    for (size_t i = 0; i < series.size(); ++i)
        s << (i == 0 ? "" : ", ") << series[i];
    s << "\nunset multiplot\n";
    if (!text)
        s << "unset output\n";
    return s.str();
}

std::string find_gnuplot()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/gnuplot";
        // As the shell looks: a regular file that may be run; a directory of that name is passed by.
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

namespace {

// What is kept of gnuplot's messages: far more than its first complaints take.
constexpr size_t gnuplot_messages_kept = 64 * 1024;

} // namespace

std::chrono::seconds gnuplot_time_limit()
{
    // Only whole seconds from 1 to 60 are taken; anything else leaves the limit as it is.
    const char* text = std::getenv("GRIDTALLY_GNUPLOT_SECONDS");
    if (text == nullptr || *text < '1' || *text > '9')
        return gnuplot_default_time_limit;
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || seconds > gnuplot_default_time_limit.count())
        return gnuplot_default_time_limit;
    return std::chrono::seconds(seconds);
}

result<std::string> run_gnuplot(const std::string& gnuplot, const std::string& script, std::string* messages)
{
    std::string picture;
    std::string said;
    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return failed{std::string("cannot make a pipe to gnuplot: ") + std::strerror(errno)};
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return failed{std::string("cannot make a pipe from gnuplot: ") + std::strerror(errno)};
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        return failed{std::string("cannot make a pipe from gnuplot: ") + std::strerror(errno)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Its messages come to the sweep, which says them: gnuplot runs in a process group of its
    // own, and a background process that writes to a terminal set to "stty tostop" is stopped.
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // A process group of its own: a Ctrl-C at the terminal is the sweep's to handle, and the sweep
    // lets gnuplot finish the picture of what was measured.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    // --default-settings: no ~/.gnuplot nor system-wide start-up file, whose settings (a data
    // separator, a terminal) would change what the script draws.
    char default_settings[] = "--default-settings";
    char* argv[] = {const_cast<char*>(gnuplot.c_str()), default_settings, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, gnuplot.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return failed{"cannot run " + gnuplot + ": " + std::strerror(spawned)};
    }
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    // A gnuplot that dies early must not kill the sweep with SIGPIPE.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    // The script goes in while the picture and the messages come out, so that no pipe can fill
    // and stall another; a gnuplot that takes longer than any picture does is stopped.
    const std::chrono::seconds limit = gnuplot_time_limit();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    size_t written = 0;
    bool write_failed = false;
    // On the heap: a stack limit as small as the sweep runs in (ulimit -s 64) has no room for it.
    std::vector<char> buf(65536);
    pollfd fds[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (script.empty()) {
        close(in[1]);
        fds[0].fd = -1;
    }
    while (fds[1].fd >= 0 || fds[2].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        const int ready = poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].fd >= 0 && fds[0].revents != 0) {
            const ssize_t n = write(in[1], script.data() + written, script.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN)
                write_failed = true;
            if (written == script.size() || write_failed) {
                close(in[1]);
                fds[0].fd = -1;
            }
        }
        for (int i = 1; i <= 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                if (i == 1)
                    picture.append(buf.data(), static_cast<size_t>(n));
                else if (said.size() < gnuplot_messages_kept) // the first lines say what went wrong
                    said.append(buf.data(), std::min(static_cast<size_t>(n), gnuplot_messages_kept - said.size()));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    sigaction(SIGPIPE, &previous, nullptr);
    // A gnuplot that closed its output but has not ended is given what is left of its time.
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, timed_out ? 0 : WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR))
            break;
        if (ended == 0 && std::chrono::steady_clock::now() >= deadline) {
            timed_out = true;
            kill(pid, SIGKILL);
        } else if (ended == 0) {
            usleep(2000);
        }
    }
    if (messages != nullptr)
        *messages = said;
    if (timed_out)
        return failed{"gnuplot did not finish within " + std::to_string(limit.count()) +
                      " s and was stopped"};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || write_failed || written < script.size() ||
        picture.empty())
        return failed{"gnuplot failed drawing the plot (its messages are above)"};
    return picture;
}
