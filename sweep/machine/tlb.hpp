// The data TLBs of the CPU for 4 KiB pages, read with cpuid: how many pages the column walk can
// keep translated before every row it steps to costs a page walk. The decoders take the
// registers cpuid returned, so that each vendor's encoding is tested on known values.
#ifndef GRIDTALLY_SWEEP_MACHINE_TLB_HPP
#define GRIDTALLY_SWEEP_MACHINE_TLB_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/sizes.hpp"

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

#endif
