// Where the kernels' code lies, sampled as the matrix's placement is. In the first cache level a
// kernel's time can depend on where its instructions sit within 128 bytes of code (against the 64-
// and 32-byte lines and beyond) more than on the walk order, so the sweep times each kernel from
// several copies of its compiled machine code, byte for byte the same instructions, at different
// addresses: copy 0 is the library's own function, the others lie at the page offsets of
// code_offsets. Each placement of a size runs the kernels from the next copy in turn.
//
// A copy is the function's bytes, from its entry to the end of the last instruction any path
// through it reaches, found by decoding it. Its relative jumps stay inside it and land where they
// did; every reference it makes outside itself (a rip-relative operand, a call of another
// function) is kept byte for byte too, and what it reaches is placed at the same distance from
// the copy as from the original: an absolute jump to the callee, a copy of the data. So the copy
// is the original's bytes and runs as the original does, the size-mismatch report included. Code
// that does not decode, or that jumps or calls through a register or memory, is not copied: the
// original then runs at every placement, with the reason said.
#ifndef GRIDTALLY_SWEEP_MEASURE_CODE_COPIES_HPP
#define GRIDTALLY_SWEEP_MEASURE_CODE_COPIES_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kernel_table.hpp"

// The page offsets of the copies after the original. A kernel's time in the first cache level
// follows where its bytes lie within 128 of them (on one machine, a copy 128 bytes or a page
// further on ran as fast within 2 %, while one a byte further on could run up to 1.6 times as
// long), so the offsets are spread over that span: each lies in its own ninth of it, and each three
// in a row (copies 1-3, 4-6, 7-9) have one in each third, so that however few placements a size
// takes its copies land at far-apart places. They hold every class against the lines of the code
// (32 bytes but not 64 past a line, 16 but not 32, 8, 4, 2, odd) and lie apart within a page.
// Kernel k's copy c lies at code_offsets[(c - 1 + 3 k) mod 9] (see copy_offset): the kernels of one
// copy lie in different thirds, and each kernel goes through every third in its first three.
inline constexpr std::array<uint64_t, 9> code_offsets = {0x907, 0x1d0, 0x668, 0xcb3, 0x379,
                                                         0xa16, 0x4dd, 0xd20, 0x7c4};
inline constexpr size_t code_copy_count = code_offsets.size() + 1; // the original first
inline constexpr size_t code_offset_stride = 3; // entries from one kernel's copy to the next kernel's

// The code_offsets entry of kernel k's copy c (1 to code_offsets.size()).
constexpr size_t code_offset_index(size_t k, size_t c)
{
    return (c - 1 + code_offset_stride * k) % code_offsets.size();
}

// The page offset of kernel k's copy c (1 to code_offsets.size()), for an original at page offset
// `original`: its code_offsets entry, or 256 bytes on where the original lies there already, so
// that no copy shares the original's place in a page (256 keeps its place within 128 bytes and
// every class against the lines, and lands on no other entry).
constexpr uint64_t copy_offset(size_t k, size_t c, uint64_t original)
{
    const uint64_t o = code_offsets[code_offset_index(k, c)];
    return o == original % 4096 ? o + 0x100 : o;
}

// An instruction's operand that reaches outside the function: its address is formed from the
// instruction's end, so it moves with the copy.
struct outside_reference {
    size_t at = 0;        // bytes from the entry to the instruction's end
    uint64_t target = 0;  // the address it reaches from the original
    bool code = false;    // a call (or a jump out): the target is run, else read
};

struct code_scan {
    size_t bytes = 0; // from the entry to the end of the last instruction reached
    std::vector<outside_reference> outside;
    std::string refused; // why the code cannot be copied; empty if it can
};

// Decodes the function at entry along every path from it (with Capstone, x86-64), at most `most`
// bytes long. Any instruction that decodes is taken; a path ends at a return, an unconditional
// jump or a trap (int3, ud2). Bytes that do not decode, an indirect jump or call, or a function
// longer than most refuse it.
code_scan scan_function(const unsigned char* entry, size_t most = 4096);

// The copies of every kernel, for the life of the sweep. Pages are written, then made read and
// execute: never writable and executable at once.
class code_copies {
public:
    code_copies() = default;
    code_copies(const code_copies&) = delete;
    code_copies& operator=(const code_copies&) = delete;
    ~code_copies();

    // Makes the copies of kernel_table's functions; where they cannot be made, only the
    // originals, with refused() saying why.
    void set_up();

    size_t count() const { return copies_; } // the original included: 1 if none could be made
    // Kernel k (kernel_table's index) as copy c (c modulo count(); 0 is the original).
    kernel_fn kernel(size_t k, size_t c) const;
    const unsigned char* address(size_t k, size_t c) const;
    size_t bytes(size_t k) const { return bytes_[k]; } // of each copy of kernel k
    const std::string& refused() const { return refused_; }

private:
    void release();

    size_t copies_ = 1;
    std::array<std::array<const unsigned char*, code_copy_count>, kernel_count> at_{};
    std::array<size_t, kernel_count> bytes_{};
    std::vector<std::pair<void*, size_t>> mapped_;
    std::string refused_;
};

#endif
