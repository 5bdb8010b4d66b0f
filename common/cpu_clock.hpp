// The process CPU clock, the one clock every timing of the project reads.
#ifndef GRIDTALLY_COMMON_CPU_CLOCK_HPP
#define GRIDTALLY_COMMON_CPU_CLOCK_HPP

// The processor time of the whole process so far, in seconds.
double cpu_seconds();

#endif
