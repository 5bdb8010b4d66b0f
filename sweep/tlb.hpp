// The data TLBs of the CPU for 4 KiB pages, read with cpuid: how many pages the column walk can
// keep translated before every row it steps to costs a page walk. The decoders take the
// registers cpuid returned, so that each vendor's encoding is tested on known values.
#ifndef GRIDTALLY_SWEEP_TLB_HPP
#define GRIDTALLY_SWEEP_TLB_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sweep_plan.hpp"

inline constexpr uint64_t small_page_bytes = 4096;

struct dtlb_entries {
    std::optional<uint32_t> l1; // first-level data TLB, 4 KiB entries
    std::optional<uint32_t> l2; // second-level (data or shared) TLB, 4 KiB entries
};

struct cpuid_regs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// AMD: leaf 0x80000005 EBX (L1 dTLB, 4 KiB pages) and leaf 0x80000006 EBX (L2 dTLB, 4 KiB pages).
dtlb_entries decode_amd_dtlb(uint32_t leaf_80000005_ebx, uint32_t leaf_80000006_ebx);

// Intel: the descriptor bytes of leaf 0x2 (all four registers of its one call).
dtlb_entries decode_intel_leaf2(const cpuid_regs& leaf2);

// Intel: the subleaves of leaf 0x18, from subleaf 0 on (deterministic address translation).
dtlb_entries decode_intel_leaf18(const std::vector<cpuid_regs>& subleaves);

// The running CPU's data TLBs; nothing known on other vendors or when cpuid says nothing.
dtlb_entries read_dtlb();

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
