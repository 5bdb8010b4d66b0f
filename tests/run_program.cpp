#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// The sweeps the tests start measure a few sizes each, so they start a size's placements without
// the second's wait between them that samples the machine's drift (the measurement's own tests
// check that wait on a clock of their own). A test that sets the variable keeps its own value.
[[maybe_unused]] const bool no_placement_span = setenv("GRIDTALLY_PLACEMENT_SPAN_SECONDS", "0", 0) == 0;
// Nor does each of them read and chase blocks of hundreds of MiB before it measures: their
// machine survey stops at 4 MiB. A test of the survey's own figures sets the variable empty.
[[maybe_unused]] const bool small_survey = setenv("GRIDTALLY_SURVEY_MIB", "4", 0) == 0;

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + " failed while running a test program");
}

// Reads out and err (either may be -1) to their ends into result, and closes them. A terminal's
// side reads as ended (EIO) once the program has exited.
void drain(int out, int err, program_result* result)
{
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* sinks[2] = {&result->out, &result->err};
    int open_fds = (out >= 0 ? 1 : 0) + (err >= 0 ? 1 : 0);
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
}

// The exit status of pid once it has ended, or -1 if it did not exit normally.
int wait_for(pid_t pid)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// In the child before its exec: the signals a test sends get their default handling back, and
// none is blocked, whatever the test's own parent left (a script run with & ignores SIGINT, and
// nohup SIGHUP), so that a program is tested as it starts from a terminal.
void default_signals()
{
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        std::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::vector<char*> argv_of(const std::string& name, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace

program_result run_program(const std::string& path, const std::string& name,
                           const std::vector<std::string>& args, unsigned long address_space_limit,
                           const char* stdout_path)
{
    std::vector<char*> argv = argv_of(name, args);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        fail("pipe");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDONLY);
        const int out = stdout_path != nullptr ? open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                               : out_pipe[1];
        if (devnull < 0 || out < 0 || dup2(devnull, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err_pipe[1], 2) < 0)
            _exit(127);
        default_signals();
        if (address_space_limit != 0) {
            const rlimit lim{address_space_limit, address_space_limit};
            if (setrlimit(RLIMIT_AS, &lim) != 0)
                _exit(127);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        fail("fork");
    }

    program_result result;
    drain(out_pipe[0], err_pipe[0], &result);

    result.status = wait_for(pid);
    return result;
}

started_program::started_program(const std::string& path, const std::vector<std::string>& args, error_to err,
                                 unsigned short columns)
{
    std::vector<char*> argv = argv_of(path, args);
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1}; // for a terminal: its controlling side, then the program's
    std::string terminal;
    if (err == error_to::terminal) {
        err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (err_pipe[0] < 0 || grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0)
            fail("opening a pseudo-terminal");
        terminal = ptsname(err_pipe[0]);
    } else if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    pid_ = fork();
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDWR);
        const int to_err = terminal.empty() ? err_pipe[1] : open(terminal.c_str(), O_RDWR | O_NOCTTY);
        const int to_out = terminal.empty() ? out_pipe[1] : null;
        if (null < 0 || to_err < 0 || dup2(null, 0) < 0 || dup2(to_out, 1) < 0 || dup2(to_err, 2) < 0)
            _exit(127);
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 40;
        if (!terminal.empty() && columns != 0 && ioctl(2, TIOCSWINSZ, &size) != 0)
            _exit(127);
        default_signals();
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    if (err_pipe[1] >= 0)
        close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    if (pid_ < 0)
        fail("fork");
}

started_program::~started_program()
{
    if (pid_ > 0)
        finish();
}

bool started_program::read_error_until(const std::string& text)
{
    char buf[4096];
    ssize_t n = 0;
    while (result_.err.find(text) == std::string::npos) {
        n = read(err_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        result_.err.append(buf, static_cast<size_t>(n));
    }
    return true;
}

bool started_program::wait_until_catching(int number, const std::string& program)
{
    char* wanted_path = realpath(program.c_str(), nullptr);
    if (wanted_path == nullptr)
        return false;
    const std::string wanted = wanted_path;
    std::free(wanted_path);
    const std::string proc = "/proc/" + std::to_string(pid_);
    const unsigned long long bit = 1ull << (number - 1);
    for (;;) {
        std::ifstream status(proc + "/status");
        std::string line;
        bool zombie = false;
        unsigned long long caught = 0;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0)
                zombie = line.find('Z') != std::string::npos || line.find('X') != std::string::npos;
            else if (line.rfind("SigCgt:", 0) == 0)
                caught = std::stoull(line.substr(7), nullptr, 16);
        }
        if (!status.eof() || zombie)
            return false; // ended, or no /proc to ask
        char exe[4096];
        const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0 && std::string(exe, static_cast<size_t>(n)) == wanted && (caught & bit) != 0)
            return true;
        // Not there yet: poll again soon, giving the program the processor meanwhile.
        usleep(1000);
    }
}

void started_program::signal(int number)
{
    kill(pid_, number);
}

program_result started_program::finish()
{
    if (pid_ > 0) {
        drain(out_, err_, &result_);
        out_ = err_ = -1;
        result_.status = wait_for(pid_);
        pid_ = -1;
    }
    return result_;
}

std::string without_allocation_warnings(const std::string& text)
{
    std::string kept;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        if (line.rfind("==", 0) != 0 || line.find("Sanitizer failed to allocate") == std::string::npos)
            kept += line;
        start = end;
    }
    return kept;
}
