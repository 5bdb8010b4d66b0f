#include "measure/code_copies.hpp"

#include <link.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr uint64_t code_page = 4096;

// One decoded instruction: its length, where a relative branch goes, and whether control goes on
// to the next instruction.
struct decoded {
    size_t length = 0;
    bool falls_through = true;
    std::optional<int64_t> branch;   // a jump's displacement from the instruction's end
    std::optional<int64_t> call;     // a call's displacement from the instruction's end
    std::optional<int64_t> rip_data; // a rip-relative operand's displacement from the end
    std::string refused;
};

int32_t read32(const unsigned char* p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return static_cast<int32_t>(v);
}

// The ModRM byte at p and what follows it (SIB, displacement): their length; rip set where the
// operand is rip-relative, to the displacement's offset from p.
size_t modrm_length(const unsigned char* p, std::optional<size_t>* rip)
{
    const unsigned mod = p[0] >> 6;
    const unsigned rm = p[0] & 7;
    size_t n = 1;
    if (mod == 3)
        return n;
    if (rm == 4) { // SIB
        const unsigned base = p[1] & 7;
        ++n;
        if (mod == 0 && base == 5)
            return n + 4;
    } else if (mod == 0 && rm == 5) {
        *rip = n;
        return n + 4;
    }
    return n + (mod == 1 ? 1 : mod == 2 ? 4 : 0);
}

// Decodes the instruction at p: the general-purpose integer instructions that scalar loop code is
// compiled to, and nothing else.
decoded decode(const unsigned char* p)
{
    decoded d;
    size_t i = 0;
    bool opsize = false;
    bool rex_w = false;
    bool rep = false;
    while (p[i] == 0x66 || p[i] == 0xf2 || p[i] == 0xf3 || p[i] == 0x2e || p[i] == 0x3e) {
        opsize = opsize || p[i] == 0x66;
        rep = rep || p[i] == 0xf3 || p[i] == 0xf2;
        if (++i > 4) {
            d.refused = "too many prefixes";
            return d;
        }
    }
    if ((p[i] & 0xf0) == 0x40) {
        rex_w = (p[i] & 8) != 0;
        ++i;
    }
    const unsigned op = p[i++];
    const size_t imm_z = opsize ? 2 : 4;
    std::optional<size_t> rip;
    size_t modrm_at = 0;
    size_t imm = 0;
    bool has_modrm = false;
    const auto with_modrm = [&](size_t immediate) {
        has_modrm = true;
        modrm_at = i;
        i += modrm_length(p + i, &rip);
        imm = immediate;
    };
    char what[64];
    if (op < 0x40 && (op & 7) < 4 && op != 0x0f) {
        with_modrm(0); // add, or, adc, sbb, and, sub, xor, cmp with a register
    } else if (op < 0x40 && (op & 7) == 4) {
        imm = 1;
    } else if (op < 0x40 && (op & 7) == 5) {
        imm = imm_z;
    } else if (op >= 0x50 && op <= 0x5f) {
        // push, pop
    } else if (op == 0x63 || (op >= 0x84 && op <= 0x8b) || op == 0x8d || op == 0x8f || (op >= 0xd0 && op <= 0xd3)) {
        with_modrm(0);
    } else if (op == 0x69 || op == 0x81 || op == 0xc7) {
        with_modrm(imm_z);
    } else if (op == 0x6b || op == 0x80 || op == 0x83 || op == 0xc0 || op == 0xc1 || op == 0xc6) {
        with_modrm(1);
    } else if (op >= 0x70 && op <= 0x7f) {
        d.branch = static_cast<int8_t>(p[i]);
        i += 1;
    } else if ((op >= 0x90 && op <= 0x99) || op == 0xc9) {
        // nop, xchg with rax, cdqe, cqo, leave
    } else if (op == 0xa8) {
        imm = 1;
    } else if (op == 0xa9) {
        imm = imm_z;
    } else if (op >= 0xb0 && op <= 0xb7) {
        imm = 1;
    } else if (op >= 0xb8 && op <= 0xbf) {
        imm = rex_w ? 8 : imm_z;
    } else if (op == 0xc3) {
        d.falls_through = false;
    } else if (op == 0xe8) {
        d.call = read32(p + i);
        i += 4;
    } else if (op == 0xe9) {
        d.branch = read32(p + i);
        d.falls_through = false;
        i += 4;
    } else if (op == 0xeb) {
        d.branch = static_cast<int8_t>(p[i]);
        d.falls_through = false;
        i += 1;
    } else if (op == 0xf6 || op == 0xf7) {
        const unsigned reg = (p[i] >> 3) & 7;
        with_modrm(reg <= 1 ? (op == 0xf6 ? 1 : imm_z) : 0);
    } else if (op == 0xfe || op == 0xff) {
        const unsigned reg = (p[i] >> 3) & 7;
        if (reg >= 2 && reg <= 5) {
            std::snprintf(what, sizeof what, "an indirect %s", reg <= 3 ? "call" : "jump");
            d.refused = what;
            return d;
        }
        with_modrm(0);
    } else if (op == 0x0f) {
        const unsigned op2 = p[i++];
        if (op2 >= 0x80 && op2 <= 0x8f) {
            d.branch = read32(p + i);
            i += 4;
        } else if (op2 == 0x1e || op2 == 0x1f || (op2 >= 0x40 && op2 <= 0x4f) || (op2 >= 0x90 && op2 <= 0x9f) ||
                   op2 == 0xaf || op2 == 0xb6 || op2 == 0xb7 || op2 == 0xbe || op2 == 0xbf || op2 == 0xbc ||
                   op2 == 0xbd || (op2 == 0xb8 && rep) || op2 == 0x10 || op2 == 0x11 || op2 == 0x28 || op2 == 0x29 ||
                   op2 == 0x57 || op2 == 0x6f || op2 == 0x7f || op2 == 0xd6 || op2 == 0xef) {
            // ... and the moves and clears of a 16-byte register that copy a record
            with_modrm(0);
        } else if (op2 >= 0xc8 && op2 <= 0xcf) {
            // bswap
        } else {
            std::snprintf(what, sizeof what, "the instruction 0f %02x", op2);
            d.refused = what;
            return d;
        }
    } else {
        std::snprintf(what, sizeof what, "the instruction %02x", op);
        d.refused = what;
        return d;
    }
    (void)modrm_at;
    i += imm;
    d.length = i;
    if (has_modrm && rip)
        d.rip_data = read32(p + modrm_at + *rip);
    return d;
}

} // namespace

code_scan scan_function(const unsigned char* entry, size_t most)
{
    code_scan out;
    std::vector<bool> seen(most, false);
    std::vector<size_t> todo{0};
    const auto base = reinterpret_cast<uint64_t>(entry);
    while (!todo.empty() && out.refused.empty()) {
        size_t at = todo.back();
        todo.pop_back();
        while (out.refused.empty()) {
            if (at >= most) {
                out.refused = "longer than " + std::to_string(most) + " bytes";
                break;
            }
            if (seen[at])
                break;
            // Up to 15 bytes are read: an instruction is never longer, and the bound says where
            // one may start, not where its bytes end.
            const decoded d = decode(entry + at);
            if (!d.refused.empty()) {
                char where[32];
                std::snprintf(where, sizeof where, " at byte %zu", at);
                out.refused = d.refused + where;
                break;
            }
            seen[at] = true;
            const size_t end = at + d.length;
            out.bytes = std::max(out.bytes, end);
            const uint64_t from = base + end;
            if (d.rip_data)
                out.outside.push_back({end, from + static_cast<uint64_t>(*d.rip_data), false});
            if (d.call)
                out.outside.push_back({end, from + static_cast<uint64_t>(*d.call), true});
            if (d.branch) {
                const int64_t target = static_cast<int64_t>(end) + *d.branch;
                if (target >= 0 && static_cast<size_t>(target) < most)
                    todo.push_back(static_cast<size_t>(target));
                else // a jump out of the function: another function's code, reached as a call is
                    out.outside.push_back({end, from + static_cast<uint64_t>(*d.branch), true});
            }
            if (!d.falls_through)
                break;
            at = end;
        }
    }
    if (!out.refused.empty())
        out.bytes = 0;
    return out;
}

namespace {

// The bytes of a data reference copied beside a copy: what a format string or a constant the
// code reads needs, up to the end of the segment that holds it.
constexpr size_t data_window = 1024;
// An absolute jump through the quadword that follows it: jmp *0(%rip); .quad target.
constexpr size_t stub_bytes = 14;

struct segment_search {
    uint64_t address;
    uint64_t readable_end = 0; // the end of the readable loaded segment holding address; 0 if none
};

int find_segment(dl_phdr_info* info, size_t, void* data)
{
    auto* s = static_cast<segment_search*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_R) == 0)
            continue;
        const uint64_t begin = info->dlpi_addr + ph.p_vaddr;
        const uint64_t end = begin + ph.p_memsz;
        if (s->address >= begin && s->address < end) {
            s->readable_end = end;
            return 1;
        }
    }
    return 0;
}

// Where a copy's bytes go: an image of the original's memory (the code, the data it reads),
// shifted by the copy's distance, or a jump to a callee written there.
struct piece {
    uint64_t from = 0; // the original address the piece stands for
    size_t bytes = 0;
    bool image = true;  // the original's bytes; else a jump to `from`
    bool exec = false;
};

// The original's bytes read as memory rather than as objects: a window past a string reaches its
// neighbours' bytes too, which the address sanitizer would take for an overflow of the string.
[[gnu::no_sanitize_address]] void copy_bytes(unsigned char* to, const unsigned char* from, size_t n)
{
    const volatile unsigned char* in = from; // byte by byte: no memcpy that a sanitizer intercepts
    for (size_t i = 0; i < n; ++i)
        to[i] = in[i];
}

bool overlaps(const piece& a, const piece& b)
{
    return a.from < b.from + b.bytes && b.from < a.from + a.bytes;
}

} // namespace

code_copies::~code_copies()
{
    release();
}

void code_copies::release()
{
    for (const auto& [at, len] : mapped_)
        munmap(at, len);
    mapped_.clear();
    copies_ = 1;
}

kernel_fn code_copies::kernel(size_t k, size_t c) const
{
    kernel_fn fn = nullptr;
    const unsigned char* at = address(k, c);
    std::memcpy(&fn, &at, sizeof fn);
    return fn;
}

const unsigned char* code_copies::address(size_t k, size_t c) const
{
    return at_[k][c % copies_];
}

void code_copies::set_up()
{
    release();
    refused_.clear();
    std::array<std::vector<piece>, kernel_count> pieces;
    for (size_t k = 0; k < kernel_count; ++k) {
        const kernel_fn fn = kernel_table[k].fn;
        const unsigned char* entry = nullptr;
        std::memcpy(&entry, &fn, sizeof entry);
        at_[k].fill(entry);
        const code_scan scan = scan_function(entry);
        if (!scan.refused.empty()) {
            refused_ = std::string(kernel_table[k].name) + "'s code cannot be copied: " + scan.refused;
            return;
        }
        bytes_[k] = scan.bytes;
        const auto origin = reinterpret_cast<uint64_t>(entry);
        pieces[k].push_back({origin, scan.bytes, true, true});
        for (const outside_reference& r : scan.outside) {
            if (r.code) {
                pieces[k].push_back({r.target, stub_bytes, false, true});
                continue;
            }
            segment_search s{r.target};
            dl_iterate_phdr(find_segment, &s);
            if (s.readable_end == 0) {
                refused_ = std::string(kernel_table[k].name) + " reads memory outside the program's own segments";
                return;
            }
            pieces[k].push_back({r.target, static_cast<size_t>(std::min<uint64_t>(data_window, s.readable_end - r.target)),
                                 true, false});
        }
        // Images agree wherever they overlap (each is the original's memory, shifted alike); a
        // jump written over another piece would not.
        for (size_t a = 0; a < pieces[k].size(); ++a)
            for (size_t b = 0; b < pieces[k].size(); ++b)
                if (a != b && !pieces[k][a].image && overlaps(pieces[k][a], pieces[k][b]) &&
                    !(pieces[k][b].from == pieces[k][a].from && !pieces[k][b].image)) {
                    refused_ = std::string(kernel_table[k].name) + " calls code that lies beside what it reads";
                    return;
                }
    }
    for (size_t c = 1; c < code_copy_count; ++c) {
        for (size_t k = 0; k < kernel_count; ++k) {
            const uint64_t origin = reinterpret_cast<uint64_t>(at_[k][0]);
            uint64_t lo = UINT64_MAX;
            uint64_t hi = 0;
            for (const piece& p : pieces[k]) {
                lo = std::min(lo, p.from);
                hi = std::max(hi, p.from + p.bytes);
            }
            const uint64_t lo_page = lo / code_page * code_page;
            const uint64_t span = (hi - lo_page + code_page - 1) / code_page * code_page + code_page;
            // The whole stretch is reserved first, so that the copy's pieces keep their distances
            // whatever else the process has mapped, and then only its pages with a piece are kept.
            void* reserved = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (reserved == MAP_FAILED) {
                release();
                refused_ = "no address space for a copy of " + std::string(kernel_table[k].name);
                return;
            }
            const auto r = reinterpret_cast<uint64_t>(reserved);
            const uint64_t shift = r - lo_page + (code_offsets[(c - 1 + k) % code_offsets.size()] + code_page - origin % code_page) % code_page;
            const size_t pages = span / code_page;
            std::vector<int> prot(pages, PROT_NONE);
            for (const piece& p : pieces[k])
                for (uint64_t a = (p.from + shift) / code_page; a <= (p.from + shift + p.bytes - 1) / code_page; ++a)
                    prot[a - r / code_page] |= PROT_READ | (p.exec ? PROT_EXEC : 0);
            bool failed = false;
            for (size_t pg = 0; pg < pages; ++pg)
                if (prot[pg] != PROT_NONE &&
                    mprotect(static_cast<unsigned char*>(reserved) + pg * code_page, code_page, PROT_READ | PROT_WRITE) != 0)
                    failed = true;
            if (!failed) {
                for (const piece& p : pieces[k]) {
                    auto* to = reinterpret_cast<unsigned char*>(p.from + shift);
                    if (p.image) {
                        copy_bytes(to, reinterpret_cast<const unsigned char*>(p.from), p.bytes);
                    } else {
                        const unsigned char jump[6] = {0xff, 0x25, 0, 0, 0, 0};
                        std::memcpy(to, jump, sizeof jump);
                        std::memcpy(to + sizeof jump, &p.from, sizeof p.from);
                    }
                }
                for (size_t pg = 0; pg < pages && !failed; ++pg)
                    if (prot[pg] != PROT_NONE &&
                        mprotect(static_cast<unsigned char*>(reserved) + pg * code_page, code_page, prot[pg]) != 0)
                        failed = true;
            }
            // Only the pages with a piece stay mapped, each run of them on its own.
            for (size_t pg = 0; pg < pages;) {
                size_t end = pg + 1;
                while (end < pages && (prot[end] != PROT_NONE) == (prot[pg] != PROT_NONE))
                    ++end;
                void* at = static_cast<unsigned char*>(reserved) + pg * code_page;
                const size_t len = (end - pg) * code_page;
                if (prot[pg] == PROT_NONE)
                    munmap(at, len);
                else
                    mapped_.emplace_back(at, len);
                pg = end;
            }
            if (failed) {
                release();
                refused_ = "the pages of a copy of " + std::string(kernel_table[k].name) + " could not be made executable";
                return;
            }
            at_[k][c] = reinterpret_cast<const unsigned char*>(origin + shift);
        }
    }
    copies_ = code_copy_count;
}
