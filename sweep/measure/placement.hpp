// Where the matrix and its result vectors of one size lie in memory. Each placement is a fresh
// anonymous mapping, so that it gets physical pages of its own, with the matrix and each vector
// starting a random whole number of cache lines into their first page: both walks depend on which
// physical pages and which offsets they read, and a sweep that always read the same ones would
// report their bias as if it were the machine's.
#ifndef GRIDTALLY_SWEEP_MEASURE_PLACEMENT_HPP
#define GRIDTALLY_SWEEP_MEASURE_PLACEMENT_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/sizes.hpp"
#include "kernel_table.hpp"

inline constexpr uint64_t cache_line_bytes = 64;
inline constexpr uint64_t page_bytes = 4096;

// The offsets, in bytes from the start of a page, at which one placement puts the matrix and
// each kernel's result vector.
struct layout {
    uint64_t matrix_offset = 0;
    std::array<uint64_t, kernel_count> vector_offsets{};
};

// A layout drawn at random, each offset a whole number of cache lines within a page.
layout random_layout(std::mt19937_64& random);

// The matrix of size g, filled 0, 1, 2, ... in storage order, and one result vector per kernel,
// in one mapping of their own at the offsets of a layout. It owns the mapping and unmaps it when
// it goes; the descriptors only point into it.
class placement {
public:
    placement() = default;
    placement(const placement&) = delete;
    placement& operator=(const placement&) = delete;
    ~placement();

    // Maps and fills; nothing on success, else why the memory could not be had (nothing then held).
    problem set_up(grid g, const layout& where);

    matrix_t mat{};
    std::array<vector_t, kernel_count> vecs{};
    layout where;
    std::optional<double> huge_share; // of the matrix's pages backed by huge pages, after the fill
    // The physical frames of the matrix's first, middle and last pages, from /proc/self/pagemap;
    // nothing where the kernel does not show them (it shows them only with CAP_SYS_ADMIN).
    std::array<std::optional<uint64_t>, 3> frames;

    // The physical frames of every page of the mapping (the matrix's and the vectors'), sorted;
    // empty where the kernel does not show them.
    std::vector<uint64_t> all_frames() const;

    // Replaces each page on a frame in taken (sorted) as fresh_placement says; nothing on
    // success, else why a page could not be replaced (the placement is then unusable).
    problem avoid_frames(const std::vector<uint64_t>& taken);

private:
    // Each page's frame in mapping order, 0 where not shown; empty if pagemap cannot be read.
    std::vector<uint64_t> page_frames() const;
    void read_frames();

    void* base_ = nullptr;
    size_t bytes_ = 0;
};

// A fresh placement of g at where: where the kernel shows frames, none of its pages lies on a
// frame in taken (sorted), which holds the frames of the size's earlier placements. A freed
// block's frames come straight back to the next mapping of its size, so each page given a taken
// frame is moved out to a mapping of its own, which keeps that frame held (mremap keeps a page's
// frame), and a fresh page is mapped and touched in its place, round after round until no page
// lies on a taken frame: each round holds one more taken frame at least, so there are at most as
// many rounds as taken frames, however many of them come back at once (a size retried many
// times frees many placements together). Then the matrix is filled again and the held pages go. Only the pages that came back are held, and
// only while the placement is made. The placement's frames join taken. Nothing, with why set, if
// no memory could be had.
std::unique_ptr<placement> fresh_placement(grid g, const layout& where, std::vector<uint64_t>* taken,
                                           std::string* why);

#endif
