// The kernels' code copies: each is the library function's own bytes, as objdump reads them from
// the built program, at its own offset in a page and its own place against the lines of the code;
// each sums as the original does and reports a size mismatch alike, so what it reaches outside
// itself lies where it should; none is writable; and the decoder copies only what it can follow.
#include <gtest/gtest.h>

#include <link.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "measure/code_copies.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

class CodeCopies : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        copies = new code_copies;
        copies->set_up();
    }
    static void TearDownTestSuite()
    {
        delete copies;
        copies = nullptr;
    }
    static code_copies* copies;
};
code_copies* CodeCopies::copies = nullptr;

TEST_F(CodeCopies, EveryCopyIsTheOriginalsBytesAtItsOwnPlaceInAPageAndALine)
{
    ASSERT_EQ(copies->refused(), "");
    ASSERT_EQ(copies->count(), code_copy_count);
    for (size_t k = 0; k < kernel_count; ++k) {
        SCOPED_TRACE(kernel_table[k].name);
        const kernel_fn original = kernel_table[k].fn;
        const unsigned char* at = nullptr;
        std::memcpy(&at, &original, sizeof at);
        EXPECT_EQ(copies->address(k, 0), at);
        ASSERT_GT(copies->bytes(k), 16u);
        std::set<uint64_t> offsets;
        std::set<std::string> classes;
        for (size_t c = 0; c < copies->count(); ++c) {
            const auto address = reinterpret_cast<uint64_t>(copies->address(k, c));
            EXPECT_EQ(std::memcmp(copies->address(k, c), at, copies->bytes(k)), 0) << "copy " << c;
            offsets.insert(address % 4096);
            classes.insert(address % 64 == 0   ? "64"
                           : address % 32 == 0 ? "32"
                           : address % 16 == 0 ? "16"
                                               : "less");
        }
        EXPECT_EQ(offsets.size(), copies->count()) << "two copies at one offset in a page";
        EXPECT_EQ(classes, (std::set<std::string>{"64", "32", "16", "less"}));
    }
}

// Wherever the library's function lies in its page, no copy of it shares that offset, and each
// copy keeps its class against the lines: an original on one of the offsets moves that copy on.
TEST(CodeCopyOffsets, NoCopySharesTheOriginalsOffsetInAPage)
{
    const auto line_class = [](uint64_t a) { return a % 64 == 0 ? 64 : a % 32 == 0 ? 32 : a % 16 == 0 ? 16 : 1; };
    std::vector<uint64_t> originals(code_offsets.begin(), code_offsets.end());
    originals.insert(originals.end(), {0, 0x40, 0x7c0 + 0x3000});
    for (const uint64_t original : originals)
        for (size_t k = 0; k < kernel_count; ++k) {
            std::set<uint64_t> at{original % 4096};
            for (size_t c = 1; c < code_copy_count; ++c) {
                const uint64_t o = copy_offset(k, c, original);
                EXPECT_LT(o, 4096u);
                EXPECT_EQ(line_class(o), line_class(code_offsets[code_offset_index(k, c)])) << o;
                EXPECT_EQ(o % 128, code_offsets[code_offset_index(k, c)] % 128) << o;
                at.insert(o);
            }
            EXPECT_EQ(at.size(), code_copy_count) << "original at 0x" << std::hex << original << ", kernel " << k;
        }
}

// Where within 128 bytes of code the copies lie, which is what moves a kernel's time: each
// kernel's copies in their own ninths of the span, every three copies in a row in its three
// thirds (so a size's first placements take a kernel far apart), and the kernels of one copy in
// different thirds of it.
TEST(CodeCopyOffsets, EachKernelsCopiesSpreadOverTheSpanThatMovesItsTime)
{
    const auto part = [](uint64_t o, uint64_t parts) { return o % 128 * parts / 128; };
    for (size_t k = 0; k < kernel_count; ++k) {
        SCOPED_TRACE(kernel_table[k].name);
        std::set<uint64_t> ninths;
        for (size_t c = 1; c < code_copy_count; ++c)
            ninths.insert(part(code_offsets[code_offset_index(k, c)], 9));
        EXPECT_EQ(ninths.size(), code_copy_count - 1);
        for (size_t first = 1; first + 2 < code_copy_count; first += 3) {
            std::set<uint64_t> thirds;
            for (size_t c = first; c < first + 3; ++c)
                thirds.insert(part(code_offsets[code_offset_index(k, c)], 3));
            EXPECT_EQ(thirds.size(), 3u) << "copies " << first << " to " << first + 2;
        }
    }
    for (size_t c = 1; c < code_copy_count; ++c) {
        std::set<uint64_t> thirds;
        for (size_t k = 0; k < kernel_count; ++k)
            thirds.insert(part(code_offsets[code_offset_index(k, c)], 3));
        EXPECT_EQ(thirds.size(), kernel_count) << "copy " << c;
    }
}

TEST_F(CodeCopies, EveryCopySumsAsTheOriginalAndReportsAMismatchAlike)
{
    std::vector<int32_t> elems(12);
    for (size_t i = 0; i < elems.size(); ++i)
        elems[i] = static_cast<int32_t>(i);
    const matrix_t mat{4, 3, elems.data()};
    for (size_t k = 0; k < kernel_count; ++k) {
        const int64_t len = kernel_table[k].by_column ? mat.cols : mat.rows;
        std::vector<int32_t> want(static_cast<size_t>(len));
        ASSERT_EQ(kernel_table[k].fn(mat, vector_t{len, want.data()}), 0);
        std::vector<int32_t> wrong_len(static_cast<size_t>(len) + 1, 7);
        testing::internal::CaptureStdout();
        const int want_status = kernel_table[k].fn(mat, vector_t{len + 1, wrong_len.data()});
        std::fflush(stdout);
        const std::string want_report = testing::internal::GetCapturedStdout();
        ASSERT_EQ(want_status, 1);
        ASSERT_NE(want_report.find("size mismatch"), std::string::npos);
        for (size_t c = 1; c < copies->count(); ++c) {
            SCOPED_TRACE(std::string(kernel_table[k].name) + " copy " + std::to_string(c));
            std::vector<int32_t> got(static_cast<size_t>(len), -1);
            EXPECT_EQ(copies->kernel(k, c)(mat, vector_t{len, got.data()}), 0);
            EXPECT_EQ(got, want);
            testing::internal::CaptureStdout();
            const int status = copies->kernel(k, c)(mat, vector_t{len + 1, wrong_len.data()});
            std::fflush(stdout);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), want_report);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(wrong_len, std::vector<int32_t>(static_cast<size_t>(len) + 1, 7));
        }
    }
}

// The permissions /proc/self/maps gives the mapping holding address, e.g. "r-xp".
std::string permissions_at(uint64_t address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uint64_t begin = 0;
        uint64_t end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &begin, &end, perms) == 3 && address >= begin && address < end)
            return perms;
    }
    return "";
}

TEST_F(CodeCopies, NoCopyIsWritable)
{
    for (size_t k = 0; k < kernel_count; ++k)
        for (size_t c = 1; c < copies->count(); ++c) {
            const auto at = reinterpret_cast<uint64_t>(copies->address(k, c));
            EXPECT_EQ(permissions_at(at), "r-xp") << kernel_table[k].name << " copy " << c;
            EXPECT_EQ(permissions_at(at + copies->bytes(k) - 1), "r-xp") << kernel_table[k].name << " copy " << c;
        }
}

int first_object(dl_phdr_info* info, size_t, void* data)
{
    *static_cast<uint64_t*>(data) = info->dlpi_addr;
    return 1;
}

// objdump's instruction lines ("  addr:\tbytes \tinstruction"), each without what follows a '<'
// or a '#' (the symbols and comments only an object file's disassembly names), with its
// whitespace squeezed and a bare address written alike (a branch's target reads 0x21c6f from raw
// bytes, 21c6f from the program).
std::vector<std::string> instruction_lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(":\t");
        if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon)
            continue;
        line = line.substr(0, line.find_first_of("<#"));
        std::string squeezed;
        for (const char ch : line)
            if (!(ch == ' ' || ch == '\t') || (!squeezed.empty() && squeezed.back() != ' '))
                squeezed += (ch == '\t' ? ' ' : ch);
        while (!squeezed.empty() && squeezed.back() == ' ')
            squeezed.pop_back();
        for (size_t at = squeezed.find(" 0x"); at != std::string::npos; at = squeezed.find(" 0x", at))
            squeezed.erase(at + 1, 2);
        out.push_back(squeezed);
    }
    return out;
}

TEST_F(CodeCopies, ObjdumpReadsTheFunctionsInstructionsInEveryCopy)
{
    uint64_t bias = 0;
    dl_iterate_phdr(first_object, &bias);
    // This test's own program, by its name: /proc/self/exe in a child would be the child.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const program_result symbols = run_program(NM, "nm", {"-S", "--defined-only", self});
    ASSERT_EQ(symbols.status, 0) << symbols.err;
    temp_dir dir;
    for (size_t k = 0; k < kernel_count; ++k) {
        SCOPED_TRACE(kernel_table[k].name);
        const uint64_t vma = reinterpret_cast<uint64_t>(copies->address(k, 0)) - bias;
        // The function's size as the linker's symbol gives it.
        uint64_t size = 0;
        std::istringstream in(symbols.out);
        std::string line;
        while (std::getline(in, line)) {
            uint64_t value = 0;
            uint64_t bytes = 0;
            char type = 0;
            if (std::sscanf(line.c_str(), "%lx %lx %c", &value, &bytes, &type) == 3 && value == vma &&
                (type == 'T' || type == 't'))
                size = bytes;
        }
        ASSERT_GT(size, 0u) << "no symbol at " << std::hex << vma;
        EXPECT_LE(copies->bytes(k), size);
        char from[32];
        char to[32];
        std::snprintf(from, sizeof from, "0x%lx", vma);
        std::snprintf(to, sizeof to, "0x%lx", vma + size);
        const program_result original = run_program(
            OBJDUMP, "objdump", {"-d", "--start-address=" + std::string(from), "--stop-address=" + std::string(to), self});
        ASSERT_EQ(original.status, 0) << original.err;
        // The function's instructions up to the end of the decoded code, and past it only the
        // padding to the next function.
        std::vector<std::string> want;
        for (const std::string& l : instruction_lines(original.out)) {
            const uint64_t address = std::stoull(l.substr(0, l.find(':')), nullptr, 16);
            if (address < vma + copies->bytes(k))
                want.push_back(l);
            else
                EXPECT_NE(l.find("nop"), std::string::npos) << l;
        }
        ASSERT_FALSE(want.empty());
        for (size_t c = 1; c < copies->count(); ++c) {
            SCOPED_TRACE("copy " + std::to_string(c));
            // The copy's bytes as they lie in memory, read as if at the original's address.
            const std::string file = dir.write(
                "copy.bin", std::string(reinterpret_cast<const char*>(copies->address(k, c)), copies->bytes(k)));
            const program_result copy = run_program(
                OBJDUMP, "objdump", {"-D", "-b", "binary", "-m", "i386:x86-64", "--adjust-vma=" + std::string(from), file});
            ASSERT_EQ(copy.status, 0) << copy.err;
            EXPECT_EQ(instruction_lines(copy.out), want);
        }
    }
}

// The scan on code written out byte by byte: what it reaches, where it refuses.
struct scan_case {
    const char* name;
    std::vector<unsigned char> code;
    size_t bytes;            // 0: refused
    const char* refused;     // a part of the reason
    size_t outside;
};

TEST(CodeScan, CopiesOnlyWhatItCanFollow)
{
    const std::vector<scan_case> cases = {
        {"ret", {0xc3}, 1, "", 0},
        {"a loop and its exit", {0x48, 0x39, 0xf8, 0x7c, 0xfb, 0xc3}, 6, "", 0},
        {"an unreached byte jumped over", {0xeb, 0x01, 0xcc, 0xc3}, 4, "", 0},
        {"a rip-relative lea and a call", {0x48, 0x8d, 0x3d, 0x10, 0, 0, 0, 0xe8, 0, 1, 0, 0, 0xc3}, 13, "", 2},
        {"a tail jump out", {0xe9, 0x00, 0x00, 0x10, 0x00}, 5, "", 1},
        {"a mov with SIB and an immediate", {0xc7, 0x04, 0x86, 0, 0, 0, 0, 0xc3}, 8, "", 0},
        {"an indirect jump", {0x48, 0x85, 0xc0, 0xff, 0xe0}, 0, "indirect jump", 0},
        {"an indirect call", {0xff, 0xd0, 0xc3}, 0, "indirect call", 0},
        {"a jump through a table", {0xff, 0x24, 0xc5, 0, 0, 0, 0}, 0, "indirect jump", 0},
        {"a call through memory", {0xff, 0x15, 0x10, 0, 0, 0, 0xc3}, 0, "indirect call", 0},
        {"a system call", {0x0f, 0x05, 0xc3}, 3, "", 0},
        {"a 16-byte move", {0x66, 0x0f, 0x6f, 0x07, 0xc3}, 5, "", 0},
        {"a vector add from a rip-relative constant", {0x66, 0x0f, 0xfe, 0x05, 0x20, 0, 0, 0, 0xc3}, 9, "", 1},
        {"an int3 ends its path", {0x7c, 0x01, 0xcc, 0xc3}, 4, "", 0},
        {"bytes that are no instruction", {0x90, 0x06, 0xc3}, 0, "do not decode as an instruction at byte 1", 0},
        {"no end in the bound", std::vector<unsigned char>(200, 0x90), 0, "longer than 128", 0},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> code = c.code;
        code.resize(code.size() + 32, 0xcc); // what an instruction's decoding may look past
        const code_scan s = scan_function(code.data(), 128);
        EXPECT_EQ(s.bytes, c.bytes);
        EXPECT_NE(s.refused.find(c.refused), std::string::npos) << s.refused;
        EXPECT_EQ(s.refused.empty(), c.bytes != 0) << s.refused;
        EXPECT_EQ(s.outside.size(), c.outside);
    }
    // Where an outside reference reaches: from the instruction's end.
    const std::vector<unsigned char> lea = {0x48, 0x8d, 0x3d, 0x10, 0, 0, 0, 0xc3, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc,
                                            0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc};
    const code_scan s = scan_function(lea.data(), 8);
    ASSERT_EQ(s.outside.size(), 1u);
    EXPECT_EQ(s.outside[0].target, reinterpret_cast<uint64_t>(lea.data()) + 7 + 0x10);
    EXPECT_FALSE(s.outside[0].code);
}

} // namespace
