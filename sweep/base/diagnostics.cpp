#include "base/diagnostics.hpp"

#include "base/text.hpp"
#include "base/text_wrap.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// The statuses from the least serious to the most.
constexpr exit_status by_seriousness[] = {exit_status::ok,          exit_status::no_plot, exit_status::interrupted,
                                          exit_status::lost_output, exit_status::refused, exit_status::wrong};

bool error_write_failed = false;
bool error_closed = false; // at start: descriptor 2 now holds /dev/null, which takes nothing said

std::ptrdiff_t rank(exit_status s)
{
    if (s == exit_status::hung_up || s == exit_status::terminated)
        s = exit_status::interrupted;
    return std::find(std::begin(by_seriousness), std::end(by_seriousness), s) - std::begin(by_seriousness);
}

// "gridtally-sweep: text", broken into lines of width columns (0: one line).
void say(const std::string& text, size_t width)
{
    if (error_closed) {
        error_write_failed = true;
        return;
    }
    // A message may quote a file name, a label or a host name: nothing in it acts on the terminal.
    const std::string lines = wrapped(message_prefix + printable(text), width, 2);
    if (std::fputs(lines.c_str(), stderr) < 0 || std::fflush(stderr) != 0)
        error_write_failed = true;
}

} // namespace

exit_status worse(exit_status a, exit_status b)
{
    return rank(b) > rank(a) ? b : a;
}

void note(const std::string& text)
{
    say(text, 0);
}

void fitted_note(const std::string& text)
{
    say(text, terminal_columns(STDERR_FILENO));
}

exit_status refuse(const std::string& why)
{
    note(why);
    return exit_status::refused;
}

exit_status report_lost(const std::string& output, const std::string& why)
{
    note(output + ": " + why);
    return exit_status::lost_output;
}

bool standard_error_lost()
{
    return error_write_failed || std::ferror(stderr) != 0;
}

void standard_error_closed_at_start()
{
    error_closed = true;
}
