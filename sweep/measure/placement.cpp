#include "measure/placement.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "machine/huge_pages.hpp"

layout random_layout(std::mt19937_64& random)
{
    std::uniform_int_distribution<uint64_t> line(0, page_bytes / cache_line_bytes - 1);
    layout l;
    l.matrix_offset = line(random) * cache_line_bytes;
    for (uint64_t& v : l.vector_offsets)
        v = line(random) * cache_line_bytes;
    return l;
}

namespace {

// The physical frame of the page at address, or nothing if pagemap does not show it.
std::optional<uint64_t> frame_of(int pagemap, const void* address)
{
    if (pagemap < 0)
        return std::nullopt;
    uint64_t entry = 0;
    const auto at = static_cast<off_t>(reinterpret_cast<uintptr_t>(address) / page_bytes * sizeof entry);
    if (pread(pagemap, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry))
        return std::nullopt;
    const uint64_t frame = entry & ((uint64_t{1} << 55) - 1); // bits 0-54 when present (bit 63)
    if ((entry >> 63) == 0 || frame == 0)
        return std::nullopt;
    return frame;
}

uint64_t whole_pages(uint64_t bytes)
{
    return (bytes + page_bytes - 1) / page_bytes * page_bytes;
}

} // namespace

placement::~placement()
{
    if (base_ != nullptr)
        munmap(base_, bytes_);
}

problem placement::set_up(grid g, const layout& l)
{
    where = l;
    // The matrix first, then each vector from a page of its own, each at its offset.
    const uint64_t matrix_span = whole_pages(l.matrix_offset + g.bytes());
    std::array<uint64_t, kernel_count> starts{};
    uint64_t total = matrix_span;
    for (size_t k = 0; k < kernel_count; ++k) {
        const int64_t len = kernel_table[k].by_column ? g.cols : g.rows;
        starts[k] = total;
        total += whole_pages(l.vector_offsets[k] + static_cast<uint64_t>(len) * 4);
    }
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return "cannot allocate a " + grid_text(g) + " matrix and its result vectors";
    base_ = base;
    bytes_ = total;
    auto* bytes = static_cast<unsigned char*>(base);
    // The kernels take descriptors by value and never ask who allocated the elements.
    mat = matrix_t{g.rows, g.cols, reinterpret_cast<int32_t*>(bytes + l.matrix_offset)};
    for (size_t k = 0; k < kernel_count; ++k)
        vecs[k] = vector_t{kernel_table[k].by_column ? g.cols : g.rows,
                           reinterpret_cast<int32_t*>(bytes + starts[k] + l.vector_offsets[k])};
    matrix_fill_sequential(mat); // the first touch: the pages arrive here, outside any timing
    huge_share = ::huge_share(bytes, static_cast<size_t>(matrix_span));
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    const uint64_t last = l.matrix_offset + g.bytes() - 1;
    frames = {frame_of(pagemap, bytes + l.matrix_offset), frame_of(pagemap, bytes + l.matrix_offset + last / 2),
              frame_of(pagemap, bytes + last)};
    if (pagemap >= 0)
        close(pagemap);
    return std::nullopt;
}
