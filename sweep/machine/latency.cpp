#include "machine/latency.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/sizes.hpp"
#include "base/statistics.hpp"
#include "cpu_clock.hpp"
#include "machine/huge_pages.hpp"

namespace {

constexpr uint64_t line_bytes = 64;

// Follows the chain from p for steps loads, each address the value the load before read.
[[gnu::noinline]] const void* chase(const void* p, uint64_t steps)
{
    for (uint64_t i = 0; i < steps; ++i) {
        p = *static_cast<const void* const*>(p);
        asm volatile("" : "+r"(p)); // each load kept, in its place between the clock's readings
    }
    return p;
}

// An anonymous private mapping on 4 KiB pages, unmapped when it goes.
struct plain_block {
    void* base = nullptr;
    size_t bytes = 0;
    explicit plain_block(size_t n) : bytes(n)
    {
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : p;
        if (base != nullptr)
            madvise(base, n, MADV_NOHUGEPAGE); // 4 KiB pages even where huge pages are always on
    }
    plain_block(const plain_block&) = delete;
    plain_block& operator=(const plain_block&) = delete;
    ~plain_block()
    {
        if (base != nullptr)
            munmap(base, bytes);
    }
};

// The sum of squared distances from their mean of y[a..b).
double flat_cost(const std::vector<double>& sum, const std::vector<double>& sum2, size_t a, size_t b)
{
    const double n = static_cast<double>(b - a);
    const double s = sum[b] - sum[a];
    return (sum2[b] - sum2[a]) - s * s / n;
}

} // namespace

std::vector<uint64_t> ladder_sizes(uint64_t top, int steps)
{
    std::vector<uint64_t> sizes;
    steps = std::max(1, steps);
    for (int k = 0;; ++k) {
        const double bytes = 4096.0 * std::exp2(static_cast<double>(k) / steps);
        const uint64_t whole = static_cast<uint64_t>(bytes) / line_bytes * line_bytes;
        if (sizes.empty() || whole > sizes.back())
            sizes.push_back(whole);
        if (whole >= top)
            break;
    }
    return sizes;
}

namespace {

// Sattolo's shuffle: swapping each element only with one before it gives a single cycle.
void fill_cyclic_order(uint32_t* next, uint32_t n, std::mt19937_64& random)
{
    for (uint32_t i = 0; i < n; ++i)
        next[i] = i;
    for (uint32_t i = n; i > 1; --i) {
        const uint32_t j = static_cast<uint32_t>(((random() >> 32) * (i - 1)) >> 32); // below i - 1
        std::swap(next[i - 1], next[j]);
    }
}

} // namespace

std::vector<uint32_t> cyclic_order(uint32_t n, std::mt19937_64& random)
{
    std::vector<uint32_t> next(n);
    fill_cyclic_order(next.data(), n, random);
    return next;
}

namespace {

// The timed chase over the first `lines` lines from base, in a fresh random cyclic order drawn
// into order (room for lines entries).
std::optional<double> chase_window(unsigned char* base, uint64_t lines, uint32_t* order, uint64_t loads,
                                   std::mt19937_64& random, double target_seconds)
{
    fill_cyclic_order(order, static_cast<uint32_t>(lines), random);
    for (uint64_t i = 0; i < lines; ++i)
        *reinterpret_cast<const void**>(base + i * line_bytes) = base + uint64_t{order[i]} * line_bytes;
    // The fill wrote every line in storage order, so a block a cache can hold is held already; a
    // short run settles the TLBs, and one of known length sets the length of the timed run.
    const void* p = chase(base, std::min<uint64_t>(lines, 4096));
    constexpr uint64_t probe = 2048;
    double begin = cpu_seconds();
    p = chase(p, probe);
    const double probed = cpu_seconds() - begin;
    const uint64_t timed =
        probed > 0 ? std::clamp<uint64_t>(static_cast<uint64_t>(target_seconds / (probed / probe)), probe, loads)
                   : loads;
    begin = cpu_seconds();
    p = chase(p, timed);
    const double seconds = cpu_seconds() - begin;
    const void* volatile sink = p;
    (void)sink;
    if (seconds <= 0)
        return std::nullopt;
    return seconds * 1e9 / static_cast<double>(timed);
}

// A block for the chase, on 4 KiB or 2 MiB pages, every page touched; base is null if it cannot
// be had (or, huge, got huge pages for less than half of it).
struct chase_block {
    std::optional<plain_block> plain;
    huge_block big;
    unsigned char* base = nullptr;

    chase_block(uint64_t bytes, bool huge)
    {
        if (huge) {
            if (map_huge_block(bytes, &big))
                return;
            base = static_cast<unsigned char*>(big.base);
        } else {
            plain.emplace(bytes);
            base = static_cast<unsigned char*>(plain->base);
        }
        if (base == nullptr)
            return;
        std::memset(base, 0, bytes); // the first touch, where the pages arrive
        if (huge) {
            const std::optional<double> share = huge_share(big);
            if (!share || *share < 0.5)
                base = nullptr;
        }
    }
};

} // namespace

std::optional<double> chase_ns(uint64_t bytes, uint64_t loads, bool huge, std::mt19937_64& random,
                               double target_seconds)
{
    const uint64_t lines = bytes / line_bytes;
    if (lines < 2 || lines > std::numeric_limits<uint32_t>::max() || loads == 0)
        return std::nullopt;
    const chase_block block(bytes, huge);
    // The order in a mapping of its own, not from the heap: a block of megabytes freed there
    // raises the allocator's thresholds and leaves it holding as much after the ladder is done.
    const plain_block order(lines * sizeof(uint32_t));
    if (block.base == nullptr || order.base == nullptr)
        return std::nullopt;
    return chase_window(block.base, lines, static_cast<uint32_t*>(order.base), loads, random, target_seconds);
}

std::vector<cache_edge> find_edges(const std::vector<uint64_t>& bytes, const std::vector<double>& ns,
                                   const std::vector<cache_level>& caches, double* memory_ns)
{
    const size_t n = std::min(bytes.size(), ns.size());
    const size_t segments = caches.size() + 1;
    std::vector<cache_edge> edges;
    if (caches.empty() || n < 2 * segments)
        return edges;
    // The latencies in log, so that a step is a ratio wherever it lies.
    std::vector<double> y(n), sum(n + 1, 0), sum2(n + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        y[i] = std::log(std::max(ns[i], 1e-3));
        sum[i + 1] = sum[i] + y[i];
        sum2[i + 1] = sum2[i] + y[i] * y[i];
    }
    // best[k][i]: the least cost of cutting y[0..i) into k flat runs of two points at least.
    const double none = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> best(segments + 1, std::vector<double>(n + 1, none));
    std::vector<std::vector<size_t>> cut(segments + 1, std::vector<size_t>(n + 1, 0));
    best[0][0] = 0;
    for (size_t k = 1; k <= segments; ++k)
        for (size_t i = 2 * k; i <= n; ++i)
            for (size_t j = 2 * (k - 1); j + 2 <= i; ++j) {
                if (best[k - 1][j] == none)
                    continue;
                const double c = best[k - 1][j] + flat_cost(sum, sum2, j, i);
                if (c < best[k][i]) {
                    best[k][i] = c;
                    cut[k][i] = j;
                }
            }
    std::vector<size_t> starts(segments + 1, n); // starts[k]: the first point of run k
    for (size_t k = segments, i = n; k > 0; --k) {
        starts[k - 1] = cut[k][i];
        i = cut[k][i];
    }
    std::vector<double> plateau(segments);
    for (size_t k = 0; k < segments; ++k) {
        const std::vector<double> run(ns.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                                      ns.begin() + static_cast<std::ptrdiff_t>(starts[k + 1]));
        plateau[k] = median(run).value_or(0);
    }
    // The steps: from each run to the next, where the next is 15 % slower at least, the size at
    // which the latency crosses half way (in ratio) between them.
    struct step {
        uint64_t at;
        double below;
    };
    std::vector<step> found;
    for (size_t k = 0; k + 1 < segments; ++k) {
        if (plateau[k] <= 0 || plateau[k + 1] < 1.15 * plateau[k])
            continue;
        const double half = std::sqrt(plateau[k] * plateau[k + 1]);
        for (size_t i = std::max<size_t>(starts[k], 1); i < n; ++i) {
            if (ns[i] < half)
                continue;
            const double lo = std::log(ns[i - 1]), hi = std::log(ns[i]);
            const double t = hi > lo ? std::clamp((std::log(half) - lo) / (hi - lo), 0.0, 1.0) : 1.0;
            const double at = static_cast<double>(bytes[i - 1]) *
                              std::pow(static_cast<double>(bytes[i]) / static_cast<double>(bytes[i - 1]), t);
            found.push_back({static_cast<uint64_t>(at) / line_bytes * line_bytes, plateau[k]});
            break;
        }
    }
    // Each step goes to the level, after the one the step before went to, whose reported size lies
    // nearest it in ratio: a level with no step of its own runs at the latency of the next step's.
    std::vector<int> owner(found.size(), -1);
    size_t from = 0;
    for (size_t f = 0; f < found.size() && from < caches.size(); ++f) {
        // Later steps need levels of their own: this one may take no level they need.
        const size_t last = caches.size() - (found.size() - f);
        size_t best_level = from;
        double best_distance = none;
        for (size_t l = from; l <= std::max(last, from) && l < caches.size(); ++l) {
            const double d = std::fabs(std::log(static_cast<double>(found[f].at) / static_cast<double>(caches[l].bytes)));
            if (d < best_distance) {
                best_distance = d;
                best_level = l;
            }
        }
        owner[f] = static_cast<int>(best_level);
        from = best_level + 1;
    }
    for (size_t l = 0; l < caches.size(); ++l) {
        cache_edge e;
        e.name = caches[l].name();
        e.reported = caches[l].bytes;
        e.shared = caches[l].shared;
        e.ns = plateau.back();
        for (size_t f = 0; f < found.size(); ++f) {
            if (owner[f] < static_cast<int>(l))
                continue;
            e.ns = found[f].below; // this level's own step, or the next one after it
            if (owner[f] == static_cast<int>(l))
                e.measured = found[f].at;
            break;
        }
        e.well_below = e.measured > 0 && 3 * e.measured < 2 * e.reported;
        edges.push_back(e);
    }
    if (memory_ns != nullptr)
        *memory_ns = plateau.back();
    return edges;
}

std::string measured_fit_level(uint64_t bytes, const std::vector<cache_edge>& edges)
{
    for (const cache_edge& e : edges)
        if (bytes < (e.measured > 0 ? e.measured : e.reported))
            return e.name;
    return "memory";
}

std::optional<double> measured_level_ns(uint64_t bytes, const latency_ladder& ladder)
{
    if (ladder.edges.empty())
        return std::nullopt;
    for (const cache_edge& e : ladder.edges)
        if (bytes < (e.measured > 0 ? e.measured : e.reported))
            return e.ns;
    return ladder.memory_ns;
}

latency_ladder measure_ladder(const std::vector<cache_level>& caches, bool huge_pages, const std::string& huge_off,
                              int placements, int steps, uint64_t top_asked)
{
    latency_ladder ladder;
    ladder.placements = std::max(1, placements);
    ladder.steps = steps;
    ladder.huge_off = huge_pages ? "" : huge_off;
    const double began = cpu_seconds();
    const uint64_t last = caches.empty() ? uint64_t{32} << 20 : caches.back().bytes;
    std::mt19937_64 random(std::random_device{}());
    constexpr uint64_t loads = uint64_t{1} << 17;
    const std::vector<uint64_t> sizes = ladder_sizes(top_asked != 0 ? top_asked : 4 * last, steps);
    const uint64_t top = sizes.back();
    const plain_block order(top / line_bytes * sizeof(uint32_t)); // see chase_ns
    std::vector<std::vector<double>> plain_ns(sizes.size()), huge_ns(sizes.size());
    bool huge_had = huge_pages;
    size_t reached = sizes.size(); // the working sets every placement could hold
    // Each placement a fresh block of the largest working set, for each page size in turn, and
    // each working set a window of it at a random line, in a fresh order: only one block is held
    // at a time, and its pages are had once for every working set.
    for (int p = 0; p < ladder.placements && order.base != nullptr; ++p)
        for (const bool huge : {false, true}) {
            if (huge && !huge_had)
                continue;
            const chase_block block(top, huge);
            if (block.base == nullptr) {
                if (!huge) {
                    reached = 0; // no block of the largest size: no ladder
                    break;
                }
                huge_had = false;
                ladder.huge_off = "a block of " + format_bytes(top) + " got no huge pages";
                continue;
            }
            for (size_t i = 0; i < sizes.size(); ++i) {
                const uint64_t lines = sizes[i] / line_bytes;
                const uint64_t start = random() % (top / line_bytes - lines + 1);
                if (const std::optional<double> ns =
                        chase_window(block.base + start * line_bytes, lines, static_cast<uint32_t*>(order.base), loads,
                                     random, 0.002))
                    (huge ? huge_ns : plain_ns)[i].push_back(*ns);
            }
        }
    for (size_t i = 0; i < reached && order.base != nullptr; ++i) {
        ladder_point pt;
        pt.bytes = sizes[i];
        pt.ns = plain_ns[i];
        if (pt.ns.empty())
            break;
        if (huge_had)
            pt.huge_ns = huge_ns[i];
        pt.median_ns = median(pt.ns).value_or(0);
        pt.min_ns = *std::min_element(pt.ns.begin(), pt.ns.end());
        pt.max_ns = *std::max_element(pt.ns.begin(), pt.ns.end());
        pt.huge_median_ns = median(pt.huge_ns);
        huge_had = huge_had && pt.huge_median_ns.has_value();
        ladder.points.push_back(std::move(pt));
    }
    // The edges from the 2 MiB pages where every working set had them: their chase walks no page
    // tables beyond the L2, so its steps are the caches' alone.
    ladder.huge = huge_had && !ladder.points.empty();
    std::vector<uint64_t> bytes;
    std::vector<double> ns;
    for (const ladder_point& pt : ladder.points) {
        bytes.push_back(pt.bytes);
        // The least of the placements: what else runs on a shared cache can only lengthen a chase.
        ns.push_back(ladder.huge ? *std::min_element(pt.huge_ns.begin(), pt.huge_ns.end()) : pt.min_ns);
    }
    ladder.edges = find_edges(bytes, ns, caches, &ladder.memory_ns);
    ladder.seconds = cpu_seconds() - began;
    return ladder;
}
