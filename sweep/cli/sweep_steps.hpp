// The sweep's two middle steps, between the checks and the outputs: measure what the plan asks
// for, and form the report from what was measured.
#ifndef GRIDTALLY_SWEEP_CLI_SWEEP_STEPS_HPP
#define GRIDTALLY_SWEEP_CLI_SWEEP_STEPS_HPP

#include <chrono>
#include <csignal>
#include <vector>

#include "base/options.hpp"
#include "base/run_notes.hpp"
#include "cli/plan.hpp"
#include "machine/survey.hpp"
#include "measure/measure.hpp"
#include "results/report.hpp"

// Measures every planned size, with progress on standard error unless quiet, until *stop is set;
// warns in notes of other CPUs that were busy meanwhile, and of refused counters. started is
// when the run began: the placements' records count their seconds from it. *budget is set to the
// wall seconds after which no further placement started (0: none).
std::vector<size_samples> measure_planned(const options& o, const plan& p, machine& m, run_notes& notes,
                                          const volatile std::sig_atomic_t* stop,
                                          std::chrono::steady_clock::time_point started, double* budget);

// The columns the tables may take: 120, or the terminal's width if standard output is a narrower
// one; 0 (every column) with --wide.
size_t table_width(const options& o);

// The report of what was measured: the rows, with --explain the TLB reaches, a warning naming
// the noisy sizes, and each failed sum said on standard error; budget as measure_planned set it.
report form_report(const options& o, const plan& p, const std::vector<size_samples>& samples, machine m,
                   run_notes notes, const char* program, double budget = 0);

#endif
