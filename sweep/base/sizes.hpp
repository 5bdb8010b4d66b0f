// The sizes of a sweep: the bounds as the user writes them, the matrix shapes between them, and
// how a size is written. No timing and no file here, so all of it can be tested on its own.
#ifndef GRIDTALLY_SWEEP_BASE_SIZES_HPP
#define GRIDTALLY_SWEEP_BASE_SIZES_HPP

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"

// How the matrices of a sweep grow: square, or with one count held fixed.
struct sweep_shape {
    enum class kind { square, fixed_rows, fixed_cols };
    kind how = kind::square;
    int64_t fixed = 0; // the held count for fixed_rows and fixed_cols
};

// A bound of the sweep as the user wrote it: a side (the count that grows) or a working-set size.
struct size_bound {
    bool is_bytes = false;
    uint64_t value = 0;
};

// Reads "512" (a side) or "64K", "4MiB", "1G", "300B" (bytes, powers of 1024); why not, for text
// that is not such a size or is zero.
result<size_bound> parse_size(const std::string& text);

// One matrix of the sweep.
struct grid {
    int64_t rows;
    int64_t cols;
    uint64_t bytes() const { return static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * 4; }
};

// The working-set size of a bound under a shape, or nothing if it overflows 64 bits.
std::optional<uint64_t> bound_bytes(size_bound bound, sweep_shape shape);

// Matrices whose working sets grow geometrically from min_bytes to max_bytes with the given
// number of steps per doubling, both ends included, each one distinct and at least 1 x 1.
std::vector<grid> plan_grids(sweep_shape shape, uint64_t min_bytes, uint64_t max_bytes,
                             int steps_per_doubling);

// The order in which a pass visits n sizes held smallest first, as their indices: the bit
// reversal of each index over the next power of two, those beyond n left out. After any share of
// the pass the sizes visited span the whole range, small to large (the first 2^k of the
// power-of-two order are every 2^-k-th size), so that the sizes not yet visited lie between
// visited ones, and neighbouring sizes are measured at different times.
std::vector<size_t> spread_order(size_t n);

// "512 x 512"; "512x512" with between "x", as the JSON context names a size.
std::string grid_text(grid g, const char* between = " x ");

// "1 size", "3 sizes": a count with its noun, singular or plural.
std::string counted(size_t n, const char* one, const char* many);

// 1536 -> "1.5 KiB", 268435456 -> "256 MiB".
std::string format_bytes(uint64_t bytes);

#endif
