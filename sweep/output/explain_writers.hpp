// The table's --explain and --counters sections, written after the kernels' own table from the
// same rows; like every writer they format figures and compute none.
#ifndef GRIDTALLY_SWEEP_OUTPUT_EXPLAIN_WRITERS_HPP
#define GRIDTALLY_SWEEP_OUTPUT_EXPLAIN_WRITERS_HPP

#include <string>

#include "results/report.hpp"

// The parts of the column walk per size, with the variants' own figures and the TLB reaches.
std::string write_explain_table(const report& rep);

// Each event per element for every walk and size; "-" where it was not counted.
std::string write_counters_table(const report& rep);

#endif
