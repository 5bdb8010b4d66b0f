#include "base/signals.hpp"

#include <unistd.h>

#include <cstring>

#include "base/diagnostics.hpp"

namespace {

volatile std::sig_atomic_t* flag_set_by_handler = nullptr;

// The signal that first asked the sweep to stop: SIGINT, SIGTERM or SIGHUP.
volatile std::sig_atomic_t first_signal = SIGINT;

// Written only outside the handler; the handler reads it once pending_held says it is whole.
char pending[pending_path_limit];
volatile std::sig_atomic_t pending_held = 0;

void put(const char* text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// A message on a line of its own, past whatever progress line is under way; safe in the handler.
void say(const char* text)
{
    put("\n");
    put(message_prefix);
    put(text);
    put("\n");
}

void on_interrupt(int number)
{
    if (flag_set_by_handler == nullptr || *flag_set_by_handler != 0) {
        remove_pending_output();
        if (flag_set_by_handler != nullptr)
            say("interrupted again: stopped");
        else // --compare: the outputs written so far are whole, the others as they were
            say(number == SIGINT    ? "interrupted: stopped; every output not yet written keeps what it held"
                : number == SIGTERM ? "terminated (SIGTERM): stopped; every output not yet written keeps what it held"
                                    : "hung up (SIGHUP): stopped; every output not yet written keeps what it held");
        _exit(128 + number);
    }
    first_signal = number;
    *flag_set_by_handler = 1;
    say(number == SIGINT    ? "interrupted: writing what was measured (Ctrl-C again to stop at once)"
        : number == SIGTERM ? "terminated (SIGTERM): writing what was measured (a second signal stops at once)"
                            : "hung up (SIGHUP): writing what was measured (a second signal stops at once)");
}

} // namespace

void install_interrupt(volatile std::sig_atomic_t* flag)
{
    flag_set_by_handler = flag;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    first_signal = SIGINT;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when the process started (nohup, "&" in a script) stays ignored:
        // whoever started the sweep asked for that. Nothing in the sweep ignores these itself.
        struct sigaction old {};
        if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &action, nullptr);
    }
}

exit_status interrupt_status()
{
    return first_signal == SIGTERM  ? exit_status::terminated
           : first_signal == SIGHUP ? exit_status::hung_up
                                    : exit_status::interrupted;
}

bool interrupt_requested()
{
    return flag_set_by_handler != nullptr && *flag_set_by_handler != 0;
}

bool hold_pending_output(const std::string& path)
{
    if (path.size() >= sizeof pending)
        return false;
    std::memcpy(pending, path.c_str(), path.size() + 1);
    pending_held = 1;
    return true;
}

void release_pending_output()
{
    pending_held = 0;
}

void remove_pending_output()
{
    if (pending_held != 0)
        unlink(pending);
}
