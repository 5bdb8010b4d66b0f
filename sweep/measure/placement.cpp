#include "measure/placement.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <new>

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
    read_frames();
    return std::nullopt;
}

// The huge-page share and the matrix's three frames, as the pages now lie.
void placement::read_frames()
{
    auto* bytes = static_cast<unsigned char*>(base_);
    const uint64_t matrix_span = whole_pages(where.matrix_offset + static_cast<uint64_t>(mat.rows * mat.cols) * 4);
    huge_share = ::huge_share(bytes, static_cast<size_t>(matrix_span));
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    const uint64_t last = where.matrix_offset + static_cast<uint64_t>(mat.rows * mat.cols) * 4 - 1;
    frames = {frame_of(pagemap, bytes + where.matrix_offset),
              frame_of(pagemap, bytes + where.matrix_offset + (last - where.matrix_offset) / 2),
              frame_of(pagemap, bytes + last)};
    if (pagemap >= 0)
        close(pagemap);
}

std::vector<uint64_t> placement::page_frames() const
{
    std::vector<uint64_t> out;
    if (base_ == nullptr)
        return out;
    std::vector<uint64_t> entries(bytes_ / page_bytes); // before the descriptor: it may throw
    const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap < 0)
        return out;
    const auto at = static_cast<off_t>(reinterpret_cast<uintptr_t>(base_) / page_bytes * sizeof(uint64_t));
    const auto want = static_cast<ssize_t>(entries.size() * sizeof(uint64_t));
    const bool read_all = pread(pagemap, entries.data(), static_cast<size_t>(want), at) == want;
    close(pagemap);
    if (!read_all)
        return out;
    for (uint64_t& entry : entries) {
        const uint64_t frame = entry & ((uint64_t{1} << 55) - 1); // bits 0-54 when present (bit 63)
        entry = (entry >> 63) != 0 ? frame : 0;
    }
    return out = std::move(entries);
}

std::vector<uint64_t> placement::all_frames() const
{
    std::vector<uint64_t> out;
    for (const uint64_t f : page_frames())
        if (f != 0)
            out.push_back(f);
    std::sort(out.begin(), out.end());
    return out;
}

problem placement::avoid_frames(const std::vector<uint64_t>& taken)
{
    // Pages moved out with their frames, until the end. Its room is taken first: the pages held
    // take address space, and where that runs short (a limit on it) no allocation may be needed
    // while they are held; fresh frames are then a wish, not a need.
    std::vector<std::pair<void*, size_t>> held;
    try {
        // Each run held keeps at least one taken frame from coming back, so there are at most as
        // many runs as taken frames: the freed frames of every earlier placement of the size can
        // come back one after another, more than the mapping's own pages.
        held.reserve(taken.size() + 1);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    auto* bytes = static_cast<unsigned char*>(base_);
    problem failed;
    bool replaced = false;
    // Each round that finds a page on a taken frame holds that frame: one round more than there
    // are taken frames finds none.
    for (size_t round = 0; round <= taken.size() && !failed; ++round) {
        std::vector<uint64_t> f;
        try {
            f = page_frames();
        } catch (const std::bad_alloc&) {
            break;
        }
        bool any = false;
        for (size_t i = 0; i < f.size() && !failed;) {
            if (f[i] == 0 || !std::binary_search(taken.begin(), taken.end(), f[i])) {
                ++i;
                continue;
            }
            size_t j = i + 1; // a run of pages on taken frames, moved out as one
            while (j < f.size() && f[j] != 0 && std::binary_search(taken.begin(), taken.end(), f[j]))
                ++j;
            unsigned char* at = bytes + i * page_bytes;
            const size_t len = (j - i) * page_bytes;
            if (held.size() == held.capacity())
                break;
            // Moved to an address reserved for them: a move of the same size with no new address
            // given may leave the pages where they are.
            void* holder = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (holder == MAP_FAILED)
                break; // the frames stay: fresh pages are a wish, not a need
            if (mremap(at, len, len, MREMAP_MAYMOVE | MREMAP_FIXED, holder) == MAP_FAILED) {
                munmap(holder, len);
                break;
            }
            held.emplace_back(holder, len);
            if (mmap(at, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
                failed = "cannot map fresh pages for a " + grid_text({mat.rows, mat.cols}) + " matrix";
                break;
            }
            for (size_t b = 0; b < len; b += page_bytes)
                at[b] = 0; // the touch that gives the page its frame
            any = replaced = true;
            i = j;
        }
        if (!any)
            break;
    }
    // The held pages go before the frames are read again: reading them takes memory, which the
    // held pages may have left none of under a limit on the address space.
    for (const auto& [at, len] : held)
        munmap(at, len);
    if (replaced && !failed) {
        matrix_fill_sequential(mat);
        read_frames();
    }
    return failed;
}

std::unique_ptr<placement> fresh_placement(grid g, const layout& where, std::vector<uint64_t>* taken,
                                           std::string* why)
{
    auto p = std::make_unique<placement>();
    problem failed = p->set_up(g, where);
    if (!failed && !taken->empty())
        failed = p->avoid_frames(*taken);
    if (failed) {
        *why = *failed;
        return nullptr;
    }
    try { // where memory runs short the frames go unrecorded: fresh frames are a wish, not a need
        const std::vector<uint64_t> frames = p->all_frames();
        std::vector<uint64_t> merged;
        merged.reserve(taken->size() + frames.size());
        std::merge(taken->begin(), taken->end(), frames.begin(), frames.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        *taken = std::move(merged);
    } catch (const std::bad_alloc&) {
    }
    return p;
}


