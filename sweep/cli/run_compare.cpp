// gridtally-sweep --compare: check the outputs, read every saved run, match them, write each
// output. Nothing is measured, so nothing here pins the process or reads a clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/run_compare.hpp"

#include "base/signals.hpp"
#include "cli/outputs.hpp"
#include "compare/compare.hpp"
#include "output/output_file.hpp"

namespace {

// The most of a file that is read: a sweep of a thousand sizes with every option writes a few
// tens of MiB, and a file without end (/dev/zero, a FIFO that keeps writing) stops here.
constexpr size_t largest_run_file = size_t{256} << 20;

// The whole content of path, or why it cannot be read.
result<std::string> read_whole(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failed{std::strerror(errno)};
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return failed{"it is a directory"};
    }
    std::string text;
    // On the heap: a stack limit as small as the sweep runs in (ulimit -s 64) has no room for it.
    std::vector<char> buf(65536);
    for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int saved = errno;
            close(fd);
            return failed{std::strerror(saved)};
        }
        if (n == 0)
            break;
        if (text.size() + static_cast<size_t>(n) > largest_run_file) {
            close(fd);
            return failed{"it is larger than " + std::to_string(largest_run_file >> 20) +
                          " MiB, far more than any sweep writes"};
        }
        text.append(buf.data(), static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// One file given twice would be compared with itself, under two names.
problem same_file_twice(const std::vector<std::string>& paths)
{
    for (size_t a = 0; a < paths.size(); ++a)
        for (size_t b = a + 1; b < paths.size(); ++b) {
            const auto first = identify_output(paths[a]);
            if (first && first == identify_output(paths[b]))
                return "--compare " + paths[a] + " and " + paths[b] + " are the same file: give each run once";
        }
    return std::nullopt;
}

// Every saved run, in order, or the refusal of the first that cannot be read.
result<std::vector<saved_run>> read_runs(const std::vector<std::string>& paths)
{
    std::vector<saved_run> runs;
    for (const std::string& path : paths) {
        const result<std::string> text = read_whole(path);
        if (!text)
            return failed{"--compare " + path + ": cannot read: " + text.why()};
        const bool csv = looks_like_sweep_csv(*text);
        result<saved_run> run = csv ? read_saved_csv(path, *text) : read_saved_run(path, *text);
        if (!run)
            return failed{"--compare " + path + ": not a sweep's " + (csv ? "CSV" : "JSON") + " file: " + run.why()};
        runs.push_back(std::move(*run));
    }
    return runs;
}

} // namespace

exit_status run_compare(const options& o, bool stdout_closed)
{
    plan p;
    if (!o.plot_target.empty()) {
        p.format = plot_format_for(o.plot_target);
        if (!p.format)
            return refuse(plot_format_refusal(o.plot_target));
    }
    if (stdout_closed)
        return report_lost("standard output is closed", "the table has nowhere to go");
    std::vector<output> outputs = asked_outputs(o, p);
    if (const problem why = prepare_outputs(outputs, o.compare_paths))
        return refuse(*why);
    install_interrupt(nullptr); // nothing is measured: a Ctrl-C ends the comparison at once
    if (const problem why = same_file_twice(o.compare_paths))
        return refuse(*why);
    const result<std::vector<saved_run>> runs = read_runs(o.compare_paths);
    if (!runs)
        return refuse(runs.why());
    const result<compare_table> t = compare_runs(*runs, o.labels);
    if (!t)
        return refuse("--compare: " + t.why());
    return write_outputs(outputs, *t);
}
