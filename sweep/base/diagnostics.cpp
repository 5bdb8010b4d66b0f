#include "base/diagnostics.hpp"

#include <cstdio>

namespace {

// Higher is more serious.
int rank(exit_status s)
{
    switch (s) {
    case exit_status::ok:
        return 0;
    case exit_status::no_plot:
        return 1;
    case exit_status::interrupted:
        return 2;
    case exit_status::lost_output:
        return 3;
    case exit_status::refused:
        return 4;
    case exit_status::wrong:
        return 5;
    }
    return 0;
}

} // namespace

exit_status worse(exit_status a, exit_status b)
{
    return rank(b) > rank(a) ? b : a;
}

void note(const std::string& text)
{
    std::fprintf(stderr, "%s%s\n", message_prefix, text.c_str());
}

exit_status refuse(const std::string& why)
{
    note(why);
    return exit_status::refused;
}

void warn(const std::string& text)
{
    note("warning: " + text);
}

exit_status report_lost(const std::string& output, const std::string& why)
{
    note(output + ": " + why);
    return exit_status::lost_output;
}
