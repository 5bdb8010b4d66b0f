#include "output/gnuplot.hpp"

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
#include <vector>

extern char** environ;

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
    if (!looked_) {
        looked_ = true;
        gnuplot_ = find_gnuplot();
        if (gnuplot_.empty())
            note(option + " needs gnuplot, which is not installed (Debian: apt-get install gnuplot-nox); the rest of "
                          "the results are complete");
    }
    if (gnuplot_.empty()) {
        status_ = exit_status::no_plot;
        return std::nullopt;
    }
    std::string messages;
    result<std::string> picture = run_gnuplot(gnuplot_, script, &messages);
    say_gnuplot_messages(output, messages);
    if (!picture) {
        note(output + ": " + picture.why());
        status_ = exit_status::no_plot;
        return std::nullopt;
    }
    return std::move(*picture);
}
