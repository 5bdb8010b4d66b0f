#include "machine/tlb.hpp"

#include <cpuid.h>

#include <algorithm>
#include <cstring>

dtlb_entries decode_amd_dtlb(uint32_t leaf_80000005_ebx, uint32_t leaf_80000006_ebx)
{
    dtlb_entries d;
    // L1: entries in bits 23:16. L2: associativity in 31:28 (0 means no such TLB), entries in 27:16.
    if (const uint32_t n = (leaf_80000005_ebx >> 16) & 0xff; n != 0)
        d.l1 = n;
    if (((leaf_80000006_ebx >> 28) & 0xf) != 0)
        if (const uint32_t n = (leaf_80000006_ebx >> 16) & 0xfff; n != 0)
            d.l2 = n;
    return d;
}

namespace {

struct descriptor {
    uint8_t code;
    int level;
    uint32_t entries;
};

// The descriptors of leaf 0x2 that name a data TLB holding 4 KiB pages (Intel SDM, table 3-12).
// "Data TLB0" is a small first-level TLB in front of "Data TLB1"; both count as level 1, and the
// larger is taken, since a walk that misses the small one still hits the other without a page walk.
constexpr descriptor data_tlb_descriptors[] = {
    {0x03, 1, 64},  {0x57, 1, 16},  {0x59, 1, 16},  {0x5a, 1, 32},   {0x5b, 1, 64},   {0x5c, 1, 128},
    {0x5d, 1, 256}, {0x64, 1, 512}, {0x6a, 1, 64},  {0x6b, 1, 256},  {0xb3, 1, 128},  {0xb4, 1, 256},
    {0xba, 1, 64},  {0xc0, 1, 8},   {0xc1, 2, 1024}, {0xc3, 2, 1536}, {0xca, 2, 512},
};

void keep_larger(std::optional<uint32_t>* slot, uint32_t entries)
{
    if (!*slot || **slot < entries)
        *slot = entries;
}

} // namespace

dtlb_entries decode_intel_leaf2(const cpuid_regs& leaf2)
{
    dtlb_entries d;
    const uint32_t regs[] = {leaf2.eax, leaf2.ebx, leaf2.ecx, leaf2.edx};
    for (size_t r = 0; r < 4; ++r) {
        if ((regs[r] >> 31) != 0) // a register with bit 31 set holds no descriptors
            continue;
        for (int b = 0; b < 4; ++b) {
            if (r == 0 && b == 0) // AL is the call count, not a descriptor
                continue;
            const auto code = static_cast<uint8_t>(regs[r] >> (8 * b));
            for (const descriptor& x : data_tlb_descriptors)
                if (x.code == code)
                    keep_larger(x.level == 1 ? &d.l1 : &d.l2, x.entries);
        }
    }
    return d;
}

dtlb_entries decode_intel_leaf18(const std::vector<cpuid_regs>& subleaves)
{
    dtlb_entries d;
    for (const cpuid_regs& s : subleaves) {
        const uint32_t type = s.edx & 0x1f; // 1 data, 2 instruction, 3 unified, 4 load-only, 5 store-only
        const uint32_t level = (s.edx >> 5) & 0x7;
        const bool small_pages = (s.ebx & 1) != 0;
        if (!small_pages || !(type == 1 || type == 3 || type == 4))
            continue;
        const uint32_t ways = s.ebx >> 16;
        const uint32_t entries = ways * s.ecx; // ways times sets
        if (entries == 0)
            continue;
        if (level == 1)
            keep_larger(&d.l1, entries);
        else if (level == 2)
            keep_larger(&d.l2, entries);
    }
    return d;
}

dtlb_entries read_dtlb()
{
    cpuid_regs r;
    if (__get_cpuid(0, &r.eax, &r.ebx, &r.ecx, &r.edx) == 0)
        return {};
    const uint32_t max_leaf = r.eax;
    char vendor[13] = {};
    std::memcpy(vendor, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    if (std::strcmp(vendor, "AuthenticAMD") == 0 || std::strcmp(vendor, "HygonGenuine") == 0) {
        cpuid_regs l5;
        cpuid_regs l6;
        if (__get_cpuid(0x80000005, &l5.eax, &l5.ebx, &l5.ecx, &l5.edx) == 0)
            return {};
        if (__get_cpuid(0x80000006, &l6.eax, &l6.ebx, &l6.ecx, &l6.edx) == 0)
            l6 = {};
        return decode_amd_dtlb(l5.ebx, l6.ebx);
    }
    if (std::strcmp(vendor, "GenuineIntel") != 0)
        return {};
    // Leaf 0x18 is the precise one where it exists; leaf 0x2 says 0xff ("see leaf 0x18") there.
    if (max_leaf >= 0x18) {
        std::vector<cpuid_regs> subleaves;
        cpuid_regs s0;
        __cpuid_count(0x18, 0, s0.eax, s0.ebx, s0.ecx, s0.edx);
        subleaves.push_back(s0);
        for (uint32_t i = 1; i <= std::min<uint32_t>(s0.eax, 64); ++i) {
            cpuid_regs s;
            __cpuid_count(0x18, i, s.eax, s.ebx, s.ecx, s.edx);
            subleaves.push_back(s);
        }
        const dtlb_entries d = decode_intel_leaf18(subleaves);
        if (d.l1 || d.l2)
            return d;
    }
    if (max_leaf >= 0x2) {
        cpuid_regs l2;
        __cpuid(0x2, l2.eax, l2.ebx, l2.ecx, l2.edx);
        return decode_intel_leaf2(l2);
    }
    return {};
}
