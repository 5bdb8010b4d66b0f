/*
 * Obtains memory aligned for transparent huge pages and measures how much of it the kernel really
 * backed with them. The mode functions tell beforehand whether the system allows such pages.
 * map_huge_block then maps, trims and advises a range, which huge_block owns and unmaps. As the
 * advice is only a request, huge_share checks the outcome afterwards by summing the AnonHugePages
 * lines in smaps for the mappings that overlap the range.
 */
#include "machine/huge_pages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

thp_mode parse_thp_mode(const std::string& line)
{
    // The kernel brackets the mode in force.
    const size_t open = line.find('[');
    // If there is no '[', open is npos and this search fails as well. In "always [madvise] never"
    // the brackets are at 7 and 15, so the 7 characters from 8 on are the mode.
    const size_t close = line.find(']', open);
    if (open == std::string::npos || close == std::string::npos)
        return thp_mode::unknown;
    const std::string mode = line.substr(open + 1, close - open - 1);
    if (mode == "always")
        return thp_mode::always;
    if (mode == "madvise")
        return thp_mode::madvise;
    if (mode == "never")
        return thp_mode::never;
    return thp_mode::unknown;
}

const char* thp_mode_name(thp_mode mode)
{
    switch (mode) {
    case thp_mode::always:
        return "always";
    case thp_mode::madvise:
        return "madvise";
    case thp_mode::never:
        return "never";
    case thp_mode::unknown:
        break;
    }
    return "unknown";
}

thp_mode read_thp_mode(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return thp_mode::unknown;
    return parse_thp_mode(line);
}

// Both always and madvise pass, because map_huge_block advises its range itself.
problem huge_pages_refusal(thp_mode mode, const std::string& path)
{
    if (mode == thp_mode::never)
        return "transparent huge pages are off ('never' in " + path + ")";
    if (mode == thp_mode::unknown)
        return "transparent huge pages are not available (" + path + " cannot be read or is not understood)";
    return std::nullopt;
}

// The source is left null and empty, so that its destructor unmaps nothing.
huge_block::huge_block(huge_block&& other) noexcept
    : base(std::exchange(other.base, nullptr)), bytes(std::exchange(other.bytes, 0))
{
}

huge_block& huge_block::operator=(huge_block&& other) noexcept
{
    if (this != &other) {
        // The old mapping has to go before base is overwritten, since nothing else holds its
        // address.
        release();
        base = std::exchange(other.base, nullptr);
        bytes = std::exchange(other.bytes, 0);
    }
    return *this;
}

huge_block::~huge_block()
{
    release();
}

void huge_block::release()
{
    if (base != nullptr)
        munmap(base, bytes);
    base = nullptr;
    bytes = 0;
}

problem map_huge_block(size_t bytes, huge_block* out)
{
    // The upper bound keeps the rounding and the extra huge page added below from overflowing
    // size_t.
    if (bytes == 0 || bytes > SIZE_MAX / 2 - huge_page_bytes)
        return "cannot map a block of " + std::to_string(bytes) + " bytes on huge pages";
    const size_t rounded = (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    // mmap promises only 4 KiB alignment: map one huge page more and cut the block out of it.
    const size_t mapped = rounded + huge_page_bytes;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return "cannot map " + std::to_string(mapped) + " bytes: " + std::strerror(errno);
    const auto start = reinterpret_cast<uintptr_t>(p);
    // With 2 MiB pages, a 5 MiB request is rounded to 6 and 8 are mapped. If the mapping starts 1
    // MiB past a boundary, head is 1 MiB and tail is 8 - 1 - 6 = 1 MiB. head is always less than
    // one huge page, so tail cannot underflow.
    const uintptr_t aligned = (start + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    const size_t head = aligned - start;
    const size_t tail = mapped - head - rounded;
    // The ends are unmapped, so that the mapping smaps lists for the block is the block alone.
    if (head != 0)
        munmap(p, head);
    if (tail != 0)
        munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    // From here the range has an owner: if madvise fails, the return unmaps it through the
    // destructor and *out stays as it was.
    huge_block block;
    block.base = reinterpret_cast<void*>(aligned);
    block.bytes = rounded;
    // The advice is given before anything touches the block, because anonymous pages are allocated
    // at first access and that is when a huge page can be chosen.
    if (madvise(block.base, block.bytes, MADV_HUGEPAGE) != 0)
        return std::string("madvise(MADV_HUGEPAGE) refused: ") + std::strerror(errno);
    *out = std::move(block);
    return std::nullopt;
}

std::optional<uint64_t> huge_bytes_in(const std::string& smaps, uintptr_t begin, size_t bytes)
{
    std::istringstream lines(smaps);
    return huge_bytes_in(lines, begin, bytes);
}

// Walks smaps as headings followed by attribute lines. The result is nothing if no mapping
// overlaps [begin, begin + bytes), and 0 if one does but has no huge pages.
std::optional<uint64_t> huge_bytes_in(std::istream& lines, uintptr_t begin, size_t bytes)
{
    std::string line;
    bool inside = false;
    bool found = false;
    uint64_t total = 0;
    const uintptr_t end = begin + bytes;
    while (std::getline(lines, line)) {
        // A mapping's heading: "7f3a2c000000-7f3a2c400000 rw-p 00000000 00:00 0".
        const size_t dash = line.find('-');
        const size_t space = line.find(' ');
        // Only a heading has nothing but lowercase hex digits before its first dash; attribute
        // names such as "AnonHugePages:" fail this test.
        if (dash != std::string::npos && space != std::string::npos && dash < space &&
            line.find_first_not_of("0123456789abcdef") == dash) {
            const uintptr_t lo = std::stoull(line.substr(0, dash), nullptr, 16);
            const uintptr_t hi = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            if (lo >= end) // the mappings come in address order: none further can overlap
                break;
            // Together with the break above, this is the overlap test for half-open ranges. The
            // flag holds for the attribute lines up to the next heading.
            inside = hi > begin;
            found = found || inside;
            continue;
        }
        if (inside && line.rfind("AnonHugePages:", 0) == 0) {
            // 14 is the length of "AnonHugePages:". A field of "2048 kB" adds 2097152 bytes, and
            // the whole mapping's figure counts even where it only partly overlaps the range.
            std::istringstream field(line.substr(14));
            uint64_t kb = 0;
            std::string unit;
            if (field >> kb >> unit && unit == "kB")
                total += kb * 1024;
        }
    }
    if (!found)
        return std::nullopt;
    return total;
}

// A range with 4 MiB of its 8 on huge pages gives 0.5. Nothing is returned when the share cannot
// be determined, which differs from 0.0, a range found to have no huge pages.
std::optional<double> huge_share(const void* base, size_t bytes, const std::string& smaps_path)
{
    if (base == nullptr || bytes == 0)
        return std::nullopt;
    // Read as far as the range only: the kernel walks the page tables of each mapping it lists.
    std::ifstream in(smaps_path);
    if (!in)
        return std::nullopt;
    const auto huge = huge_bytes_in(in, reinterpret_cast<uintptr_t>(base), bytes);
    if (!huge)
        return std::nullopt;
    // A neighbouring mapping merged into the block's could add its own huge pages.
    return std::min(1.0, static_cast<double>(*huge) / static_cast<double>(bytes));
}

// Memory that was never touched has no pages yet, so the share is meaningful only once the block
// has been filled.
std::optional<double> huge_share(const huge_block& block, const std::string& smaps_path)
{
    return huge_share(block.base, block.bytes, smaps_path);
}
