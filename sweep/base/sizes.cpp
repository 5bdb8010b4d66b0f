/*
 * Turns a range of sizes into the list of matrices to measure, and words sizes and counts for
 * output. A bound is read as a side or as bytes, and a side becomes bytes through the sweep's
 * shape, at 4 bytes an element. The planner then steps through the byte range evenly on a
 * logarithmic scale and rounds each step to a whole matrix. Nothing is kept between calls.
 */
#include "base/sizes.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

result<size_bound> parse_size(const std::string& text)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return failed{"'" + text + "' is not a size: give a side such as 512 or bytes such as 64K or 4MiB"};
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const unsigned long long number = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    std::string unit = text.substr(digits);
    std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    struct suffix {
        const char* text;
        int shift;
    };
    const suffix suffixes[] = {{"B", 0},   {"K", 10},  {"KB", 10}, {"KIB", 10}, {"M", 20},
                               {"MB", 20}, {"MIB", 20}, {"G", 30}, {"GB", 30},  {"GIB", 30}};
    size_bound bound;
    int shift = 0;
    if (!unit.empty()) {
        const suffix* found = std::find_if(std::begin(suffixes), std::end(suffixes),
                                           [&](const suffix& s) { return unit == s.text; });
        if (found == std::end(suffixes))
            return failed{"'" + text + "' has an unknown unit: use B, K, M or G (powers of 1024)"};
        // Any unit, even B, makes the bound bytes: "512" is a side, "512B" is 512 bytes.
        bound.is_bytes = true;
        shift = found->shift;
    }
    // Compared before shifting, so no high bits are lost: with K the largest number accepted is
    // 2^54 - 1.
    if (errno == ERANGE || number > (UINT64_MAX >> shift))
        return failed{"'" + text + "' is too large"};
    if (number == 0)
        return failed{"'" + text + "' is zero: a size must be at least 1"};
    bound.value = static_cast<uint64_t>(number) << shift;
    return bound;
}

std::optional<uint64_t> bound_bytes(size_bound bound, sweep_shape shape)
{
    if (bound.is_bytes)
        return bound.value;
    const uint64_t side = bound.value;
    const uint64_t other = shape.how == sweep_shape::kind::square ? side : static_cast<uint64_t>(shape.fixed);
    // Dividing keeps the check itself from overflowing; other is a divisor here, so neither a
    // square's side nor the fixed dimension may be 0.
    if (side > UINT64_MAX / 4 / other)
        return std::nullopt;
    return side * other * 4;
}

namespace {

// The matrix of a shape whose working set comes nearest to bytes, at least 1 x 1.
grid grid_for(sweep_shape shape, double bytes)
{
    const double elements = std::max(1.0, bytes / 4);
    switch (shape.how) {
    case sweep_shape::kind::fixed_rows:
        return {shape.fixed, std::max<int64_t>(1, std::llround(elements / static_cast<double>(shape.fixed)))};
    case sweep_shape::kind::fixed_cols:
        return {std::max<int64_t>(1, std::llround(elements / static_cast<double>(shape.fixed))), shape.fixed};
    case sweep_shape::kind::square:
        break;
    }
    const int64_t side = std::max<int64_t>(1, std::llround(std::sqrt(elements)));
    return {side, side};
}

} // namespace

std::vector<grid> plan_grids(sweep_shape shape, uint64_t min_bytes, uint64_t max_bytes,
                             int steps_per_doubling)
{
    std::vector<grid> grids;
    const double lo = static_cast<double>(min_bytes);
    const double hi = static_cast<double>(max_bytes);
    // The 1e-9 keeps a rounding error in the logarithm from adding a step: 1 KiB to 8 KiB at 3 per
    // doubling is 9 steps, hence 10 points.
    const double steps = std::ceil(std::log2(hi / lo) * steps_per_doubling - 1e-9);
    const int count = std::max(0, static_cast<int>(steps));
    for (int k = 0; k <= count; ++k) {
        // The last point is hi itself, so the final step may be shorter than the others.
        const double bytes = k == count ? hi : lo * std::exp2(k / static_cast<double>(steps_per_doubling));
        const grid g = grid_for(shape, bytes);
        // Small neighbouring sizes can round to the same matrix; sizes only grow, so comparing
        // with the last one kept is enough.
        if (grids.empty() || g.rows != grids.back().rows || g.cols != grids.back().cols)
            grids.push_back(g);
    }
    return grids;
}

std::string grid_text(grid g, const char* between)
{
    return std::to_string(g.rows) + between + std::to_string(g.cols);
}

std::string format_bytes(uint64_t bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char text[32];
    // Whole values and those from 100 up get no decimal: 2048 gives "2 KiB", 1536 gives "1.5 KiB".
    if (u == 0 || v >= 100 || v == std::floor(v))
        std::snprintf(text, sizeof text, "%.0f %s", v, units[u]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    return text;
}

std::vector<size_t> spread_order(size_t n)
{
    size_t bits = 0;
    while ((size_t{1} << bits) < n)
        ++bits;
    std::vector<size_t> order;
    order.reserve(n);
    // Counts through the next power of two with the bits of each index reversed, skipping results
    // beyond n, so each index comes exactly once: n = 5 gives 0, 4, 2, 1, 3.
    for (size_t i = 0; i < (size_t{1} << bits); ++i) {
        size_t reversed = 0;
        for (size_t b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1u) << (bits - 1 - b);
        if (reversed < n)
            order.push_back(reversed);
    }
    return order;
}

std::string counted(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
