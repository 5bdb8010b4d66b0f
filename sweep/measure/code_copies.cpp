#include "measure/code_copies.hpp"

#include <capstone/capstone.h>
#include <link.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr uint64_t code_page = 4096;

// Capstone's handle and one instruction of its decoding, closed and freed however the scan ends.
struct capstone_handle {
    csh handle = 0;
    bool open = false;
    capstone_handle() { open = cs_open(CS_ARCH_X86, CS_MODE_64, &handle) == CS_ERR_OK; }
    capstone_handle(const capstone_handle&) = delete;
    capstone_handle& operator=(const capstone_handle&) = delete;
    ~capstone_handle()
    {
        if (open)
            cs_close(&handle);
    }
};

struct capstone_insn {
    cs_insn* insn;
    explicit capstone_insn(csh handle) : insn(cs_malloc(handle)) {}
    capstone_insn(const capstone_insn&) = delete;
    capstone_insn& operator=(const capstone_insn&) = delete;
    ~capstone_insn()
    {
        if (insn != nullptr)
            cs_free(insn, 1);
    }
};

// One decoded instruction: its length, where a relative branch goes, and whether control goes on
// to the next instruction.
struct decoded {
    size_t length = 0;
    bool falls_through = true;
    std::optional<uint64_t> branch;   // a jump's target
    std::optional<uint64_t> call;     // a call's target
    std::optional<uint64_t> rip_data; // what a rip-relative operand reaches
    std::string refused;
};

// Decodes the instruction at p, as if it lay at address: up to 15 bytes are read, since an
// instruction is never longer.
decoded decode(csh handle, cs_insn* insn, const unsigned char* p, uint64_t address)
{
    decoded d;
    const uint8_t* code = p;
    size_t size = 15;
    uint64_t at = address;
    if (!cs_disasm_iter(handle, &code, &size, &at, insn)) {
        char what[64];
        std::snprintf(what, sizeof what, "the bytes %02x %02x %02x %02x, which do not decode as an instruction", p[0],
                      p[1], p[2], p[3]);
        d.refused = what;
        return d;
    }
    d.length = insn->size;
    const cs_x86& x86 = insn->detail->x86;
    const bool jump = cs_insn_group(handle, insn, CS_GRP_JUMP);
    const bool call = cs_insn_group(handle, insn, CS_GRP_CALL);
    if (jump || call) {
        if (x86.op_count != 1 || x86.operands[0].type != X86_OP_IMM) {
            d.refused = std::string("an indirect ") + (call ? "call" : "jump") + " (" + insn->mnemonic + " " +
                        insn->op_str + ")";
            return d;
        }
        const auto target = static_cast<uint64_t>(x86.operands[0].imm);
        if (call) {
            d.call = target;
        } else {
            d.branch = target;
            d.falls_through = insn->id != X86_INS_JMP;
        }
        return d;
    }
    if (cs_insn_group(handle, insn, CS_GRP_RET) || cs_insn_group(handle, insn, CS_GRP_IRET))
        d.falls_through = false;
    // A trap: control does not go on to the next instruction (what follows may be padding).
    if (insn->id == X86_INS_INT3 || insn->id == X86_INS_UD2 || insn->id == X86_INS_UD2B || insn->id == X86_INS_UD0)
        d.falls_through = false;
    // An operand reached from the instruction's end, anything the copy could not place with it:
    // a transaction's abort address.
    if (insn->id == X86_INS_XBEGIN) {
        d.refused = "a transaction's relative abort address (xbegin)";
        return d;
    }
    for (uint8_t i = 0; i < x86.op_count; ++i) {
        const cs_x86_op& op = x86.operands[i];
        if (op.type == X86_OP_MEM && op.mem.base == X86_REG_RIP)
            d.rip_data = address + insn->size + static_cast<uint64_t>(op.mem.disp);
    }
    return d;
}

} // namespace

code_scan scan_function(const unsigned char* entry, size_t most)
{
    code_scan out;
    const capstone_handle capstone;
    if (!capstone.open || cs_option(capstone.handle, CS_OPT_DETAIL, CS_OPT_ON) != CS_ERR_OK) {
        out.refused = "Capstone's x86-64 decoder did not open";
        return out;
    }
    const capstone_insn insn(capstone.handle);
    if (insn.insn == nullptr) {
        out.refused = "no memory for Capstone's decoding";
        return out;
    }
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
            // The bound says where an instruction may start, not where its bytes end.
            const decoded d = decode(capstone.handle, insn.insn, entry + at, base + at);
            if (!d.refused.empty()) {
                char where[32];
                std::snprintf(where, sizeof where, " at byte %zu", at);
                out.refused = d.refused + where;
                break;
            }
            seen[at] = true;
            const size_t end = at + d.length;
            out.bytes = std::max(out.bytes, end);
            if (d.rip_data)
                out.outside.push_back({end, *d.rip_data, false});
            if (d.call)
                out.outside.push_back({end, *d.call, true});
            if (d.branch) {
                const auto target = static_cast<int64_t>(*d.branch - base);
                if (target >= 0 && static_cast<size_t>(target) < most)
                    todo.push_back(static_cast<size_t>(target));
                else // a jump out of the function: another function's code, reached as a call is
                    out.outside.push_back({end, *d.branch, true});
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
            const uint64_t shift = r - lo_page + (copy_offset(k, c, origin) + code_page - origin % code_page) % code_page;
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
