/*
 * Turns the process CPU clock's two-part reading into one double.
 */
#include "cpu_clock.hpp"

#include <ctime>

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // For example, 2 s and 500000000 ns give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
