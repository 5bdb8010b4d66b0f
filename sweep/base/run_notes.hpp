// What a run noticed, kept apart from what the machine is: the warnings, each said on standard
// error as it is found and kept for the outputs that carry them (the table's heading, the JSON,
// the page), and the hardware counters the kernel refused.
#ifndef GRIDTALLY_SWEEP_BASE_RUN_NOTES_HPP
#define GRIDTALLY_SWEEP_BASE_RUN_NOTES_HPP

#include <string>
#include <vector>

struct run_notes {
    std::vector<std::string> warnings; // in the order they were found
    // With --counters: each event the kernel refused, as "NAME: REASON".
    std::vector<std::string> uncounted;

    // The one way a warning is given: printed as "gridtally-sweep: warning: message" on standard
    // error (never silenced by --quiet; on a terminal in lines that fit it) and kept.
    void warn(const std::string& message);
};

#endif
