// Everything the outputs show of one sweep, formed once: the rows, the machine, what the run
// noticed (its warnings), the rounds asked for, the program's name and the validation. Every writer
// takes this one value and computes nothing of its own.
#ifndef GRIDTALLY_SWEEP_RESULTS_REPORT_HPP
#define GRIDTALLY_SWEEP_RESULTS_REPORT_HPP

#include <string>
#include <vector>

#include "base/run_notes.hpp"
#include "machine/survey.hpp"
#include "results/headline.hpp"
#include "results/rows.hpp"

// Whether every sum matched its closed form: the line the table and the page end with, and each
// failure as its own line for standard error.
struct validation {
    std::string line;                  // with its newline
    std::vector<std::string> failures; // "validation failed: ..." or "not measured: ..."
    bool wrong() const { return !failures.empty(); }
};

// The validation of the rows.
validation validate(const sweep_rows& r);

// The latency ladder in words: the edges beside /sys's sizes in one sentence, and the ladder's
// working sets, one entry each, under a heading that says how they were measured.
struct latency_text {
    std::string edges;   // "" when the ladder found no edges
    std::string heading; // "" when there is no ladder
    std::vector<std::string> entries; // "4 KiB: 1.25 (1.23-1.26) | 1.24"
};

// The words of a ladder.
latency_text describe_ladder(const latency_ladder& ladder);

struct report {
    sweep_rows rows;
    machine facts;           // the machine, as the survey found it
    run_notes notes;         // every warning of the run, and the counters refused
    int rounds = 0;          // paired rounds asked for at each size
    double min_stretch = 0;  // seconds every timed stretch lasts at least
    int placements = 1;      // placements asked for at each size, that every size got at least
    int max_placements = 0;  // that a size could get under the precision rule
    double budget = 0;       // wall seconds after which no further placement started; 0: none
    int steps = 0;           // sizes per doubling (the width of --explain's bars)
    std::string program;     // as it was run (argv[0]), for the JSON's executable
    validation checked;
    latency_text latency; // the survey's latency ladder, in words
    headline result; // the sweep's result in one sentence, for every output
    // The columns the text table may take: it leaves columns out and wraps its lines to fit;
    // 0 for every column on lines as long as they come.
    size_t width = 0;
    std::string command_line; // as it was typed, for the headers of the page and the Markdown
    std::string date;         // when the report was formed, "2026-12-24 13:40 UTC"
    // Sentences the writers print as they are, worded here once: the streaming read limit ("28.90
    // GB/s = 0.138 ns per element (one core, -O3 sum)", with the spread of its measurements, or
    // why it was not measured), and with --explain the huge-page setting ("madvise") or
    // "not measured: " and why.
    std::string stream_limit;
    std::string huge_pages;
};

// The streaming read limit in words, as every output gives it.
std::string stream_limit_text(const machine& m);

// The report of rows measured on a machine, with what the run noticed.
report make_report(sweep_rows rows, machine facts, int rounds, int steps, std::string program, run_notes notes = {});

#endif
