// The latency ladder: a dependent load chase (each load's address read by the load before) over a
// random cyclic order of a block's cache lines, one line per step, so that no prefetcher can run
// ahead of it, over working sets from 4 KiB to four times the last cache level, each on fresh
// placements (a new mapping and a new order). From it, the measured edges: where the latency steps
// from one level to the next, beside the sizes /sys reports.
#ifndef GRIDTALLY_SWEEP_MACHINE_LATENCY_HPP
#define GRIDTALLY_SWEEP_MACHINE_LATENCY_HPP

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "machine/caches.hpp"

// One working set of the ladder: ns per load on each placement, 4 KiB pages and, where the
// machine gives them, 2 MiB pages.
struct ladder_point {
    uint64_t bytes = 0;
    std::vector<double> ns;      // per placement, on 4 KiB pages
    std::vector<double> huge_ns; // per placement, on 2 MiB pages; empty where none were had
    double median_ns = 0;
    double min_ns = 0;
    double max_ns = 0;
    std::optional<double> huge_median_ns;
};

// Where one cache level ends, measured, beside what /sys reports of it.
struct cache_edge {
    std::string name;     // "L1d", "L2", "L3"
    uint64_t reported = 0; // bytes, from /sys
    // The working set at which the latency has gone half way (in ratio) from this level's to the
    // next one's; 0 where the ladder shows no step for this level.
    uint64_t measured = 0;
    double ns = 0;        // the latency of a load served by this level: its plateau's median
    bool shared = false;  // /sys lists other CPUs on this level
    bool well_below = false; // measured below two thirds of the reported size
};

struct latency_ladder {
    std::vector<ladder_point> points; // smallest first
    std::vector<cache_edge> edges;    // one per cache level, smallest first; empty if none measured
    double memory_ns = 0;             // the plateau beyond the last level
    bool huge = false;                // the edges come from the 2 MiB-page chase (no TLB walks in them)
    std::string huge_off;             // why no 2 MiB-page chase was run; "" if it was
    int placements = 0;               // fresh placements per working set
    int steps = 0;                    // working sets per doubling
    double seconds = 0;               // CPU seconds the ladder took
};

// The working sets of a ladder: from 4 KiB up to at least top, `steps` per doubling, each a whole
// number of cache lines.
std::vector<uint64_t> ladder_sizes(uint64_t top, int steps);

// ns per load of a chase of dependent loads over a random cyclic order of the lines of a fresh
// block of `bytes` (on 2 MiB pages if huge): as many loads as take about target_seconds, and no
// more than `loads`; nothing if the block cannot be had (or, huge, gets no huge pages).
std::optional<double> chase_ns(uint64_t bytes, uint64_t loads, bool huge, std::mt19937_64& random,
                               double target_seconds = 0.002);

// A random cyclic order of n lines: next[i] is the line after i, and following next from any line
// visits every line once before it returns.
std::vector<uint32_t> cyclic_order(uint32_t n, std::mt19937_64& random);

// The edges of the levels in caches from a ladder's sizes and latencies (the least of each
// working set's placements, since contention on a shared cache only lengthens a chase): the
// latencies are cut into one plateau per level and one for the memory, each the run of working
// sets that fits a flat latency best; a step lies where the latency crosses the geometric mean of
// two plateaus, the second 15 % slower at least, and belongs to the level whose reported size
// lies nearest it. A level with no step of its own has measured 0 and the next step's latency.
std::vector<cache_edge> find_edges(const std::vector<uint64_t>& bytes, const std::vector<double>& ns,
                                   const std::vector<cache_level>& caches, double* memory_ns);

// The level a working set runs from by the measured edges: the first level whose edge lies above
// it, or "memory"; by the reported sizes where a level has no measured edge.
std::string measured_fit_level(uint64_t bytes, const std::vector<cache_edge>& edges);

// The latency of the level a working set runs from by the measured edges (the memory's beyond the
// last), or nothing without edges.
std::optional<double> measured_level_ns(uint64_t bytes, const latency_ladder& ladder);

// Measures the ladder up to four times the last level of caches, or up to top bytes where top is
// not 0.
latency_ladder measure_ladder(const std::vector<cache_level>& caches, bool huge_pages, const std::string& huge_off,
                              int placements, int steps, uint64_t top = 0);

#endif
