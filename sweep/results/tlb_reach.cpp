/*
 * Finds where a growing sweep first needs more pages for one column walk than a data TLB has
 * entries. make_tlb_marks runs first_grid_beyond for each TLB level with a known entry count, and
 * that search relies on column_walk_pages never falling as the matrix grows.
 */
#include "results/tlb_reach.hpp"

#include <algorithm>

uint64_t column_walk_pages(grid g)
{
    const auto rows = static_cast<uint64_t>(g.rows);
    // Rounded up to whole pages: 100 rows of 512 four-byte elements fill 50 pages, fewer than the
    // rows, so 50 is the answer.
    const uint64_t matrix_pages = (g.bytes() + small_page_bytes - 1) / small_page_bytes;
    return std::min(rows, matrix_pages);
}

std::optional<grid> first_grid_beyond(sweep_shape shape, uint64_t entries, uint64_t limit_bytes)
{
    // The pages grow with the count that grows, so the smallest such count is found by halving.
    auto at = [&](int64_t n) -> grid {
        switch (shape.how) {
        case sweep_shape::kind::fixed_rows:
            return {shape.fixed, n};
        case sweep_shape::kind::fixed_cols:
            return {n, shape.fixed};
        case sweep_shape::kind::square:
            break;
        }
        return {n, n};
    };
    // With 64 entries and page-wide rows, doubling stops at 128 and halving between 64 and 128
    // ends at 65.
    int64_t hi = 1;
    while (column_walk_pages(at(hi)) <= entries) {
        if (at(hi).bytes() > limit_bytes || hi > (int64_t{1} << 40))
            return std::nullopt;
        hi *= 2;
    }
    int64_t lo = hi / 2; // column_walk_pages(at(lo)) <= entries, or lo is 0
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (column_walk_pages(at(mid)) > entries ? hi : lo) = mid;
    }
    if (at(hi).bytes() > limit_bytes)
        return std::nullopt;
    return at(hi);
}

std::vector<tlb_mark> make_tlb_marks(const dtlb_entries& dtlb, sweep_shape shape, uint64_t max_bytes)
{
    std::vector<tlb_mark> marks;
    const std::pair<const char*, std::optional<uint32_t>> levels[] = {{"L1 dTLB", dtlb.l1}, {"L2 dTLB", dtlb.l2}};
    for (const auto& [name, entries] : levels) {
        if (!entries)
            continue;
        marks.push_back({name, *entries, uint64_t{*entries} * small_page_bytes,
                         first_grid_beyond(shape, *entries, max_bytes)});
    }
    return marks;
}
