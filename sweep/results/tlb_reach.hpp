// How far the data TLBs reach along a column walk: where, in a sweep of one shape, a TLB stops
// covering the 4 KiB pages that one walk down a column touches.
#ifndef GRIDTALLY_SWEEP_RESULTS_TLB_REACH_HPP
#define GRIDTALLY_SWEEP_RESULTS_TLB_REACH_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sizes.hpp"
#include "machine/tlb.hpp"

// The 4 KiB pages one walk down a column of g touches: one per row when a row is at least a page
// wide, else every page of the matrix, since each page then holds a whole row's worth of
// consecutive elements and so one of every column (placement can add one page, left out here).
uint64_t column_walk_pages(grid g);

// The smallest matrix of the shape whose column walk touches more than entries pages, or nothing
// if no matrix of the shape up to limit_bytes does (a fixed row count of entries or fewer).
std::optional<grid> first_grid_beyond(sweep_shape shape, uint64_t entries, uint64_t limit_bytes);

// Where a data TLB stops covering one column walk: at the first matrix of the sweep's shape
// whose column walk touches more 4 KiB pages than the TLB has entries.
struct tlb_mark {
    std::string name; // "L1 dTLB"
    uint32_t entries;
    uint64_t reach_bytes; // entries x 4 KiB
    std::optional<grid> beyond; // the first matrix of the shape beyond it, if within the sweep
};

// The marks for the TLBs cpuid named, for a sweep of shape up to max_bytes.
std::vector<tlb_mark> make_tlb_marks(const dtlb_entries& dtlb, sweep_shape shape, uint64_t max_bytes);

#endif
